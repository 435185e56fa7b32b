// The device-side server of the simulated phone. It lives in the adb shell
// process that started it, so killing that process closes its sockets.
// Single-threaded: the Qt event loop drives socket set-up, the frame clock,
// control input and the housekeeping polls.

#include "deviceserver.h"

#include "controlparser.h"
#include "daemonclient.h"
#include "phonestate.h"
#include "replayclip.h"
#include "serveroptions.h"
#include "simhome.h"
#include "startdelay.h"
#include "testpattern.h"
#include "videoencoder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTcpSocket>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace sim {

namespace {

// Bytes already queued on the video socket above which produceFrame skips a frame instead of
// making one: 8 << 20 is 8388608 bytes (8 MiB).
constexpr qint64 kVideoBacklogLimit = 8 << 20;
// Cap on remembered touch positions drawn into the test pattern. apply drops the oldest once the
// list grows past it, so after 65 touches the last 64 remain.
constexpr int kMaxTouchMarks = 64;
constexpr quint32 kCodecH264 = 0x68323634; // "h264"

// Finds out whether a Unix socket at `path` already accepts connections by trying to connect to it
// once. A path too long for sun_path, or a failed socket() call, both report false, and the caller
// then goes on to bind.
bool somethingListens(const QString &path)
{
    const QByteArray p = QFile::encodeName(path);
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // sun_path must keep room for the terminating zero left by memset, so a path of exactly sizeof
    // sun_path bytes is refused too.
    if (p.size() >= static_cast<int>(sizeof addr.sun_path)) {
        return false;
    }
    std::memcpy(addr.sun_path, p.constData(), static_cast<size_t>(p.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // The connect succeeds only when a listener exists. A leftover socket file with nothing behind
    // it is refused, and listenForward treats that path as free.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Appends v big-endian, most significant byte first: 1080 (0x00000438) becomes the bytes 00 00 04
// 38.
void putBe32(QByteArray *b, quint32 v)
{
    b->append(static_cast<char>(v >> 24));
    b->append(static_cast<char>(v >> 16));
    b->append(static_cast<char>(v >> 8));
    b->append(static_cast<char>(v));
}

// Writes the high 32-bit word and then the low one. It is used for the packet header word that
// holds the pts and the flag bits.
void putBe64(QByteArray *b, quint64 v)
{
    putBe32(b, static_cast<quint32>(v >> 32));
    putBe32(b, static_cast<quint32>(v));
}

// Bundles the encoding settings with the phone's loop length. The running server and prepareReplay
// both build their ReplayParams here, so the same configuration gives equal parameters in both
// places.
ReplayParams replayParams(const DeviceDesc &dev, const QSize &size, double fps, qint64 bitRate, int gop)
{
    ReplayParams p;
    p.size = size;
    p.fps = fps;
    p.bitRate = bitRate;
    p.gopFrames = gop;
    p.loopFrames = dev.scenario.replayFrames;
    return p;
}

// Simulated device-side server. After a start delay it either connects through a reverse tunnel or
// listens for forward connections. It then sends a 76-byte device header and streams packets on a
// single-shot frame timer, while it parses control messages and polls shared state every 100 ms.
// finish is the one way out: it restores the stay-awake setting, logs "stop" and ends the event
// loop in the order the scenario asks for.
class DeviceServer : public QObject
{
    Q_OBJECT
public:
    DeviceServer(const QString &serial, const DeviceDesc &device, const ServerOptions &options)
        : m_serial(serial), m_dev(device), m_opt(options)
    {
        m_controlLog = deviceDir(device.serial) + QStringLiteral("/control.log");
        m_serverLog = deviceDir(device.serial) + QStringLiteral("/server.log");
        const QJsonObject display = readDisplay(device.serial);
        // Only the low two bits are kept, so the orientation is always 0..3. The value at start is
        // also kept for lockVideoOrientation -2.
        m_deviceOrientation = display.value(QStringLiteral("orientation")).toInt() & 3;
        m_initialOrientation = m_deviceOrientation;
        m_fps = device.fps;
        // Records which connection number of this transport the server starts on.
        // transportAttached later compares it with the saved state to notice a drop.
        m_connection = RuntimeState::load().connection.value(serial);
        // maxFps can only lower the rate. On a 30 fps phone, maxFps 60 keeps 30 and maxFps 24
        // gives 24.
        if (options.maxFps > 0 && options.maxFps < m_fps) {
            m_fps = options.maxFps;
        }
    }

    // Runs once, from the event loop. It logs a start event, registers with the daemon, may force
    // stay-awake, starts the 100 ms poll and puts off socket set-up by the start delay. During
    // that delay nothing listens and nothing connects for this server.
    void start()
    {
        const Scenario &sc = m_dev.scenario;
        int delayMs = sc.serverStartDelayMs;
        QJsonObject startFields{{QStringLiteral("version"), m_opt.version},
                                {QStringLiteral("options"), m_opt.given},
                                {QStringLiteral("pid"), QCoreApplication::applicationPid()},
                                {QStringLiteral("mode"), m_opt.tunnelForward ? QStringLiteral("forward")
                                                                             : QStringLiteral("reverse")},
                                {QStringLiteral("socket"), m_opt.socketName()},
                                {QStringLiteral("fps"), m_fps}};
        // A negative configured delay means a drawn one. The seed and a per-serial start index go
        // into drawStartDelay, bounded by the scenario's min and max, and both are logged so that
        // the same delay can be drawn again.
        if (delayMs < 0) {
            const quint64 seed = simSeed();
            const quint64 index = nextStartIndex(m_dev.serial);
            delayMs = drawStartDelay(seed, m_dev.serial, index, sc.serverStartDelayMinMs, sc.serverStartDelayMaxMs);
            startFields.insert(QStringLiteral("seed"), QString::number(seed));
            startFields.insert(QStringLiteral("startIndex"), static_cast<double>(index));
            info(QStringLiteral("start delay %1 ms (DEVICESIM_SEED=%2, start %3 of %4)")
                     .arg(delayMs)
                     .arg(seed)
                     .arg(index)
                     .arg(m_dev.serial));
        }
        startFields.insert(QStringLiteral("startDelayMs"), delayMs);
        event(QStringLiteral("start"), startFields);
        info(QStringLiteral("Device: [Mirovia] %1 (Android %2)").arg(m_dev.model, m_dev.androidVersion));
        QString error;
        m_daemon = daemonRegister(QStringLiteral("server %1 %2").arg(m_serial).arg(QCoreApplication::applicationPid()),
                                  &error);
        // If registration fails, m_daemon stays null and no watch is set. If the daemon connection
        // closes later, the server ends with code 1 and prints the reason.
        if (m_daemon) {
            connect(m_daemon, &QLocalSocket::disconnected, this,
                    [this] { finish(1, QStringLiteral("adb server went away"), true); });
        }
        if (m_opt.stayAwake) {
            bool found = false;
            // The old value is kept, or the fact that there was none, so that finish can either
            // write it back or delete the key.
            m_savedStayOn = readSetting(m_dev.serial, QStringLiteral("global"),
                                        QStringLiteral("stay_on_while_plugged_in"), &found);
            m_hadStayOn = found;
            writeSetting(m_dev.serial, QStringLiteral("global"), QStringLiteral("stay_on_while_plugged_in"),
                         QStringLiteral("7"));
            m_stayAwakeSet = true;
        }
        connect(&m_poll, &QTimer::timeout, this, &DeviceServer::poll);
        m_poll.start(100);
        // Takes the current clipboard sequence as the baseline, so poll forwards only changes made
        // after start.
        m_lastClipSeq = readClipboard(m_dev.serial).seq;
        // openSockets checks m_finished, because poll may end the server while this delay runs.
        QTimer::singleShot(delayMs, this, &DeviceServer::openSockets);
    }

private:
    // ---- logging -----------------------------------------------------------

    void event(const QString &name, QJsonObject fields = {})
    {
        // Every server.log line carries the event name, wall time, ms, serial and scid, so lines
        // from several servers in one log can be told apart.
        fields.insert(QStringLiteral("event"), name);
        fields.insert(QStringLiteral("time"), nowIso());
        fields.insert(QStringLiteral("ms"), static_cast<double>(nowMs()));
        fields.insert(QStringLiteral("serial"), m_serial);
        fields.insert(QStringLiteral("scid"), m_opt.scidText());
        appendJsonLine(m_serverLog, fields);
    }

    void say(int rank, const char *tag, const QString &text, FILE *stream)
    {
        // Messages ranked below the configured level are dropped. With a level rank of 2, debug
        // (1) is skipped and info (2) is printed.
        if (rank < logLevelRank(m_opt.logLevel)) {
            return;
        }
        const QByteArray b = QStringLiteral("[server] %1: %2\n").arg(QLatin1String(tag), text).toUtf8();
        fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stream);
        fflush(stream);
    }
    void debug(const QString &t) { say(1, "DEBUG", t, stdout); }
    void info(const QString &t) { say(2, "INFO", t, stdout); }
    void warn(const QString &t) { say(3, "WARN", t, stderr); }

    void fatal(const QString &text)
    {
        // Printed here, then finish is called with printReason false, so the message appears on
        // stderr only once.
        const QByteArray b = (QStringLiteral("[server] ERROR: ") + text + QLatin1Char('\n')).toUtf8();
        fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
        fflush(stderr);
        finish(1, text, false);
    }

    void finish(int code, const QString &reason, bool printReason)
    {
        // The first call wins. Later calls return at once, for example a disconnect signal raised
        // while the sockets are being closed.
        if (m_finished) {
            return;
        }
        m_finished = true;
        if (printReason) {
            const QByteArray b = (QStringLiteral("[server] ERROR: ") + reason + QLatin1Char('\n')).toUtf8();
            fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
            fflush(stderr);
        }
        if (m_stayAwakeSet) {
            if (m_hadStayOn) {
                writeSetting(m_dev.serial, QStringLiteral("global"), QStringLiteral("stay_on_while_plugged_in"),
                             m_savedStayOn);
            } else {
                deleteSetting(m_dev.serial, QStringLiteral("global"), QStringLiteral("stay_on_while_plugged_in"));
            }
        }
        // endOrder is logged as "together" for code 0, because the scenario's order is only
        // applied when the server ends by itself with a failure code.
        event(QStringLiteral("stop"), {{QStringLiteral("reason"), reason},
                                       {QStringLiteral("exitCode"), code},
                                       {QStringLiteral("frames"), static_cast<double>(m_framesSent)},
                                       {QStringLiteral("endOrder"), code != 0 ? m_dev.scenario.endOrder
                                                                              : QStringLiteral("together")}});
        // The PC ends of the sockets belong to the adb server, so when the
        // server ends by itself the stream's end and the shell command's end
        // reach the client as two events, in either order.
        const int gap = m_dev.scenario.endGapMs;
        // streamFirst: the sockets close now, and the process exits endGapMs later through a timer
        // owned by qApp.
        if (code != 0 && m_dev.scenario.endOrder == QLatin1String("streamFirst")) {
            closeSockets();
            QTimer::singleShot(gap, qApp, [code] { QCoreApplication::exit(code); });
            return;
        }
        // processFirst: frames stop and pending video data is flushed. A forked child keeps copies
        // of the descriptors for the gap, then this process exits, so the PC side sees the sockets
        // end only when the child ends.
        if (code != 0 && m_dev.scenario.endOrder == QLatin1String("processFirst")) {
            m_frameTimer.stop();
            if (auto *tcp = qobject_cast<QTcpSocket *>(m_video)) {
                tcp->flush();
            } else if (auto *local = qobject_cast<QLocalSocket *>(m_video)) {
                local->flush();
            }
            keepSocketsOpenAfterExit(gap);
            QCoreApplication::exit(code);
            return;
        }
        // Default order: sockets close and the exit is requested in the same turn of the event
        // loop.
        closeSockets();
        QCoreApplication::exit(code);
    }

    // A child process holds copies of every descriptor (the sockets among
    // them) for `ms` after this process has ended, then lets them go.
    static void keepSocketsOpenAfterExit(int ms)
    {
        // Flushing before fork keeps buffered stdio output from being written a second time by the
        // child.
        fflush(stdout);
        fflush(stderr);
        const pid_t pid = ::fork();
        // In the parent, pid is the child's id, or -1 when fork failed.
        if (pid != 0) {
            return; // this process (or a failed fork: the sockets close with it)
        }
        // Only async-signal-safe calls from here on. The output pipes go, so
        // nobody waits for their end on our account.
        const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        // If /dev/null cannot be opened, the child keeps the standard descriptors it inherited.
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        struct timespec ts;
        ts.tv_sec = ms / 1000;
        ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
        // nanosleep writes the time still left back into ts, so a sleep cut short by a signal
        // resumes with the remainder instead of starting over.
        while (::nanosleep(&ts, &ts) != 0) {
        }
        ::_exit(0);
    }

    // ---- sockets -----------------------------------------------------------

    void openSockets()
    {
        // The start-delay timer can fire after finish has already run, for example when poll saw
        // the transport gone, so nothing is opened then.
        if (m_finished) {
            return;
        }
        if (m_opt.tunnelForward) {
            listenForward();
        } else {
            connectReverse();
        }
    }

    // Connects with a blocking wait of up to 3 s, during which the event loop does not run. On
    // failure the socket is deleted and null is returned. LowDelayOption sets TCP_NODELAY, so
    // small packets go out without waiting.
    QTcpSocket *connectTcp(quint16 port)
    {
        auto *s = new QTcpSocket(this);
        s->connectToHost(QHostAddress::LocalHost, port);
        if (!s->waitForConnected(3000)) {
            delete s;
            return nullptr;
        }
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return s;
    }

    // Looks up the reverse tunnel for this socket name in the saved runtime state. local has the
    // form "tcp:PORT", so mid(4) gives the number: "tcp:27183" yields 27183. If several tunnels
    // match, the last one wins. A missing or unparsable port leaves 0 and the server fails.
    void connectReverse()
    {
        const QString remote = QStringLiteral("localabstract:") + m_opt.socketName();
        quint16 port = 0;
        for (const ReverseTunnel &t : RuntimeState::load().reverse.value(m_dev.serial)) {
            if (t.remote == remote) {
                port = static_cast<quint16>(t.local.mid(4).toUInt());
            }
        }
        if (port == 0) {
            fatal(QStringLiteral("Could not connect to %1: Connection refused (no reverse tunnel)").arg(remote));
            return;
        }
        // Video connects first and control second, both to the same PC port, so only the order of
        // the two connections tells them apart here.
        QTcpSocket *video = connectTcp(port);
        if (!video) {
            fatal(QStringLiteral("Could not connect video socket through %1 (tcp:%2)").arg(remote).arg(port));
            return;
        }
        m_video = video;
        if (m_opt.control) {
            QTcpSocket *control = connectTcp(port);
            if (!control) {
                fatal(QStringLiteral("Could not connect control socket through %1 (tcp:%2)").arg(remote).arg(port));
                return;
            }
            m_control = control;
        }
        // Used only in the connected event. It stays 0 in forward mode.
        m_connectedPort = port;
        connected();
    }

    // Forward mode: listens on the Unix socket path that deviceSocketPath gives for
    // localabstract:NAME on this phone. A live listener there is reported as "Address already in
    // use".
    void listenForward()
    {
        const QString path = deviceSocketPath(m_dev.serial, QStringLiteral("localabstract:") + m_opt.socketName());
        ensureSocketDir();
        if (somethingListens(path)) {
            fatal(QStringLiteral("Could not bind localabstract:%1: Address already in use").arg(m_opt.socketName()));
            return;
        }
        // Removes a leftover socket file with no listener behind it. Without this, listen would
        // fail on a path that already exists.
        QLocalServer::removeServer(path);
        m_listener = new QLocalServer(this);
        // UserAccessOption restricts the socket file to its owning user.
        m_listener->setSocketOptions(QLocalServer::UserAccessOption);
        if (!m_listener->listen(path)) {
            fatal(QStringLiteral("Could not bind localabstract:%1: %2").arg(m_opt.socketName(), m_listener->errorString()));
            return;
        }
        connect(m_listener, &QLocalServer::newConnection, this, [this] {
            // Connections are taken in order: the first is video, the second is control, and any
            // extra one is aborted. The loop stops as soon as the needed sockets are in hand,
            // leaving any later pending connection untouched.
            while (QLocalSocket *s = m_listener->nextPendingConnection()) {
                if (!m_video) {
                    m_video = s;
                    // One byte ahead of everything else tells the client that a
                    // server (not just adb's listener) is at the other end.
                    s->write(QByteArray(1, '\0'));
                    if (!m_opt.control) {
                        break;
                    }
                } else if (!m_control) {
                    m_control = s;
                    break;
                } else {
                    s->abort();
                    s->deleteLater();
                }
            }
            // Once video, and control if requested, are connected, the listener closes so no
            // further clients are accepted, and streaming begins.
            if (m_video && (m_control || !m_opt.control)) {
                m_listener->close();
                connected();
            }
        });
        event(QStringLiteral("listening"), {{QStringLiteral("socket"), m_opt.socketName()}});
    }

    // Sets up each socket once both exist. Bytes arriving on video are read and thrown away,
    // control bytes go to readControl, and a close on either socket ends the server. Then the
    // device header goes out.
    void connected()
    {
        QJsonObject fields{{QStringLiteral("control"), m_control != nullptr}};
        if (m_connectedPort != 0) {
            fields.insert(QStringLiteral("port"), m_connectedPort); // the PC port reached through the reverse tunnel
        }
        event(QStringLiteral("connected"), fields);
        // Reading and discarding keeps whatever the client sends on the video socket from piling
        // up in the read buffer.
        connect(m_video, &QIODevice::readyRead, this, [this] { m_video->readAll(); });
        watchDisconnect(m_video, QStringLiteral("video"));
        if (m_control) {
            connect(m_control, &QIODevice::readyRead, this, &DeviceServer::readControl);
            watchDisconnect(m_control, QStringLiteral("control"));
        }
        sendDeviceInfo();
    }

    void watchDisconnect(QIODevice *dev, const QString &name)
    {
        // Queued connections run this handler later from the event loop, not inside the call that
        // emitted disconnected.
        auto handler = [this, dev, name] {
            // A control socket closed on our side, after a bad message or in closeSockets, does
            // not end the server, and the video goes on.
            if (dev == m_control && m_controlClosedByUs) {
                return;
            }
            if (dev == m_control && !m_controlBuffer.isEmpty()) {
                logControlError(QStringLiteral("control socket ended inside a message (%1 bytes pending)")
                                    .arg(m_controlBuffer.size()),
                                m_controlBuffer);
                m_controlBuffer.clear();
            }
            // After closeSockets a disconnect is expected and causes no finish. Otherwise a socket
            // closed by the client is a normal end with code 0.
            if (!m_socketsClosed) {
                finish(0, QStringLiteral("%1 socket closed by the client").arg(name), false);
            }
        };
        if (auto *tcp = qobject_cast<QTcpSocket *>(dev)) {
            connect(tcp, &QTcpSocket::disconnected, this, handler, Qt::QueuedConnection);
        } else if (auto *local = qobject_cast<QLocalSocket *>(dev)) {
            connect(local, &QLocalSocket::disconnected, this, handler, Qt::QueuedConnection);
        }
    }

    // Closes gracefully: flush, disconnect, wait up to 500 ms for the peer, then abort to drop
    // whatever is left. Handles both socket kinds, since m_video and m_control may be either.
    static void closeDevice(QIODevice *dev)
    {
        if (auto *tcp = qobject_cast<QTcpSocket *>(dev)) {
            tcp->flush();
            tcp->disconnectFromHost();
            if (tcp->state() != QAbstractSocket::UnconnectedState) {
                tcp->waitForDisconnected(500);
            }
            tcp->abort();
        } else if (auto *local = qobject_cast<QLocalSocket *>(dev)) {
            local->flush();
            local->disconnectFromServer();
            if (local->state() != QLocalSocket::UnconnectedState) {
                local->waitForDisconnected(500);
            }
            local->abort();
        }
    }

    void closeSockets()
    {
        // Set before closing, so the disconnect handlers and produceFrame see it and do nothing
        // more.
        m_socketsClosed = true;
        m_frameTimer.stop();
        if (m_listener) {
            m_listener->close();
        }
        if (m_video) {
            closeDevice(m_video);
        }
        if (m_control) {
            m_controlClosedByUs = true;
            closeDevice(m_control);
        }
    }

    // The device header is the model name, zero-padded to 64 bytes, followed by codec id, width
    // and height as big-endian 32-bit values: 64 + 12 = 76 bytes.
    void sendDeviceInfo()
    {
        QByteArray info(64, '\0');
        QByteArray name = m_dev.model.toUtf8();
        // Cut at a character boundary so that 63 bytes remain valid UTF-8.
        int n = qMin(name.size(), 63);
        // Steps back while the byte at the cut is a UTF-8 continuation byte (10xxxxxx). For a
        // 2-byte character at bytes 62..63, n goes from 63 to 62, so bytes 0..61 are kept and at
        // least one zero byte always ends the name.
        while (n > 0 && n < name.size() && (static_cast<quint8>(name.at(n)) & 0xC0) == 0x80) {
            --n;
        }
        std::memcpy(info.data(), name.constData(), static_cast<size_t>(n));
        const QSize size = videoSize();
        putBe32(&info, kCodecH264);
        putBe32(&info, static_cast<quint32>(size.width()));
        putBe32(&info, static_cast<quint32>(size.height()));
        const QString mode = m_dev.scenario.deviceInfo;
        // "none": nothing is written and streaming never starts.
        if (mode == QLatin1String("none")) {
            event(QStringLiteral("deviceInfo"), {{QStringLiteral("sent"), 0}});
            return; // wait silently until killed
        }
        if (mode == QLatin1String("short")) {
            // "short": only the first deviceInfoBytes bytes are written and streaming never
            // starts. The default of 40 sends part of the 64-byte name field; a count of 76 or
            // more sends the whole header.
            m_video->write(info.left(m_dev.scenario.deviceInfoBytes));
            event(QStringLiteral("deviceInfo"), {{QStringLiteral("sent"), m_dev.scenario.deviceInfoBytes}});
            return;
        }
        m_video->write(info);
        // The logged count is fixed at 76, matching the header's length.
        event(QStringLiteral("deviceInfo"), {{QStringLiteral("sent"), 76},
                                             {QStringLiteral("name"), QString::fromUtf8(name.left(n))},
                                             {QStringLiteral("width"), size.width()},
                                             {QStringLiteral("height"), size.height()}});
        startStream();
    }

    // ---- video -------------------------------------------------------------

    int videoOrientation() const
    {
        // A lock of 0..3 pins the video orientation to that value. -2 pins it to the orientation
        // at start. Any other negative value follows the device's current orientation, which
        // CM_ROTATE_DEVICE changes.
        if (m_opt.lockVideoOrientation >= 0) {
            return m_opt.lockVideoOrientation;
        }
        return m_opt.lockVideoOrientation == -2 ? m_initialOrientation : m_deviceOrientation;
    }

    QSize screenSize() const
    {
        // m_screenOverride replaces the description's size after the resolution-change scenario.
        // Odd orientations swap the sides: 1080x2400 at orientation 1 becomes 2400x1080.
        QSize s = m_screenOverride.isValid() ? m_screenOverride : QSize(m_dev.width, m_dev.height);
        if (videoOrientation() & 1) {
            s.transpose();
        }
        return s;
    }

    QSize videoSize() const
    {
        return computeVideoSize(screenSize(), m_opt.crop, m_opt.maxSize);
    }

    // Opens or reopens the picture source for the current video size. Its configuration packet is
    // sent first, so every size change is announced before any frame of the new size.
    bool openEncoder()
    {
        const QSize size = videoSize();
        QString error;
        // Frames between key frames, never below 1: 30 fps with a 2 s interval gives 60.
        const int gop = qMax(1, qRound(m_fps * m_opt.iFrameIntervalS));
        QJsonObject fields{{QStringLiteral("width"), size.width()},
                           {QStringLiteral("height"), size.height()},
                           {QStringLiteral("atFrame"), static_cast<double>(m_framesSent)},
                           {QStringLiteral("bitRate"), static_cast<double>(m_opt.videoBitRate)},
                           {QStringLiteral("fps"), m_fps}};
        if (m_dev.scenario.replay) {
            qint64 encodedMs = 0;
            if (!loadReplayClip(replayParams(m_dev, size, m_fps, m_opt.videoBitRate, gop), &m_clip, &encodedMs,
                                &error)) {
                fatal(error);
                return false;
            }
            // The loop restarts at its first frame, so replayFrame's index (framesSent -
            // clipStart) is 0 after every reopen.
            m_clipStart = m_framesSent;
            fields.insert(QStringLiteral("replay"), m_clip.frames.size());
            fields.insert(QStringLiteral("replayEncodedMs"), static_cast<double>(encodedMs));
            writePacket(m_clip.config, 0, true, false);
        } else {
            if (!m_encoder.open(size, m_fps, m_opt.videoBitRate, gop, &error)) {
                fatal(error);
                return false;
            }
            writePacket(m_encoder.config(), 0, true, false);
        }
        m_streamSize = size;
        // Touch marks belong to the old picture size, so they are dropped when the encoder
        // reopens.
        m_marks.clear();
        event(QStringLiteral("config"), fields);
        debug(QStringLiteral("Encoding %1x%2 at %3 fps").arg(size.width()).arg(size.height()).arg(m_fps));
        return true;
    }

    // The clock starts at zero here, so pts values count microseconds from the first frame. 30 fps
    // gives a period of 33333333 ns. The timer is single-shot and rearmed by scheduleNext after
    // each frame, and the first frame is produced at once.
    void startStream()
    {
        if (!openEncoder()) {
            return;
        }
        m_clock.start();
        m_periodNs = static_cast<qint64>(1e9 / m_fps);
        m_nextNs = 0;
        m_frameTimer.setSingleShot(true);
        m_frameTimer.setTimerType(Qt::PreciseTimer);
        connect(&m_frameTimer, &QTimer::timeout, this, &DeviceServer::produceFrame);
        produceFrame();
    }

    // Each packet has a 12-byte header: a 64-bit word, then the payload length. Config packets set
    // only bit 63 and drop the pts. Media packets carry the pts in the low 62 bits, with bit 62
    // set for key frames: a key frame at 1000 µs gets 0x40000000000003E8.
    void writePacket(const QByteArray &payload, quint64 ptsUs, bool config, bool key)
    {
        QByteArray p;
        p.reserve(12 + payload.size());
        quint64 head = ptsUs & ((1ull << 62) - 1);
        if (config) {
            head = 1ull << 63;
        } else if (key) {
            head |= 1ull << 62;
        }
        putBe64(&p, head);
        putBe32(&p, static_cast<quint32>(payload.size()));
        p.append(payload);
        m_video->write(p);
    }

    // Sends one encoded frame, or what the fault scenarios put in its place.
    // Returns false when nothing more may follow on the video socket.
    bool sendMediaPacket(const VideoEncoder::Packet &pk, quint64 ptsUs)
    {
        const Scenario &sc = m_dev.scenario;
        // Counts media packets from 1, config packets excluded. The scenario's ...AtFrame values
        // use this numbering: oversizedPacketAtFrame 5 replaces the fifth media packet.
        ++m_mediaPackets;
        // If both scenarios name the same packet, the oversized header wins because it is checked
        // first.
        if (sc.oversizedPacketAtFrame > 0 && m_mediaPackets == sc.oversizedPacketAtFrame) {
            // A header whose length no real frame reaches, and no payload: a
            // client that believes it waits (or allocates) for nothing.
            QByteArray head;
            putBe64(&head, (ptsUs & ((1ull << 62) - 1)) | (pk.key ? 1ull << 62 : 0));
            putBe32(&head, sc.oversizedPacketLength);
            m_video->write(head);
            event(QStringLiteral("oversizedPacket"), {{QStringLiteral("packet"), static_cast<double>(m_mediaPackets)},
                                                      {QStringLiteral("length"), static_cast<double>(sc.oversizedPacketLength)}});
            // Once stalled, later produceFrame calls send nothing.
            m_stalled = true;
            return false;
        }
        if (sc.corruptPacketAtFrame > 0 && m_mediaPackets == sc.corruptPacketAtFrame) {
            // The replacement keeps the original's pts and key flag and is at least 16 bytes long.
            writePacket(garbagePayload(pk.data.size(), m_mediaPackets), ptsUs, false, pk.key);
            event(QStringLiteral("corruptPacket"), {{QStringLiteral("packet"), static_cast<double>(m_mediaPackets)},
                                                    {QStringLiteral("bytes"), static_cast<double>(pk.data.size())}});
            return true;
        }
        writePacket(pk.data, ptsUs, false, pk.key);
        return true;
    }

    // Same length as the frame it replaces: a start code and a slice NAL
    // header (so a parser hands it to the decoder), then seeded noise.
    static QByteArray garbagePayload(int size, quint64 seed)
    {
        // The buffer starts zeroed, so bytes 0..2 are 0 and, with b[3] = 1, form a four-byte start
        // code. b[4] is the NAL header byte.
        QByteArray b(qMax(size, 16), '\0');
        b[3] = 1;
        b[4] = 0x41;
        // An xorshift step per byte, seeded with the packet number, so the same packet number
        // yields the same noise in every run.
        quint64 x = 0x9e3779b97f4a7c15ull ^ seed;
        for (int i = 5; i < b.size(); ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            char c = static_cast<char>(x >> 24);
            // No accidental start codes inside the noise.
            if (c == 0 || c == 1) {
                c = 0x5a;
            }
            b[i] = c;
        }
        return b;
    }

    // Deadlines sit on an absolute timeline from the clock's start, so timer lateness does not add
    // up. If a deadline ends up more than one period behind, it is pulled to now. With a 33.3 ms
    // period, the next deadline at 133.3 ms and now at 180 ms: 133.3 < 146.7, so the deadline
    // becomes 180 and the timer fires at once.
    void scheduleNext()
    {
        m_nextNs += m_periodNs;
        const qint64 now = m_clock.nsecsElapsed();
        if (m_nextNs < now - m_periodNs) {
            m_nextNs = now; // fell behind: skip frames instead of bursting
        }
        // The delay is in milliseconds, rounded down and never negative, so a deadline that has
        // already passed fires immediately.
        m_frameTimer.start(static_cast<int>(qMax<qint64>(0, (m_nextNs - now) / 1000000)));
    }

    void produceFrame()
    {
        // The first tick after a stall logs frameHeld and returns without rescheduling. The timer
        // then stays idle, so the event is logged only once.
        if (m_stalled && !m_finished && !m_socketsClosed) {
            // The frame after the stall came due and was held back; said
            // once, so that a client can tell "nothing came" from "not yet".
            event(QStringLiteral("frameHeld"), {{QStringLiteral("after"), static_cast<double>(m_mediaPackets)}});
            return;
        }
        if (m_finished || m_socketsClosed || m_stalled) {
            return;
        }
        // When the client reads more slowly than frames are made, ticks are skipped and counted in
        // m_dropped until the queue falls below the limit. The clock keeps its pace meanwhile.
        if (m_video->bytesToWrite() > kVideoBacklogLimit) {
            ++m_dropped;
            scheduleNext();
            return;
        }
        const Scenario &sc = m_dev.scenario;
        // Fires once, at the given frame count. An invalid configured size means the description's
        // sides swapped: 1080x2400 becomes 2400x1080.
        if (sc.resolutionChangeAtFrame > 0 && m_framesSent == sc.resolutionChangeAtFrame && !m_resolutionChanged) {
            m_resolutionChanged = true;
            m_screenOverride = sc.resolutionChangeSize.isValid() ? sc.resolutionChangeSize
                                                                 : QSize(m_dev.height, m_dev.width);
            m_reopen = true;
        }
        if (m_reopen) {
            m_reopen = false;
            // The encoder reopens only when the size really differs. A rotation while the video
            // orientation is locked leaves the size unchanged and sends no new config. When
            // openEncoder fails it has already called fatal.
            if (videoSize() != m_streamSize && !openEncoder()) {
                return;
            }
        }
        if (sc.replay) {
            replayFrame();
            return;
        }
        AVFrame *frame = m_encoder.frame();
        if (!frame) {
            fatal(QStringLiteral("cannot get a writable picture"));
            return;
        }
        // The pts is taken before encoding and stored under the frame's index. Each returned
        // packet looks it up by its own index, so a packet gets the time of the frame it carries
        // even if it comes out of a later encode call.
        const quint64 ptsUs = static_cast<quint64>(m_clock.nsecsElapsed() / 1000);
        // The low 32 bits of wall-clock milliseconds are drawn into the test pattern alongside the
        // frame number.
        const quint32 msLow = static_cast<quint32>(static_cast<quint64>(QDateTime::currentMSecsSinceEpoch()) & 0xffffffffu);
        drawTestPattern(frame, static_cast<quint32>(m_framesSent), msLow, m_marks);
        QList<VideoEncoder::Packet> packets;
        QString error;
        if (!m_encoder.encode(m_framesSent, &packets, &error)) {
            fatal(error);
            return;
        }
        m_ptsByIndex.insert(m_framesSent, ptsUs);
        for (const VideoEncoder::Packet &pk : packets) {
            if (!sendMediaPacket(pk, m_ptsByIndex.take(pk.index))) {
                // The stream stalls after an oversized header; the process
                // stays until killed. The next frame's time still comes.
                scheduleNext();
                return;
            }
        }
        frameSent();
    }

    // The next frame of the recorded loop, time-stamped now.
    void replayFrame()
    {
        const ReplayClip::Frame &f = m_clip.frames.at(static_cast<int>((m_framesSent - m_clipStart) % m_clip.frames.size()));
        VideoEncoder::Packet pk;
        pk.data = f.data;
        pk.key = f.key;
        pk.index = m_framesSent;
        if (!sendMediaPacket(pk, static_cast<quint64>(m_clock.nsecsElapsed() / 1000))) {
            scheduleNext();
            return;
        }
        frameSent();
    }

    // Counts the frame, then applies the end-of-stream scenarios before scheduling the next one.
    // Counts are 1-based here, so serverDiesAfterFrames 3 ends the server right after the third
    // frame.
    void frameSent()
    {
        const Scenario &sc = m_dev.scenario;
        ++m_framesSent;
        if (sc.serverDiesAfterFrames > 0 && m_framesSent >= sc.serverDiesAfterFrames) {
            // Flushing pushes queued TCP frames out before finish picks the closing order. A local
            // socket is not flushed here.
            if (auto *tcp = qobject_cast<QTcpSocket *>(m_video)) {
                tcp->flush();
            }
            finish(1, QStringLiteral("simulated crash after %1 frames").arg(m_framesSent), true);
            return;
        }
        // The sockets close, but the event loop and poll keep running, so poll can still end the
        // process later.
        if (sc.streamEndsAfterFrames > 0 && m_framesSent >= sc.streamEndsAfterFrames) {
            event(QStringLiteral("streamEnded"), {{QStringLiteral("frames"), static_cast<double>(m_framesSent)}});
            closeSockets();
            return; // the process stays until it is killed
        }
        scheduleNext();
    }

    // ---- control -----------------------------------------------------------

    void logControlError(const QString &error, const QByteArray &bytes)
    {
        // Each control error goes to control.log with at most the first 64 bytes in hex, and is
        // also printed as a warning.
        QJsonObject o;
        o.insert(QStringLiteral("time"), nowIso());
        o.insert(QStringLiteral("ms"), static_cast<double>(nowMs()));
        o.insert(QStringLiteral("serial"), m_serial);
        o.insert(QStringLiteral("scid"), m_opt.scidText());
        o.insert(QStringLiteral("error"), error);
        o.insert(QStringLiteral("hex"), QString::fromLatin1(bytes.left(64).toHex()));
        appendJsonLine(m_controlLog, o);
        warn(error);
    }

    // Gathers bytes until whole messages can be parsed. Each parsed message is applied in order
    // and its bytes are consumed, while a partial message waits for the next readyRead. For 10
    // bytes holding a 6-byte message and 4 bytes of the next one, the first is applied and 4 bytes
    // stay buffered.
    void readControl()
    {
        if (!m_control || m_controlClosedByUs) {
            return;
        }
        m_controlBuffer.append(m_control->readAll());
        int offset = 0;
        while (offset < m_controlBuffer.size()) {
            ControlParse r = parseControlMessage(m_controlBuffer.constData() + offset, m_controlBuffer.size() - offset);
            if (r.status == ControlParse::NeedMore) {
                break;
            }
            if (r.status == ControlParse::Error) {
                // The rest of the buffer is logged and thrown away. Marking the socket as closed
                // by us keeps the disconnect handler from ending the server.
                logControlError(r.error, m_controlBuffer.mid(offset));
                m_controlBuffer.clear();
                offset = 0;
                // Bad input ends the control connection; the video goes on.
                m_controlClosedByUs = true;
                closeDevice(m_control);
                return;
            }
            apply(r.message);
            offset += r.consumed;
        }
        m_controlBuffer.remove(0, offset);
    }

    // Applies one parsed message to the shared phone state, then logs it with the scenario's
    // serial and scid. index counts every message this server applied, ignored ones included.
    void apply(QJsonObject m)
    {
        const int kind = m.value(QStringLiteral("kind")).toInt();
        switch (kind) {
        case CM_TOUCH: {
            // Checks against the size actually being streamed. A touch with another width or
            // height is marked ignored but still logged.
            const QSize size = m_streamSize.isValid() ? m_streamSize : videoSize();
            const int w = m.value(QStringLiteral("width")).toInt();
            const int h = m.value(QStringLiteral("height")).toInt();
            if (w != size.width() || h != size.height()) {
                // A position for another picture size (e.g. from before a
                // rotation) cannot be placed: the phone drops it.
                m.insert(QStringLiteral("ignored"), true);
                break;
            }
            m_marks.append({QPoint(m.value(QStringLiteral("x")).toInt(), m.value(QStringLiteral("y")).toInt()),
                            m.value(QStringLiteral("action")).toInt()});
            while (m_marks.size() > kMaxTouchMarks) {
                m_marks.removeFirst();
            }
            break;
        }
        case CM_KEYCODE:
            // Keycode 26 with action 1 flips the display's awake flag. A missing flag is read as
            // awake, so the first such press sets it to false.
            if (m.value(QStringLiteral("keycode")).toInt() == 26 && m.value(QStringLiteral("action")).toInt() == 1) {
                const bool awake = readDisplay(m_dev.serial).value(QStringLiteral("awake")).toBool(true);
                updateDisplay(m_dev.serial, {{QStringLiteral("awake"), !awake}});
            }
            break;
        case CM_BACK_OR_SCREEN_ON:
            // Action 0 wakes a sleeping display. On an awake display nothing changes here.
            if (m.value(QStringLiteral("action")).toInt() == 0
                && !readDisplay(m_dev.serial).value(QStringLiteral("awake")).toBool(true)) {
                updateDisplay(m_dev.serial, {{QStringLiteral("awake"), true}});
            }
            break;
        case CM_EXPAND_NOTIFICATION_PANEL:
            updateDisplay(m_dev.serial, {{QStringLiteral("panel"), QStringLiteral("notifications")}});
            break;
        case CM_EXPAND_SETTINGS_PANEL:
            updateDisplay(m_dev.serial, {{QStringLiteral("panel"), QStringLiteral("settings")}});
            break;
        case CM_COLLAPSE_PANELS:
            updateDisplay(m_dev.serial, {{QStringLiteral("panel"), QStringLiteral("none")}});
            break;
        case CM_TEXT:
            appendTyped(m_dev.serial, m.value(QStringLiteral("text")).toString());
            break;
        case CM_GET_CLIPBOARD:
            // Replies only while a control socket object exists, sending the stored clipboard text
            // as a device message.
            if (m_control) {
                m_control->write(clipboardDeviceMessage(readClipboard(m_dev.serial).text));
            }
            break;
        case CM_SET_CLIPBOARD: {
            const QString text = m.value(QStringLiteral("text")).toString();
            const qint64 seq = writeClipboard(m_dev.serial, text);
            if (seq > 0) {
                m_lastClipSeq = seq; // our own change is not sent back
            }
            if (m.value(QStringLiteral("paste")).toBool()) {
                appendTyped(m_dev.serial, text);
            }
            break;
        }
        case CM_SET_SCREEN_POWER_MODE: {
            const int mode = m.value(QStringLiteral("mode")).toInt();
            // Only modes 0 and 2 are stored. Any other value is marked ignored in the log.
            if (mode == 0 || mode == 2) {
                updateDisplay(m_dev.serial, {{QStringLiteral("powerMode"), mode}});
            } else {
                m.insert(QStringLiteral("ignored"), true);
            }
            break;
        }
        case CM_ROTATE_DEVICE:
            // Switches between the two axes: orientations 1 and 3 become 0, and 0 and 2 become 1.
            // The next frame checks whether the video size changed.
            m_deviceOrientation = (m_deviceOrientation & 1) ? 0 : 1;
            updateDisplay(m_dev.serial, {{QStringLiteral("orientation"), m_deviceOrientation}});
            m_reopen = true;
            break;
        default:
            break;
        }
        m.insert(QStringLiteral("time"), nowIso());
        m.insert(QStringLiteral("ms"), static_cast<double>(nowMs()));
        m.insert(QStringLiteral("serial"), m_serial);
        m.insert(QStringLiteral("scid"), m_opt.scidText());
        m.insert(QStringLiteral("index"), m_messageIndex++);
        appendJsonLine(m_controlLog, m);
    }

    // ---- housekeeping ------------------------------------------------------

    bool transportAttached() const
    {
        // Reads the runtime state from disk on every call, about every 300 ms from poll. The
        // transport counts as gone if it was pulled or its connection number differs from the one
        // at start. Otherwise the primary serial is attached, and a network serial is attached
        // only while its adb connect entry exists.
        const RuntimeState s = RuntimeState::load();
        if (s.unplugged.contains(m_serial) || s.connection.value(m_serial) != m_connection) {
            return false; // pulled, or the connection it came through dropped (adbd restarted)
        }
        if (m_serial == m_dev.serial) {
            return true;
        }
        for (const NetworkConnection &c : s.network) {
            if (c.serial == m_serial) {
                return true;
            }
        }
        return false;
    }

    // Runs every 100 ms. It ends the server if the state directory is gone, checks the transport
    // on every third tick, and forwards clipboard changes made elsewhere to the client.
    void poll()
    {
        if (m_finished) {
            return;
        }
        if (!homeExists()) {
            finish(1, QStringLiteral("state directory removed"), true);
            return;
        }
        if (++m_pollCount % 3 == 0 && !transportAttached()) {
            finish(1, QStringLiteral("device '%1' disconnected").arg(m_serial), true);
            return;
        }
        const Clipboard clip = readClipboard(m_dev.serial);
        if (clip.seq != m_lastClipSeq) {
            // The new sequence counts as seen even when no open control socket can carry it, so
            // that change is never sent later.
            m_lastClipSeq = clip.seq;
            if (m_control && !m_controlClosedByUs && !m_socketsClosed) {
                m_control->write(clipboardDeviceMessage(clip.text));
                event(QStringLiteral("clipboardSent"), {{QStringLiteral("length"), clip.text.toUtf8().size()}});
            }
        }
    }

    // The transport serial, which may be "ip:port". Per-phone files use m_dev.serial, the primary
    // one.
    QString m_serial;
    DeviceDesc m_dev;
    ServerOptions m_opt;
    QString m_controlLog;
    QString m_serverLog;
    double m_fps = 30;
    int m_deviceOrientation = 0;
    int m_initialOrientation = 0;
    QSize m_screenOverride;

    // QPointer becomes null if the daemon socket object is destroyed.
    QPointer<QLocalSocket> m_daemon;
    QLocalServer *m_listener = nullptr;
    // Either a QTcpSocket (reverse mode) or a QLocalSocket (forward mode), hence the qobject_cast
    // branches wherever the type matters.
    QIODevice *m_video = nullptr;
    int m_connectedPort = 0;
    QIODevice *m_control = nullptr;
    bool m_controlClosedByUs = false;
    bool m_socketsClosed = false;
    bool m_finished = false;
    QByteArray m_controlBuffer;
    int m_messageIndex = 0;

    VideoEncoder m_encoder;
    QSize m_streamSize;     // size of the picture being sent
    ReplayClip m_clip;      // replay mode: the loop being sent
    qint64 m_clipStart = 0; // frame count when the loop started
    QTimer m_frameTimer;
    QElapsedTimer m_clock;
    // The period for 30 fps, replaced in startStream from the actual rate.
    qint64 m_periodNs = 33333333;
    qint64 m_nextNs = 0;
    qint64 m_framesSent = 0;
    qint64 m_dropped = 0;
    qint64 m_mediaPackets = 0;
    bool m_stalled = false;
    // pts of frames handed to the encoder, each removed when its packet is sent.
    QHash<qint64, quint64> m_ptsByIndex;
    bool m_reopen = false;
    bool m_resolutionChanged = false;
    QList<TouchMark> m_marks;

    QTimer m_poll;
    int m_connection = 0; // number of the transport's connection this server runs on
    quint64 m_pollCount = 0;
    qint64 m_lastClipSeq = 0;

    // Whether finish must restore stay_on_while_plugged_in, and whether to write the saved value
    // back or delete the key.
    bool m_stayAwakeSet = false;
    bool m_hadStayOn = false;
    QString m_savedStayOn;
};

// Prints text with a newline on stderr and returns 1, for use as an exit code.
int fail(const QString &text)
{
    const QByteArray b = (text + QLatin1Char('\n')).toUtf8();
    fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
    fflush(stderr);
    return 1;
}

} // namespace

// Handles the shell command that starts the server. It checks that the class path names a pushed
// file, parses the arguments, and checks version, audio, tunnel mode and crop. Any refusal is
// logged to server.log and returns 1 without starting; otherwise the event loop runs until finish
// exits it.
int runDeviceServer(const QString &serial, const DeviceDesc &device, const QString &classpath,
                    const QStringList &args)
{
    if (classpath.isEmpty()) {
        // An empty class path fails like a JVM that cannot find the class. args.value(1) is the
        // class name, or empty if absent.
        return fail(QStringLiteral("Exception in thread \"main\" java.lang.ClassNotFoundException: %1")
                        .arg(args.value(1)));
    }
    // The class can only be loaded from a file that was pushed to the phone.
    const QString jar = deviceDir(device.serial) + QStringLiteral("/storage/")
                        + QString(classpath).remove(QRegularExpression(QStringLiteral("^/+")));
    // Leading slashes are stripped so the path lands under the phone's storage directory, and any
    // ".." is refused.
    if (classpath.contains(QLatin1String("..")) || !QFileInfo(jar).isFile()) {
        return fail(QStringLiteral("Exception in thread \"main\" java.lang.ClassNotFoundException: %1 "
                                   "(no file %2 on the device)")
                        .arg(args.value(1), classpath));
    }
    ServerOptions options;
    QString error;
    if (!parseServerArgs(args, &options, &error)) {
        appendJsonLine(deviceDir(device.serial) + QStringLiteral("/server.log"),
                       {{QStringLiteral("event"), QStringLiteral("refused")},
                        {QStringLiteral("time"), nowIso()},
                        {QStringLiteral("serial"), serial},
                        {QStringLiteral("error"), error}});
        return fail(error);
    }
    auto refuse = [&](const QString &message) {
        appendJsonLine(deviceDir(device.serial) + QStringLiteral("/server.log"),
                       {{QStringLiteral("event"), QStringLiteral("refused")},
                        {QStringLiteral("time"), nowIso()},
                        {QStringLiteral("serial"), serial},
                        {QStringLiteral("error"), message}});
        return fail(QStringLiteral("[server] ERROR: ") + message);
    };
    // The pushed file says which server it is; a file that does not (an
    // arbitrary test file) leaves it to the phone's description.
    static const QRegularExpression versionLine(QStringLiteral("(?:^|\n)version=([^\r\n]+)"));
    // Only the first 4096 bytes are searched for a line starting with "version=". The captured
    // value is trimmed.
    const QRegularExpressionMatch fileVersion = versionLine.match(QString::fromUtf8(readFile(jar).left(4096)));
    const QString serverVersion = fileVersion.hasMatch() ? fileVersion.captured(1).trimmed() : device.serverVersion;
    if (options.version != serverVersion) {
        return refuse(QStringLiteral("server version %1 does not match the client's version %2%3")
                          .arg(serverVersion, options.version,
                               fileVersion.hasMatch() ? QStringLiteral(" (version of the pushed file %1)").arg(classpath)
                                                      : QString()));
    }
    if (options.audio) {
        return refuse(QStringLiteral("audio capture is not available on this device (pass audio=false)"));
    }
    if (device.scenario.forwardOnly && !options.tunnelForward) {
        return refuse(QStringLiteral("this device only supports forward tunnels (tunnel_forward=true)"));
    }
    // The crop must lie entirely within the unrotated screen size from the description.
    if (!options.crop.isNull() && !QRect(0, 0, device.width, device.height).contains(options.crop)) {
        return refuse(QStringLiteral("crop rectangle lies outside the %1x%2 screen").arg(device.width).arg(device.height));
    }
    DeviceServer server(serial, device, options);
    // start runs once the event loop is spinning, so its timers and signal connections have a loop
    // to run in.
    QTimer::singleShot(0, &server, &DeviceServer::start);
    return QCoreApplication::exec();
}

// Encodes the replay loop ahead of time for the given options, without starting a server. It uses
// the server's rules for orientation, fps cap and key-frame interval, then prints where the clip
// lives and how long encoding took.
int prepareReplay(const DeviceDesc &device, const QStringList &options)
{
    ServerOptions opt;
    QString error;
    // The arguments are built in the shape of a server command line, with the phone's own server
    // version.
    if (!parseServerArgs(QStringList{QStringLiteral("/"), QString::fromLatin1(kServerClass), device.serverVersion}
                             + options,
                         &opt, &error)) {
        return fail(error);
    }
    int orientation = readDisplay(device.serial).value(QStringLiteral("orientation")).toInt() & 3;
    // Only a lock of 0..3 overrides. Any negative lock uses the current orientation, which is also
    // where a server started now would begin.
    if (opt.lockVideoOrientation >= 0) {
        orientation = opt.lockVideoOrientation;
    }
    QSize screen(device.width, device.height);
    if (orientation & 1) {
        screen.transpose();
    }
    double fps = device.fps;
    if (opt.maxFps > 0 && opt.maxFps < fps) {
        fps = opt.maxFps;
    }
    // Same key-frame rule as openEncoder: 24 fps with a 5 s interval gives 120.
    const int gop = qMax(1, qRound(fps * opt.iFrameIntervalS));
    const ReplayParams params = replayParams(device, computeVideoSize(screen, opt.crop, opt.maxSize), fps,
                                             opt.videoBitRate, gop);
    ReplayClip clip;
    qint64 encodedMs = 0;
    if (!loadReplayClip(params, &clip, &encodedMs, &error)) {
        return fail(error);
    }
    // One line: clip path, size, frame count and encoding time in ms.
    const QByteArray line = QStringLiteral("%1 %2x%3 %4 frames encoded in %5 ms\n")
                                .arg(replayDir() + QLatin1Char('/') + params.fileName())
                                .arg(clip.size.width())
                                .arg(clip.size.height())
                                .arg(clip.frames.size())
                                .arg(encodedMs)
                                .toUtf8();
    fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    fflush(stdout);
    return 0;
}

} // namespace sim

#include "deviceserver.moc"
