// Device sessions at scale, against the simulated phone on this machine.
//
// Scale: N phones (N = 1, 8, 16, 32) with 720x1600 screens stream at 30 fps
// at once; every frame is taken on the GUI thread by an observer that reads
// the frame stamp the phone burnt into it. The phones replay one loop encoded
// ahead of time (encoding live costs the simulator about 0.2 of a core per
// phone, which would fill this machine before we do); BENCH_SESSION_LIVE=1
// has them encode live instead. Reported per N: the share of the frames the
// phones produced that reached the observer (the rest were replaced before
// the GUI thread could take them), our CPU per phone and its ratio to N = 1
// of the same run, and the simulator's own CPU per phone.
//
// Start-up: time from openDevice to the first frame at the observer, against
// a bare client that runs the same adb steps synchronously and stops at the
// first media packet on the video socket (the simulator's own time to its
// first packet). Goal: at most 1.2 times that plus one frame (33 ms).
// The session's start-up marks (category orvex.startup) split that time into
// its parts: adb process starts and runs for push, tunnel and server command,
// the event-loop steps between them, the connections and device information,
// decoder open, the first packets and the hand-off to the GUI thread; the
// bare client's push, tunnel and server-to-first-packet times stand beside.
//
// Prints BENCH session <figure> <value> <unit>, and the load average before
// and after (figures taken on a busy machine are noisy), and the threads of
// this process while N phones stream. Environment:
// BENCH_SESSION_ONLY=startup|scale runs one half, BENCH_SESSION_PHONES=1,8
// chooses the phone counts, BENCH_SESSION_WARMUP_MS and
// BENCH_SESSION_WINDOW_MS lengthen the scale half's warm-up and window.
// bench/session_callgrind.sh counts our instructions per frame in that window
// under callgrind, which a busy machine does not disturb.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>
#include <QtEndian>
#include <QtTest>

#include <QLoggingCategory>
#include <QMap>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <unistd.h>

// Client requests that mark the measuring window for callgrind; they cost
// nothing when the program does not run under it.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name) (void)(name)
#endif

#include "sessionfixture.h"
#include "session/devicemanage.h"
#include "server/server.h"
#include "server/tunnelqueue.h"

using namespace sessionfixture;

namespace {

const QSize kScreen(720, 1600);
// Measuring window of the scale half and the warm-up before it; both can be
// lengthened (BENCH_SESSION_WARMUP_MS, BENCH_SESSION_WINDOW_MS) for runs under
// callgrind, which go some fifty times slower.
int warmUpMs()
{
    const int ms = qEnvironmentVariableIntValue("BENCH_SESSION_WARMUP_MS");
    return ms > 0 ? ms : 3000;
}
int windowMs()
{
    const int ms = qEnvironmentVariableIntValue("BENCH_SESSION_WINDOW_MS");
    return ms > 0 ? ms : 10000;
}
const int kStartRuns = 9;
// Frames of the replayed loop: stamps count 0..kReplayFrames-1 and again.
const int kReplayFrames = 90;

bool liveScale()
{
    return qEnvironmentVariableIntValue("BENCH_SESSION_LIVE") != 0;
}

void bench(const char *figure, double value, const char *unit)
{
    printf("BENCH session %s %.3f %s\n", figure, value, unit);
    fflush(stdout);
}

// Start-up marks of the session being timed, in milliseconds since open.
struct StartupMarks
{
    std::mutex mutex;
    QElapsedTimer clock;
    QMap<QString, double> at; // first time each mark was seen
    bool recording = false;

    void begin()
    {
        std::lock_guard<std::mutex> lock(mutex);
        at.clear();
        recording = true;
        clock.start();
    }
    void add(const QString &text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (recording && !at.contains(text)) {
            at.insert(text, clock.nsecsElapsed() / 1e6);
        }
    }
    QMap<QString, double> end()
    {
        std::lock_guard<std::mutex> lock(mutex);
        recording = false;
        return at;
    }
};
StartupMarks g_marks;

// The parts of open -> first frame, each from one mark to the next.
struct StartupPart
{
    const char *name;
    const char *from;
    const char *to;
};
const StartupPart kStartupParts[] = {
    {"open_to_session", "open", "session"},
    {"push_spawn", "session", "push running"},
    {"push_run", "push running", "push done"},
    {"push_to_tunnel", "push done", "tunnel"},
    {"tunnel_spawn", "tunnel", "tunnel running"},
    {"tunnel_run", "tunnel running", "tunnel done"},
    {"tunnel_to_server", "tunnel done", "server command"},
    {"server_spawn", "server command", "server command running"},
    {"server_connect", "server command running", "video connection"},
    {"device_info", "video connection", "device information"},
    {"control_connect", "device information", "control connection"},
    {"connected_to_decoder", "control connection", "decoder opening"},
    {"decoder_open", "decoder opening", "decoder open"},
    {"thread_start", "decoder open", "reading"},
    {"first_packet", "reading", "first packet"},
    {"first_media_packet", "first packet", "first media packet"},
    {"decode", "first media packet", "first frame decoded"},
    {"gui_handoff", "first frame decoded", "first frame taken"},
    {"observer", "first frame taken", "shown"},
};

// The machine's one-minute load average: figures taken under load are noisy.
double loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    return f.readAll().split(' ').value(0).toDouble();
}

double median(QVector<double> values)
{
    if (values.isEmpty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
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

// The event loop being run by waitUntil(); an observer ends its pass early
// when something it waits for has happened.
QEventLoop *g_wake = nullptr;

// Runs the event loop the way the application does, blocked until events
// come (QTest's waits sleep 10 ms between passes, which would delay every
// event-loop step of a session and every frame taken), until done() or the
// time is up.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0) {
            return false;
        }
        QEventLoop loop;
        g_wake = &loop;
        QTimer::singleShot(int(qMin<qint64>(left, 50)), &loop, &QEventLoop::quit);
        loop.exec();
        g_wake = nullptr;
    }
    return true;
}

void runEventLoop(int ms)
{
    (void)waitUntil([]() { return false; }, ms);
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
            if (g_wake) {
                g_wake->quit();
            }
        }
    }
    bool measuring = false;
    bool failed = false; // the session did not start
    QVector<uint32_t> window;
    const QElapsedTimer *clock = nullptr;
    qint64 firstFrameAt = -1;
};

// Runs one adb command to its end; true when it exited with 0.
bool runAdb(const QStringList &args, int timeoutMs = 15000)
{
    QProcess p;
    p.start(DeviceSim::adbPath(), args);
    return p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Frames the phone produced between the first and the last stamp seen, and
// how many of them were seen. A replayed stream's stamps restart at 0 after
// each loop; a gap is always shorter than a loop, so a smaller stamp than
// the one before means the next loop.
void countFrames(const QVector<uint32_t> &window, bool looped, qint64 *produced, qint64 *shown)
{
    if (window.isEmpty()) {
        return;
    }
    QVector<qint64> frames;
    qint64 base = 0;
    for (int i = 0; i < window.size(); ++i) {
        if (looped && i > 0 && window.at(i) < window.at(i - 1)) {
            base += kReplayFrames;
        }
        frames << base + window.at(i);
    }
    const auto [lo, hi] = std::minmax_element(frames.begin(), frames.end());
    *produced += *hi - *lo + 1;
    std::sort(frames.begin(), frames.end());
    *shown += std::unique(frames.begin(), frames.end()) - frames.begin();
}

double g_cpuPerPhoneAtOne = -1;

bool scale(int n)
{
    const bool replay = !liveScale();
    QList<DeviceSim::Device> phones;
    QStringList serials;
    QJsonObject scenario;
    if (replay) {
        scenario.insert("replay", true);
        scenario.insert("replayFrames", kReplayFrames);
    }
    for (int i = 0; i < n; ++i) {
        serials << QString("BENCH%1").arg(i);
        phones << phone(serials.last(), scenario, kScreen.width(), kScreen.height());
    }
    DeviceSim sim(phones);
    if (replay
        && !runAdb({"devicesim", "replay-prepare", serials.first(),
                    QString("video_bit_rate=%1").arg(benchParams(serials.first()).bitRate)},
                   120000)) {
        fprintf(stderr, "bench_session: the replay loop could not be prepared\n");
        return false;
    }
    auto &manage = orvex::DeviceManage::instance();
    QVector<WindowObserver> observers(n);
    QObject context;
    QObject::connect(&manage, &orvex::IDeviceManage::deviceConnected, &context,
                     [&](bool ok, const QString &serial) {
                         const int i = serials.indexOf(serial);
                         if (i < 0) {
                             return;
                         }
                         if (ok) {
                             manage.device(serial)->addObserver(&observers[i]);
                         } else {
                             observers[i].failed = true;
                         }
                     });
    for (const QString &serial : serials) {
        manage.openDevice(benchParams(serial));
    }
    // Every phone streams or has failed to start (counted, and left out of
    // the figures: a start that fails under load is reported, not hidden).
    (void)waitUntil(
        [&]() {
            return std::all_of(observers.begin(), observers.end(),
                               [](const WindowObserver &o) { return o.frames > 0 || o.failed; });
        },
        60000);
    const int streaming = int(std::count_if(observers.begin(), observers.end(),
                                            [](const WindowObserver &o) { return o.frames > 0; }));
    if (streaming < n) {
        const int failed = int(std::count_if(observers.begin(), observers.end(),
                                             [](const WindowObserver &o) { return o.failed; }));
        fprintf(stderr, "bench_session: %d of %d phones streaming, %d failed to start\n", streaming, n, failed);
    }
    if (streaming == 0) {
        manage.closeAllDevices();
        return false;
    }
    runEventLoop(warmUpMs());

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
    // Under callgrind only the window is counted: start-up and tear-down
    // are left out of the instruction counts (run it with
    // --instr-atstart=no to have them go faster too; see
    // bench/session_callgrind.sh). No effect otherwise.
    const int threads = threadCount();
    CALLGRIND_START_INSTRUMENTATION;
    CALLGRIND_ZERO_STATS;
    runEventLoop(windowMs());
    CALLGRIND_DUMP_STATS_AT(QByteArray("n" + QByteArray::number(n) + "-window").constData());
    CALLGRIND_STOP_INSTRUMENTATION;
    for (WindowObserver &o : observers) {
        o.measuring = false;
    }
    const double seconds = wall.nsecsElapsed() / 1e9;
    const double ownCpu = cpuSeconds(0) - ownBefore;
    const double simSpent = simCpu() - simBefore;

    qint64 produced = 0;
    qint64 shown = 0;
    for (const WindowObserver &o : observers) {
        if (o.frames == 0) {
            continue;
        }
        if (o.sizes != QList<QSize>{kScreen}) {
            fprintf(stderr, "bench_session: frames of another size than 720x1600\n");
            manage.closeAllDevices();
            return false;
        }
        countFrames(o.window, replay, &produced, &shown);
    }
    manage.closeAllDevices();
    (void)waitUntil([]() { return childProcesses().isEmpty(); }, 20000);

    const QByteArray prefix = "n" + QByteArray::number(n) + "_";
    bench((prefix + "phones_streaming").constData(), streaming, "phones");
    n = streaming;
    bench((prefix + "shown_fraction").constData(), produced > 0 ? double(shown) / double(produced) : 0.0, "ratio");
    bench((prefix + "produced_fps_per_phone").constData(), double(produced) / seconds / n, "fps");
    const double cpuPerPhone = ownCpu / seconds / n;
    bench((prefix + "cpu_per_phone").constData(), cpuPerPhone, "cores");
    if (n == 1) {
        g_cpuPerPhoneAtOne = cpuPerPhone;
    } else if (g_cpuPerPhoneAtOne > 0) {
        // Goal: at most 1 (no more per phone with many than with one).
        bench((prefix + "cpu_per_phone_vs_n1").constData(), cpuPerPhone / g_cpuPerPhoneAtOne, "x");
    }
    bench((prefix + "sim_cpu_per_phone").constData(), simSpent / seconds / n, "cores");
    // Threads of this process while the phones stream: the GUI thread and
    // Qt's own few, plus what each phone adds (one demuxer thread).
    bench((prefix + "threads").constData(), threads, "threads");
    bench((prefix + "cpu_vs_sim").constData(), simSpent > 0 ? ownCpu / simSpent : 0.0, "x");
    return true;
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
struct BareTimes
{
    double push = -1;
    double tunnel = -1;
    double serverToFirstPacket = -1;
};

double bareFirstPacketMs(const QString &serial, quint16 port, BareTimes *times)
{
    const SessionParams p = benchParams(serial);
    QElapsedTimer clock;
    clock.start();
    double result = -1;
    QTcpServer listener;
    QProcess server;
    const QString socket = Server::socketName(p.scid);
    double pushed = -1;
    double tunneled = -1;
    if (runAdb({"-s", serial, "push", p.serverLocalPath, p.serverRemotePath})
        && (pushed = clock.nsecsElapsed() / 1e6) >= 0
        && runAdb({"-s", serial, "reverse", "localabstract:" + socket, QString("tcp:%1").arg(port)})
        && (tunneled = clock.nsecsElapsed() / 1e6) >= 0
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
                    times->push = pushed;
                    times->tunnel = tunneled - pushed;
                    times->serverToFirstPacket = result - tunneled;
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
    QVector<BareTimes> bareParts;
    QMap<QString, QVector<double>> parts;
    for (int run = 0; run < kStartRuns; ++run) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        BareTimes bt;
        const double b = bareFirstPacketMs(serial, port, &bt);
        (void)waitUntil([]() { return childProcesses().isEmpty(); }, 10000);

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
        g_marks.begin();
        clock.start();
        manage.openDevice(benchParams(serial));
        const bool gotFrame = waitUntil([&]() { return obs.firstFrameAt >= 0; }, 20000);
        QMap<QString, double> marks = g_marks.end();
        marks.insert("open", 0);
        marks.insert("shown", obs.firstFrameAt / 1e6);
        manage.closeAllDevices();
        // The next run starts from rest: no tunnel removal still to come.
        (void)waitUntil(
            [&serial]() { return childProcesses().isEmpty() && !TunnelQueue::instance().isBusy(serial); }, 10000);
        if (b < 0 || !gotFrame) {
            fprintf(stderr, "bench_session: start-up run %d failed\n", run);
            return false;
        }
        bare << b;
        ours << obs.firstFrameAt / 1e6;
        bareParts << bt;
        for (const StartupPart &part : kStartupParts) {
            if (marks.contains(part.from) && marks.contains(part.to)) {
                parts[part.name] << marks.value(part.to) - marks.value(part.from);
            } else {
                fprintf(stderr, "bench_session: start-up run %d has no mark \"%s\" or \"%s\"\n", run, part.from,
                        part.to);
            }
        }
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
    // Medians of each part: they need not add up to the median total.
    for (const StartupPart &part : kStartupParts) {
        bench(("startup_" + QByteArray(part.name)).constData(), median(parts.value(part.name)), "ms");
    }
    QVector<double> push, tunnel, serverToPacket;
    for (const BareTimes &t : bareParts) {
        push << t.push;
        tunnel << t.tunnel;
        serverToPacket << t.serverToFirstPacket;
    }
    bench("startup_bare_push", median(push), "ms");
    bench("startup_bare_tunnel", median(tunnel), "ms");
    bench("startup_bare_server_to_first_packet", median(serverToPacket), "ms");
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
    QLoggingCategory::setFilterRules(QStringLiteral("orvex.startup.debug=true"));
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
        static const QString markPrefix = QStringLiteral("startup: ");
        if (context.category && qstrcmp(context.category, "orvex.startup") == 0) {
            if (text.startsWith(markPrefix)) {
                g_marks.add(text.mid(markPrefix.size()));
            }
            return;
        }
        // Killing a server's adb command at the end of a session is reported
        // as its crash; that is expected here.
        if ((type == QtCriticalMsg || type == QtFatalMsg) && !text.startsWith("qprocess start error:")) {
            fprintf(stderr, "%s\n", qPrintable(text));
        }
    });
    useAdb(DeviceSim::adbPath());
    QThreadPool::globalInstance()->setExpiryTimeout(0);

    // BENCH_SESSION_ONLY=startup or =scale runs one half.
    const QString only = qEnvironmentVariable("BENCH_SESSION_ONLY");
    bench("load_average_before", loadAverage(), "load");
    bool ok = only == "scale" || startUp();
    // One loop encoding serves every run.
    QTemporaryDir replayDir(QDir::tempPath() + "/bench-replay-XXXXXX");
    qputenv("DEVICESIM_REPLAY_DIR", QFile::encodeName(replayDir.path()));
    QList<int> counts = liveScale() ? QList<int>{1, 2, 4, 8} : QList<int>{1, 8, 16, 32};
    if (qEnvironmentVariableIsSet("BENCH_SESSION_PHONES")) {
        counts.clear();
        for (const QString &n : qEnvironmentVariable("BENCH_SESSION_PHONES").split(',', Qt::SkipEmptyParts)) {
            counts << n.toInt();
        }
    }
    for (int n : only == "startup" ? QList<int>() : counts) {
        ok = scale(n) && ok;
    }
    bench("load_average_after", loadAverage(), "load");
    return ok ? 0 : 1;
}
