// The long-lived helper of one state directory: the stand-in for the adb
// server. It owns what must outlive a single adb command: forward listeners
// (each bridging accepted TCP connections to the device-side socket), the
// simulated audio-capture service, and the registrations of running
// device-side servers. Everything runs on one thread (the Qt event loop).

#include "daemon.h"

#include "devicedesc.h"
#include "simhome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace sim {

namespace {

// Ceiling of 1 MiB (1048576 bytes) of unsent data on a destination socket; Bridge::pump stops
// reading the other side once that much is queued.
constexpr qint64 kPumpLimit = 1 << 20;

// Each message gets a nowIso() prefix and is flushed at once, so stderr stays current even if the
// helper ends abruptly. ensureDaemon appends stderr to the helper's log file.
void logLine(const QString &text)
{
    const QByteArray b = (nowIso() + QLatin1Char(' ') + text + QLatin1Char('\n')).toUtf8();
    fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
    fflush(stderr);
}

// Connects to a unix socket synchronously; -1 when nothing listens there.
int connectUnix(const QString &path)
{
    const QByteArray p = QFile::encodeName(path);
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The memset leaves sun_path zero-filled, and a terminating zero byte must fit. A path of
    // sizeof(sun_path) bytes or longer is therefore refused rather than cut short.
    if (p.size() >= static_cast<int>(sizeof addr.sun_path)) {
        return -1;
    }
    std::memcpy(addr.sun_path, p.constData(), static_cast<size_t>(p.size()));
    // SOCK_CLOEXEC keeps the descriptor out of any process started later.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // Blocking connect; on a unix socket it fails at once when nothing is bound and listening at
    // the path, so acceptForward never waits here.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Copies bytes both ways between a PC-side TCP connection and a device-side
// unix connection, with back-pressure: a side is read only while the other
// side's write buffer is below kPumpLimit.
class Bridge : public QObject
{
    Q_OBJECT
public:
    // Reparenting gives the bridge ownership of both sockets. The 256 KiB read buffers cap how
    // much Qt pulls from the kernel. So when pump() leaves a side unread, that side's kernel
    // buffer fills and ordinary socket flow control slows its peer.
    Bridge(QTcpSocket *tcp, QLocalSocket *local, const QString &serial, QObject *parent)
        : QObject(parent), m_tcp(tcp), m_local(local), m_serial(serial)
    {
        tcp->setParent(this);
        local->setParent(this);
        tcp->setReadBufferSize(256 * 1024);
        local->setReadBufferSize(256 * 1024);
        // Each direction is pumped both when its source has data and when its destination drains.
        // That lets a direction paused at kPumpLimit resume on the destination's bytesWritten.
        connect(tcp, &QTcpSocket::readyRead, this, [this] { pump(m_tcp, m_local); });
        connect(local, &QLocalSocket::bytesWritten, this, [this] { pump(m_tcp, m_local); });
        connect(local, &QLocalSocket::readyRead, this, [this] { pump(m_local, m_tcp); });
        connect(tcp, &QTcpSocket::bytesWritten, this, [this] { pump(m_local, m_tcp); });
        connect(tcp, &QTcpSocket::disconnected, this, [this] { finish(); });
        connect(local, &QLocalSocket::disconnected, this, [this] { finish(); });
        // Bytes may already sit in a socket's buffer from before these connections existed, and no
        // further readyRead would announce them.
        pump(m_tcp, m_local);
        pump(m_local, m_tcp);
    }

    QString serial() const { return m_serial; }

    // Used when the transport went away. abort() drops unsent data on both sides, so finish()
    // finds both unconnected and emits finished right away.
    void closeBoth()
    {
        m_tcp->abort();
        m_local->abort();
        finish();
    }

signals:
    // Emitted at most once, guarded by m_done; the receiver schedules the bridge's deletion.
    void finished(Bridge *bridge);

private:
    // Moves up to 64 KiB per read until the source is empty or the destination holds kPumpLimit
    // unsent bytes. Example: with 1.5 MiB queued toward the device, TCP input stays unread until
    // the local side's bytesWritten brings that queue below 1 MiB. A short or failed write ends
    // the loop.
    void pump(QIODevice *from, QIODevice *to)
    {
        while (from->bytesAvailable() > 0 && to->bytesToWrite() < kPumpLimit) {
            const QByteArray chunk = from->read(64 * 1024);
            if (chunk.isEmpty() || to->write(chunk) != chunk.size()) {
                break;
            }
        }
    }

    void finish()
    {
        // Both disconnected signals and the retry timer call here; the flag keeps the end from
        // happening twice.
        if (m_done) {
            return;
        }
        // Hand over what is still buffered, then close the other side.
        pump(m_tcp, m_local);
        pump(m_local, m_tcp);
        // A graceful disconnect writes the pumped bytes first, so the socket may stay in a closing
        // state for a while.
        if (m_tcp->state() == QAbstractSocket::ConnectedState) {
            m_tcp->disconnectFromHost();
        }
        if (m_local->state() == QLocalSocket::ConnectedState) {
            m_local->disconnectFromServer();
        }
        if (m_tcp->state() == QAbstractSocket::UnconnectedState && m_local->state() == QLocalSocket::UnconnectedState) {
            m_done = true;
            emit finished(this);
        } else {
            // One side is still closing, so this checks again after 50 ms. If either side is then
            // not connected, both are aborted, which makes them unconnected so the nested finish()
            // emits; any data still unsent is given up.
            QTimer::singleShot(50, this, [this] {
                if (!m_done) {
                    if (m_tcp->state() != QAbstractSocket::ConnectedState
                        || m_local->state() != QLocalSocket::ConnectedState) {
                        m_tcp->abort();
                        m_local->abort();
                    }
                    finish();
                }
            });
        }
    }

    // Both sockets are children of the bridge and are deleted with it.
    QTcpSocket *m_tcp;
    QLocalSocket *m_local;
    // Transport serial of the forward that created the bridge; checkTransports closes the bridge
    // when that transport leaves the attached list.
    QString m_serial;
    bool m_done = false;
};

// One PC-side listener on 127.0.0.1. Each accepted connection is bridged to the device socket
// named by primary and remote. serial is the transport, which for a network connection differs
// from its phone's serial.
struct Forward
{
    QString serial;  // transport the forward belongs to
    QString primary; // phone
    // After a successful listen it is rebuilt as "tcp:" plus the bound port; removeForward matches
    // requests against that text.
    QString local;   // "tcp:PORT" as asked
    // Zero until listen succeeds, then the bound port. A request for port 0 therefore records the
    // port the system picked.
    quint16 port = 0;
    QString remote;  // device-side socket address
    // Owned by the Daemon and deleted in removeForward or in the destructor.
    QTcpServer *server = nullptr;
};

// The simulated audio-capture app: serves 48 kHz stereo s16le PCM of a sine
// (440 Hz, amplitude 16384, both channels) in real time to every connection
// on its device-side socket.
class AudioService : public QObject
{
    Q_OBJECT
public:
    // A precise timer keeps the 10 ms ticks near schedule. tick() derives frame counts from
    // elapsed time, so a late tick sends more frames instead of drifting.
    AudioService(const QString &primary, const QString &path, QObject *parent)
        : QObject(parent), m_primary(primary), m_path(path)
    {
        connect(&m_server, &QLocalServer::newConnection, this, &AudioService::accept);
        connect(&m_timer, &QTimer::timeout, this, &AudioService::tick);
        m_timer.setTimerType(Qt::PreciseTimer);
    }

    // A second audio-start for the same phone returns true and leaves the running server and its
    // clients untouched. removeServer clears a socket file left at the path, which would otherwise
    // make listen fail.
    bool start(QString *error)
    {
        if (m_server.isListening()) {
            return true;
        }
        ensureSocketDir();
        QLocalServer::removeServer(m_path);
        if (!m_server.listen(m_path)) {
            *error = m_server.errorString();
            return false;
        }
        return true;
    }

    int clientCount() const { return m_clients.size(); }

private:
    // Each client has its own clock and frame count, so every connection starts at frame 0, phase
    // zero of the sine.
    struct Client
    {
        QPointer<QLocalSocket> socket;
        QElapsedTimer clock;
        qint64 framesSent = 0;
    };

    void accept()
    {
        // A disconnected socket deletes itself. The QPointer in its Client then reads null and
        // tick() drops the entry.
        while (QLocalSocket *s = m_server.nextPendingConnection()) {
            Client c;
            c.socket = s;
            c.clock.start();
            m_clients.append(c);
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
        // The timer runs only while clients exist; tick() stops it when the list empties. The
        // immediate tick sends the first 20 ms without waiting 10 ms.
        if (!m_timer.isActive()) {
            m_timer.start(10);
        }
        tick();
    }

    void tick()
    {
        static constexpr int kRate = 48000;
        static constexpr double kFreq = 440.0;
        // Walks backwards so removeAt does not skip the entry after a removed one.
        for (int i = m_clients.size() - 1; i >= 0; --i) {
            Client &c = m_clients[i];
            if (!c.socket || c.socket->state() != QLocalSocket::ConnectedState) {
                m_clients.removeAt(i);
                continue;
            }
            // Keep 20 ms ahead of real time; never queue more than that.
            const qint64 due = (c.clock.elapsed() + 20) * kRate / 1000;
            // Example: 100 ms after accept, due = (100 + 20) * 48000 / 1000 = 5760 frames. With
            // 4800 already sent, n = 960 frames, which is 3840 bytes.
            qint64 n = due - c.framesSent;
            // A client that does not read lets bytesToWrite grow. Above 48000 bytes (a quarter
            // second of 4-byte frames) nothing more is produced for it. framesSent stays put
            // meanwhile, so after it drains the gap is sent as one larger block.
            if (n <= 0 || c.socket->bytesToWrite() > kRate) {
                continue;
            }
            QByteArray pcm(static_cast<int>(n * 4), Qt::Uninitialized);
            auto *p = reinterpret_cast<uchar *>(pcm.data());
            for (qint64 k = 0; k < n; ++k) {
                const qint64 idx = c.framesSent + k;
                // idx % kRate keeps the double exact on long streams. Since 440 whole periods fit
                // in 48000 frames, restarting the phase every second leaves no seam.
                const double phase = 2.0 * M_PI * kFreq * static_cast<double>(idx % kRate) / kRate;
                const qint16 v = static_cast<qint16>(std::lround(16384.0 * std::sin(phase)));
                // Reinterpreting as unsigned makes the shifts yield the two's-complement bytes,
                // low byte first. Left and right get identical samples.
                const quint16 u = static_cast<quint16>(v);
                p[4 * k] = static_cast<uchar>(u & 0xff);
                p[4 * k + 1] = static_cast<uchar>(u >> 8);
                p[4 * k + 2] = static_cast<uchar>(u & 0xff);
                p[4 * k + 3] = static_cast<uchar>(u >> 8);
            }
            c.socket->write(pcm);
            c.framesSent += n;
        }
        if (m_clients.isEmpty()) {
            m_timer.stop();
        }
    }

    QString m_primary;
    QString m_path;
    QLocalServer m_server;
    QTimer m_timer;
    QList<Client> m_clients;
};

// The helper itself: a control socket for adb commands, the forwards with their bridges, the audio
// services and the housekeeping timer that can end the process.
class Daemon : public QObject
{
    Q_OBJECT
public:
    bool start()
    {
        // Pins DEVICESIM_HOME to the directory resolved now, when the environment does not already
        // name one.
        if (!::getenv("DEVICESIM_HOME")) {
            qputenv("DEVICESIM_HOME", QFile::encodeName(homeDir()));
        }
        // An exclusive, non-blocking flock decides which helper serves the directory. The
        // descriptor is kept open, so the lock lasts until the process exits and the kernel
        // releases it.
        m_lockFd = ::open(QFile::encodeName(daemonLockFile()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_lockFd < 0 || ::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
            return false; // another helper already serves this state directory
        }
        // Only the lock holder gets here, so a socket file still present is a leftover and is
        // removed before listening.
        QLocalServer::removeServer(daemonSocket());
        // Restricts connections to the user running the helper.
        m_control.setSocketOptions(QLocalServer::UserAccessOption);
        if (!m_control.listen(daemonSocket())) {
            logLine(QStringLiteral("cannot listen on %1: %2").arg(daemonSocket(), m_control.errorString()));
            return false;
        }
        connect(&m_control, &QLocalServer::newConnection, this, &Daemon::acceptControl);
        // A missing, non-numeric, zero or negative value falls back to 10000 ms.
        const int idle = qEnvironmentVariableIntValue("DEVICESIM_DAEMON_IDLE_MS");
        m_idleLimitMs = idle > 0 ? idle : 10000;
        m_idle.start();
        connect(&m_tick, &QTimer::timeout, this, &Daemon::housekeeping);
        // Ticks at most every 500 ms and at least twice per idle limit. A 10000 ms limit gives 500
        // ms; a 300 ms limit gives 300 / 2 + 1 = 151 ms.
        m_tick.start(qMin(500, m_idleLimitMs / 2 + 1));
        logLine(QStringLiteral("daemon %1 serving %2").arg(QCoreApplication::applicationPid()).arg(homeDir()));
        return true;
    }

    // Bridges and audio services are QObject children and are deleted with the Daemon; forwards
    // are plain structs and are freed here.
    ~Daemon() override
    {
        for (Forward *f : qAsConst(m_forwards)) {
            delete f->server;
            delete f;
        }
    }

private:
    // Every control connection counts as a client until it disconnects. Disconnecting also drops a
    // server registration made over it.
    void acceptControl()
    {
        while (QLocalSocket *s = m_control.nextPendingConnection()) {
            m_clients.insert(s);
            connect(s, &QLocalSocket::readyRead, this, [this, s] { handleClient(s); });
            connect(s, &QLocalSocket::disconnected, this, [this, s] {
                m_clients.remove(s);
                m_servers.remove(s);
                s->deleteLater();
            });
        }
    }

    // Flushed at once so short commands get their answer without waiting for another event-loop
    // pass.
    void reply(QLocalSocket *s, const QString &text)
    {
        s->write(text.toUtf8() + '\n');
        s->flush();
    }

    // Handles every complete line; a partial line stays buffered until the next readyRead. Word
    // counts must match exactly, so a malformed request falls through to the unknown-request
    // reply.
    void handleClient(QLocalSocket *s)
    {
        while (s->canReadLine()) {
            const QString line = QString::fromUtf8(s->readLine()).trimmed();
            const QStringList w = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const QString verb = w.value(0);
            if (verb == QLatin1String("ping")) {
                reply(s, QStringLiteral("OK"));
            } else if (verb == QLatin1String("kill")) {
                reply(s, QStringLiteral("OK"));
                logLine(QStringLiteral("kill-server"));
                // Quitting is deferred so the reply is flushed first. After the loop ends,
                // runDaemon removes the socket file.
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            } else if (verb == QLatin1String("forward") && w.size() == 6) {
                QString result;
                const bool ok = addForward(w.at(1), w.at(2), w.at(3), w.at(4), w.at(5) == QLatin1String("1"), &result);
                reply(s, (ok ? QStringLiteral("OK ") : QStringLiteral("FAIL ")) + result);
            } else if (verb == QLatin1String("forward-remove") && w.size() == 2) {
                reply(s, removeForward(w.at(1)) ? QStringLiteral("OK")
                                                : QStringLiteral("FAIL listener '%1' not found").arg(w.at(1)));
            } else if (verb == QLatin1String("forward-remove-all")) {
                // The keys are copied first because removeForward removes from m_forwards while
                // the loop would be walking it.
                QStringList locals;
                for (const Forward *f : qAsConst(m_forwards)) {
                    locals << f->local;
                }
                for (const QString &l : locals) {
                    removeForward(l);
                }
                reply(s, QStringLiteral("OK"));
            } else if (verb == QLatin1String("forward-list")) {
                for (const Forward *f : qAsConst(m_forwards)) {
                    // Each forward becomes a "| " data line, which readReply collects, ahead of
                    // the final OK.
                    reply(s, QStringLiteral("| %1 tcp:%2 %3").arg(f->serial).arg(f->port).arg(f->remote));
                }
                reply(s, QStringLiteral("OK"));
            } else if (verb == QLatin1String("server") && w.size() >= 3) {
                // The registration lasts as long as this connection stays open and keeps the
                // helper busy. Words after the second are ignored.
                m_servers.insert(s, w.at(1));
                reply(s, QStringLiteral("OK"));
            } else if (verb == QLatin1String("audio-start") && w.size() == 4) {
                QString error;
                // The first argument is not used: the second names the phone and the third the
                // device-side socket.
                reply(s, startAudio(w.at(2), w.at(3), &error) ? QStringLiteral("OK")
                                                              : QStringLiteral("FAIL ") + error);
            } else if (verb == QLatin1String("transports-changed")) {
                checkTransports();
                reply(s, QStringLiteral("OK"));
            } else {
                // Echoes the whole trimmed line.
                reply(s, QStringLiteral("FAIL unknown request '%1'").arg(line));
            }
        }
    }

    bool addForward(const QString &serial, const QString &primary, const QString &local, const QString &remote,
                    bool noRebind, QString *result)
    {
        // The port is taken from the text after the first four characters ("tcp:"). "tcp:27183"
        // gives 27183. "tcp:0" or unparsable text gives 0, which skips the rebind search and lets
        // the system choose a free port.
        const quint16 port = static_cast<quint16>(local.mid(4).toUInt());
        if (port != 0) {
            for (Forward *f : qAsConst(m_forwards)) {
                // Rebinding only retargets the existing forward. Its listener stays, and bridges
                // already open keep their current device connection and serial.
                if (f->port == port) {
                    if (noRebind) {
                        *result = QStringLiteral("cannot rebind existing socket");
                        return false;
                    }
                    f->serial = serial;
                    f->primary = primary;
                    f->remote = remote;
                    *result = QString::number(port);
                    return true;
                }
            }
        }
        auto *f = new Forward;
        f->serial = serial;
        f->primary = primary;
        f->remote = remote;
        f->server = new QTcpServer;
        if (!f->server->listen(QHostAddress::LocalHost, port)) {
            *result = QStringLiteral("cannot bind listener: cannot bind to 127.0.0.1:%1: %2")
                          .arg(port)
                          .arg(f->server->errorString());
            delete f->server;
            delete f;
            return false;
        }
        // Read back so that a request for port 0 records the chosen port. local is rebuilt from
        // it, so the stored key names the real port.
        f->port = f->server->serverPort();
        f->local = QStringLiteral("tcp:%1").arg(f->port);
        connect(f->server, &QTcpServer::newConnection, this, [this, f] { acceptForward(f); });
        m_forwards.append(f);
        *result = QString::number(f->port);
        logLine(QStringLiteral("forward %1 %2 -> %3 (%4)").arg(serial, f->local, remote, primary));
        return true;
    }

    // Matches the stored "tcp:PORT" text. The server closes at once, freeing the port, and is
    // deleted later. Bridges it already produced keep running because they reparented their
    // sockets away from it.
    bool removeForward(const QString &local)
    {
        for (int i = 0; i < m_forwards.size(); ++i) {
            Forward *f = m_forwards.at(i);
            if (f->local == local) {
                m_forwards.removeAt(i);
                f->server->close();
                f->server->deleteLater();
                delete f;
                logLine(QStringLiteral("forward removed %1").arg(local));
                return true;
            }
        }
        return false;
    }

    void acceptForward(Forward *f)
    {
        while (QTcpSocket *tcp = f->server->nextPendingConnection()) {
            // The device side must be listening now; otherwise the connection is
            // closed at once, just after it was accepted.
            const int fd = connectUnix(deviceSocketPath(f->primary, f->remote));
            if (fd < 0) {
                tcp->close();
                tcp->deleteLater();
                continue;
            }
            auto *local = new QLocalSocket;
            if (!local->setSocketDescriptor(fd)) {
                ::close(fd);
                delete local;
                tcp->close();
                tcp->deleteLater();
                continue;
            }
            auto *b = new Bridge(tcp, local, f->serial, this);
            m_bridges.insert(b);
            // deleteLater, not delete, because finished is emitted from inside the bridge's own
            // member function.
            connect(b, &Bridge::finished, this, [this](Bridge *done) {
                m_bridges.remove(done);
                done->deleteLater();
            });
        }
    }

    // One service per phone, created on the first request. Its socket path is fixed by the remote
    // given then; later requests for that phone only make sure it listens.
    bool startAudio(const QString &primary, const QString &remote, QString *error)
    {
        AudioService *svc = m_audio.value(primary);
        if (!svc) {
            svc = new AudioService(primary, deviceSocketPath(primary, remote), this);
            m_audio.insert(primary, svc);
        }
        return svc->start(error);
    }

    // Forwards and bridges of transports that went away (unplugged,
    // disconnected) end, as adb's do.
    void checkTransports()
    {
        QList<DeviceDesc> devices;
        QString error;
        // When the description cannot be loaded, nothing is closed.
        if (!loadDescription(&devices, &error)) {
            return;
        }
        // Uses the same attached-transport rule as the adb commands, built from the description
        // and the current state file.
        const QList<Transport> attached = attachedTransports(devices, RuntimeState::load());
        auto present = [&](const QString &serial) {
            for (const Transport &t : attached) {
                if (t.serial == serial) {
                    return true;
                }
            }
            return false;
        };
        // Walks backwards because removeForward shrinks the list.
        for (int i = m_forwards.size() - 1; i >= 0; --i) {
            if (!present(m_forwards.at(i)->serial)) {
                removeForward(m_forwards.at(i)->local);
            }
        }
        // A copy is iterated because closeBoth emits finished synchronously, and its handler
        // removes the bridge from m_bridges.
        const QSet<Bridge *> bridges = m_bridges;
        for (Bridge *b : bridges) {
            if (!present(b->serial())) {
                b->closeBoth();
            }
        }
    }

    void housekeeping()
    {
        // A deleted state directory or socket file ends the helper even while it is busy.
        if (!QFileInfo::exists(homeDir()) || !QFileInfo::exists(daemonSocket())) {
            logLine(QStringLiteral("state directory gone, exiting"));
            qApp->quit();
            return;
        }
        // Transports are checked on every second tick, about once a second with the default 500 ms
        // interval.
        if (++m_ticks % 2 == 0) {
            checkTransports();
        }
        int audioClients = 0;
        for (AudioService *a : qAsConst(m_audio)) {
            audioClients += a->clientCount();
        }
        // Connections that are only pending requests of short adb commands
        // count as clients too; they last milliseconds.
        const bool busy = !m_forwards.isEmpty() || !m_bridges.isEmpty() || !m_servers.isEmpty()
                          || !m_clients.isEmpty() || audioClients > 0;
        if (busy) {
            // Any activity resets the idle clock, so exit needs a full idle limit of uninterrupted
            // idleness, observed in tick-sized steps.
            m_idle.restart();
            // Said once per busy stretch, when what the helper serves has
            // kept it past its idle limit: shows that it looked and stayed.
            if (!m_busy.isValid()) {
                m_busy.start();
            }
            if (!m_keptLogged && m_busy.elapsed() >= m_idleLimitMs) {
                logLine(QStringLiteral("busy past the idle limit, staying: %1 forwards, %2 bridges, %3 servers, "
                                       "%4 clients, %5 audio clients")
                            .arg(m_forwards.size())
                            .arg(m_bridges.size())
                            .arg(m_servers.size())
                            .arg(m_clients.size())
                            .arg(audioClients));
                m_keptLogged = true;
            }
        } else {
            // Reset so that a later busy stretch can be logged again.
            m_busy.invalidate();
            m_keptLogged = false;
            if (m_idle.elapsed() >= m_idleLimitMs) {
                logLine(QStringLiteral("idle, exiting"));
                qApp->quit();
            }
        }
    }

    // Holds the flock; never closed while the helper runs.
    int m_lockFd = -1;
    QLocalServer m_control;
    // Every open control connection.
    QSet<QLocalSocket *> m_clients;
    // Server registrations keyed by their connection, always a subset of m_clients.
    QHash<QLocalSocket *, QString> m_servers;
    QList<Forward *> m_forwards;
    QSet<Bridge *> m_bridges;
    QHash<QString, AudioService *> m_audio;
    QTimer m_tick;
    QElapsedTimer m_idle;
    QElapsedTimer m_busy; // invalid while idle
    bool m_keptLogged = false;
    int m_idleLimitMs = 10000;
    // Counts housekeeping runs for the every-other-tick transport check.
    quint64 m_ticks = 0;
};

} // namespace

int runDaemon()
{
    ::setsid();
    // setsid above gives the helper its own session, so it is not tied to the terminal of the
    // command that started it.
    QString error;
    if (!ensureHomeDir(&error)) {
        logLine(error);
        return 1;
    }
    Daemon d;
    // A helper that loses the lock exits with 0. The command that spawned it reaches the running
    // helper through ping.
    if (!d.start()) {
        return 0;
    }
    const int rc = QCoreApplication::exec();
    // Only the helper that holds the lock removes the socket name.
    QFile::remove(daemonSocket());
    return rc;
}

} // namespace sim

#include "daemon.moc"
