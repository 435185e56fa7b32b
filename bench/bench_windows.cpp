// Window benchmarks, on Mesa llvmpipe under Xvfb:
//
//   render   frames per second the YUV OpenGL view sustains for 1080x2400
//            frames (upload of the three planes and one draw per frame),
//            against two peers that upload and draw the same frames with the
//            same shader to a surface of the view's size and do nothing else:
//            a minimal OpenGL program (plain window, own context, swap) and a
//            bare QOpenGLWidget (the same work plus the framework's widget
//            composition, which the view cannot avoid); CPU time of the GUI
//            thread per frame. The screen must hold three 540x1200 windows
//            side by side (scripts/bench starts Xvfb with one that does).
//            The goal (view >= 0.9 of its peer) is judged against the bare
//            QOpenGLWidget: the view has to be one, and the minimal program
//            shows what the framework's composition costs on top.
//   input    a click sent through the video window until the view has drawn
//            the first frame that holds the phone's touch marker, p50 and p95
//            over 200 clicks, against the floor of one frame interval at the
//            phone's rate plus the simulator's encode time and our decode time
//            for such a frame (both timed in this run on the simulator's own
//            picture and encoder); with the parts: to the phone, waiting for
//            the phone's next frame, encode, transfer and hand-off, decode,
//            hand-off to drawn. The benchmark waits in the event loop the way
//            the application does (no sleeps, no polling of the simulator's
//            log while a click travels), so it adds nothing to the path.
//
// Prints "BENCH <benchmark> <figure> <value> <unit>" lines. BENCH_ONLY=render
// or =input runs one; BENCH_CLICKS sets the clicks, BENCH_RENDER_ROUNDS the
// rounds of the render race; BENCH_INPUT_TRACE=1 prints every click's times and
// BENCH_WINDOW_DIAG=1 also races the view inside a video window and counts the
// paint events of the window's other widgets.

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QOffscreenSurface>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <functional>
#include <vector>

#include "config/config.h"
#include "session/devicemanage.h"
#include "sessionfixture.h"
#include "startup/startup.h"
#include "video/qyuvopenglwidget.h"
#include "video/videoform.h"

// The simulated phone's own picture and encoder, for the floor's encode time.
#include "testpattern.h"
#include "videoencoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace sessionfixture;

namespace {

constexpr int kW = 1080;
constexpr int kH = 2400;
constexpr int kFrames = 8;        // distinct frames, cycled
constexpr int kMeasureMs = 4000;  // per contestant

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

void bench(const char *name, const char *figure, double value, const char *unit)
{
    std::printf("BENCH %s %s %.3f %s\n", name, figure, value, unit);
    std::fflush(stdout);
}

struct Planes
{
    std::vector<uchar> y, u, v;
};

std::vector<Planes> makeFrames()
{
    std::vector<Planes> frames(kFrames);
    for (int f = 0; f < kFrames; ++f) {
        Planes &p = frames[f];
        p.y.resize(size_t(kW) * kH);
        p.u.resize(size_t(kW / 2) * (kH / 2));
        p.v.resize(p.u.size());
        for (int r = 0; r < kH; ++r) {
            for (int c = 0; c < kW; ++c) {
                p.y[size_t(r) * kW + c] = uchar(16 + ((c / 8 + r / 8 + f * 7) % 220));
            }
        }
        for (size_t i = 0; i < p.u.size(); ++i) {
            p.u[i] = uchar(128 + ((i / 16 + f) % 64) - 32);
            p.v[i] = uchar(128 - ((i / 16 + f) % 64) + 32);
        }
    }
    return frames;
}

// The peers' OpenGL work: three luminance textures, the view's shaders and
// quad, and per frame the upload of the three planes and one draw. Nothing
// else.
class PeerGl : protected QOpenGLFunctions
{
public:
    void init()
    {
        initializeOpenGLFunctions();
        static const GLfloat quad[] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 0};
        m_vbo.create();
        m_vbo.bind();
        m_vbo.allocate(quad, sizeof(quad));
        m_program.addShaderFromSourceCode(QOpenGLShader::Vertex,
                                          "attribute vec3 vertexIn; attribute vec2 textureIn; varying vec2 textureOut;"
                                          "void main(void){ gl_Position = vec4(vertexIn, 1.0); textureOut = textureIn; }");
        m_program.addShaderFromSourceCode(
            QOpenGLShader::Fragment,
            "varying vec2 textureOut; uniform sampler2D textureY; uniform sampler2D textureU; uniform sampler2D textureV;"
            "void main(void){ vec3 yuv; yuv.x = texture2D(textureY, textureOut).r - 0.0625;"
            "yuv.y = texture2D(textureU, textureOut).r - 0.5; yuv.z = texture2D(textureV, textureOut).r - 0.5;"
            "gl_FragColor = vec4(dot(yuv, vec3(1.1644, 0.0, 1.7927)), dot(yuv, vec3(1.1644, -0.2132, -0.5329)),"
            "dot(yuv, vec3(1.1644, 2.1124, 0.0)), 1.0); }");
        m_program.link();
        m_program.bind();
        m_program.setAttributeBuffer("vertexIn", GL_FLOAT, 0, 3, 12);
        m_program.enableAttributeArray("vertexIn");
        m_program.setAttributeBuffer("textureIn", GL_FLOAT, 48, 2, 8);
        m_program.enableAttributeArray("textureIn");
        m_program.setUniformValue("textureY", 0);
        m_program.setUniformValue("textureU", 1);
        m_program.setUniformValue("textureV", 2);
        glGenTextures(3, m_tex);
        for (int i = 0; i < 3; ++i) {
            glBindTexture(GL_TEXTURE_2D, m_tex[i]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            const int w = i ? kW / 2 : kW, h = i ? kH / 2 : kH;
            glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, w, h, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
        }
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
    void uploadAndDraw(const Planes &p, const QSize &surface)
    {
        glViewport(0, 0, surface.width(), surface.height());
        const uchar *data[3] = {p.y.data(), p.u.data(), p.v.data()};
        for (int i = 0; i < 3; ++i) {
            glActiveTexture(GL_TEXTURE0 + i);
            glBindTexture(GL_TEXTURE_2D, m_tex[i]);
            const int w = i ? kW / 2 : kW, h = i ? kH / 2 : kH;
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_LUMINANCE, GL_UNSIGNED_BYTE, data[i]);
        }
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }

private:
    QOpenGLBuffer m_vbo;
    QOpenGLShaderProgram m_program;
    GLuint m_tex[3] = {0, 0, 0};
};

// Peer 1, the minimal OpenGL program: a plain window with its own context
// that uploads, draws into the window's own buffer and swaps, frame after
// frame.
class RawGlPeer : public QWindow
{
public:
    explicit RawGlPeer(const QSurfaceFormat &fmt)
    {
        setSurfaceType(QSurface::OpenGLSurface);
        setFormat(fmt);
        m_context.setFormat(fmt);
        m_context.create();
    }
    void step(const Planes &p)
    {
        m_context.makeCurrent(this);
        if (!m_initialized) {
            m_gl.init();
            m_initialized = true;
        }
        m_gl.uploadAndDraw(p, size() * devicePixelRatio());
        m_context.swapBuffers(this);
    }

private:
    QOpenGLContext m_context;
    PeerGl m_gl;
    bool m_initialized = false;
};

// Peer 2, the same work in a bare QOpenGLWidget: what the framework's widget
// composition costs on top of the minimal program.
class BareWidgetPeer : public QOpenGLWidget
{
public:
    const std::vector<Planes> *frames = nullptr;
    int next = 0;

protected:
    void initializeGL() override { m_gl.init(); }
    void paintGL() override { m_gl.uploadAndDraw((*frames)[next % kFrames], size() * devicePixelRatioF()); }

private:
    PeerGl m_gl;
};

struct RunResult
{
    int frames = 0;
    double ms = 0;
    double guiCpuMs = 0;
    double processCpuMs = 0;
};

double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Runs one contestant: kick() starts a frame, the contestant calls done()
// once it is on screen, and the next frame is started from the event loop,
// the way the decoder's queued hand-off delivers frames to the window.
class FrameDriver : public QObject
{
public:
    std::function<void()> kick;

    void done()
    {
        ++m_frames;
        if (!m_stopped) {
            QMetaObject::invokeMethod(this, [this]() { if (!m_stopped) kick(); }, Qt::QueuedConnection);
        }
    }

    RunResult run(int warmupMs, int measureMs)
    {
        m_frames = 0;
        m_stopped = false;
        RunResult r;
        QEventLoop loop;
        int frames0 = 0;
        double gui0 = 0, proc0 = 0;
        QElapsedTimer t;
        QTimer::singleShot(warmupMs, this, [&]() {
            frames0 = m_frames;
            gui0 = threadCpuMs();
            proc0 = processCpuMs();
            t.start();
        });
        QTimer::singleShot(warmupMs + measureMs, this, [&]() {
            r.frames = m_frames - frames0;
            r.ms = t.elapsed();
            r.guiCpuMs = threadCpuMs() - gui0;
            r.processCpuMs = processCpuMs() - proc0;
            m_stopped = true;
            loop.quit();
        });
        kick();
        loop.exec();
        // Let the frame in flight land before the next contestant runs.
        QTest::qWait(100);
        return r;
    }

private:
    int m_frames = 0;
    bool m_stopped = true;
};

void add(RunResult &sum, const RunResult &r)
{
    sum.frames += r.frames;
    sum.ms += r.ms;
    sum.guiCpuMs += r.guiCpuMs;
    sum.processCpuMs += r.processCpuMs;
}

void loadAverage(const char *name, const char *when)
{
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) > 0) {
        std::printf("BENCH %s load_avg_1min_%s %.2f load\n", name, when, load[0]);
        std::fflush(stdout);
    }
}

// Three contestants draw the same 1080x2400 frames to surfaces of the same
// size (the view's size on screen): the minimal program, a bare
// QOpenGLWidget and our view as the video window drives it. They take
// turns for a few rounds so that a change in the machine's load hits all
// three alike; the ratios are of figures from the same run.
void renderBenchmark(const QSize &viewSize)
{
    const std::vector<Planes> frames = makeFrames();
    loadAverage("render", "start");

    QSurfaceFormat fmt = QSurfaceFormat::defaultFormat();
    fmt.setSwapInterval(0);

    // Side by side, so that no window covers another.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    if (screen.width() < 3 * viewSize.width() || screen.height() < viewSize.height()) {
        std::printf("render: the screen (%dx%d) is smaller than three %dx%d windows; they overlap or are clipped\n",
                    screen.width(), screen.height(), viewSize.width(), viewSize.height());
    }
    const int step = qMin(viewSize.width(), screen.width() / 3);

    RawGlPeer raw(fmt);
    raw.setGeometry(QRect(QPoint(0, 0), viewSize));
    raw.show();
    if (!QTest::qWaitForWindowExposed(&raw)) {
        std::printf("render: a window was not exposed\n");
    }

    BareWidgetPeer bare;
    bare.frames = &frames;
    bare.setFormat(fmt);
    bare.setGeometry(QRect(QPoint(step, 0), viewSize));
    bare.show();
    if (!QTest::qWaitForWindowExposed(&bare)) {
        std::printf("render: a window was not exposed\n");
    }

    QYUVOpenGLWidget view;
    view.setFormat(fmt);
    view.setGeometry(QRect(QPoint(2 * step, 0), viewSize));
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) {
        std::printf("render: a window was not exposed\n");
    }
    QTest::qWait(300);
    std::printf("render: surfaces raw %dx%d, bare widget %dx%d, view %dx%d; frames %dx%d\n", raw.width(),
                raw.height(), bare.width(), bare.height(), view.width(), view.height(), kW, kH);

    int rawNext = 0;
    FrameDriver rawDriver;
    rawDriver.kick = [&]() {
        raw.step(frames[rawNext++ % kFrames]);
        rawDriver.done();
    };
    FrameDriver bareDriver;
    bareDriver.kick = [&]() {
        ++bare.next;
        bare.update();
    };
    QObject::connect(&bare, &QOpenGLWidget::frameSwapped, &bareDriver, [&]() { bareDriver.done(); });
    int viewNext = 0;
    FrameDriver viewDriver;
    viewDriver.kick = [&]() {
        const Planes &p = frames[viewNext++ % kFrames];
        view.resizeFrame(QSize(kW, kH));
        view.uploadPlanes(p.y.data(), p.u.data(), p.v.data(), kW, kW / 2, kW / 2);
    };
    QObject::connect(&view, &QOpenGLWidget::frameSwapped, &viewDriver, [&]() { viewDriver.done(); });

    if (qEnvironmentVariableIsSet("BENCH_WINDOW_DIAG")) {
        // Diagnostic: the view inside the video window, fed through onFrameReady;
        // counts paint events of the window's other widgets per frame.
        struct PaintCounter : QObject
        {
            QMap<QString, int> counts;
            bool eventFilter(QObject *o, QEvent *e) override
            {
                if (e->type() == QEvent::Paint) {
                    counts[QString("%1/%2").arg(o->metaObject()->className(), o->objectName())]++;
                }
                return false;
            }
        } counter;
        VideoForm form(false);
        form.show();
        if (!QTest::qWaitForWindowExposed(&form)) {
        std::printf("render: a window was not exposed\n");
    }
        const Planes &p0 = frames[0];
        form.onFrameReady(kW, kH, const_cast<uchar *>(p0.y.data()), const_cast<uchar *>(p0.u.data()),
                          const_cast<uchar *>(p0.v.data()), kW, kW / 2, kW / 2);
        QTest::qWait(500);
        for (QWidget *w : form.findChildren<QWidget *>()) {
            w->installEventFilter(&counter);
        }
        form.installEventFilter(&counter);
        int formNext = 0;
        FrameDriver formDriver;
        formDriver.kick = [&]() {
            const Planes &p = frames[formNext++ % kFrames];
            form.onFrameReady(kW, kH, const_cast<uchar *>(p.y.data()), const_cast<uchar *>(p.u.data()),
                              const_cast<uchar *>(p.v.data()), kW, kW / 2, kW / 2);
        };
        QObject::connect(form.videoWidget(), &QOpenGLWidget::frameSwapped, &formDriver, [&]() { formDriver.done(); });
        const RunResult r = formDriver.run(300, kMeasureMs);
        std::printf("window diag: form %dx%d view %dx%d, %d frames in %.0f ms (%.2f fps), process CPU %.2f ms and "
                    "GUI thread CPU %.2f ms per frame\n",
                    form.width(), form.height(), form.videoWidget()->width(), form.videoWidget()->height(), r.frames,
                    r.ms, r.frames * 1000.0 / r.ms, r.frames ? r.processCpuMs / r.frames : 0,
                    r.frames ? r.guiCpuMs / r.frames : 0);
        for (auto it = counter.counts.begin(); it != counter.counts.end(); ++it) {
            std::printf("  paint %s: %d\n", qPrintable(it.key()), it.value());
        }
    }

    const int rounds = qEnvironmentVariableIsSet("BENCH_RENDER_ROUNDS")
                           ? qMax(1, qEnvironmentVariableIntValue("BENCH_RENDER_ROUNDS"))
                           : 3;
    RunResult rawSum, bareSum, viewSum;
    for (int round = 0; round < rounds; ++round) {
        add(rawSum, rawDriver.run(300, kMeasureMs / 2));
        add(bareSum, bareDriver.run(300, kMeasureMs / 2));
        add(viewSum, viewDriver.run(300, kMeasureMs / 2));
    }
    auto fps = [](const RunResult &r) { return r.ms > 0 ? r.frames * 1000.0 / r.ms : 0; };
    auto perFrame = [](double ms, const RunResult &r) { return r.frames ? ms / r.frames : 0; };
    const double rawFps = fps(rawSum), bareFps = fps(bareSum), viewFps = fps(viewSum);

    bench("render", "view_fps", viewFps, "fps");
    bench("render", "plain_gl_window_fps", rawFps, "fps");
    bench("render", "bare_glwidget_fps", bareFps, "fps");
    bench("render", "view_vs_plain_gl_window", rawFps > 0 ? viewFps / rawFps : 0, "x");
    bench("render", "view_vs_bare_glwidget", bareFps > 0 ? viewFps / bareFps : 0, "x");
    bench("render", "bare_glwidget_vs_plain_gl_window", rawFps > 0 ? bareFps / rawFps : 0, "x");
    bench("render", "gui_cpu_per_frame", perFrame(viewSum.guiCpuMs, viewSum), "ms");
    // Every frame had the same size: the textures are made once.
    bench("render", "view_texture_allocations", view.textureAllocations(), "times");
    bench("render", "plain_gl_window_gui_cpu_per_frame", perFrame(rawSum.guiCpuMs, rawSum), "ms");
    bench("render", "bare_glwidget_gui_cpu_per_frame", perFrame(bareSum.guiCpuMs, bareSum), "ms");
    // CPU time per frame of the whole process (the GUI thread and the
    // rasteriser's threads) hardly depends on how busy the machine is, unlike
    // frames per second: these ratios are the steadier reading of the same race.
    const double viewCpu = perFrame(viewSum.processCpuMs, viewSum);
    const double rawCpu = perFrame(rawSum.processCpuMs, rawSum);
    const double bareCpu = perFrame(bareSum.processCpuMs, bareSum);
    bench("render", "view_vs_plain_gl_window_by_cpu", viewCpu > 0 ? rawCpu / viewCpu : 0, "x");
    bench("render", "view_vs_bare_glwidget_by_cpu", viewCpu > 0 ? bareCpu / viewCpu : 0, "x");
    bench("render", "process_cpu_per_frame", perFrame(viewSum.processCpuMs, viewSum), "ms");
    bench("render", "plain_gl_window_process_cpu_per_frame", perFrame(rawSum.processCpuMs, rawSum), "ms");
    bench("render", "bare_glwidget_process_cpu_per_frame", perFrame(bareSum.processCpuMs, bareSum), "ms");
    loadAverage("render", "end");
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5))];
}

// Follows the frames a session hands to its windows: the time each arrived
// and the encode time the simulator stamped into it.
// Orders the hand-offs and the draws that share a millisecond.
int g_eventSeq = 0;

class StampObserver : public orvex::DeviceObserver
{
public:
    struct Seen
    {
        qint64 handoffMs;
        uint32_t encodeMsLow;
        int seq;
    };
    std::vector<Seen> seen;
    void onFrameReady(int w, int h, uint8_t *y, uint8_t *, uint8_t *, int ly, int, int) override
    {
        devicesim::FrameStamp s;
        if (DeviceSim::readFrameStamp(y, ly, w, h, &s)) {
            seen.push_back({QDateTime::currentMSecsSinceEpoch(), s.msLow, ++g_eventSeq});
        }
    }
};

// The simulator's encode time and our decode time for one frame of the
// stream the input benchmark receives: the same picture (the simulator's
// pattern with touch markers), the same encoder and settings, and a decoder
// opened the way the product opens it, timed frame by frame on this machine
// in this run.
struct CodecTimes
{
    double encodeP50 = 0;
    double decodeP50 = 0;
};

CodecTimes measureCodecTimes(const QSize &size, int fps, qint64 bitRate)
{
    CodecTimes result;
    sim::VideoEncoder encoder;
    QString error;
    if (!encoder.open(size, fps, bitRate, fps * 10, &error)) {
        std::printf("input: encoder: %s\n", qPrintable(error));
        return result;
    }
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext *dec = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!dec || avcodec_open2(dec, codec, nullptr) < 0) {
        avcodec_free_context(&dec);
        return result;
    }
    AVPacket *pkt = av_packet_alloc();
    AVFrame *out = av_frame_alloc();
    std::vector<double> enc, decTimes;
    QList<sim::TouchMark> marks;
    QByteArray pending = encoder.config();
    for (int i = 0; i < 90; ++i) {
        if (i % 3 == 0) {
            marks.append({QPoint((i * 37) % size.width(), (i * 53) % size.height()), i % 4});
        }
        QElapsedTimer t;
        t.start();
        sim::drawTestPattern(encoder.frame(), quint32(i), quint32(QDateTime::currentMSecsSinceEpoch()), marks);
        QList<sim::VideoEncoder::Packet> packets;
        if (!encoder.encode(i, &packets, &error)) {
            break;
        }
        enc.push_back(t.nsecsElapsed() / 1e6);
        for (const sim::VideoEncoder::Packet &pk : packets) {
            const QByteArray data = pending + pk.data;
            pending.clear();
            if (av_new_packet(pkt, data.size()) < 0) {
                continue;
            }
            memcpy(pkt->data, data.constData(), size_t(data.size()));
            t.restart();
            if (avcodec_send_packet(dec, pkt) == 0 && avcodec_receive_frame(dec, out) == 0) {
                decTimes.push_back(t.nsecsElapsed() / 1e6);
            }
            av_packet_unref(pkt);
        }
    }
    av_frame_free(&out);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    result.encodeP50 = percentile(enc, 0.5);
    result.decodeP50 = percentile(decTimes, 0.5);
    return result;
}

// Runs the event loop (the way the application does: no sleeping, no
// polling) until cond() holds after a drawn frame, or the time is up.
bool runUntil(QOpenGLWidget *view, const std::function<bool()> &cond, int timeoutMs)
{
    if (cond()) {
        return true;
    }
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    const QMetaObject::Connection c = QObject::connect(view, &QOpenGLWidget::frameSwapped, &loop, [&]() {
        if (cond()) {
            loop.quit();
        }
    });
    timeout.start(timeoutMs);
    loop.exec();
    QObject::disconnect(c);
    return cond();
}

void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void inputBenchmark(int clicks)
{
    QTemporaryDir config;
    qputenv("ORVEX_CONFIG_PATH", QFile::encodeName(config.path()));
    Config::resetForTests();
    loadAverage("input", "start");
    const QString serial = "BENCHIN1";
    const QSize phoneSize(540, 1200);
    const int phoneFps = 30;
    DeviceSim::Device d = phone(serial, QJsonObject(), phoneSize.width(), phoneSize.height());
    d.fps = phoneFps;
    DeviceSim sim({d});
    useAdb(DeviceSim::adbPath());

    QPointer<VideoForm> form;
    StampObserver stamps;
    orvex::IDeviceManage &manager = orvex::IDeviceManage::instance();
    QObject::connect(&manager, &orvex::IDeviceManage::deviceConnected,
                     [&](bool ok, const QString &s, const QString &, const QSize &size) {
                         if (!ok) {
                             return;
                         }
                         auto device = manager.device(s);
                         form = new VideoForm(false);
                         form->setDeviceSerial(s);
                         device->setUserData(form.data());
                         device->addObserver(form.data());
                         device->addObserver(&stamps); // after the window: it sees the frame once uploaded
                         form->fitToFrameSize(size);
                         form->show();
                     });
    SessionParams p = params(serial);
    p.maxSize = 0;
    const CodecTimes codec = measureCodecTimes(phoneSize, phoneFps, p.bitRate);
    if (!manager.openDevice(p)) {
        std::printf("input: the session did not start\n");
        return;
    }
    QElapsedTimer wait;
    wait.start();
    while ((!form || form->frameSize() != phoneSize) && wait.elapsed() < 60000) {
        idle(20);
    }
    if (!form) {
        std::printf("input: no window\n");
        return;
    }
    QYUVOpenGLWidget *view = form->videoWidget();
    struct Swap
    {
        qint64 ms;
        int seq;
    };
    std::vector<Swap> swaps;
    QObject::connect(view, &QOpenGLWidget::frameSwapped,
                     [&]() { swaps.push_back({QDateTime::currentMSecsSinceEpoch(), ++g_eventSeq}); });
    idle(1000);

    // The frame that first shows a touch that reached the phone at `arrival`:
    // the first one the phone made at or after that moment; and the first draw
    // after its hand-off.
    bool behindDraw = false;
    auto markerFrame = [&](qint64 arrival, qint64 *handoff, qint64 *encodeMs, qint64 *drawn) {
        const uint32_t arrivalLow = uint32_t(arrival & 0xffffffffu);
        *handoff = 0;
        *drawn = 0;
        int handoffSeq = 0;
        for (const auto &s : stamps.seen) {
            if (int32_t(s.encodeMsLow - arrivalLow) >= 0) {
                *handoff = s.handoffMs;
                handoffSeq = s.seq;
                *encodeMs = arrival + int32_t(s.encodeMsLow - arrivalLow);
                break;
            }
        }
        if (*handoff) {
            behindDraw = false;
            for (const Swap &sw : swaps) {
                if (sw.seq < handoffSeq) {
                    // A draw that ended in the same millisecond or the one
                    // before: the frame waited for the GUI thread to finish it.
                    behindDraw = *handoff - sw.ms <= 1;
                } else {
                    *drawn = sw.ms;
                    break;
                }
            }
        }
        return *drawn != 0;
    };

    std::vector<double> total, toPhone, toFrame, toHandoff, toDraw;
    int handoffsBehindDraw = 0;
    int touchesSeen = sim.controlMessages(serial, "CM_TOUCH").size();
    for (int i = 0; i < clicks; ++i) {
        stamps.seen.clear();
        swaps.clear();
        const QPoint at(view->width() / 4 + (i % 10) * view->width() / 20, view->height() / 3 + (i / 10 % 10) * 20);
        const qint64 clickMs = QDateTime::currentMSecsSinceEpoch();
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, at);
        // Nothing reads the simulator's log while the click travels: wait in
        // the event loop until a frame made well after the click is drawn.
        qint64 arrival = 0, handoff = 0, encodeMs = 0, drawn = 0;
        for (int attempt = 0; attempt < 5 && !drawn; ++attempt) {
            runUntil(view, [&]() {
                qint64 h, e, dr;
                return markerFrame(clickMs + 150 + attempt * 500, &h, &e, &dr);
            }, 2000);
            const QList<QJsonObject> touches = sim.controlMessages(serial, "CM_TOUCH");
            if (touches.size() >= touchesSeen + 2) {
                arrival = qint64(touches.at(touchesSeen).value("ms").toDouble());
            }
            if (arrival) {
                markerFrame(arrival, &handoff, &encodeMs, &drawn);
            }
        }
        touchesSeen = sim.controlMessages(serial, "CM_TOUCH").size();
        if (!drawn) {
            continue;
        }
        if (qEnvironmentVariableIsSet("BENCH_INPUT_TRACE")) {
            QString sw;
            for (const Swap &x : swaps) sw += QString::number(x.ms - clickMs) + " ";
            QString hs;
            for (const auto &st : stamps.seen) hs += QString::number(st.handoffMs - clickMs) + " ";
            std::printf("click %d: phone %lld frame %lld handoff %lld drawn %lld | handoffs %s| swaps %s\n", i, arrival - clickMs,
                        encodeMs - clickMs, handoff - clickMs, drawn - clickMs, qPrintable(hs), qPrintable(sw));
        }
        handoffsBehindDraw += behindDraw ? 1 : 0;
        total.push_back(drawn - clickMs);
        toPhone.push_back(arrival - clickMs);
        toFrame.push_back(encodeMs - arrival);
        toHandoff.push_back(handoff - encodeMs);
        toDraw.push_back(drawn - handoff);
        idle(10 + (i * 7) % 29); // the next click at another moment of the phone's frame clock
    }
    manager.closeAllDevices();
    delete form;

    const double frameInterval = 1000.0 / phoneFps;
    // The floor: one frame interval, plus the simulator's encode time and our
    // decode time for such a frame, measured in this run.
    const double floor = frameInterval + codec.encodeP50 + codec.decodeP50;
    const double p50 = percentile(total, 0.5);
    const double stampToHandoff = percentile(toHandoff, 0.5);
    bench("input", "samples", total.size(), "clicks");
    bench("input", "click_to_drawn_p50", p50, "ms");
    bench("input", "click_to_drawn_p95", percentile(total, 0.95), "ms");
    bench("input", "floor", floor, "ms");
    bench("input", "p50_over_floor", p50 - floor, "ms");
    bench("input", "part_click_to_phone_p50", percentile(toPhone, 0.5), "ms");
    bench("input", "part_wait_for_frame_p50", percentile(toFrame, 0.5), "ms");
    bench("input", "part_encode_p50", codec.encodeP50, "ms");
    bench("input", "part_transfer_and_handoff_p50", stampToHandoff - codec.encodeP50 - codec.decodeP50, "ms");
    bench("input", "part_decode_p50", codec.decodeP50, "ms");
    bench("input", "part_frame_to_handoff_p50", stampToHandoff, "ms");
    bench("input", "part_handoff_to_drawn_p50", percentile(toDraw, 0.5), "ms");
    // Marker frames handed to the window the moment it had finished drawing
    // the previous one: the hand-off had been waiting for that draw.
    bench("input", "handoff_behind_draw_share", total.empty() ? 0 : double(handoffsBehindDraw) / total.size(), "share");
    loadAverage("input", "end");
    Config::resetForTests();
}

} // namespace

int main(int argc, char *argv[])
{
    Startup::prepareGraphics();
    QApplication app(argc, argv);
    const int clicks = qEnvironmentVariableIsSet("BENCH_CLICKS") ? qEnvironmentVariableIntValue("BENCH_CLICKS") : 200;
    // BENCH_ONLY=render or BENCH_ONLY=input runs one of the two.
    const QByteArray only = qgetenv("BENCH_ONLY");
    if (only.isEmpty() || only == "render") {
        renderBenchmark(QSize(540, 1200));
    }
    if (only.isEmpty() || only == "input") {
        inputBenchmark(clicks);
    }
    return 0;
}
