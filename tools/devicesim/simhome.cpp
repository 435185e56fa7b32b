/*
 * Finds the simulator's state directory and the file and socket paths under it, and provides the
 * file helpers shared between its processes. Paths are recomputed from the environment on each
 * call, never cached. Every writer checks that the state directory still exists and never
 * recreates it, so removing it stops all later writes. StateLock serialises read-modify-write of
 * shared files between processes with an advisory lock on a file inside the state directory.
 */
#include "simhome.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace sim {

namespace {

// 32-bit hash of a byte string: each byte is XORed in, then the value is multiplied by a constant.
// Used only to make short fixed-length path pieces.
quint32 fnv1a(const QByteArray &data)
{
    quint32 h = 2166136261u;
    for (char c : data) {
        h ^= static_cast<quint8>(c);
        h *= 16777619u;
    }
    return h;
}

} // namespace

// Checked in order, with each candidate made absolute and cleaned. XDG_RUNTIME_DIR is used only
// when it names an existing directory.
QString homeDir()
{
    const QString env = qEnvironmentVariable("DEVICESIM_HOME");
    if (!env.isEmpty()) {
        return QDir::cleanPath(QDir(env).absolutePath());
    }
    // A runtime directory that is set but missing falls through to the home cache.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) {
        return QDir::cleanPath(runtime + QStringLiteral("/mirovia-devicesim"));
    }
    // The last choice, made from the user's home directory.
    return QDir::cleanPath(QDir::homePath() + QStringLiteral("/.cache/mirovia-devicesim"));
}

bool homeExists()
{
    return QFileInfo(homeDir()).isDir();
}

// Creates the state directory and its socket directory; *error may be null.
bool ensureHomeDir(QString *error)
{
    const QString home = homeDir();
    if (!QDir().mkpath(home)) {
        if (error) {
            *error = QStringLiteral("cannot create state directory %1").arg(home);
        }
        return false;
    }
    // Applied on each call, also to a directory that already existed, so the state directory ends
    // up accessible to its owner only (0700).
    QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // socketDir may lie outside the state directory, so it is created separately.
    if (!QDir().mkpath(socketDir())) {
        if (error) {
            *error = QStringLiteral("cannot create socket directory %1").arg(socketDir());
        }
        return false;
    }
    return true;
}

QString devicesFile() { return homeDir() + QStringLiteral("/devices.json"); }
QString stateFile() { return homeDir() + QStringLiteral("/state.json"); }
// The check reserves 18 bytes for a name under the directory, the length of deviceSocketPath's
// "/xxxxxxxx-xxxxxxxx"; "/daemon.sock" is shorter.
QString socketDir()
{
    const QString home = homeDir();
    const QString inside = home + QStringLiteral("/sock");
    // Local socket names are limited to 107 bytes; a deep state directory keeps
    // its sockets in a short directory of its own under the temporary folder.
    if (QFile::encodeName(inside).size() + 18 <= kMaxUnixPath) {
        // The sockets stay inside the state directory when the path is short enough.
        return inside;
    }
    // The fallback directory is named after a hash of the state directory path, so each state
    // directory always maps to the same temporary socket directory.
    return QDir::tempPath() + QStringLiteral("/dsim-sock-%1").arg(fnv1a(QFile::encodeName(home)), 8, 16, QLatin1Char('0'));
}

QString daemonSocket() { return socketDir() + QStringLiteral("/daemon.sock"); }
QString daemonLockFile() { return homeDir() + QStringLiteral("/daemon.lock"); }
QString daemonLogFile() { return homeDir() + QStringLiteral("/daemon.log"); }

QString deviceDir(const QString &primarySerial)
{
    return homeDir() + QStringLiteral("/devices/") + primarySerial;
}

// Both parts are 8-hex-digit hashes, so the name is always 18 bytes after socketDir however long
// the serial or the remote spec is.
QString deviceSocketPath(const QString &primarySerial, const QString &remoteSpec)
{
    return socketDir() + QStringLiteral("/%1-%2")
                           .arg(fnv1a(primarySerial.toUtf8()), 8, 16, QLatin1Char('0'))
                           .arg(fnv1a(remoteSpec.toUtf8()), 8, 16, QLatin1Char('0'));
}

// ok is optional; a missing or unreadable file gives an empty array with *ok false, while an empty
// file gives an empty array with *ok true.
QByteArray readFile(const QString &path, bool *ok)
{
    QFile f(path);
    const bool opened = f.open(QIODevice::ReadOnly);
    if (ok) {
        *ok = opened;
    }
    return opened ? f.readAll() : QByteArray();
}

// homeExists is checked first because mkpath would otherwise recreate a removed state directory
// along with the socket directory.
bool ensureSocketDir()
{
    return homeExists() && QDir().mkpath(socketDir());
}

namespace {

// Creates the directory of `path` inside the state directory, but never the
// state directory itself: once it has been removed, nothing brings it back.
bool makeParent(const QString &path)
{
    if (!homeExists()) {
        return false;
    }
    return QDir().mkpath(QFileInfo(path).absolutePath());
}

} // namespace

// Fails without touching anything when the state directory is gone.
bool writeFileAtomic(const QString &path, const QByteArray &data)
{
    if (!makeParent(path)) {
        return false;
    }
    // QSaveFile writes a temporary file and renames it over path only on commit, so readers see
    // either the old or the new content.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        return false;
    }
    // A short write discards the temporary file and leaves the old content in place.
    if (f.write(data) != data.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

// Fails like writeFileAtomic once the state directory is gone.
bool appendJsonLine(const QString &path, const QJsonObject &object)
{
    if (!makeParent(path)) {
        return false;
    }
    // Compact JSON contains no line feeds, so each object takes exactly one line.
    QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    line.append('\n');
    // O_APPEND places each write at the current end of the file; a newly created file gets mode
    // 0600.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const char *p = line.constData();
    qint64 left = line.size();
    // Loops until every byte is written, in case write returns a partial count.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            // A write interrupted by a signal is retried; any other error closes the file and
            // fails.
            if (errno == EINTR) {
                continue;
            }
            ::close(fd);
            return false;
        }
        p += n;
        left -= n;
    }
    ::close(fd);
    return true;
}

// UTC time with milliseconds in ISO 8601 form.
QString nowIso()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Blocks until the exclusive lock is granted; check isLocked, which is false when the file could
// not be opened or locked.
StateLock::StateLock()
{
    // The lock file sits in the state directory itself, not in the socket directory.
    const QByteArray path = QFile::encodeName(homeDir() + QStringLiteral("/state.lock"));
    // O_CREAT only inside an existing state directory (open fails otherwise).
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Only a successfully opened file is locked.
    if (m_fd >= 0) {
        // flock waits for other holders; a wait interrupted by a signal is retried.
        while (::flock(m_fd, LOCK_EX) != 0) {
            // Any other error gives up, leaving the object unlocked.
            if (errno != EINTR) {
                ::close(m_fd);
                // Marks the object unlocked so the destructor does not close the file a second
                // time.
                m_fd = -1;
                break;
            }
        }
    }
}

// Releases the lock and closes the file only when the constructor obtained it.
StateLock::~StateLock()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

} // namespace sim
