// Tunnels and the long-lived helper: a forward listener closes connections
// at once while nothing listens on the phone, bridges them once something
// does, and stops accepting when removed while bridged connections live on;
// the helper ends on kill-server, when idle and when its state directory goes.

#include "simclient.h"

#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {

DeviceSim::Device phone(const QString &serial)
{
    DeviceSim::Device d;
    d.serial = serial;
    return d;
}

quint16 forward(DeviceSim &sim, const QString &serial, const QString &remote)
{
    QByteArray out, err;
    if (sim.adb({QStringLiteral("-s"), serial, QStringLiteral("forward"), QStringLiteral("tcp:0"), remote}, &out, &err) != 0) {
        return 0;
    }
    return static_cast<quint16>(out.trimmed().toUInt());
}

// Connects and reports whether the peer closed the connection without
// sending anything (what adb does when the phone side is not listening).
bool closedAtOnce(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(5000)) {
        return false;
    }
    QElapsedTimer t;
    t.start();
    while (s.state() == QAbstractSocket::ConnectedState && t.elapsed() < 10000) {
        s.waitForReadyRead(200);
        if (s.bytesAvailable() > 0) {
            return false;
        }
    }
    return s.state() == QAbstractSocket::UnconnectedState;
}

bool refused(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    return !s.waitForConnected(3000);
}

qint64 daemonPid(const DeviceSim &sim)
{
    QFile f(sim.home() + QStringLiteral("/daemon.log"));
    if (!f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (int i = lines.size() - 1; i >= 0; --i) {
        const QList<QByteArray> w = lines.at(i).split(' ');
        if (w.size() >= 3 && w.at(1) == "daemon") {
            return w.at(2).toLongLong();
        }
    }
    return 0;
}

bool daemonLogHas(const DeviceSim &sim, const QByteArray &text)
{
    QFile f(sim.home() + QStringLiteral("/daemon.log"));
    return f.open(QIODevice::ReadOnly) && f.readAll().contains(text);
}

bool alive(qint64 pid)
{
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) {
        return false;
    }
    // A zombie would still answer kill(0); look at its state.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray s = stat.readAll();
    const int close = s.lastIndexOf(')');
    return close > 0 && s.mid(close + 2, 1) != "Z";
}

} // namespace

class TestTunnels : public QObject
{
    Q_OBJECT

private slots:
    void forwardBeforeAndAfterTheDeviceListens()
    {
        DeviceSim sim({phone(QStringLiteral("FWD"))});
        const quint16 port = forward(sim, QStringLiteral("FWD"), QStringLiteral("localabstract:devicesim_audio"));
        QVERIFY(port > 0);
        // Nothing listens on the phone yet: accepted, then closed at once.
        QVERIFY(closedAtOnce(port));
        QVERIFY(closedAtOnce(port));
        // Start the phone-side service; the same listener now bridges.
        QByteArray out, err;
        QCOMPARE(sim.adb({QStringLiteral("-s"), QStringLiteral("FWD"), QStringLiteral("shell"), QStringLiteral("am"),
                          QStringLiteral("start-foreground-service"), QStringLiteral("-n"),
                          QStringLiteral("org.mirovia.devicesim.audio/.CaptureService")},
                         &out, &err),
                 0);
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(s.waitForConnected(5000));
        QVERIFY(s.waitForReadyRead(5000));
        QVERIFY(s.bytesAvailable() > 0);

        // Removing the forward stops new connections; the bridged one lives on.
        QCOMPARE(sim.adb({QStringLiteral("forward"), QStringLiteral("--remove"), QStringLiteral("tcp:%1").arg(port)}), 0);
        QVERIFY(refused(port));
        s.readAll();
        QVERIFY(s.waitForReadyRead(5000));
        QVERIFY(s.bytesAvailable() > 0);
        QCOMPARE(s.state(), QAbstractSocket::ConnectedState);
    }

    // The forward listener belongs to the transport: unplugging ends it.
    void unplugRemovesForward()
    {
        DeviceSim sim({phone(QStringLiteral("U1")), phone(QStringLiteral("U2"))});
        const quint16 p1 = forward(sim, QStringLiteral("U1"), QStringLiteral("localabstract:x"));
        const quint16 p2 = forward(sim, QStringLiteral("U2"), QStringLiteral("localabstract:x"));
        QVERIFY(p1 > 0 && p2 > 0);
        QVERIFY(sim.unplug(QStringLiteral("U1")));
        QTRY_VERIFY_WITH_TIMEOUT(refused(p1), 10000);
        QVERIFY(closedAtOnce(p2));
        QByteArray out;
        QCOMPARE(sim.adb({QStringLiteral("forward"), QStringLiteral("--list")}, &out), 0);
        QCOMPARE(out, QStringLiteral("U2 tcp:%1 localabstract:x\n").arg(p2).toUtf8());
    }

    // Two state directories never share anything, not even with the same serial.
    void stateDirectoriesAreIndependent()
    {
        DeviceSim a({phone(QStringLiteral("SAME"))});
        const quint16 pa = forward(a, QStringLiteral("SAME"), QStringLiteral("localabstract:one"));
        DeviceSim b({phone(QStringLiteral("SAME"))});
        const quint16 pb = forward(b, QStringLiteral("SAME"), QStringLiteral("localabstract:two"));
        QVERIFY(pa > 0 && pb > 0 && pa != pb);
        QByteArray outA, outB;
        QCOMPARE(a.adb({QStringLiteral("forward"), QStringLiteral("--list")}, &outA), 0);
        QCOMPARE(b.adb({QStringLiteral("forward"), QStringLiteral("--list")}, &outB), 0);
        QVERIFY(outA.contains("one") && !outA.contains("two"));
        QVERIFY(outB.contains("two") && !outB.contains("one"));
        QVERIFY(daemonPid(a) != daemonPid(b));
    }

    void killServerEndsHelperAndTunnels()
    {
        DeviceSim sim({phone(QStringLiteral("K"))});
        const quint16 port = forward(sim, QStringLiteral("K"), QStringLiteral("localabstract:x"));
        QVERIFY(port > 0);
        QCOMPARE(sim.adb({QStringLiteral("reverse"), QStringLiteral("localabstract:y"), QStringLiteral("tcp:1234")}), 0);
        const qint64 pid = daemonPid(sim);
        QVERIFY(alive(pid));
        QCOMPARE(sim.adb({QStringLiteral("kill-server")}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 10000);
        QVERIFY(refused(port));
        QByteArray out;
        QCOMPARE(sim.adb({QStringLiteral("reverse"), QStringLiteral("--list")}, &out), 0);
        QVERIFY(out.isEmpty());
        // The next command brings a fresh helper up.
        QVERIFY(forward(sim, QStringLiteral("K"), QStringLiteral("localabstract:x")) > 0);
        QVERIFY(daemonPid(sim) != pid);
    }

    void idleHelperExits()
    {
        qputenv("DEVICESIM_DAEMON_IDLE_MS", "300");
        DeviceSim sim({phone(QStringLiteral("IDLE"))});
        const quint16 port = forward(sim, QStringLiteral("IDLE"), QStringLiteral("localabstract:x"));
        qunsetenv("DEVICESIM_DAEMON_IDLE_MS");
        const qint64 pid = daemonPid(sim);
        QVERIFY(alive(pid));
        // A forward keeps it busy: it says so once it has stayed past its
        // idle limit because of it ...
        QTRY_VERIFY_WITH_TIMEOUT(daemonLogHas(sim, "busy past the idle limit, staying: 1 forwards") || !alive(pid),
                                 10000);
        QVERIFY(alive(pid));
        // ... and without one it goes away by itself.
        QCOMPARE(sim.adb({QStringLiteral("forward"), QStringLiteral("--remove"), QStringLiteral("tcp:%1").arg(port)}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 10000);
    }

    void helperExitsWhenStateDirectoryGoes()
    {
        qint64 pid = 0;
        {
            DeviceSim sim({phone(QStringLiteral("GONE"))});
            QVERIFY(forward(sim, QStringLiteral("GONE"), QStringLiteral("localabstract:x")) > 0);
            pid = daemonPid(sim);
            QVERIFY(alive(pid));
            // Remove the directory behind the helper's back (no kill-server).
            QVERIFY(QDir(sim.home()).removeRecursively());
            QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 10000);
        }
    }
};

QTEST_GUILESS_MAIN(TestTunnels)
#include "tst_tunnels.moc"
