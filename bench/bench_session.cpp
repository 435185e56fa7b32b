// Device sessions at scale, against the simulated phone on this machine.
//
// Scale: N phones (N = 1, 2, 4, 8) with 720x1600 screens stream at 30 fps at
// once; every frame is taken on the GUI thread by an observer that reads the
// frame stamp the phone burnt into it. Reported per N: the share of the
// frames the phones produced that reached the observer (the rest were
// replaced before the GUI thread could take them), our CPU per phone, and the
// simulator's own CPU per phone (its encoding is the physical floor).
//
// Start-up: time from openDevice to the first frame at the observer, against
// a bare client that runs the same adb steps synchronously and stops at the
// first media packet on the video socket (the simulator's own time to its
// first packet). Goal: at most 1.2 times that plus one frame (33 ms).
//
// Prints BENCH session <figure> <value> <unit>.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "sessionfixture.h"
#include "session/devicemanage.h"
#include "server/server.h"

using namespace sessionfixture;

namespace {

const QSize kScreen(720, 1600);
const int kWarmUpMs = 3000;
const int kWindowMs = 10000;
const int kStartRuns = 5;

void bench(const char *figure, double value, const char *unit)
{
    printf("BENCH session %s %.3f %s\n", figure, value, unit);
    fflush(stdout);
}

// CPU time (user + system) of a process in seconds; -1 when it is gone.
double cpuSeconds(int pid)
{
    QFile stat(pid == 0 ? QStringLiteral("/proc/self/stat") : QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Fields after the command: state(0) ppid(1) ... utime(11) stime(12).
    if (fields.size() < 13) {
        return -1;
    }
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

int serverPid(const DeviceSim &sim, const QString &serial)
{
    int pid = 0;
    for (const QJsonObject &o : sim.serverLog(serial)) {
        if (o.value("event").toString() == "start") {
            pid = o.value("pid").toInt();
        }
    }
    return pid;
}

SessionParams benchParams(const QString &serial)
{
    SessionParams p = params(serial);
    p.maxSize = 0; // the whole 720x1600 picture
    p.scid = 1 + int(qHash(serial) % 9999);
    return p;
}

// Frame stamps an observer saw, for the measuring window.
class WindowObserver : public RecordingObserver
{
public:
    void onFrameReady(int width, int height, uint8_t *dataY, uint8_t *dataU, uint8_t *dataV, int linesizeY,
                      int linesizeU, int linesizeV) override
    {
        RecordingObserver::onFrameReady(width, height, dataY, dataU, dataV, linesizeY, linesizeU, linesizeV);
        if (measuring && !stamps.isEmpty()) {
            window.append(stamps.last());
        }
        if (firstFrameAt < 0 && clock) {
            firstFrameAt = clock->nsecsElapsed();
        }
    }
    bool measuring = false;
    QVector<uint32_t> window;
    const QElapsedTimer *clock = nullptr;
    qint64 firstFrameAt = -1;
};

bool scale(int n)
{
    QList<DeviceSim::Device> phones;
    QStringList serials;
    for (int i = 0; i < n; ++i) {
        serials << QString("BENCH%1").arg(i);
        phones << phone(serials.last(), QJsonObject(), kScreen.width(), kScreen.height());
    }
    DeviceSim sim(phones);
    auto &manage = orvex::DeviceManage::instance();
    QVector<WindowObserver> observers(n);
    QObject context;
    QObject::connect(&manage, &orvex::IDeviceManage::deviceConnected, &context,
                     [&](bool ok, const QString &serial) {
                         if (ok) {
                             manage.device(serial)->addObserver(&observers[serials.indexOf(serial)]);
                         }
                     });
    for (const QString &serial : serials) {
        manage.openDevice(benchParams(serial));
    }
    const bool flowing = QTest::qWaitFor(
        [&]() {
            return std::all_of(observers.begin(), observers.end(),
                               [](const WindowObserver &o) { return o.frames > 0; });
        },
        60000);
    if (!flowing) {
        fprintf(stderr, "bench_session: %d phones did not all stream\n", n);
        manage.closeAllDevices();
        return false;
    }
    QTest::qWait(kWarmUpMs);

    QVector<int> pids;
    for (const QString &serial : serials) {
        pids << serverPid(sim, serial);
    }
    auto simCpu = [&]() {
        double total = 0;
        for (int pid : pids) {
            total += qMax(0.0, cpuSeconds(pid));
        }
        return total;
    };
    const double ownBefore = cpuSeconds(0);
    const double simBefore = simCpu();
    QElapsedTimer wall;
    wall.start();
    for (WindowObserver &o : observers) {
        o.measuring = true;
    }
    QTest::qWait(kWindowMs);
    for (WindowObserver &o : observers) {
        o.measuring = false;
    }
    const double seconds = wall.nsecsElapsed() / 1e9;
    const double ownCpu = cpuSeconds(0) - ownBefore;
    const double simSpent = simCpu() - simBefore;

    qint64 produced = 0;
    qint64 shown = 0;
    for (const WindowObserver &o : observers) {
        if (o.sizes != QList<QSize>{kScreen}) {
            fprintf(stderr, "bench_session: frames of another size than 720x1600\n");
            manage.closeAllDevices();
            return false;
        }
        if (o.window.isEmpty()) {
            continue;
        }
        const auto [lo, hi] = std::minmax_element(o.window.begin(), o.window.end());
        produced += qint64(*hi) - qint64(*lo) + 1;
        QVector<uint32_t> distinct = o.window;
        std::sort(distinct.begin(), distinct.end());
        shown += std::unique(distinct.begin(), distinct.end()) - distinct.begin();
    }
    manage.closeAllDevices();
    (void)QTest::qWaitFor([]() { return childProcesses().isEmpty(); }, 20000);

    const QByteArray prefix = "n" + QByteArray::number(n) + "_";
    bench((prefix + "shown_fraction").constData(), produced > 0 ? double(shown) / double(produced) : 0.0, "ratio");
    bench((prefix + "produced_fps_per_phone").constData(), double(produced) / seconds / n, "fps");
    bench((prefix + "cpu_per_phone").constData(), ownCpu / seconds / n, "cores");
    bench((prefix + "sim_cpu_per_phone").constData(), simSpent / seconds / n, "cores");
    bench((prefix + "cpu_vs_sim").constData(), simSpent > 0 ? ownCpu / simSpent : 0.0, "x");
    return true;
}

// Runs one adb command to its end; true when it exited with 0.
bool runAdb(const QStringList &args, int timeoutMs = 15000)
{
    QProcess p;
    p.start(DeviceSim::adbPath(), args);
    return p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool readExactly(QTcpSocket *socket, qint64 n, QByteArray *out, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (socket->bytesAvailable() < n) {
        if (t.elapsed() > timeoutMs || !socket->waitForReadyRead(timeoutMs)) {
            return false;
        }
    }
    *out = socket->read(n);
    return true;
}

// The shortest client: push, reverse tunnel, start the server, accept both
// sockets, read the device information and packets until the first media
// packet. Returns milliseconds, or -1.
double bareFirstPacketMs(const QString &serial, quint16 port)
{
    const SessionParams p = benchParams(serial);
    QElapsedTimer clock;
    clock.start();
    double result = -1;
    QTcpServer listener;
    QProcess server;
    const QString socket = Server::socketName(p.scid);
    if (runAdb({"-s", serial, "push", p.serverLocalPath, p.serverRemotePath})
        && runAdb({"-s", serial, "reverse", "localabstract:" + socket, QString("tcp:%1").arg(port)})
        && listener.listen(QHostAddress::LocalHost, port)) {
        server.start(DeviceSim::adbPath(),
                     {"-s", serial, "shell", "CLASSPATH=" + p.serverRemotePath, "app_process", "/",
                      "com.genymobile.scrcpy.Server", p.serverVersion, QString("video_bit_rate=%1").arg(p.bitRate),
                      "log_level=info", "audio=false", QString("scid=%1").arg(p.scid, 8, 16, QChar('0'))});
        QTcpSocket *video = nullptr;
        QTcpSocket *control = nullptr;
        if (listener.waitForNewConnection(10000)) {
            video = listener.nextPendingConnection();
        }
        if (video && (listener.hasPendingConnections() || listener.waitForNewConnection(10000))) {
            control = listener.nextPendingConnection();
        }
        QByteArray bytes;
        if (video && control && readExactly(video, 76, &bytes, 10000)) {
            for (;;) {
                if (!readExactly(video, 12, &bytes, 10000)) {
                    break;
                }
                const quint64 head = qFromBigEndian<quint64>(reinterpret_cast<const uchar *>(bytes.constData()));
                const quint32 len = qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(bytes.constData()) + 8);
                if (!readExactly(video, len, &bytes, 10000)) {
                    break;
                }
                if (!(head & (quint64(1) << 63))) {
                    result = clock.nsecsElapsed() / 1e6;
                    break;
                }
            }
        }
    }
    server.kill();
    server.waitForFinished(5000);
    runAdb({"-s", serial, "reverse", "--remove", "localabstract:" + socket});
    return result;
}

bool startUp()
{
    const QString serial = "BENCHSTART";
    DeviceSim sim({phone(serial, QJsonObject(), kScreen.width(), kScreen.height())});
    auto &manage = orvex::DeviceManage::instance();
    QVector<double> bare;
    QVector<double> ours;
    for (int run = 0; run < kStartRuns; ++run) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        const double b = bareFirstPacketMs(serial, port);
        (void)QTest::qWaitFor([]() { return childProcesses().isEmpty(); }, 10000);

        WindowObserver obs;
        QElapsedTimer clock;
        obs.clock = &clock;
        QObject context;
        QObject::connect(&manage, &orvex::IDeviceManage::deviceConnected, &context,
                         [&](bool ok, const QString &s) {
                             if (ok) {
                                 manage.device(s)->addObserver(&obs);
                             }
                         });
        clock.start();
        manage.openDevice(benchParams(serial));
        const bool gotFrame = QTest::qWaitFor([&]() { return obs.firstFrameAt >= 0; }, 20000);
        manage.closeAllDevices();
        (void)QTest::qWaitFor([]() { return childProcesses().isEmpty(); }, 10000);
        if (b < 0 || !gotFrame) {
            fprintf(stderr, "bench_session: start-up run %d failed\n", run);
            return false;
        }
        bare << b;
        ours << obs.firstFrameAt / 1e6;
    }
    std::sort(bare.begin(), bare.end());
    std::sort(ours.begin(), ours.end());
    const double bareMedian = bare.at(bare.size() / 2);
    const double ourMedian = ours.at(ours.size() / 2);
    bench("startup_first_frame", ourMedian, "ms");
    bench("startup_bare_first_packet", bareMedian, "ms");
    bench("startup_vs_bare", ourMedian / bareMedian, "x");
    // Within the goal when this is at most 1.
    bench("startup_vs_goal", ourMedian / (1.2 * bareMedian + 1000.0 / 30.0), "x");
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // These figures are our own cost: the simulated phone comes up at once
    // instead of taking a real server's few hundred milliseconds.
    if (!qEnvironmentVariableIsSet("DEVICESIM_SCENARIO")) {
        qputenv("DEVICESIM_SCENARIO", "serverStartDelayMs=0");
    }
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        // Killing a server's adb command at the end of a session is reported
        // as its crash; that is expected here.
        if ((type == QtCriticalMsg || type == QtFatalMsg) && !text.startsWith("qprocess start error:")) {
            fprintf(stderr, "%s\n", qPrintable(text));
        }
    });
    useAdb(DeviceSim::adbPath());
    QThreadPool::globalInstance()->setExpiryTimeout(0);

    bool ok = startUp();
    QList<int> counts{1, 2, 4, 8};
    if (qEnvironmentVariableIsSet("BENCH_SESSION_PHONES")) {
        counts = {qEnvironmentVariableIntValue("BENCH_SESSION_PHONES")};
    }
    for (int n : counts) {
        ok = scale(n) && ok;
    }
    return ok ? 0 : 1;
}
