// Window benchmarks, on Mesa llvmpipe under Xvfb:
//
//   render   frames per second the YUV OpenGL view sustains for 1080x2400
//            frames (upload of the three planes and one draw per frame),
//            against a minimal OpenGL program that uploads and draws the
//            same frames with the same shader and nothing else; CPU time of
//            the GUI thread per frame
//   input    a click sent through the video window until the view has drawn
//            the first frame that holds the phone's touch marker, p50 and p95
//            over 200 clicks, against the floor of one frame interval plus
//            encode, transfer and decode of that frame; with the parts
//            (to the phone, waiting for and encoding the frame, transfer and
//            decode to the hand-off, hand-off to drawn)
//
// Prints "BENCH <benchmark> <figure> <value> <unit>" lines.

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QOffscreenSurface>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "config/config.h"
#include "session/devicemanage.h"
#include "sessionfixture.h"
#include "startup/startup.h"
#include "video/qyuvopenglwidget.h"
#include "video/videoform.h"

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

// The minimal program: one window, three luminance textures, the same
// shaders, upload and draw as fast as the implementation takes them.
class PlainYuvWindow : public QOpenGLWindow, protected QOpenGLFunctions
{
public:
    const std::vector<Planes> *frames = nullptr;
    int drawn = 0;

protected:
    void initializeGL() override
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
    }
    void paintGL() override
    {
        const Planes &p = (*frames)[drawn % kFrames];
        const uchar *data[3] = {p.y.data(), p.u.data(), p.v.data()};
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (int i = 0; i < 3; ++i) {
            glActiveTexture(GL_TEXTURE0 + i);
            glBindTexture(GL_TEXTURE_2D, m_tex[i]);
            const int w = i ? kW / 2 : kW, h = i ? kH / 2 : kH;
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_LUMINANCE, GL_UNSIGNED_BYTE, data[i]);
        }
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        ++drawn;
        update();
    }

private:
    QOpenGLBuffer m_vbo;
    QOpenGLShaderProgram m_program;
    GLuint m_tex[3] = {0, 0, 0};
};

void renderBenchmark(const QSize &viewSize)
{
    const std::vector<Planes> frames = makeFrames();

    PlainYuvWindow plain;
    plain.frames = &frames;
    QSurfaceFormat fmt = QSurfaceFormat::defaultFormat();
    fmt.setSwapInterval(0);
    plain.setFormat(fmt);
    plain.resize(viewSize);
    plain.show();
    QTest::qWaitForWindowExposed(&plain);
    QTest::qWait(300);
    int start = plain.drawn;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < kMeasureMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const double plainFps = (plain.drawn - start) * 1000.0 / t.elapsed();
    plain.close();

    // The view as the video window drives it: resizeFrame and uploadPlanes
    // per frame, the next frame once the previous one has been drawn.
    QYUVOpenGLWidget view;
    view.setFormat(fmt);
    view.resize(viewSize);
    view.show();
    QTest::qWaitForWindowExposed(&view);
    int swapped = 0;
    QObject::connect(&view, &QOpenGLWidget::frameSwapped, [&]() { ++swapped; });
    QTest::qWait(300);
    int fed = 0;
    auto feed = [&]() {
        const Planes &p = frames[fed % kFrames];
        view.resizeFrame(QSize(kW, kH));
        view.uploadPlanes(p.y.data(), p.u.data(), p.v.data(), kW, kW / 2, kW / 2);
        ++fed;
    };
    feed();
    QTest::qWait(200);
    swapped = 0;
    fed = 0;
    const double cpu0 = threadCpuMs();
    t.restart();
    while (t.elapsed() < kMeasureMs) {
        const int before = swapped;
        feed();
        while (swapped == before && t.elapsed() < kMeasureMs + 2000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        }
    }
    const double elapsed = t.elapsed();
    const double cpu = threadCpuMs() - cpu0;
    const double viewFps = swapped * 1000.0 / elapsed;

    bench("render", "view_fps", viewFps, "fps");
    bench("render", "plain_gl_fps", plainFps, "fps");
    bench("render", "view_vs_plain_gl", plainFps > 0 ? viewFps / plainFps : 0, "x");
    bench("render", "gui_cpu_per_frame", swapped ? cpu / swapped : 0, "ms");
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
class StampObserver : public orvex::DeviceObserver
{
public:
    struct Seen
    {
        qint64 handoffMs;
        uint32_t encodeMsLow;
    };
    std::vector<Seen> seen;
    void onFrameReady(int w, int h, uint8_t *y, uint8_t *, uint8_t *, int ly, int, int) override
    {
        devicesim::FrameStamp s;
        if (DeviceSim::readFrameStamp(y, ly, w, h, &s)) {
            seen.push_back({QDateTime::currentMSecsSinceEpoch(), s.msLow});
        }
    }
};

void inputBenchmark(int clicks)
{
    QTemporaryDir config;
    qputenv("ORVEX_CONFIG_PATH", QFile::encodeName(config.path()));
    Config::resetForTests();
    const QString serial = "BENCHIN1";
    DeviceSim::Device d = phone(serial, QJsonObject(), 540, 1200);
    d.fps = 30;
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
    if (!manager.openDevice(p)) {
        std::printf("input: the session did not start\n");
        return;
    }
    QElapsedTimer wait;
    wait.start();
    while ((!form || form->frameSize() != QSize(540, 1200)) && wait.elapsed() < 60000) {
        QTest::qWait(20);
    }
    if (!form) {
        std::printf("input: no window\n");
        return;
    }
    QYUVOpenGLWidget *view = form->videoWidget();
    std::vector<qint64> swaps;
    QObject::connect(view, &QOpenGLWidget::frameSwapped, [&]() { swaps.push_back(QDateTime::currentMSecsSinceEpoch()); });
    QTest::qWait(1000);

    std::vector<double> total, toPhone, toEncode, toHandoff, toDraw, encodeToHandoff;
    for (int i = 0; i < clicks; ++i) {
        const int before = sim.controlMessages(serial, "CM_TOUCH").size();
        const QPoint at(view->width() / 4 + (i % 10) * view->width() / 20, view->height() / 3 + (i / 10 % 10) * 20);
        const qint64 clickMs = QDateTime::currentMSecsSinceEpoch();
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, at);
        // The phone's arrival time of the lifting touch: the marker is there
        // from the first frame made after it.
        qint64 arrival = 0;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000) {
            const QList<QJsonObject> touches = sim.controlMessages(serial, "CM_TOUCH");
            if (touches.size() >= before + 2) {
                arrival = qint64(touches.at(before).value("ms").toDouble());
                break;
            }
            QTest::qWait(2);
        }
        if (!arrival) {
            continue;
        }
        const uint32_t arrivalLow = uint32_t(arrival & 0xffffffffu);
        // The first frame made at or after the arrival, and the first draw after its hand-off.
        qint64 handoff = 0;
        uint32_t encodeLow = 0;
        qint64 drawn = 0;
        t.restart();
        while (t.elapsed() < 5000 && !drawn) {
            if (!handoff) {
                for (const auto &s : stamps.seen) {
                    if (int32_t(s.encodeMsLow - arrivalLow) >= 0) {
                        handoff = s.handoffMs;
                        encodeLow = s.encodeMsLow;
                        break;
                    }
                }
            }
            if (handoff) {
                for (qint64 sw : swaps) {
                    if (sw >= handoff) {
                        drawn = sw;
                        break;
                    }
                }
            }
            if (!drawn) {
                QTest::qWait(1);
            }
        }
        if (!drawn) {
            continue;
        }
        const qint64 encodeMs = (arrival & ~qint64(0xffffffff)) | encodeLow;
        total.push_back(drawn - clickMs);
        toPhone.push_back(arrival - clickMs);
        toEncode.push_back(encodeMs - arrival);
        toHandoff.push_back(handoff - encodeMs);
        toDraw.push_back(drawn - handoff);
        encodeToHandoff.push_back(handoff - encodeMs);
        stamps.seen.clear();
        swaps.clear();
        QTest::qWait(40);
    }
    manager.closeAllDevices();
    delete form;

    const double frameInterval = 1000.0 / 30;
    // The floor: one frame interval, plus encode, transfer and decode of that
    // frame (stamp to hand-off, measured in this run).
    const double floor = frameInterval + percentile(encodeToHandoff, 0.5);
    bench("input", "samples", total.size(), "clicks");
    bench("input", "click_to_drawn_p50", percentile(total, 0.5), "ms");
    bench("input", "click_to_drawn_p95", percentile(total, 0.95), "ms");
    bench("input", "floor", floor, "ms");
    bench("input", "p50_over_floor", percentile(total, 0.5) - floor, "ms");
    bench("input", "part_click_to_phone_p50", percentile(toPhone, 0.5), "ms");
    bench("input", "part_wait_and_encode_p50", percentile(toEncode, 0.5), "ms");
    bench("input", "part_transfer_decode_p50", percentile(toHandoff, 0.5), "ms");
    bench("input", "part_handoff_to_drawn_p50", percentile(toDraw, 0.5), "ms");
    Config::resetForTests();
}

} // namespace

int main(int argc, char *argv[])
{
    Startup::prepareGraphics();
    QApplication app(argc, argv);
    const int clicks = qEnvironmentVariableIsSet("BENCH_CLICKS") ? qEnvironmentVariableIntValue("BENCH_CLICKS") : 200;
    renderBenchmark(QSize(540, 1200));
    inputBenchmark(clicks);
    return 0;
}
