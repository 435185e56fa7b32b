// The relay that serves the Windows adb.exe ("adb devicesim relay"): it runs
// the Linux adb for each well-formed request and streams its output and exit
// status back, refuses malformed requests without running anything, takes
// the forwarded environment from the caller, kills the program when the
// caller goes away (or the relay itself ends), and listens on loopback only.

#include "simclient.h"

#include "relayproto.h"

#include <QNetworkInterface>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {

using relayproto::encodeFrame;

// One frame as sent from the relay to the client: its type byte and its payload.
struct Frame
{
    char type = 0;
    QByteArray payload;
};

// Runs "adb devicesim relay --port-file FILE" as a child process for the lifetime of the object
// and learns the relay's port from that file.
class Relay
{
public:
    explicit Relay(const QProcessEnvironment &extraEnv = QProcessEnvironment())
    {
        // Starts from the test's own environment and lets extraEnv override it key by key, so the
        // relay's environment can differ from what callers forward.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &k : extraEnv.keys()) {
            env.insert(k, extraEnv.value(k));
        }
        m_process.setProcessEnvironment(env);
        // The relay's stderr shows up in the test output, while its stdout stays with the
        // QProcess.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString portFile = m_dir.path() + QStringLiteral("/port");
        m_process.start(DeviceSim::adbPath(), {QStringLiteral("devicesim"), QStringLiteral("relay"),
                                               QStringLiteral("--port-file"), portFile});
        QElapsedTimer t;
        t.start();
        // Polls every 20 ms for up to 10 s. A missing or still empty file reads as 0, so the loop
        // keeps waiting, and a port of 0 afterwards tells callers the relay did not come up.
        while (t.elapsed() < 10000 && m_port == 0) {
            QFile f(portFile);
            if (f.open(QIODevice::ReadOnly)) {
                m_port = static_cast<quint16>(f.readAll().trimmed().toUInt());
            }
            if (m_port == 0) {
                QThread::msleep(20);
            }
        }
    }
    ~Relay()
    {
        // Kills the relay and waits for it, so no relay outlives the test that made it.
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    quint16 port() const { return m_port; }
    QProcess &process() { return m_process; }

private:
    // Holds the port file, which is removed together with the directory.
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

// Wraps relayproto::encodeFrame, converting between QByteArray and std::string.
QByteArray frame(char type, const QByteArray &payload)
{
    return QByteArray::fromStdString(encodeFrame(static_cast<unsigned char>(type), payload.toStdString()));
}

// A complete request in the order the relay checks: hello, then the arguments, then the variables
// as NAME=value, then an empty run frame.
QByteArray request(const QStringList &args, const QList<QPair<QString, QString>> &env = {})
{
    QByteArray r = frame(relayproto::kFrameHello, relayproto::kHello);
    for (const QString &a : args) {
        r += frame(relayproto::kFrameArg, a.toUtf8());
    }
    for (const auto &e : env) {
        r += frame(relayproto::kFrameEnv, (e.first + QLatin1Char('=') + e.second).toUtf8());
    }
    return r + frame(relayproto::kFrameRun, QByteArray());
}

// Parses relay->client frames; false on anything malformed.
bool parseFrames(QByteArray data, QList<Frame> *frames)
{
    // Each frame is a 5-byte header (one type byte and a 4-byte big-endian length) followed by
    // that many payload bytes. For example, a header announcing 2 followed by two bytes yields one
    // frame and consumes 7 bytes.
    while (!data.isEmpty()) {
        if (data.size() < 5) {
            return false;
        }
        const quint32 length = qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(data.constData()) + 1);
        // Subtracting 5 from the size, which is at least 5 by now, avoids computing 5 + length,
        // which would wrap for lengths near 0xffffffff.
        if (static_cast<quint32>(data.size()) - 5 < length) {
            return false;
        }
        frames->append({data.at(0), data.mid(5, static_cast<int>(length))});
        data.remove(0, 5 + static_cast<int>(length));
    }
    return true;
}

// Everything the relay sends until it closes (or timeoutMs passes).
struct Reply
{
    QList<Frame> frames;
    // True once the relay has closed the connection, rather than the wait timing out.
    bool closed = false;
    // True when the received bytes split exactly into whole frames.
    bool wellFormed = false;

    // Concatenates, in order, the payloads of every frame of one type, such as all stdout chunks.
    QByteArray joined(char type) const
    {
        QByteArray b;
        for (const Frame &f : frames) {
            if (f.type == type) {
                b += f.payload;
            }
        }
        return b;
    }
    int count(char type) const
    {
        int n = 0;
        for (const Frame &f : frames) {
            n += f.type == type ? 1 : 0;
        }
        return n;
    }
    // The exit frame as "how:code", or empty.
    QString exit() const
    {
        for (const Frame &f : frames) {
            if (f.type == relayproto::kFrameExit && f.payload.size() == 5) {
                return QStringLiteral("%1:%2")
                    .arg(int(f.payload.at(0)))
                    .arg(qFromBigEndian<qint32>(reinterpret_cast<const uchar *>(f.payload.constData()) + 1));
            }
        }
        return QString();
    }
};

// Sends all the bytes at once, then reads until the relay closes or the timeout passes. If the
// connection fails, closed and wellFormed both stay false.
Reply exchange(quint16 port, const QByteArray &bytes, int timeoutMs = 20000)
{
    Reply r;
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(5000)) {
        return r;
    }
    s.write(bytes);
    QByteArray data;
    QElapsedTimer t;
    t.start();
    // Waits in 200 ms steps so a close is noticed quickly; the readAll after the loop picks up
    // bytes that arrived together with the close.
    while (s.state() == QAbstractSocket::ConnectedState && t.elapsed() < timeoutMs) {
        s.waitForReadyRead(200);
        data += s.readAll();
    }
    data += s.readAll();
    r.closed = s.state() != QAbstractSocket::ConnectedState;
    r.wellFormed = parseFrames(data, &r.frames);
    return r;
}

// True only for a running process. kill(pid, 0) still succeeds for a zombie, so the state letter
// in /proc/PID/stat is checked as well.
bool alive(qint64 pid)
{
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) {
        return false;
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray s = stat.readAll();
    // The command name in stat is in parentheses and may itself contain ')', so the last ')' is
    // used; the state letter comes two bytes after it.
    const int close = s.lastIndexOf(')');
    return close > 0 && s.mid(close + 2, 1) != "Z";
}

// Finds the pid that the simulator's server log recorded for the start with this scid on SIM0001,
// or 0 if none is logged yet.
qint64 serverPid(const DeviceSim &sim, const QString &scid)
{
    for (const QJsonObject &e : sim.serverLog(QStringLiteral("SIM0001"))) {
        if (e.value(QStringLiteral("event")).toString() == QLatin1String("start")
            && e.value(QStringLiteral("scid")).toString() == scid) {
            return static_cast<qint64>(e.value(QStringLiteral("pid")).toDouble());
        }
    }
    return 0;
}

// The adb arguments that start the server through the simulated phone's shell. Each test passes
// its own scid, so serverPid finds that test's start.
QStringList serverStart(const QString &scid)
{
    return {QStringLiteral("-s"),
            QStringLiteral("SIM0001"),
            QStringLiteral("shell"),
            QStringLiteral("CLASSPATH=/data/local/tmp/scrcpy-server.jar"),
            QStringLiteral("app_process"),
            QStringLiteral("/"),
            QStringLiteral("com.genymobile.scrcpy.Server"),
            QStringLiteral("2.4"),
            QStringLiteral("log_level=info"),
            QStringLiteral("tunnel_forward=true"),
            QStringLiteral("audio=false"),
            QStringLiteral("scid=") + scid};
}

// Starts a server through the relay on `socket` and waits until it has
// printed its first line and logged its start; returns its pid. What the
// relay sent so far goes to `received`.
qint64 startServer(DeviceSim &sim, QTcpSocket *socket, quint16 port, const QString &scid,
                   QByteArray *received = nullptr)
{
    QByteArray out, err;
    // The server jar must be on the phone before it can start; a failed push returns 0.
    if (sim.adb({QStringLiteral("push"), DeviceSim::toolDir() + QStringLiteral("/scrcpy-server"),
                 QStringLiteral("/data/local/tmp/scrcpy-server.jar")},
                &out, &err)
        != 0) {
        return 0;
    }
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(5000)) {
        return 0;
    }
    socket->write(request(serverStart(scid)));
    QByteArray data;
    QElapsedTimer t;
    t.start();
    // Searches the raw received bytes, frame headers included, for the text the server prints
    // first.
    while (t.elapsed() < 20000 && !data.contains("start delay")) {
        socket->waitForReadyRead(200);
        data += socket->readAll();
    }
    qint64 pid = 0;
    // Output alone does not give the pid, so the server log is polled until the start appears.
    while (t.elapsed() < 20000 && (pid = serverPid(sim, scid)) == 0) {
        QThread::msleep(50);
    }
    if (received) {
        *received = data;
    }
    // A pid is returned only if the expected output also arrived.
    return data.contains("start delay") ? pid : 0;
}

} // namespace

class TestRelay : public QObject
{
    Q_OBJECT

private slots:
    // The exit column is "how:code", as built by Reply::exit.
    void runsTheLinuxAdb_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<QString>("exit");
        QTest::newRow("devices") << QStringList{QStringLiteral("devices")}
                                 << QByteArray("List of devices attached\nSIM0001\tdevice\n\n") << QByteArray()
                                 << QStringLiteral("0:0");
        // The shell's status is that of its last command, so "false" gives an exit of 1 after "ok"
        // is printed.
        QTest::newRow("non-zero exit") << QStringList{QStringLiteral("shell"), QStringLiteral("echo ok; false")}
                                       << QByteArray("ok\n") << QByteArray() << QStringLiteral("0:1");
        // An unknown command writes to stderr and exits with 127.
        QTest::newRow("stderr and 127") << QStringList{QStringLiteral("shell"), QStringLiteral("nosuch")} << QByteArray()
                                        << QByteArray("/system/bin/sh: nosuch: inaccessible or not found\n")
                                        << QStringLiteral("0:127");
        QTest::newRow("no arguments") << QStringList{} << QByteArray()
                                      << QByteArray("adb: no command given (this is the Mirovia phone simulator)\n")
                                      << QStringLiteral("0:1");
        // The audio script argument runs the script instead of adb; given only a serial, it prints
        // its usage and exits with 2.
        QTest::newRow("audio script") << QStringList{QLatin1String(relayproto::kSndcpyArg), QStringLiteral("SIM0001")}
                                      << QByteArray() << QByteArray("usage: sndcpy.sh SERIAL PORT\n")
                                      << QStringLiteral("0:2");
    }
    void runsTheLinuxAdb()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(QString, exit);
        DeviceSim sim;
        // Each test row starts its own relay, which is killed when the object goes out of scope.
        Relay relay;
        QVERIFY(relay.port() > 0);
        const Reply r = exchange(relay.port(), request(args));
        QVERIFY(r.wellFormed);
        QVERIFY(r.closed);
        QCOMPARE(r.joined(relayproto::kFrameStdout), out);
        QCOMPARE(r.joined(relayproto::kFrameStderr), err);
        QCOMPARE(r.exit(), exit);
        QCOMPARE(r.count(relayproto::kFrameFailure), 0);
        // The exit frame must come last, after all output.
        QCOMPARE(r.frames.last().type, char(relayproto::kFrameExit));
    }

    // The forwarded variables are the caller's: set when it sets them, unset
    // when it does not, whatever the relay's own environment says.
    void environmentComesFromTheCaller()
    {
        DeviceSim sim;
        QProcessEnvironment relayEnv;
        // Values in the relay's own environment that a caller might also forward.
        relayEnv.insert(QStringLiteral("DEVICESIM_SCENARIO"), QStringLiteral("reverseRefused=true"));
        relayEnv.insert(QStringLiteral("ANDROID_SERIAL"), QStringLiteral("NOPE"));
        Relay relay(relayEnv);
        QVERIFY(relay.port() > 0);
        const QStringList reverse = {QStringLiteral("reverse"), QStringLiteral("localabstract:x"), QStringLiteral("tcp:5")};

        // The caller forwards nothing, so the relay's own scenario is not used and reverse
        // succeeds.
        Reply r = exchange(relay.port(), request(reverse));
        QCOMPARE(r.exit(), QStringLiteral("0:0"));

        // Once the caller forwards the scenario, reverse is refused.
        r = exchange(relay.port(), request(reverse, {{QStringLiteral("DEVICESIM_SCENARIO"), QStringLiteral("reverseRefused=true")}}));
        QCOMPARE(r.exit(), QStringLiteral("0:1"));
        QVERIFY(r.joined(relayproto::kFrameStderr).contains("reverse forwarding is not supported"));

        // The serial forwarded by the caller picks the device, so the lookup fails on "GONE".
        r = exchange(relay.port(), request({QStringLiteral("get-serialno")}, {{QStringLiteral("ANDROID_SERIAL"), QStringLiteral("GONE")}}));
        QCOMPARE(r.exit(), QStringLiteral("0:1"));
        QCOMPARE(r.joined(relayproto::kFrameStderr), QByteArray("error: device 'GONE' not found\n"));
    }

    void refusesMalformedRequests_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("why");
        const QByteArray hello = frame(relayproto::kFrameHello, relayproto::kHello);
        const QByteArray devices = frame(relayproto::kFrameArg, "devices");
        const QByteArray run = frame(relayproto::kFrameRun, QByteArray());
        // Builds only a 5-byte header announcing a length, with no payload after it.
        auto header = [](char type, quint32 length) {
            QByteArray h(1, type);
            h.resize(5);
            qToBigEndian(length, reinterpret_cast<uchar *>(h.data()) + 1);
            return h;
        };
        QTest::newRow("no hello") << devices + run << QByteArray("hello");
        // A hello frame whose text differs from kHello is refused like a missing hello.
        QTest::newRow("other version") << frame(relayproto::kFrameHello, "devicesim-relay 2") + devices + run
                                       << QByteArray("hello");
        QTest::newRow("hello twice") << hello + hello + devices + run << QByteArray("hello frame twice");
        QTest::newRow("unknown type") << hello + frame('Z', "x") + run << QByteArray("unknown frame type");
        QTest::newRow("a reply type") << hello + frame(relayproto::kFrameStdout, "x") + run
                                      << QByteArray("unknown frame type");
        // Refused on the header alone: the announced payload never comes.
        QTest::newRow("oversized argument") << hello + header(relayproto::kFrameArg, relayproto::kMaxArgBytes + 1)
                                            << QByteArray("exceeds its limit");
        // A hello frame announcing 4096 bytes is over the hello limit.
        QTest::newRow("oversized hello") << header(relayproto::kFrameHello, 4096) << QByteArray("exceeds its limit");
        QTest::newRow("huge length") << hello + header(relayproto::kFrameEnv, 0xffffffffu) << QByteArray("exceeds its limit");
        // The run frame may carry no payload, so even one byte is over its limit.
        QTest::newRow("run with payload") << hello + devices + frame(relayproto::kFrameRun, "x")
                                          << QByteArray("exceeds its limit");
        QByteArray many = hello;
        // The loop runs kMaxArgs + 1 times, one argument over the limit.
        for (quint32 i = 0; i <= relayproto::kMaxArgs; ++i) {
            many += frame(relayproto::kFrameArg, "a");
        }
        QTest::newRow("too many arguments") << many + run << QByteArray("arguments");
        // Nine arguments, each exactly at the per-argument limit, are each allowed alone but
        // together exceed the request limit.
        QByteArray big = hello;
        const QByteArray chunk(static_cast<int>(relayproto::kMaxArgBytes), 'a');
        for (int i = 0; i < 9; ++i) {
            big += frame(relayproto::kFrameArg, chunk);
        }
        QTest::newRow("request too large") << big + run << QByteArray("request larger than");
        // A NUL byte is refused even though it is valid UTF-8.
        QTest::newRow("NUL in an argument") << hello + frame(relayproto::kFrameArg, QByteArray("a\0b", 3)) + run
                                            << QByteArray("not clean UTF-8");
        QTest::newRow("invalid UTF-8") << hello + frame(relayproto::kFrameArg, "\xc3\x28") + run
                                       << QByteArray("not clean UTF-8");
        // A surrogate encoded in three bytes is refused as not clean UTF-8.
        QTest::newRow("surrogate in UTF-8") << hello + frame(relayproto::kFrameArg, "\xed\xa0\x80") + run
                                            << QByteArray("not clean UTF-8");
        // DEVICESIM_HOME is not among the forwarded variables. DEVICESIM_SEED is, since the next
        // row fails only on its repetition.
        QTest::newRow("variable not forwarded") << hello + devices + frame(relayproto::kFrameEnv, "DEVICESIM_HOME=/tmp") + run
                                                << QByteArray("is not forwarded");
        QTest::newRow("variable twice") << hello + frame(relayproto::kFrameEnv, "DEVICESIM_SEED=1")
                                               + frame(relayproto::kFrameEnv, "DEVICESIM_SEED=2") + run
                                        << QByteArray("given twice");
        QTest::newRow("variable without value") << hello + frame(relayproto::kFrameEnv, "DEVICESIM_SEED") + run
                                                << QByteArray("without '='");
        // Any byte after the run frame is refused.
        QTest::newRow("data after run") << hello + devices + run + devices << QByteArray("data after the run frame");
    }
    void refusesMalformedRequests()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, why);
        DeviceSim sim;
        Relay relay;
        QVERIFY(relay.port() > 0);
        const Reply r = exchange(relay.port(), bytes);
        QVERIFY(r.wellFormed);
        QVERIFY(r.closed);
        // One failure frame, and nothing ran: no output, no exit status.
        QCOMPARE(r.frames.size(), 1);
        QCOMPARE(r.frames.first().type, char(relayproto::kFrameFailure));
        // On failure, the payload is printed as the message.
        QVERIFY2(r.frames.first().payload.contains(why), r.frames.first().payload.constData());
        // The relay goes on serving.
        QCOMPARE(exchange(relay.port(), request({QStringLiteral("get-state")})).exit(), QStringLiteral("0:0"));
    }

    // A caller that goes away takes its program with it.
    void killsTheProgramWhenTheCallerCloses()
    {
        DeviceSim sim;
        Relay relay;
        QVERIFY(relay.port() > 0);
        QTcpSocket s;
        // The server keeps running until something ends it, which gives the test a live program to
        // watch.
        const qint64 pid = startServer(sim, &s, relay.port(), QStringLiteral("00000d01"));
        QVERIFY(pid > 0);
        QVERIFY(alive(pid));
        // Still alive after 300 ms, so any later exit comes from the close rather than from the
        // server ending on its own.
        QThread::msleep(300);
        QVERIFY(alive(pid));
        // Drops the connection at once, as a caller that vanishes would.
        s.abort();
        QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 3000);
    }

    // A program ended by a signal is reported as such, with the signal.
    void reportsASignal()
    {
        DeviceSim sim;
        Relay relay;
        QVERIFY(relay.port() > 0);
        QTcpSocket s;
        QByteArray data;
        // The bytes received so far are kept so the full stream can be parsed from its first frame
        // header.
        const qint64 pid = startServer(sim, &s, relay.port(), QStringLiteral("00000d03"), &data);
        QVERIFY(pid > 0);
        QVERIFY(::kill(static_cast<pid_t>(pid), SIGKILL) == 0);
        QElapsedTimer t;
        t.start();
        while (s.state() == QAbstractSocket::ConnectedState && t.elapsed() < 10000) {
            s.waitForReadyRead(200);
            data += s.readAll();
        }
        data += s.readAll();
        Reply r;
        QVERIFY(parseFrames(data, &r.frames));
        // A signal is reported with how = 1 and the signal number as the code.
        QCOMPARE(r.exit(), QStringLiteral("1:%1").arg(SIGKILL));
    }

    // Programs the relay started end with it, however it ends.
    void programsEndWithTheRelay()
    {
        DeviceSim sim;
        Relay relay;
        QVERIFY(relay.port() > 0);
        QTcpSocket s;
        const qint64 pid = startServer(sim, &s, relay.port(), QStringLiteral("00000d02"));
        QVERIFY(pid > 0);
        QVERIFY(alive(pid));
        // QProcess::kill sends SIGKILL, which the relay cannot handle, yet its programs must still
        // end.
        relay.process().kill();
        QVERIFY(relay.process().waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 3000);
    }

    void listensOnLoopbackOnly()
    {
        DeviceSim sim;
        Relay relay;
        QVERIFY(relay.port() > 0);
        QHostAddress other;
        // Picks the first non-loopback IPv4 address of this machine.
        for (const QHostAddress &a : QNetworkInterface::allAddresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) {
                other = a;
                break;
            }
        }
        if (other.isNull()) {
            QSKIP("this machine has no address besides loopback");
        }
        QTcpSocket s;
        s.connectToHost(other, relay.port());
        // Connecting through that address must fail. The loopback connection after it must
        // succeed, showing that the relay is up.
        QVERIFY(!s.waitForConnected(3000));
        QTcpSocket local;
        local.connectToHost(QHostAddress::LocalHost, relay.port());
        QVERIFY(local.waitForConnected(3000));
    }

    void needsThePortFile()
    {
        QProcess p;
        p.start(DeviceSim::adbPath(), {QStringLiteral("devicesim"), QStringLiteral("relay")});
        QVERIFY(p.waitForFinished(10000));
        // Without --port-file the relay exits with 2, and its message names the missing option.
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(p.readAllStandardError().contains("--port-file"));
    }
};

QTEST_GUILESS_MAIN(TestRelay)
#include "tst_relay.moc"
