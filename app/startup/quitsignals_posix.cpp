#include "startup/quitsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int s_pipe[2] = {-1, -1};

void onSignal(int)
{
    // Only async-signal-safe work here: wake the event loop through the socket.
    const char byte = 1;
    const ssize_t ignored = ::write(s_pipe[1], &byte, 1);
    (void)ignored;
}
} // namespace

void QuitSignals::install(std::function<void()> endOfSession)
{
    // A signal only ends the event loop; the teardown after it runs as usual.
    (void)endOfSession;
    if (s_pipe[0] != -1 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, s_pipe) != 0) {
        return;
    }
    auto *notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [](int fd) {
        char byte;
        const ssize_t ignored = ::read(fd, &byte, 1);
        (void)ignored;
        QCoreApplication::quit();
    });

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(sig, &action, nullptr);
    }
}
