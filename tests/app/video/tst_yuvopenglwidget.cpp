/*
 * Qt Test suite that drives QYUVOpenGLWidget end to end: each drawing test builds a view and fills
 * a Frame's three YUV 4:2:0 planes. It sends them through resizeFrame and uploadPlanes, grabs the
 * framebuffer and compares sampled pixels to expected RGB within a tolerance. Other tests cover
 * the size hints, the rounding of chroma sizes, and the one-time report when no OpenGL context can
 * be made, one case of which runs in a child process with the X11 OpenGL integration off. A last
 * test checks that textures are reallocated only when the frame size changes.
 */
#include <QApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QProcess>
#include <QSignalSpy>
#include <QSurfaceFormat>
#include <QtTest>

#include <vector>

#include "startup/startup.h"
#include "video/qyuvopenglwidget.h"

namespace {

// One YUV 4:2:0 frame with freely chosen line sizes; padding bytes are filled
// with a value that would show up if a plane were read with the wrong stride.
struct Frame
{
    // Chroma lines hold (w+1)/2 bytes plus padding, and there are (h+1)/2 of them, so a 9x7 frame
    // without padding has 5-byte chroma lines and 4 chroma rows; Y starts as 255 and U, V as 0,
    // and padding keeps these values.
    Frame(int w, int h, int padY = 0, int padC = 0)
        : width(w)
        , height(h)
        , lineY(w + padY)
        , lineC((w + 1) / 2 + padC)
        , y(size_t(lineY) * h, 255)
        , u(size_t(lineC) * ((h + 1) / 2), 0)
        , v(size_t(lineC) * ((h + 1) / 2), 0)
    {
    }
    // Only width luma bytes and (width+1)/2 chroma bytes per line are written, so with padY 37 a
    // 64-wide frame has 101-byte lines whose last 37 bytes stay 255.
    void fill(uchar Y, uchar U, uchar V)
    {
        for (int r = 0; r < height; ++r) {
            std::fill_n(y.begin() + r * lineY, width, Y);
        }
        for (int r = 0; r < (height + 1) / 2; ++r) {
            std::fill_n(u.begin() + r * lineC, (width + 1) / 2, U);
            std::fill_n(v.begin() + r * lineC, (width + 1) / 2, V);
        }
    }
    // lineY and lineC are the byte strides handed to uploadPlanes; U and V share lineC.
    int width, height, lineY, lineC;
    std::vector<uchar> y, u, v;
};

} // namespace

class TestYuvOpenGlWidget : public QObject
{
    Q_OBJECT

private:
    // The frame size is set before the upload because planes uploaded before any size are dropped,
    // as texturesRecreatedOnlyOnSizeChange checks; the grab is converted to RGB32 so pixel()
    // yields plain RGB.
    QImage draw(QYUVOpenGLWidget &view, Frame &f)
    {
        view.resizeFrame(QSize(f.width, f.height));
        view.uploadPlanes(f.y.data(), f.u.data(), f.v.data(), f.lineY, f.lineC, f.lineC);
        return view.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    }
    // True when every channel is within tolerance, e.g. (250,3,0) is near (255,0,0) at the default
    // of 6 while (248,0,0) is not.
    static bool near(QRgb pixel, int r, int g, int b, int tolerance = 6)
    {
        return qAbs(qRed(pixel) - r) <= tolerance && qAbs(qGreen(pixel) - g) <= tolerance
               && qAbs(qBlue(pixel) - b) <= tolerance;
    }
    // Formats a pixel for failure messages.
    static QString rgb(QRgb p) { return QString("(%1,%2,%3)").arg(qRed(p)).arg(qGreen(p)).arg(qBlue(p)); }

private slots:
    void initTestCase()
    {
        // Fails the whole run unless Qt is using desktop OpenGL or OpenGL ES.
        QVERIFY2(QOpenGLContext::openGLModuleType() == QOpenGLContext::LibGL
                     || QOpenGLContext::openGLModuleType() == QOpenGLContext::LibGLES,
                 "an OpenGL implementation is needed");
    }

    void sizeHints()
    {
        QYUVOpenGLWidget view;
        view.resize(123, 77);
        // The minimum hint is fixed at 50x50 while sizeHint follows the widget's current size.
        QCOMPARE(view.minimumSizeHint(), QSize(50, 50));
        QCOMPARE(view.sizeHint(), QSize(123, 77));
    }

    void chromaSizes_data()
    {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QSize>("chroma");
        // Each dimension is halved rounding up: 1081 gives 541, 9x7 gives 5x4, and 1x1 stays 1x1.
        QTest::newRow("1080x2400") << QSize(1080, 2400) << QSize(540, 1200);
        QTest::newRow("odd width") << QSize(1081, 2400) << QSize(541, 1200);
        QTest::newRow("odd both") << QSize(9, 7) << QSize(5, 4);
        QTest::newRow("1x1") << QSize(1, 1) << QSize(1, 1);
    }
    void chromaSizes()
    {
        QFETCH(QSize, frame);
        QFETCH(QSize, chroma);
        QCOMPARE(QYUVOpenGLWidget::chromaSize(frame), chroma);
    }

    // Limited-range levels and one saturated colour read back from the framebuffer.
    void colours_data()
    {
        QTest::addColumn<int>("Y");
        QTest::addColumn<int>("U");
        QTest::addColumn<int>("V");
        QTest::addColumn<int>("r");
        QTest::addColumn<int>("g");
        QTest::addColumn<int>("b");
        // Limited-range levels: Y 16 is black and 235 white with U and V at 128; mid grey follows
        // from (126-16)*255/219, about 128.
        QTest::newRow("black") << 16 << 128 << 128 << 0 << 0 << 0;
        QTest::newRow("white") << 235 << 128 << 128 << 255 << 255 << 255;
        QTest::newRow("mid grey") << 126 << 128 << 128 << 128 << 128 << 128;
        QTest::newRow("red") << 63 << 102 << 240 << 255 << 0 << 0;
        QTest::newRow("green") << 173 << 42 << 26 << 0 << 255 << 0;
        QTest::newRow("blue") << 32 << 240 << 118 << 0 << 0 << 255;
    }
    void colours()
    {
        QFETCH(int, Y);
        QFETCH(int, U);
        QFETCH(int, V);
        QFETCH(int, r);
        QFETCH(int, g);
        QFETCH(int, b);
        QYUVOpenGLWidget view;
        view.resize(64, 64);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // A 32x32 frame in a 64x64 view, so the picture is scaled up while drawn.
        Frame f(32, 32);
        f.fill(uchar(Y), uchar(U), uchar(V));
        const QImage img = draw(view, f);
        QVERIFY(view.renderingAvailable());
        QVERIFY(!img.isNull());
        for (const QPoint p : {QPoint(1, 1), QPoint(32, 32), QPoint(62, 62)}) {
            // Points are given in 64-unit view coordinates and scaled to the grabbed image, so
            // with a device pixel ratio of 2 the 128-pixel image is read at 64 for point 32.
            const QRgb px = img.pixel(p.x() * img.width() / 64, p.y() * img.height() / 64);
            QVERIFY2(near(px, r, g, b), qPrintable(rgb(px)));
        }
    }

    // No OpenGL context: the framework calls neither initializeGL nor
    // paintGL, and without a word the user would look at a black window. The
    // view says why, with the setting to try, and the line reaches the log
    // target. Two real failures: a surface type this X server's OpenGL cannot
    // give (this process), and no OpenGL for windows at all (a child run of
    // this test with the X11 platform's OpenGL integration switched off).
    void noContextIsReported_data()
    {
        QTest::addColumn<bool>("noOpenGlAtAll");
        QTest::newRow("surface type not available") << false;
        QTest::newRow("no OpenGL for windows") << true;
    }
    void noContextIsReported()
    {
        QFETCH(bool, noOpenGlAtAll);
        // The child run is recognised by the environment variable the parent sets for it.
        const bool inChild = qEnvironmentVariable("QT_XCB_GL_INTEGRATION") == QLatin1String("none");
        if (noOpenGlAtAll && !inChild) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("QT_XCB_GL_INTEGRATION", "none");
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            // The function:tag argument makes the child run only the "no OpenGL for windows" row.
            child.start(QCoreApplication::applicationFilePath(), {"noContextIsReported:no OpenGL for windows"});
            QVERIFY(child.waitForFinished(60000));
            const QString out = QString::fromLocal8Bit(child.readAll());
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(out));
            // The PASS line is checked as well as the exit code, since a skipped row also exits
            // with 0.
            QVERIFY2(out.contains("PASS   : TestYuvOpenGlWidget::noContextIsReported(no OpenGL for windows)"),
                     qPrintable(out));
            return;
        }
        // Inside the child only the row it was started for should run.
        if (!noOpenGlAtAll && inChild) {
            QSKIP("run by the parent");
        }

        // Static so the capture-less log lambda can reach it; cleared because it outlives each
        // row.
        static QStringList mirrored;
        mirrored.clear();
        QWidget logWindow;
        logWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&logWindow));
        // The handler and target are installed before the view exists, so the failure message
        // raised while showing it reaches the list.
        Startup::setLogThreshold(QtInfoMsg);
        Startup::installMessageHandler();
        Startup::setLogTarget(&logWindow, [](const QString &text) { mirrored << text; });

        QYUVOpenGLWidget view;
        if (!noOpenGlAtAll) {
            QSurfaceFormat format;
            // Requesting OpenVG makes context creation fail in this process.
            format.setRenderableType(QSurfaceFormat::OpenVG);
            view.setFormat(format);
        }
        QSignalSpy failed(&view, &QYUVOpenGLWidget::renderingFailed);
        view.resize(64, 64);
        view.show();
        // Waits until renderingFailed has been emitted exactly once.
        QTRY_COMPARE(failed.count(), 1);
        QVERIFY(!view.renderingAvailable());
        QVERIFY(!view.context() || !view.context()->isValid());
        const QString expected = "video view: no OpenGL context could be created; the phone's picture cannot be "
                                 "shown. try another UseDesktopOpenGL value in config.ini (-1 automatic, 0 "
                                 "software, 1 OpenGL ES, 2 desktop OpenGL)";
        QVERIFY2(mirrored.contains(expected), qPrintable(mirrored.join('\n')));
        // Said once, however often the view is painted.
        view.repaint();
        view.resize(80, 80);
        view.repaint();
        QCOMPARE(failed.count(), 1);
        QCOMPARE(mirrored.count(expected), 1);
        // The log target and message handler are reset before logWindow and the lambda go out of
        // use.
        Startup::setLogTarget(nullptr, Startup::LogAppender());
        qInstallMessageHandler(nullptr);
    }

    // Vertical bars in a plane whose lines are longer than its width: read
    // with the wrong stride, every line would start further along and the
    // bars would slant.
    void paddedPlanesDrawWithoutShear()
    {
        const int w = 64, h = 48;
        QYUVOpenGLWidget view;
        view.resize(w, h);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Padding of 37 and 19 bytes makes both strides differ from the plane widths.
        Frame f(w, h, 37, 19);
        f.fill(16, 128, 128);
        // The right half of every luma line becomes white; the left half stays at 16, black.
        for (int r = 0; r < h; ++r) {
            std::fill_n(f.y.begin() + r * f.lineY + w / 2, w / 2, uchar(235));
        }
        const QImage img = draw(view, f);
        QVERIFY(img.width() >= w && img.height() >= h);
        // Interior samples: the quarter columns of each half, on every third line.
        const int cols[4] = {img.width() / 8, img.width() * 3 / 8, img.width() * 5 / 8, img.width() * 7 / 8};
        for (int r = 2; r < img.height() - 2; r += 3) {
            for (int i = 0; i < 4; ++i) {
                const QRgb px = img.pixel(cols[i], r);
                const int level = i < 2 ? 0 : 255;
                QVERIFY2(near(px, level, level, level),
                         qPrintable(QString("line %1 column %2: %3").arg(r).arg(cols[i]).arg(rgb(px))));
            }
        }
    }

    // The first line of a plane is drawn at the top of the view.
    void firstLineAtTop()
    {
        QYUVOpenGLWidget view;
        view.resize(32, 32);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        Frame f(32, 32);
        f.fill(16, 128, 128);
        std::fill_n(f.y.begin(), f.lineY * 8, uchar(235));
        const QImage img = draw(view, f);
        QVERIFY2(near(img.pixel(img.width() / 2, 2), 255, 255, 255), qPrintable(rgb(img.pixel(img.width() / 2, 2))));
        QVERIFY(near(img.pixel(img.width() / 2, img.height() - 2), 0, 0, 0));
    }

    // Odd sizes: the last chroma column and line belong to the picture too.
    void oddSizeColoursReachTheEdges()
    {
        QYUVOpenGLWidget view;
        view.resize(9, 7);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The chroma planes are 5x4, so the bottom-right pixel depends on the last chroma column
        // and row; the tolerance is widened to 12 for these edges.
        Frame f(9, 7);
        f.fill(63, 102, 240); // red
        const QImage img = draw(view, f);
        const QRgb corner = img.pixel(img.width() - 1, img.height() - 1);
        QVERIFY2(near(corner, 255, 0, 0, 12), qPrintable(rgb(corner)));
        QVERIFY(near(img.pixel(0, 0), 255, 0, 0, 12));
    }

    void texturesRecreatedOnlyOnSizeChange()
    {
        QYUVOpenGLWidget view;
        view.resize(64, 64);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Before the first size, frames are dropped without error.
        Frame early(32, 32);
        // Uploaded before any resizeFrame, so nothing is allocated and the frame is ignored.
        view.uploadPlanes(early.y.data(), early.u.data(), early.v.data(), 32, 16, 16);
        QVERIFY(!view.texturesReady());
        QCOMPARE(view.textureAllocations(), 0);

        // 108x240 and then 240x108 keep the pixel count but change the shape, which must still
        // count as a new allocation.
        Frame a(108, 240);
        a.fill(235, 128, 128);
        draw(view, a);
        QVERIFY(view.texturesReady());
        QCOMPARE(view.textureAllocations(), 1);
        for (int i = 0; i < 5; ++i) {
            draw(view, a);
        }
        // Five more draws at the same size reuse the textures.
        QCOMPARE(view.textureAllocations(), 1);

        Frame rotated(240, 108);
        rotated.fill(16, 128, 128);
        const QImage img = draw(view, rotated);
        QCOMPARE(view.textureAllocations(), 2);
        QCOMPARE(view.frameSize(), QSize(240, 108));
        // The centre must show the new black frame, not the old white one.
        QVERIFY(near(img.pixel(img.width() / 2, img.height() / 2), 0, 0, 0));
        draw(view, rotated);
        QCOMPARE(view.textureAllocations(), 2);
    }
};

int main(int argc, char *argv[])
{
    // Called before QApplication is constructed.
    Startup::prepareGraphics();
    QApplication app(argc, argv);
    TestYuvOpenGlWidget test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_yuvopenglwidget.moc"
