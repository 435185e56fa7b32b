#include "video/displayawake.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDebug>

// The desktop's screen saver is asked over the session bus
// (org.freedesktop.ScreenSaver Inhibit / UnInhibit); the cookie it returns
// ends the request. Without a session bus or a screen-saver service the
// request is logged and dropped: the display may then blank as usual.
namespace DisplayAwake {

namespace {
const char *const kService = "org.freedesktop.ScreenSaver";
const char *const kPath = "/org/freedesktop/ScreenSaver";
const char *const kInterface = "org.freedesktop.ScreenSaver";
quint32 g_cookie = 0;
bool g_inhibited = false;
} // namespace

void setKeepDisplayOn(bool on)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (on) {
            qInfo("display awake: no session bus, the display may blank");
        }
        return;
    }
    QDBusInterface saver(kService, kPath, kInterface, bus);
    if (g_inhibited) {
        saver.call(QStringLiteral("UnInhibit"), g_cookie);
        g_inhibited = false;
        g_cookie = 0;
    }
    if (!on) {
        return;
    }
    const QString app = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("mirovia")
                                                                       : QCoreApplication::applicationName();
    QDBusReply<quint32> reply =
        saver.call(QStringLiteral("Inhibit"), app, QStringLiteral("showing a phone full screen"));
    if (reply.isValid()) {
        g_cookie = reply.value();
        g_inhibited = true;
    } else {
        qInfo().noquote() << "display awake: screen saver not reachable:" << reply.error().message();
    }
}

} // namespace DisplayAwake
