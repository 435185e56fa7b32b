#ifndef DEVICESIM_SIMHOME_H
#define DEVICESIM_SIMHOME_H

// Where the simulator keeps its state, and the small file utilities every
// process of the simulator shares (atomic replace, JSON-lines append, the
// cross-process state lock).

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace sim {

// The state directory: $DEVICESIM_HOME, else $XDG_RUNTIME_DIR/mirovia-devicesim,
// else ~/.cache/mirovia-devicesim. Created (mode 0700) when missing.
QString homeDir();
bool ensureHomeDir(QString *error);
bool homeExists();

QString devicesFile();   // device description
QString stateFile();     // run-time state (attachments, tunnels)
QString socketDir();     // local sockets of this state directory
bool ensureSocketDir();  // creates it, only while the state directory exists
QString daemonSocket();  // local socket of the long-lived helper
QString daemonLockFile();
QString daemonLogFile();

// Directory of one phone, keyed by its primary (USB) serial.
QString deviceDir(const QString &primarySerial);
// Path of the unix socket that stands for a device-side socket such as
// "localabstract:scrcpy_0000270f" (kept short: unix socket paths are limited).
QString deviceSocketPath(const QString &primarySerial, const QString &remoteSpec);
constexpr int kMaxUnixPath = 107;

QByteArray readFile(const QString &path, bool *ok = nullptr);
// Writes to a temporary file beside `path` and renames it over `path`.
// Like appendJsonLine, it fails once the state directory is gone.
bool writeFileAtomic(const QString &path, const QByteArray &data);
// Appends one compact JSON object and a line feed with a single write.
bool appendJsonLine(const QString &path, const QJsonObject &object);

QString nowIso();
qint64 nowMs();

// Exclusive advisory lock on the state directory's lock file for the lifetime
// of the object; every read-modify-write of shared state happens under it.
class StateLock
{
public:
    StateLock();
    ~StateLock();
    bool isLocked() const { return m_fd >= 0; }
    StateLock(const StateLock &) = delete;
    StateLock &operator=(const StateLock &) = delete;

private:
    int m_fd = -1;
};

} // namespace sim

#endif
