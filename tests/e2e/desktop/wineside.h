#ifndef WINESIDE_H
#define WINESIDE_H

// The Windows program under Wine as the tests and benchmarks reach it from
// the Linux side: the 64-bit loader, the program's own log lines out of
// Wine's debug output, the simulated phone's relay for its adb.exe, the
// product's face in the prefix, and the tray menu's "quit" on Wine's own
// notification area.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

class XDesktop;

namespace wineside {

// Debian keeps the 64-bit loader out of PATH; MIROVIA_WINE64 names another.
QString wine64();

// The environment a Windows program needs to show its log: a GUI program's
// messages go to the debugger (OutputDebugString), and Wine's "seh" channel
// prints each one, quoted, on the program's stderr.
void addDebugOutput(QProcessEnvironment &env);

// Keeps the program's own messages out of Wine's debug output: lines
// `...:warn:seh:OutputDebugStringA "text"` with C escapes. Feed it what the
// Wine process wrote; it returns the decoded messages of the complete lines.
class DebugStringReader
{
public:
    QByteArray take(const QByteArray &bytes);

private:
    QByteArray m_line;
};

// The simulator's relay, serving adb.exe for the phones of the state
// directory in this process's DEVICESIM_HOME (see tools/devicesim/README.md).
// Its port goes into the Windows program's environment as
// DEVICESIM_RELAY_PORT; the relay is killed with this object.
class SimRelay
{
public:
    SimRelay() = default;
    ~SimRelay();
    SimRelay(const SimRelay &) = delete;
    SimRelay &operator=(const SimRelay &) = delete;

    // `portFile` is where the relay writes its port: a path of the caller's
    // own. Its log goes to `logFile` when one is given (a relay outliving a
    // test that was ended then holds no pipe of the test's runner), else to
    // this process's stderr.
    bool start(const QString &portFile, QString *why, const QString &logFile = QString());
    void stop();
    QString port() const { return m_port; }
    void addTo(QProcessEnvironment &env) const;

private:
    QProcess m_process;
    QString m_port;
};

// Windows has the product's face, "Microsoft YaHei"; Wine gets the nearest
// installed one through its font replacements (without it Wine falls back
// to a serif face with other metrics). Runs `reg add` in env's prefix.
bool replaceProductFace(const QProcessEnvironment &env, QString *why);

// The tray menu's "quit": Wine's notification area is its own window
// "Wine System Tray" when the X server has none; the program's icon is its
// only one, in its first slot, and the menu's two items are "show" and
// "quit". True when the menu was found and its "quit" clicked.
bool quitFromWineTray(XDesktop &x, int timeoutMs, QString *why);

} // namespace wineside

#endif
