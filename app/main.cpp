#include <QApplication>
#include <QDebug>

#include "adb/adbprocess.h"
#include "config/config.h"
#include "mainwindow/dialog.h"
#include "control/mousetap.h"
#include "server/tunnelqueue.h"
#include "startup/quitsignals.h"
#include "startup/startup.h"

namespace {
constexpr int EXIT_TUNNEL_WAIT_MS = 3000;
}

int main(int argc, char *argv[])
{
    Startup::writeLocationEnvironment();

    Config &config = Config::instance();
    Startup::setLogThreshold(Startup::logThresholdFromText(config.getLogLevel()));
    const QString openGlRefusal = Startup::applyOpenGlChoice(config.getUseDesktopOpenGL());
    Startup::prepareGraphics();
    Startup::installMessageHandler();

    auto *app = new QApplication(argc, argv);
    Dialog *dialog = nullptr;
    // Saves the user's settings and closes every session (the main window's
    // destructor does both), then lets the tunnel removals end. Runs once:
    // when the event loop returns, or earlier when the Windows session ends.
    bool tornDown = false;
    auto teardown = [&dialog, &tornDown]() {
        if (tornDown) {
            return;
        }
        tornDown = true;
        Startup::setMainWindow(nullptr);
        delete dialog;
        dialog = nullptr;
        // Closing the sessions has asked adb to remove their tunnels: let those
        // commands end (briefly) rather than leave them running behind us.
        TunnelQueue::instance().finish(EXIT_TUNNEL_WAIT_MS);
        MouseTap::instance()->quitCapture();
    };
    QuitSignals::install(teardown);
    Startup::addPluginPaths();

    if (QCoreApplication::applicationVersion().isEmpty()) {
        // Windows reads the file version from the executable; elsewhere the build provides it.
        QCoreApplication::setApplicationVersion(QStringLiteral(MIROVIA_VERSION));
    }
    qDebug().noquote() << QCoreApplication::applicationVersion();
    qDebug().noquote() << QCoreApplication::applicationName();
    QCoreApplication::setApplicationVersion(Startup::normaliseVersion(QCoreApplication::applicationVersion()));

    Startup::installTranslation(*app);
    MouseTap::instance()->initCapture();
    Startup::applyStyleSheet(*app);
    orvex::AdbProcess::setConfiguredAdbPath(config.getAdbPath());

    dialog = new Dialog();
    Startup::setMainWindow(dialog);
    dialog->show();
    if (!openGlRefusal.isEmpty()) {
        // Said once the log box exists, so that the user sees it.
        qWarning().noquote() << openGlRefusal;
    }

    const int ret = app->exec();

    teardown();
    delete app;
    return ret;
}
