#include "video/displayawake.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>

// The desktop's screen saver is asked over the session bus
// (org.freedesktop.ScreenSaver Inhibit / UnInhibit); the cookie it returns
// ends the request. Every call is asynchronous: a screen saver that hangs
// must not freeze the window that asked. Without a session bus or a screen
// saver the request is logged and dropped: the display may then blank as usual.
namespace DisplayAwake {

namespace {
const char *const kService = "org.freedesktop.ScreenSaver";
const char *const kPath = "/org/freedesktop/ScreenSaver";
const char *const kInterface = "org.freedesktop.ScreenSaver";

// GUI thread only.
struct Request
{
    bool wanted = false;  // what was asked last
    bool pending = false; // an Inhibit call awaits its answer
    bool held = false;    // the screen saver holds our inhibit under `cookie`
    quint32 cookie = 0;
};
Request s_request;

QDBusMessage saverCall(const char *method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, QString::fromLatin1(method));
}

void sendUnInhibit(quint32 cookie)
{
    QDBusMessage call = saverCall("UnInhibit");
    call << cookie;
    // No answer is awaited: the screen saver also drops what a client held
    // when that client leaves the bus.
    QDBusConnection::sessionBus().send(call);
}

void sendInhibit()
{
    const QString app = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("mirovia")
                                                                       : QCoreApplication::applicationName();
    QDBusMessage call = saverCall("Inhibit");
    call << app << QStringLiteral("showing a phone full screen");
    s_request.pending = true;
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call),
                                                QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        s_request.pending = false;
        const QDBusPendingReply<quint32> reply = *w;
        if (reply.isError()) {
            qInfo().noquote() << "display awake: screen saver not reachable:" << reply.error().message();
            return;
        }
        if (s_request.wanted) {
            s_request.cookie = reply.value();
            s_request.held = true;
        } else {
            // Released while the answer was on its way: end it now.
            sendUnInhibit(reply.value());
        }
    });
}
} // namespace

void setSystemRequest(bool on)
{
    s_request.wanted = on;
    if (!QDBusConnection::sessionBus().isConnected()) {
        if (on) {
            qInfo("display awake: no session bus, the display may blank");
        }
        return;
    }
    if (on) {
        if (!s_request.held && !s_request.pending) {
            sendInhibit();
        }
        return;
    }
    if (s_request.held) {
        s_request.held = false;
        sendUnInhibit(s_request.cookie);
        s_request.cookie = 0;
    }
    // An Inhibit still on its way is ended when its answer comes.
}

} // namespace DisplayAwake
