// Video path benchmarks against FFmpeg's own command-line tool, in the same
// run, on the same stream: a 1080x2400, 60 fps, 8 Mbit/s H.264 stream captured
// from the simulated phone.
//
//   decode     the stream replayed over a local TCP socket through Demuxer ->
//              Decoder -> VideoBuffer with a GUI-thread consumer, against
//              "ffmpeg -threads 1 -f h264 -i <file> -f null -" (wall and CPU)
//   freshness  the stream replayed in real time (60 fps); per frame, the time
//              from its last byte leaving the sender to the frame callback on
//              the GUI thread, as a multiple of that frame's decode time
//   recorder   the packets written to MP4 by Recorder, against
//              "ffmpeg -f h264 -i <file> -c copy out.mp4"; packets lost
//
// Prints "BENCH <benchmark> <figure> <value> <unit>" lines.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sys/resource.h>

#include "video/decoder.h"
#include "video/demuxer.h"
#include "devicesim.h"
#include "video/recorder.h"
#include "server/server.h"
#include "server/videosocket.h"
#include "videofixture/h264stream.h"

using namespace videofixture;

namespace {

constexpr int kWidth = 1080;
constexpr int kHeight = 2400;
constexpr int kFps = 60;
constexpr int kBitRate = 8000000;
constexpr int kFrames = 600;        // ten seconds
constexpr int kFreshFrames = 300;   // five seconds in real time
constexpr int kRepeats = 3;

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double median(QVector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

double percentile(QVector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    if (v.isEmpty()) {
        return 0;
    }
    const int i = qBound(0, int(p * (v.size() - 1) + 0.5), v.size() - 1);
    return v[i];
}

void bench(const char *benchmark, const char *figure, double value, const char *unit)
{
    printf("BENCH %s %s %s %s\n", benchmark, figure, qPrintable(QString::number(value, 'g', 4)), unit);
    fflush(stdout);
}

struct Capture
{
    QByteArray config;
    QVector<QByteArray> frames; // payloads
    QVector<qint64> pts;
    QVector<bool> keys;
};

// Brings the simulated phone up through the real server launcher and reads
// the stream off the video socket.
bool captureFromSimulator(Capture &out)
{
    DeviceSim::Device phone;
    phone.serial = "BENCH01";
    phone.width = kWidth;
    phone.height = kHeight;
    phone.fps = kFps;
    phone.serverVersion = "2.4";
    DeviceSim sim({phone});
    if (!sim.isValid()) {
        return false;
    }
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    ServerLaunchParams params;
    params.serial = phone.serial;
    params.serverLocalPath = DeviceSim::toolDir() + "/scrcpy-server";
    params.localPort = probe.serverPort();
    probe.close();
    params.maxSize = 0;
    params.bitRate = kBitRate;
    params.serverVersion = "2.4";
    params.logLevel = "info";
    params.scid = 77;

    Server server;
    QSignalSpy started(&server, &Server::serverStarted);
    QSignalSpy stopped(&server, &Server::serverStoped);
    server.start(params);
    if (!started.wait(30000) || !started[0][0].toBool()) {
        fprintf(stderr, "the simulated phone did not come up\n");
        return false;
    }
    std::unique_ptr<VideoSocket> video(server.takeVideoSocket());
    while (out.frames.size() < kFrames) {
        quint8 header[12];
        if (video->readFully(header, 12) != 12) {
            break;
        }
        const quint64 flags = qFromBigEndian<quint64>(header);
        const quint32 len = qFromBigEndian<quint32>(header + 8);
        QByteArray payload(int(len), '\0');
        if (video->readFully(reinterpret_cast<quint8 *>(payload.data()), int(len)) != int(len)) {
            break;
        }
        if (flags & FLAG_CONFIG) {
            if (out.config.isEmpty()) {
                out.config = payload;
            }
            continue;
        }
        out.frames << payload;
        out.pts << qint64(flags & (FLAG_KEY - 1));
        out.keys << bool(flags & FLAG_KEY);
    }
    server.stop();
    stopped.wait(10000);
    return !out.config.isEmpty() && out.frames.size() == kFrames;
}

QVector<QByteArray> wire(const Capture &c, int frames)
{
    QVector<QByteArray> packets;
    packets << configPacket(c.config);
    for (int i = 0; i < frames; ++i) {
        packets << mediaPacket(c.frames[i], c.pts[i], c.keys[i]);
    }
    return packets;
}

struct PathRun
{
    double wall = 0;       // s, first byte sent to last frame on the GUI thread
    double cpu = 0;        // s, receiving side only (the sender's thread excluded)
    int shown = 0;
    int decoded = 0;
    QVector<double> freshness; // per shown frame: latency / its decode time
};

// One replay through the product's video path. paced: real time, else as
// fast as the socket goes. copyPlanes: the GUI consumer copies every frame it
// takes (as the video window does when it uploads the planes); otherwise it
// only reads the frame's stamp.
PathRun runPath(const Capture &c, int frames, bool paced, bool copyPlanes = true)
{
    PathRun run;
    const QVector<QByteArray> packets = wire(c, frames);
    QVector<Clock::time_point> sent(packets.size());
    QVector<Clock::duration> decodeTime(frames);
    QVector<Clock::time_point> shownAt(frames, Clock::time_point());
    std::atomic<double> senderCpu{0};

    // The GUI thread's consumer copies the planes, as the video window does
    // when it uploads them.
    QByteArray planes(kWidth * kHeight * 3 / 2, '\0');
    int lastStamp = -1;
    Decoder decoder([&](int w, int h, uint8_t *y, uint8_t *u, uint8_t *v, int ly, int lu, int lv) {
        const auto now = Clock::now();
        if (copyPlanes) {
            char *dst = planes.data();
            for (int r = 0; r < h; ++r) {
                memcpy(dst + r * w, y + r * ly, size_t(w));
            }
            dst += w * h;
            for (int r = 0; r < h / 2; ++r) {
                memcpy(dst + r * (w / 2), u + r * lu, size_t(w / 2));
                memcpy(dst + (w / 2) * (h / 2) + r * (w / 2), v + r * lv, size_t(w / 2));
            }
        }
        devicesim::FrameStamp stamp;
        if (DeviceSim::readFrameStamp(y, ly, w, h, &stamp) && int(stamp.frame) < frames) {
            shownAt[int(stamp.frame)] = now;
            lastStamp = int(stamp.frame);
        }
        ++run.shown;
    });
    decoder.openCodec();
    Demuxer demuxer;
    int decoded = 0;
    QObject::connect(&demuxer, &Demuxer::getFrame, &demuxer, [&](AVPacket *packet) {
        const auto t0 = Clock::now();
        decoder.decodePacket(packet);
        if (decoded < frames) {
            decodeTime[decoded] = Clock::now() - t0;
        }
        ++decoded;
    }, Qt::DirectConnection);

    FeedOptions options;
    options.intervalUs = paced ? 1000000 / kFps : 0;
    const int last = packets.size() - 1;
    // A frame's bytes count as arrived when the sender starts writing them:
    // on a local socket they are there within microseconds, and the measure
    // errs on the long side.
    options.beforeChunk = [&sent](int i) { sent[i] = Clock::now(); };
    options.afterChunk = [&senderCpu, last](int i) {
        if (i == last) {
            senderCpu = threadCpuSeconds();
        }
    };
    SocketFeeder feeder;
    VideoSocket *socket = feeder.connect(packets, options);
    if (!socket) {
        return run;
    }
    QEventLoop loop;
    bool streamEnded = false;
    QObject::connect(&demuxer, &Demuxer::onStreamStop, &loop, [&]() {
        streamEnded = true;
        if (lastStamp == frames - 1) {
            loop.quit();
        }
    }, Qt::QueuedConnection);
    QObject::connect(&decoder, &Decoder::newFrame, &loop, [&]() {
        if (streamEnded && lastStamp == frames - 1) {
            loop.quit();
        }
    }, Qt::QueuedConnection);
    demuxer.attachSocket(socket);
    demuxer.setVideoSize(QSize(kWidth, kHeight));

    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    const auto t0 = Clock::now();
    demuxer.startReading();
    feeder.start();
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    run.wall = seconds(shownAt[frames - 1] - t0);
    demuxer.waitForEnd();
    feeder.wait();
    run.cpu = cpuSeconds(RUSAGE_SELF) - cpu0 - senderCpu.load();
    run.decoded = decoded;
    decoder.closeCodec();

    for (int i = 0; i < frames; ++i) {
        if (shownAt[i] != Clock::time_point() && decodeTime[i].count() > 0) {
            run.freshness << seconds(shownAt[i] - sent[i + 1]) / seconds(decodeTime[i]);
        }
    }
    return run;
}

struct ToolRun
{
    double wall = 0;
    double cpu = 0;
    bool ok = false;
};

ToolRun runFfmpeg(const QStringList &args)
{
    ToolRun r;
    const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto t0 = Clock::now();
    p.start("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + args);
    r.ok = p.waitForFinished(300000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    r.wall = seconds(Clock::now() - t0);
    r.cpu = cpuSeconds(RUSAGE_CHILDREN) - cpu0;
    return r;
}

int countPackets(const QString &file)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                        "stream=nb_read_packets", "-of", "csv=p=0", file});
    p.waitForFinished(60000);
    return p.readAllStandardOutput().trimmed().toInt();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // These figures are our own cost: the simulated phone comes up at once
    // instead of taking a real server's few hundred milliseconds.
    if (!qEnvironmentVariableIsSet("DEVICESIM_SCENARIO")) {
        qputenv("DEVICESIM_SCENARIO", "serverStartDelayMs=0");
    }
    qputenv("ORVEX_ADB_PATH", QFile::encodeName(DeviceSim::adbPath()));
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type >= QtWarningMsg) {
            fprintf(stderr, "%s\n", qPrintable(text));
        }
    });
    Demuxer::initFfmpeg();
    av_log_set_level(AV_LOG_ERROR);

    QTemporaryDir dir;
    Capture capture;
    if (!dir.isValid() || !captureFromSimulator(capture)) {
        fprintf(stderr, "could not capture the stream\n");
        return 1;
    }
    const QString h264 = dir.filePath("stream.h264");
    {
        QFile f(h264);
        f.open(QIODevice::WriteOnly);
        f.write(capture.config);
        for (const QByteArray &frame : capture.frames) {
            f.write(frame);
        }
    }
    qint64 bytes = 0;
    for (const QByteArray &frame : capture.frames) {
        bytes += frame.size();
    }
    bench("stream", "frames", capture.frames.size(), "frames");
    bench("stream", "bitrate", double(bytes) * 8 / (double(capture.frames.size()) / kFps) / 1e6, "Mbit/s");

    // Decode path, alternating with FFmpeg so that both see the same machine.
    QVector<double> ourWall, ourCpu, lightWall, lightCpu, ffWall, ffCpu;
    int decodedOk = 0;
    for (int i = 0; i < kRepeats; ++i) {
        const PathRun run = runPath(capture, kFrames, false);
        decodedOk += run.decoded == kFrames ? 1 : 0;
        ourWall << run.wall;
        ourCpu << run.cpu;
        const PathRun light = runPath(capture, kFrames, false, false);
        decodedOk += light.decoded == kFrames ? 1 : 0;
        lightWall << light.wall;
        lightCpu << light.cpu;
        const ToolRun ff = runFfmpeg({"-threads", "1", "-f", "h264", "-i", h264, "-f", "null", "-"});
        if (!ff.ok) {
            fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        ffWall << ff.wall;
        ffCpu << ff.cpu;
    }
    bench("decode", "wall_vs_ffmpeg", median(ourWall) / median(ffWall), "x");
    bench("decode", "cpu_vs_ffmpeg", median(ourCpu) / median(ffCpu), "x");
    // The same with a consumer that does not copy: the path's own cost.
    bench("decode", "nocopy_wall_vs_ffmpeg", median(lightWall) / median(ffWall), "x");
    bench("decode", "nocopy_cpu_vs_ffmpeg", median(lightCpu) / median(ffCpu), "x");
    bench("decode", "wall", median(ourWall) * 1000, "ms");
    bench("decode", "cpu", median(ourCpu) * 1000, "ms");
    bench("decode", "ffmpeg_wall", median(ffWall) * 1000, "ms");
    bench("decode", "ffmpeg_cpu", median(ffCpu) * 1000, "ms");
    bench("decode", "runs_all_frames_decoded", decodedOk, "runs");

    // Freshness, in real time.
    const PathRun fresh = runPath(capture, kFreshFrames, true);
    bench("freshness", "p50_vs_decode", percentile(fresh.freshness, 0.50), "x");
    bench("freshness", "p99_vs_decode", percentile(fresh.freshness, 0.99), "x");
    bench("freshness", "frames_shown", fresh.shown, "frames");

    // Recorder: the demuxer's packets (configuration on its own and joined to
    // the first frame), straight into the recorder.
    QVector<double> recWall, ffRecWall;
    int lost = 0;
    for (int i = 0; i < kRepeats; ++i) {
        const QString out = dir.filePath(QString("rec%1.mp4").arg(i));
        Recorder recorder(out);
        recorder.setVideoSize(QSize(kWidth, kHeight));
        const auto t0 = Clock::now();
        recorder.open();
        recorder.startThread();
        auto push = [&recorder](const QByteArray &data, qint64 pts, bool key) {
            AVPacket *p = av_packet_alloc();
            av_new_packet(p, data.size());
            memcpy(p->data, data.constData(), size_t(data.size()));
            p->pts = p->dts = pts;
            if (key) {
                p->flags |= AV_PKT_FLAG_KEY;
            }
            const bool ok = recorder.push(p);
            av_packet_free(&p);
            return ok;
        };
        int pushed = 0;
        push(capture.config, AV_NOPTS_VALUE, false);
        for (int f = 0; f < capture.frames.size(); ++f) {
            const QByteArray data = f == 0 ? capture.config + capture.frames[f] : capture.frames[f];
            pushed += push(data, capture.pts[f], capture.keys[f]) ? 1 : 0;
        }
        recorder.requestStop();
        recorder.wait();
        recorder.close();
        recWall << seconds(Clock::now() - t0);
        lost += capture.frames.size() - countPackets(out);
        lost += capture.frames.size() - pushed;

        const ToolRun ff = runFfmpeg({"-f", "h264", "-i", h264, "-c", "copy", dir.filePath("ff.mp4")});
        if (!ff.ok) {
            fprintf(stderr, "ffmpeg copy failed\n");
            return 1;
        }
        ffRecWall << ff.wall;
    }
    bench("recorder", "wall_vs_ffmpeg", median(recWall) / median(ffRecWall), "x");
    bench("recorder", "wall", median(recWall) * 1000, "ms");
    bench("recorder", "ffmpeg_wall", median(ffRecWall) * 1000, "ms");
    bench("recorder", "packets_lost", lost, "packets");
    return 0;
}
