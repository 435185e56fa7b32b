// The Windows program under Wine against the Linux program, in the same run,
// on the same X server and against the same simulated phone (540x1200 at
// 30 fps, shown at the shipped maximum size, 486x1080):
//
// - open to first frame: from the double-click on the phone's row in the
//   main window (XTest) to the first time the phone's frame stamp reads back
//   from the screen in the phone's window. Everything a user waits for:
//   the adb commands (under Wine each adb.exe is a Windows process, whose
//   request the simulator's relay carries to the Linux adb), the server's
//   start, the connection, decoding and drawing. Best of the rounds.
// - decode CPU per frame: while the phone streams, the CPU time of the
//   thread that reads the video socket, parses and decodes (the decoder runs
//   single-threaded on the demuxer's thread) over a window of some seconds,
//   divided by the frames the phone sent in it (the difference of the frame
//   stamps shown at its ends; every frame sent is decoded). That thread is
//   the busiest of those the opening started, Mesa's own aside (on Linux it
//   must be the one named "Demuxer"; Wine names all threads alike). Median
//   of the rounds.
// - CPU per frame: the same for the whole program (all its threads: the
//   GUI thread's upload, drawing through Mesa's llvmpipe threads, which is
//   most of it here and varies with the machine's load); under Wine the Wine
//   server's CPU in that window is given apart.
//
// Each round starts each program afresh in a folder of its own, the way an
// installation holds it (the program, its libraries, config/). Ratios are
// Wine over Linux; goals: open to first frame and decode CPU per frame each
// at most 1.3. Nothing here is a pass or fail: the lines are for comparing
// runs. BENCH_THREADS=1 lists every thread's CPU per frame on stderr.
//
// Run by scripts/bench.d/product.sh on an X server of its own, with:
//   BENCH_LINUX_PROGRAM   the Linux mirovia
//   BENCH_WINDOWS_PRODUCT the Windows product folder (mirovia.exe and all)
//   WINEPREFIX            a prefix of the script's own
//   BENCH_ROUNDS (5), BENCH_CPU_WINDOW_S (10)
// Prints BENCH product_mirror <figure> <value> <unit>.

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "desktop/screenreading.h"
#include "desktop/wineside.h"
#include "devicesim.h"
// Xlib's macros after every Qt header.
#include "desktop/xdesktop.h"

namespace {

const QString kSerial = QStringLiteral("BENCHWIN1");
const int kTimeoutMs = 90000;

void bench(const char *figure, double value, const char *unit)
{
    printf("BENCH product_mirror %s %.3f %s\n", figure, value, unit);
    fflush(stdout);
}

double loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1;
}

// User and system CPU of a process so far, in milliseconds.
double cpuMs(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray stat = f.readAll();
    // Fields after the command name (which may hold spaces) in parentheses.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble(); // utime, stime
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// Every thread's CPU so far, in milliseconds, by thread id; with its name.
QMap<qint64, QPair<QString, double>> threadCpuMs(qint64 pid)
{
    QMap<qint64, QPair<QString, double>> result;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks + '/' + tid + QStringLiteral("/stat"));
        if (!f.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray stat = f.readAll();
        const QString name = QString::fromLocal8Bit(stat.mid(stat.indexOf('(') + 1,
                                                             stat.lastIndexOf(')') - stat.indexOf('(') - 1));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
        result.insert(tid.toLongLong(), qMakePair(name, ticks * 1000.0 / double(sysconf(_SC_CLK_TCK))));
    }
    return result;
}

// The Wine server of this prefix (0 when none runs).
qint64 wineServerPid(const QString &prefix)
{
    const QByteArray wanted = "WINEPREFIX=" + QFile::encodeName(prefix);
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("wineserver")) {
            continue;
        }
        QFile env(QStringLiteral("/proc/%1/environ").arg(pid));
        if (env.open(QIODevice::ReadOnly) && env.readAll().split('\0').contains(wanted)) {
            return pid.toLongLong();
        }
    }
    return 0;
}

bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + path.mid(from.size());
        if (it.fileInfo().isDir() ? !QDir().mkpath(target) : !QFile::copy(path, target)) {
            return false;
        }
    }
    return true;
}

struct Round
{
    double openMs = -1;
    double cpuPerFrameMs = -1;
    double serverCpuPerFrameMs = -1;
    double framesPerS = -1;
    double decodeCpuPerFrameMs = -1;
    QString decodeThread;
};

class Runner
{
public:
    Runner(XDesktop &x, DeviceSim &sim, const wineside::SimRelay &relay)
        : m_x(x), m_sim(sim), m_relay(relay)
    {
    }

    // One start of one build: open the phone, time the first frame, measure
    // the CPU while it streams, end the program. False (with the reason on
    // stderr) when a step did not happen.
    bool run(bool windows, Round *out)
    {
        QTemporaryDir install(QDir::tempPath() + QStringLiteral("/bench-product-XXXXXX"));
        const QString dir = install.path();
        QByteArray adbPath;
        if (windows) {
            if (!copyTree(qEnvironmentVariable("BENCH_WINDOWS_PRODUCT"), dir)) {
                return fail("the Windows product folder cannot be copied");
            }
            adbPath = "Z:" + QFile::encodeName(dir + "/adb.exe").replace('/', '\\');
        } else {
            QDir().mkpath(dir + "/config");
            if (!QFile::copy(qEnvironmentVariable("BENCH_LINUX_PROGRAM"), dir + "/mirovia")
                || !QFile::copy(DeviceSim::toolDir() + "/scrcpy-server", dir + "/scrcpy-server")
                || !QFile::copy(QStringLiteral(MIROVIA_SOURCE_DIR "/config/userdata.ini"),
                                dir + "/config/userdata.ini")) {
                return fail("the Linux program cannot be copied");
            }
            adbPath = QFile::encodeName(DeviceSim::adbPath());
        }
        // The shipped config.ini, AdbPath naming the simulated phone's adb.
        QFile shipped(QStringLiteral(MIROVIA_SOURCE_DIR "/config/config.ini"));
        shipped.open(QIODevice::ReadOnly);
        QByteArray ini = shipped.readAll();
        ini.insert(ini.indexOf("\nAdbPath=") + int(qstrlen("\nAdbPath=")), adbPath);
        QFile config(dir + "/config/config.ini");
        if (!config.open(QIODevice::WriteOnly) || config.write(ini) != ini.size()) {
            return fail("config.ini cannot be written");
        }
        config.close();
        QFile::setPermissions(dir + "/config/userdata.ini",
                              QFile::permissions(dir + "/config/userdata.ini") | QFileDevice::WriteOwner);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LANG", "C.UTF-8");
        env.remove("LC_ALL");
        if (windows) {
            env.insert("WINEDEBUG", "-all");
            env.insert("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d");
            m_relay.addTo(env);
        }
        QProcess app;
        app.setProcessEnvironment(env);
        app.setWorkingDirectory(dir);
        app.setStandardOutputFile(QProcess::nullDevice());
        app.setStandardErrorFile(QProcess::nullDevice());
        if (windows) {
            app.start(wineside::wine64(), {dir + "/mirovia.exe"});
        } else {
            app.start(dir + "/mirovia", QStringList());
        }
        if (!app.waitForStarted(10000)) {
            return fail("the program does not start");
        }
        const bool ok = measure(app, windows, out);
        if (windows) {
            app.kill();
            app.waitForFinished(10000);
            QProcess::execute(QStringLiteral("wineserver"), {QStringLiteral("-k")});
        } else {
            app.terminate();
            if (!app.waitForFinished(20000)) {
                app.kill();
                app.waitForFinished(5000);
            }
        }
        // The phone's server of this session has ended before the next start.
        QTest::qWait(1000);
        return ok;
    }

private:
    static bool fail(const char *why)
    {
        fprintf(stderr, "product_mirror: %s\n", why);
        return false;
    }

    bool readStamp(const XDesktop::TopLevel &window, const QSize &frame, devicesim::FrameStamp *stamp) const
    {
        const QImage shot = m_x.grabScreen(window.geometry);
        const QRect picture = screenreading::findPicture(shot);
        return picture.width() > 100
            && DeviceSim::readFrameStamp(shot.copy(picture).scaled(frame, Qt::IgnoreAspectRatio,
                                                                  Qt::SmoothTransformation),
                                         stamp);
    }

    bool measure(QProcess &app, bool windows, Round *out)
    {
        XDesktop::TopLevel main;
        if (!QTest::qWaitFor([&]() { return (main = m_x.findViewable(QStringLiteral("Mirovia"))).id != 0; },
                             kTimeoutMs)) {
            return fail("no main window");
        }
        screenreading::DeviceRows rows;
        if (!QTest::qWaitFor(
                [&]() { return (rows = screenreading::findDeviceRows(m_x.grabScreen(main.geometry))).rowYs.size() == 1; },
                kTimeoutMs)) {
            return fail("the phone's row does not show");
        }
        const int startsBefore = m_sim.serverEvents(kSerial, QStringLiteral("start")).size();
        const QString title = QStringLiteral("Phone-") + kSerial;
        const QSize frame(486, 1080);

        const QList<qint64> threadsBeforeOpen = threadCpuMs(app.processId()).keys();
        QElapsedTimer clock;
        clock.start();
        m_x.doubleClick(main.geometry.topLeft() + QPoint(main.geometry.width() / 3, rows.rowYs.first()));
        XDesktop::TopLevel video;
        devicesim::FrameStamp stamp;
        const bool shown = QTest::qWaitFor(
            [&]() {
                if (video.id == 0 && (video = m_x.findViewable(title)).id == 0) {
                    return false;
                }
                const XDesktop::TopLevel now = m_x.findViewable(title);
                if (now.id != 0) {
                    video = now;
                }
                return readStamp(video, frame, &stamp);
            },
            kTimeoutMs);
        out->openMs = clock.nsecsElapsed() / 1e6;
        if (!shown) {
            return fail("no frame of the phone on the screen");
        }
        if (m_sim.serverEvents(kSerial, QStringLiteral("start")).size() != startsBefore + 1) {
            return fail("the phone's server started more than once");
        }

        // Settle, then the CPU window.
        QTest::qWait(3000);
        devicesim::FrameStamp first, last;
        if (!readStamp(video, frame, &first)) {
            return fail("the picture is gone before the CPU window");
        }
        // Under Wine the started loader becomes the Windows process itself.
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(app.processId()));
        if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().contains(windows ? "mirovia.exe" : "mirovia")) {
            return fail("the process measured is not the program");
        }
        const qint64 server = windows ? wineServerPid(QString::fromLocal8Bit(qgetenv("WINEPREFIX"))) : 0;
        const double cpu0 = cpuMs(app.processId());
        const double server0 = server ? cpuMs(server) : 0;
        const auto threads0 = threadCpuMs(app.processId());
        QElapsedTimer window;
        window.start();
        const int windowS = qEnvironmentVariableIntValue("BENCH_CPU_WINDOW_S");
        QTest::qWait((windowS > 0 ? windowS : 10) * 1000);
        const double cpu1 = cpuMs(app.processId());
        const double server1 = server ? cpuMs(server) : 0;
        const auto threads1 = threadCpuMs(app.processId());
        const double seconds = window.nsecsElapsed() / 1e9;
        if (!readStamp(video, frame, &last) || last.frame <= first.frame || cpu0 < 0 || cpu1 < 0) {
            return fail("the phone's frames were not followed through the CPU window");
        }
        const double frames = double(last.frame - first.frame);
        out->cpuPerFrameMs = (cpu1 - cpu0) / frames;
        out->serverCpuPerFrameMs = server ? (server1 - server0) / frames : 0;
        out->framesPerS = frames / seconds;
        // The thread that demuxes and decodes (the decoder runs on the
        // demuxer's thread, single-threaded): of the threads the opening
        // started, Mesa's own aside, the busiest. The Linux program names it
        // after its class, "Demuxer"; Wine names every thread after the program.
        double decoding = -1;
        for (auto t = threads1.cbegin(); t != threads1.cend(); ++t) {
            if (threadsBeforeOpen.contains(t.key()) || t.value().first.startsWith(QLatin1String("llvmpipe"))) {
                continue;
            }
            const double used = t.value().second - threads0.value(t.key()).second;
            if (used > decoding) {
                decoding = used;
                out->decodeThread = t.value().first;
            }
        }
        if (decoding < 0) {
            return fail("no thread of the session was found");
        }
        if (!windows && out->decodeThread != QLatin1String("Demuxer")) {
            return fail("the busiest thread of the session is not the demuxer's");
        }
        out->decodeCpuPerFrameMs = decoding / frames;
        if (qEnvironmentVariableIsSet("BENCH_THREADS")) {
            for (auto t = threads1.cbegin(); t != threads1.cend(); ++t) {
                const double used = t.value().second - threads0.value(t.key()).second;
                if (used > 0) {
                    fprintf(stderr, "product_mirror:   thread %lld \"%s\" %.2f ms per frame\n", t.key(),
                            qPrintable(t.value().first), used / frames);
                }
            }
        }
        return true;
    }

    XDesktop &m_x;
    DeviceSim &m_sim;
    const wineside::SimRelay &m_relay;
};

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? -1 : v.at(v.size() / 2);
}

double best(QList<double> v)
{
    return v.isEmpty() ? -1 : *std::min_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("BENCH_LINUX_PROGRAM") || qEnvironmentVariableIsEmpty("BENCH_WINDOWS_PRODUCT")
        || qEnvironmentVariableIsEmpty("WINEPREFIX")) {
        fprintf(stderr, "product_mirror: run through scripts/bench.d/product.sh\n");
        return 2;
    }
    XDesktop x;
    if (!x.isValid()) {
        fprintf(stderr, "product_mirror: needs an X display with XTest\n");
        return 2;
    }
    bench("load_average_before", loadAverage(), "load");

    DeviceSim::Device phone;
    phone.serial = kSerial;
    phone.width = 540;
    phone.height = 1200;
    DeviceSim sim({phone});
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/bench-relay-XXXXXX"));
    wineside::SimRelay relay;
    QString why;
    if (!sim.isValid() || !work.isValid() || !relay.start(work.path() + "/port", &why, work.path() + "/relay.log")) {
        fprintf(stderr, "product_mirror: the simulated phone does not start: %s\n", qPrintable(why));
        return 1;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!wineside::replaceProductFace(env, &why)) {
        fprintf(stderr, "product_mirror: %s\n", qPrintable(why));
    }
    QProcess::execute(QStringLiteral("wineserver"), {QStringLiteral("-k")});

    Runner runner(x, sim, relay);
    QList<double> open[2], cpu[2], serverCpu, fps[2], decode[2];
    const int rounds = qEnvironmentVariableIntValue("BENCH_ROUNDS") > 0 ? qEnvironmentVariableIntValue("BENCH_ROUNDS") : 5;
    int failures = 0;
    for (int r = 0; r < rounds; ++r) {
        for (int windows = 0; windows < 2; ++windows) {
            Round round;
            if (!runner.run(windows == 1, &round)) {
                ++failures;
                continue;
            }
            fprintf(stderr,
                    "product_mirror: round %d %s: open %.0f ms, CPU per frame %.2f ms (decoding thread \"%s\" "
                    "%.2f ms), %.1f frames/s\n",
                    r + 1, windows ? "wine" : "linux", round.openMs, round.cpuPerFrameMs,
                    qPrintable(round.decodeThread), round.decodeCpuPerFrameMs, round.framesPerS);
            decode[windows].append(round.decodeCpuPerFrameMs);
            open[windows].append(round.openMs);
            cpu[windows].append(round.cpuPerFrameMs);
            fps[windows].append(round.framesPerS);
            if (windows) {
                serverCpu.append(round.serverCpuPerFrameMs);
            }
        }
    }
    if (open[0].isEmpty() || open[1].isEmpty()) {
        fprintf(stderr, "product_mirror: no complete round of one of the programs\n");
        return 1;
    }
    bench("open_to_first_frame_linux", best(open[0]), "ms");
    bench("open_to_first_frame_wine", best(open[1]), "ms");
    bench("open_to_first_frame_wine_vs_linux", best(open[1]) / best(open[0]), "x");
    bench("decode_cpu_per_frame_linux", median(decode[0]), "ms");
    bench("decode_cpu_per_frame_wine", median(decode[1]), "ms");
    bench("decode_cpu_per_frame_wine_vs_linux", median(decode[1]) / median(decode[0]), "x");
    bench("cpu_per_frame_linux", median(cpu[0]), "ms");
    bench("cpu_per_frame_wine", median(cpu[1]), "ms");
    bench("cpu_per_frame_wine_vs_linux", median(cpu[1]) / median(cpu[0]), "x");
    bench("wineserver_cpu_per_frame", median(serverCpu), "ms");
    bench("frames_per_s_linux", median(fps[0]), "fps");
    bench("frames_per_s_wine", median(fps[1]), "fps");
    bench("failed_rounds", failures, "rounds");
    bench("load_average_after", loadAverage(), "load");
    relay.stop();
    return 0;
}
