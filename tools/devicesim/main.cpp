// Entry point of the simulator's adb. One executable plays three parts:
// the adb command line, the long-lived helper ("adb devicesim daemon") and,
// inside "adb shell ... app_process ...", the device-side server.

#include "adbcommand.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char *argv[])
{
    // A peer that goes away must show up as a socket error, not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    return sim::runAdb(QCoreApplication::arguments().mid(1));
}
