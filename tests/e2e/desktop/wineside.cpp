/*
 * Supports driving a Windows program under Wine from Linux: it picks the loader, recovers the
 * program's messages from Wine's quoted debug lines, runs the simulator's relay and hands on its
 * port, adds a registry font replacement, and quits through Wine's tray. DebugStringReader keeps
 * an unfinished line between calls to take, so output can be fed in chunks of any size.
 * SimRelay::start must succeed before addTo or port give anything useful, because the port is only
 * known once the relay has written it. The relay process is killed by stop or by destruction.
 */
#include "wineside.h"

#include "devicesim.h"

#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QList>
#include <QTest>

// Xlib's macros (Status, None, ...) after every Qt header.
#include "xdesktop.h"

namespace wineside {

QString wine64()
{
    // qEnvironmentVariable returns the fallback path only when the variable is unset; a variable
    // that is set but empty yields an empty string.
    return qEnvironmentVariable("MIROVIA_WINE64", QStringLiteral("/usr/lib/wine/wine64"));
}

void addDebugOutput(QProcessEnvironment &env)
{
    // The order matters: every channel is first turned off, and then only the warnings of the seh
    // channel, where the OutputDebugStringA lines arrive, are turned back on.
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all,warn+seh"));
}

QByteArray DebugStringReader::take(const QByteArray &bytes)
{
    QByteArray out;
    // Bytes after the last newline wait in m_line until a later call completes their line, so a
    // message split across reads is decoded once, whole.
    m_line += bytes;
    int nl;
    while ((nl = m_line.indexOf('\n')) >= 0) {
        const QByteArray line = m_line.left(nl);
        m_line.remove(0, nl + 1);
        const QByteArray tag = ":warn:seh:OutputDebugStringA \"";
        const int at = line.indexOf(tag);
        // Lines without the tag, such as Wine's other output, are dropped.
        if (at < 0) {
            continue;
        }
        // The text runs from just after the tag to the line's last quote, so quotes escaped inside
        // the message stay part of it.
        const QByteArray quoted = line.mid(at + tag.size(), line.lastIndexOf('"') - at - tag.size());
        for (int i = 0; i < quoted.size(); ++i) {
            const char c = quoted.at(i);
            // An ordinary character, or a backslash that is the final character, is copied
            // unchanged.
            if (c != '\\' || i + 1 == quoted.size()) {
                out += c;
                continue;
            }
            const char e = quoted.at(++i);
            if (e == 'n') {
                out += '\n';
            } else if (e == 't') {
                out += '\t';
            } else if (e == 'r') {
                out += '\r';
            } else if (e == 'x' && i + 2 < quoted.size()) {
                out += char(quoted.mid(i + 1, 2).toInt(nullptr, 16));
                i += 2;
            } else {
                out += e;
            }
        }
    }
    return out;
}

SimRelay::~SimRelay()
{
    stop();
}

void SimRelay::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool SimRelay::start(const QString &portFile, QString *why, const QString &logFile)
{
    // The old port file is deleted first, so the wait below can only see the file this relay
    // writes.
    QFile::remove(portFile);
    if (logFile.isEmpty()) {
        // Without a log file, the relay's stderr is forwarded to this process's stderr and its
        // stdout stays on the QProcess channel; with one, both streams are appended to it.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    } else {
        m_process.setStandardOutputFile(logFile, QIODevice::Append);
        m_process.setStandardErrorFile(logFile, QIODevice::Append);
    }
    m_process.start(DeviceSim::adbPath(), {"devicesim", "relay", "--port-file", portFile});
    if (!m_process.waitForStarted(10000)) {
        *why = QStringLiteral("the relay did not start: ") + m_process.errorString();
        return false;
    }
    // A non-empty file means the relay has written something. qWaitFor polls for up to 10 s,
    // processing events meanwhile.
    if (!QTest::qWaitFor([&]() { return QFileInfo(portFile).size() > 0; }, 10000)) {
        *why = QStringLiteral("the relay wrote no port");
        return false;
    }
    QFile f(portFile);
    if (!f.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("the relay's port file cannot be read");
        return false;
    }
    m_port = QString::fromLatin1(f.readAll()).trimmed();
    // Deleting the file once it is read makes a later start wait for a fresh one.
    f.remove();
    // toInt gives 0 for text that is not a number, so anything other than a positive integer is
    // refused; m_port keeps the raw text for the message.
    if (m_port.toInt() <= 0) {
        *why = QStringLiteral("the relay wrote no port number: ") + m_port;
        return false;
    }
    return true;
}

void SimRelay::addTo(QProcessEnvironment &env) const
{
    env.insert(QStringLiteral("DEVICESIM_RELAY_PORT"), m_port);
}

bool replaceProductFace(const QProcessEnvironment &env, QString *why)
{
    QProcess reg;
    reg.setProcessEnvironment(env);
    // Runs Wine's reg command in env's prefix to add a value mapping the face name to the
    // replacement; /f overwrites an existing value without prompting.
    reg.start(wine64(), {"reg", "add", "HKCU\\Software\\Wine\\Fonts\\Replacements", "/v", "Microsoft YaHei", "/d",
                         "WenQuanYi Micro Hei", "/f"});
    // Both a timeout after 60 s and a non-zero exit code count as failure.
    if (!reg.waitForFinished(60000) || reg.exitCode() != 0) {
        *why = QStringLiteral("reg add of the face replacement failed: ") + reg.errorString();
        return false;
    }
    return true;
}

bool quitFromWineTray(XDesktop &x, int timeoutMs, QString *why)
{
    XDesktop::TopLevel tray;
    // Polls for a viewable window with exactly this title; tray keeps it for its position.
    if (!QTest::qWaitFor([&]() { return (tray = x.findViewable(QStringLiteral("Wine System Tray"))).id != 0; },
                         timeoutMs)) {
        *why = QStringLiteral("no \"Wine System Tray\" window");
        return false;
    }
    // Windows already viewable before the first right-click are excluded, so only a window that
    // appears afterwards can be taken as the menu.
    QList<Window> known;
    for (const XDesktop::TopLevel &t : x.topLevels()) {
        if (t.viewable) {
            known.append(t.id);
        }
    }
    // Under Wine the menu is sometimes created and never shown, or closed at
    // once, after a right-click (it looks like Wine's tray window taking the
    // activation back from the program): as a person would, the icon is
    // right-clicked again when no menu came up, or when it went away before
    // it could be used.
    XDesktop::TopLevel menu;
    auto newMenu = [&]() {
        for (const XDesktop::TopLevel &t : x.topLevels()) {
            // Requiring a height over 20 px keeps small new windows from being taken for the menu.
            if (t.viewable && !known.contains(t.id) && t.geometry.height() > 20) {
                menu = t;
                return true;
            }
        }
        return false;
    };
    QElapsedTimer waited;
    waited.start();
    int clicks = 0;
    // Each pass right-clicks (button 3) 10 px inside the tray's top-left corner and then waits up
    // to 5 s for a new window.
    while (waited.elapsed() < timeoutMs) {
        x.click(tray.geometry.topLeft() + QPoint(10, 10), 3);
        ++clicks;
        if (QTest::qWaitFor(newMenu, 5000)) {
            // Still there half a second later, the menu stays; by then its
            // tracking loop takes clicks too (it starts a moment after the
            // menu is shown: on a loaded machine a click at once was lost now
            // and then).
            QTest::qWait(500);
            if (x.isViewable(menu.id)) {
                break;
            }
        }
        // Reached when no menu appeared or the menu vanished within the half second; menu is
        // reset, so running out of time leaves id 0.
        menu = XDesktop::TopLevel();
    }
    if (menu.id == 0) {
        *why = QStringLiteral("no tray menu stayed open after %1 right-clicks").arg(clicks);
        return false;
    }
    if (clicks > 1) {
        qInfo("the tray menu stayed open after %d right-clicks", clicks);
    }
    // Clicks the horizontal middle of the menu at three quarters of its height, which falls in the
    // lower of the two items; e.g. a 100 px menu is clicked 75 px below its top.
    x.click(menu.geometry.topLeft() + QPoint(menu.geometry.width() / 2, menu.geometry.height() * 3 / 4));
    return true;
}

} // namespace wineside
