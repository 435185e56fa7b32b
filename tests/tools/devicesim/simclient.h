/*
 * A test client for the simulated phone, driven through DeviceSim::adb. The calls run in a fixed
 * order: start (or startAndConnect) stores the options, pushes the server file and makes the
 * tunnel, and starts the shell. Next, connectSockets gets the video and control sockets, and
 * readDeviceInfo reads the 76-byte header. After that, readPacket or readFrames read the framed
 * stream. The free helpers runTool, probeStream and decodeRaw then check the captured stream with
 * ffprobe and ffmpeg.
 */
#ifndef TESTS_DEVICESIM_SIMCLIENT_H
#define TESTS_DEVICESIM_SIMCLIENT_H

// A minimal client of the simulated phone for its own tests: it pushes the
// server file, sets up a reverse or forward tunnel and starts the server with
// the same adb command lines the product uses, then reads the stream.

#include "devicesim.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>

#include <memory>

// Some values leave their argument out of the command line: maxSize 0, maxFps 0,
// lockVideoOrientation -1 and scid -1. With control true, no control argument is sent, and a
// second socket is expected.
struct StartOptions
{
    QString serial = QStringLiteral("SIM0001");
    bool forward = false;
    QString version = QStringLiteral("2.4");
    quint32 bitRate = 2000000;
    int maxSize = 720;
    int maxFps = 0;
    int lockVideoOrientation = -1;
    bool control = true;
    int scid = 42;
    QStringList extra; // further key=value options before audio=false
};

struct VideoPacket
{
    bool config = false;
    bool key = false;
    quint64 pts = 0;
    QByteArray payload;
};

class SimClient
{
public:
    explicit SimClient(DeviceSim &sim) : m_sim(sim) {}
    ~SimClient() { kill(); }

    // Gives the scid as eight lowercase hex digits, the same way serverArgs writes scid=. For
    // example, 42 gives "scrcpy_0000002a".
    static QString socketName(int scid)
    {
        return QStringLiteral("scrcpy_%1").arg(scid, 8, 16, QLatin1Char('0'));
    }

    // The argument list of the server's shell command, as the product builds it.
    static QStringList serverArgs(const StartOptions &o)
    {
        // The fixed part always comes first. Optional keys follow, but only when they differ from
        // the defaults. audio=false and scid always come after the extra options.
        QStringList a = {QStringLiteral("-s"), o.serial, QStringLiteral("shell"),
                         QStringLiteral("CLASSPATH=/data/local/tmp/scrcpy-server.jar"), QStringLiteral("app_process"),
                         QStringLiteral("/"), QStringLiteral("com.genymobile.scrcpy.Server"), o.version,
                         QStringLiteral("video_bit_rate=%1").arg(o.bitRate), QStringLiteral("log_level=info")};
        if (o.maxSize) {
            a << QStringLiteral("max_size=%1").arg(o.maxSize);
        }
        if (o.maxFps) {
            a << QStringLiteral("max_fps=%1").arg(o.maxFps);
        }
        if (o.lockVideoOrientation != -1) {
            a << QStringLiteral("lock_video_orientation=%1").arg(o.lockVideoOrientation);
        }
        if (o.forward) {
            a << QStringLiteral("tunnel_forward=true");
        }
        if (!o.control) {
            a << QStringLiteral("control=false");
        }
        a << o.extra << QStringLiteral("audio=false");
        if (o.scid != -1) {
            a << QStringLiteral("scid=%1").arg(o.scid, 8, 16, QLatin1Char('0'));
        }
        return a;
    }

    // The file to push comes from m_options.version and not from a parameter, so m_options must be
    // set before this is called. error is written only on failure and must then be non-null.
    bool pushServer(const QString &serial, QString *error)
    {
        QByteArray out, err;
        const int rc = m_sim.adb({QStringLiteral("-s"), serial, QStringLiteral("push"),
                                  DeviceSim::serverFile(m_options.version),
                                  QStringLiteral("/data/local/tmp/scrcpy-server.jar")},
                                 &out, &err);
        if (rc != 0) {
            *error = QStringLiteral("push failed: ") + QString::fromUtf8(err);
        }
        return rc == 0;
    }

    // Everything up to (not including) reading the device information.
    bool start(const StartOptions &o, QString *error)
    {
        // Stored first because pushServer, startShell and connectSockets all read m_options.
        m_options = o;
        if (!pushServer(o.serial, error)) {
            return false;
        }
        QByteArray out, err;
        if (!o.forward) {
            // Reverse mode: the device side connects to this listener, first for video and then
            // for control, so two connections may be queued.
            m_listener.reset(new QTcpServer);
            m_listener->setMaxPendingConnections(2);
            // Port 0 lets the system pick a free port; m_port records which one it picked.
            if (!m_listener->listen(QHostAddress::LocalHost, 0)) {
                *error = QStringLiteral("listen failed");
                return false;
            }
            m_port = m_listener->serverPort();
            if (m_sim.adb({QStringLiteral("-s"), o.serial, QStringLiteral("reverse"),
                           QStringLiteral("localabstract:") + socketName(o.scid), QStringLiteral("tcp:%1").arg(m_port)},
                          &out, &err)
                != 0) {
                *error = QStringLiteral("reverse failed: ") + QString::fromUtf8(err);
                return false;
            }
        } else {
            if (m_sim.adb({QStringLiteral("-s"), o.serial, QStringLiteral("forward"), QStringLiteral("tcp:0"),
                           QStringLiteral("localabstract:") + socketName(o.scid)},
                          &out, &err)
                != 0) {
                *error = QStringLiteral("forward failed: ") + QString::fromUtf8(err);
                return false;
            }
            // With tcp:0, adb prints the host port it chose. Text that is not a number gives port
            // 0, and the connections in connectSockets then fail.
            m_port = static_cast<quint16>(out.trimmed().toUInt());
        }
        return startShell(error);
    }

    bool startShell(QString *error)
    {
        m_shell.reset(new QProcess);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The simulated adb uses this variable to find the state of this DeviceSim instance.
        env.insert(QStringLiteral("DEVICESIM_HOME"), m_sim.home());
        m_shell->setProcessEnvironment(env);
        // The shell runs on in the background. Only its start is awaited, and it keeps running
        // until kill().
        m_shell->start(DeviceSim::adbPath(), serverArgs(m_options));
        if (!m_shell->waitForStarted(10000)) {
            *error = QStringLiteral("shell did not start");
            return false;
        }
        return true;
    }

    // Accepts (reverse) or connects (forward, with retries as a client does)
    // the two sockets and reads the device information.
    bool connectSockets(QString *error, int timeoutMs = 15000)
    {
        QElapsedTimer t;
        t.start();
        if (!m_options.forward) {
            if (!m_listener->waitForNewConnection(timeoutMs)) {
                *error = QStringLiteral("no video connection");
                return false;
            }
            // nextPendingConnection returns a socket owned by the listener. Clearing the parent
            // leaves the unique_ptr as the only owner, so destroying the listener cannot delete
            // the socket a second time.
            m_video.reset(m_listener->nextPendingConnection());
            m_video->setParent(nullptr);
            if (m_options.control) {
                // The control connection may already be queued behind the video one. In that case,
                // waiting again would hang until the timeout.
                if (!m_listener->hasPendingConnections() && !m_listener->waitForNewConnection(timeoutMs)) {
                    *error = QStringLiteral("no control connection");
                    return false;
                }
                m_control.reset(m_listener->nextPendingConnection());
                m_control->setParent(nullptr);
            }
            return true;
        }
        // Forward mode: this side connects. A refused TCP connect ends at once with an error. Only
        // a connection that brings no byte within one second is dropped and tried again after 100
        // ms, and such tries are counted in m_refusedAttempts.
        while (t.elapsed() < timeoutMs) {
            std::unique_ptr<QTcpSocket> v(new QTcpSocket), c;
            v->connectToHost(QHostAddress::LocalHost, m_port);
            if (!v->waitForConnected(1000)) {
                *error = QStringLiteral("forward listener refused the connection");
                return false;
            }
            if (m_options.control) {
                c.reset(new QTcpSocket);
                c->connectToHost(QHostAddress::LocalHost, m_port);
                if (!c->waitForConnected(1000)) {
                    *error = QStringLiteral("forward listener refused the control connection");
                    return false;
                }
            }
            // A byte on the video socket shows that the connection reached the server. That first
            // byte is kept for dummyByte(), and the socket pair is adopted only then.
            if (v->waitForReadyRead(1000) && v->bytesAvailable() > 0) {
                char dummy = 1;
                v->read(&dummy, 1);
                m_dummyByte = dummy;
                m_video = std::move(v);
                m_control = std::move(c);
                return true;
            }
            ++m_refusedAttempts;
            QThread::msleep(100);
        }
        *error = QStringLiteral("forward connection never reached the server");
        return false;
    }

    // QTcpSocket::read may return fewer bytes than asked, so the loop keeps reading until n bytes
    // have arrived. The timeout covers the whole read: with timeoutMs 10000 and 9500 ms already
    // spent, the next wait gets 500 ms, and never less than 1 ms.
    bool readExactly(QTcpSocket *s, char *buf, int n, int timeoutMs = 10000)
    {
        int got = 0;
        QElapsedTimer t;
        t.start();
        while (got < n) {
            if (s->bytesAvailable() == 0 && !s->waitForReadyRead(qMax(1, timeoutMs - static_cast<int>(t.elapsed())))) {
                return false;
            }
            const qint64 r = s->read(buf + got, n - got);
            if (r < 0) {
                return false;
            }
            got += static_cast<int>(r);
        }
        return true;
    }

    bool readDeviceInfo(QString *name, QSize *size, int timeoutMs = 10000)
    {
        // Header layout: the name is in bytes 0 to 63, the width is a big-endian value at 68 and
        // the height is one at 72. Bytes 64 to 67 are not parsed.
        QByteArray info(76, '\0');
        if (!readExactly(m_video.get(), info.data(), 76, timeoutMs)) {
            return false;
        }
        // The raw copy is kept before byte 63 is zeroed. Zeroing it makes the name end within 64
        // bytes, even if the device filled the field.
        m_info = info;
        info[63] = '\0';
        *name = QString::fromUtf8(info.constData());
        *size = QSize(static_cast<int>(qFromBigEndian<quint32>(info.constData() + 68)),
                      static_cast<int>(qFromBigEndian<quint32>(info.constData() + 72)));
        return true;
    }

    bool startAndConnect(const StartOptions &o, QString *name, QSize *size, QString *error)
    {
        // Short-circuit evaluation: whichever step fails has already written *error, and the later
        // steps do not run.
        if (!start(o, error) || !connectSockets(error)) {
            return false;
        }
        if (!readDeviceInfo(name, size)) {
            *error = QStringLiteral("no device information");
            return false;
        }
        return true;
    }

    bool readPacket(VideoPacket *p, int timeoutMs = 10000)
    {
        // Each packet has a 12-byte head: an 8-byte big-endian word holding the flags and the pts,
        // then a 4-byte big-endian payload length.
        char head[12];
        if (!readExactly(m_video.get(), head, 12, timeoutMs)) {
            return false;
        }
        const quint64 f = qFromBigEndian<quint64>(head);
        const quint32 len = qFromBigEndian<quint32>(head + 8);
        // Bit 63 marks config and bit 62 marks a key frame, and the low 62 bits are the pts. For
        // example, 0x4000000000000064 gives key true, config false and pts 100.
        p->config = (f >> 63) & 1;
        p->key = (f >> 62) & 1;
        p->pts = f & ((1ull << 62) - 1);
        p->payload.resize(static_cast<int>(len));
        // A zero length leaves the payload empty, and no read is made.
        return len == 0 || readExactly(m_video.get(), p->payload.data(), static_cast<int>(len), timeoutMs);
    }

    // Reads until `frames` media packets arrived; appends every payload (the
    // Annex B elementary stream) to *stream.
    bool readFrames(int frames, QByteArray *stream, QList<VideoPacket> *packets = nullptr)
    {
        // Config packets are appended to the stream but do not count as frames. For example, with
        // frames 2 and packets config, media, media, three packets are read.
        int media = 0;
        while (media < frames) {
            VideoPacket p;
            if (!readPacket(&p)) {
                return false;
            }
            stream->append(p.payload);
            if (!p.config) {
                ++media;
            }
            if (packets) {
                packets->append(p);
            }
        }
        return true;
    }

    // Stops only the shell process, waiting up to five seconds for it to end. The sockets and the
    // listener are released by their unique_ptrs.
    void kill()
    {
        if (m_shell && m_shell->state() != QProcess::NotRunning) {
            m_shell->kill();
            m_shell->waitForFinished(5000);
        }
    }

    // These pointers are not owning. video and control are null until connectSockets succeeds, and
    // control stays null when control is off.
    QTcpSocket *video() const { return m_video.get(); }
    QTcpSocket *control() const { return m_control.get(); }
    QProcess *shell() const { return m_shell.get(); }
    quint16 port() const { return m_port; }
    int refusedAttempts() const { return m_refusedAttempts; }
    char dummyByte() const { return m_dummyByte; }
    QByteArray rawInfo() const { return m_info; }

private:
    DeviceSim &m_sim;
    StartOptions m_options;
    std::unique_ptr<QTcpServer> m_listener;
    std::unique_ptr<QProcess> m_shell;
    std::unique_ptr<QTcpSocket> m_video;
    std::unique_ptr<QTcpSocket> m_control;
    quint16 m_port = 0;
    int m_refusedAttempts = 0;
    char m_dummyByte = 1;
    QByteArray m_info;
};

// Runs a program and returns its standard output (empty on failure).
inline QByteArray runTool(const QString &program, const QStringList &args, int *exitCode = nullptr,
                          int timeoutMs = 60000)
{
    // *exitCode is -1 when the program does not start. It is also -1 when the program ends
    // abnormally, which includes being killed on timeout.
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        if (exitCode) {
            *exitCode = -1;
        }
        return {};
    }
    // Closing standard input stops a tool that reads it from waiting forever.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        // On timeout the process is killed, and whatever output it wrote so far is still returned.
        p.kill();
        p.waitForFinished(2000);
    }
    if (exitCode) {
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    return p.readAllStandardOutput();
}

// Frame count and size of an H.264 elementary stream as ffprobe decodes it.
inline bool probeStream(const QString &file, int *frames, QSize *size)
{
    // With csv=p=0, the output is one line such as "720,1280,30", giving a size of 720x1280 and 30
    // frames. On a nonzero exit code or a field count other than three, the outputs are left
    // unchanged.
    int rc = 0;
    const QByteArray out = runTool(QStringLiteral("ffprobe"),
                                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                    QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                    QStringLiteral("stream=width,height,nb_read_frames"), QStringLiteral("-of"),
                                    QStringLiteral("csv=p=0"), file},
                                   &rc);
    const QList<QByteArray> parts = out.trimmed().split(',');
    if (rc != 0 || parts.size() != 3) {
        return false;
    }
    *size = QSize(parts.at(0).toInt(), parts.at(1).toInt());
    *frames = parts.at(2).toInt();
    return true;
}

// Decodes an H.264 file to raw pictures with ffmpeg (gray or rgb24).
inline QByteArray decodeRaw(const QString &file, const QString &pixFmt)
{
    // Output "-" sends the raw pictures to standard output, which runTool returns. The result is
    // empty when decoding fails to start.
    return runTool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
                                              QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                                              pixFmt, QStringLiteral("-")});
}

#endif
