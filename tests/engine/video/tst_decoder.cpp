// Decoder, frame buffer, frame counter and RGB conversion with real H.264
// (libx264 through libavcodec) and the real FFmpeg decoder, across a real
// decoding thread and the GUI thread.

#include <QElapsedTimer>
#include <QImage>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include "video/avframeconvert.h"
#include "video/decoder.h"
#include "video/fpscounter.h"
#include "video/videobuffer.h"
#include "videofixture/h264stream.h"

using namespace videofixture;

namespace {

struct PacketDeleter
{
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

PacketPtr makePacket(const QByteArray &data, qint64 pts)
{
    PacketPtr p(av_packet_alloc());
    av_new_packet(p.get(), data.size());
    memcpy(p->data, data.constData(), size_t(data.size()));
    p->pts = pts;
    p->dts = pts;
    return p;
}

// The packets the demuxer would hand the decoder: configuration joined to the
// first frame.
QVector<QByteArray> decoderPackets(const EncodedStream &s)
{
    QVector<QByteArray> list;
    for (int i = 0; i < s.frames.size(); ++i) {
        list << (i == 0 ? s.config + s.frames[i].data : s.frames[i].data);
    }
    return list;
}

int stampOf(const uint8_t *y, int stride, int w, int h)
{
    devicesim::FrameStamp stamp;
    return devicesim::readFrameStamp(y, stride, w, h, &stamp) ? int(stamp.frame) : -1;
}

Painter solid(int yv, int uv, int vv)
{
    return [=](int, AVFrame *f) {
        for (int y = 0; y < f->height; ++y) {
            memset(f->data[0] + y * f->linesize[0], yv, size_t(f->width));
        }
        for (int y = 0; y < f->height / 2; ++y) {
            memset(f->data[1] + y * f->linesize[1], uv, size_t(f->width / 2));
            memset(f->data[2] + y * f->linesize[2], vv, size_t(f->width / 2));
        }
    };
}

// 64-pixel black and white squares.
void checkerboard(int, AVFrame *f)
{
    for (int y = 0; y < f->height; ++y) {
        for (int x = 0; x < f->width; ++x) {
            f->data[0][y * f->linesize[0] + x] = ((x / 64 + y / 64) % 2) ? 235 : 16;
        }
    }
    for (int y = 0; y < f->height / 2; ++y) {
        memset(f->data[1] + y * f->linesize[1], 128, size_t(f->width / 2));
        memset(f->data[2] + y * f->linesize[2], 128, size_t(f->width / 2));
    }
}

// A thread that is joined however the test function is left; `release` runs
// first and must make the thread finish (e.g. end a wait it may be stuck in).
class ScopedThread
{
public:
    template <typename F>
    explicit ScopedThread(F f, std::function<void()> release = {})
        : m_release(std::move(release))
        , m_thread(std::move(f))
    {
    }
    ~ScopedThread() { join(); }
    void join()
    {
        if (m_thread.joinable()) {
            if (m_release) {
                m_release();
            }
            m_thread.join();
        }
    }

private:
    std::function<void()> m_release;
    std::thread m_thread;
};

// The scheduler state of one of this process's threads ('R' running,
// 'S' asleep, ...), as the kernel reports it; 0 when it cannot be read.
char threadState(long tid)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (tid <= 0 || !stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close >= 0 && close + 2 < text.size() ? text.at(close + 2) : 0;
}

} // namespace

class DecoderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tenFramesWhileGuiBusy();
    void packetWithoutFrameYetPublishesNothing();
    void withoutCallbackFramesCountAsDropped();
    void closedDecoderRefusesPackets();
    void pictureSizeLimit_data();
    void pictureSizeLimit();
    void grabBeforeAnyFrame();
    void grabKnownFrame_data();
    void grabKnownFrame();
    void renderExpiredFrames_data();
    void renderExpiredFrames();
    void stopDecodingSkipsTheRest_data();
    void stopDecodingSkipsTheRest();
    void fpsCounterTicks();
    void threadedHandOffAccounting();

private:
    EncodedStream m_stream;
};

void DecoderTest::initTestCase()
{
    av_log_set_level(AV_LOG_ERROR);
    m_stream = encodeH264(320, 240, 120);
    QVERIFY(m_stream.isValid());
    QCOMPARE(m_stream.frames.size(), 120);
}

void DecoderTest::tenFramesWhileGuiBusy()
{
    int callbacks = 0;
    int seenStamp = -1;
    QSize seenSize;
    Decoder decoder([&](int w, int h, uint8_t *y, uint8_t *u, uint8_t *v, int ly, int lu, int lv) {
        ++callbacks;
        seenSize = QSize(w, h);
        seenStamp = stampOf(y, ly, w, h);
        QVERIFY(u && v && lu >= w / 2 && lv >= w / 2);
    });
    QVERIFY(decoder.openCodec());
    std::atomic<int> newFrames{0};
    connect(&decoder, &Decoder::newFrame, [&newFrames]() { ++newFrames; });

    const QVector<QByteArray> packets = decoderPackets(m_stream).mid(0, 10);
    std::atomic<int> decoded{0};
    // The GUI thread is busy (blocked in wait) while ten frames are published.
    ScopedThread worker([&]() {
        for (int i = 0; i < packets.size(); ++i) {
            PacketPtr p = makePacket(packets[i], m_stream.frames[i].pts);
            if (decoder.decodePacket(p.get())) {
                ++decoded;
            }
        }
    });
    worker.join();
    QCOMPARE(decoded.load(), 10);
    QCOMPARE(newFrames.load(), 1);
    QCOMPARE(decoder.videoBuffer()->fpsCounter().currentDropped(), 9u);
    QCOMPARE(callbacks, 0);

    // The GUI thread sees only the newest frame.
    QTRY_COMPARE_WITH_TIMEOUT(callbacks, 1, 10000);
    QCOMPARE(seenStamp, 9);
    QCOMPARE(seenSize, QSize(320, 240));
    QCoreApplication::processEvents();
    QCOMPARE(callbacks, 1);
    decoder.closeCodec();
}

void DecoderTest::packetWithoutFrameYetPublishesNothing()
{
    // With reordered (B) frames the decoder holds the first pictures back:
    // receiving gives EAGAIN, which is no failure.
    EncodeOptions opt;
    opt.bFrames = 2;
    opt.preset = "veryfast";
    const EncodedStream s = encodeH264(320, 240, 8, opt);
    QVERIFY(s.isValid());

    int callbacks = 0;
    Decoder decoder([&](int, int, uint8_t *, uint8_t *, uint8_t *, int, int, int) { ++callbacks; });
    QVERIFY(decoder.openCodec());
    std::atomic<int> newFrames{0};
    connect(&decoder, &Decoder::newFrame, [&newFrames]() { ++newFrames; });

    const QVector<QByteArray> packets = decoderPackets(s);
    PacketPtr first = makePacket(packets[0], s.frames[0].pts);
    QVERIFY(decoder.decodePacket(first.get()));
    QCOMPARE(newFrames.load(), 0);
    QCOMPARE(decoder.videoBuffer()->fpsCounter().currentDropped(), 0u);

    for (int i = 1; i < packets.size() && newFrames == 0; ++i) {
        PacketPtr p = makePacket(packets[i], s.frames[i].pts);
        QVERIFY(decoder.decodePacket(p.get()));
    }
    QCOMPARE(newFrames.load(), 1);
    QTRY_COMPARE(callbacks, 1);
}

void DecoderTest::withoutCallbackFramesCountAsDropped()
{
    Decoder decoder(nullptr);
    QVERIFY(decoder.openCodec());
    const QVector<QByteArray> packets = decoderPackets(m_stream).mid(0, 3);
    for (int i = 0; i < packets.size(); ++i) {
        PacketPtr p = makePacket(packets[i], m_stream.frames[i].pts);
        QVERIFY(decoder.decodePacket(p.get()));
        QCoreApplication::processEvents();
    }
    // Nobody takes the frames: each one after the first replaces an untaken one.
    QCOMPARE(decoder.videoBuffer()->fpsCounter().currentDropped(), 2u);
    QCOMPARE(decoder.videoBuffer()->fpsCounter().currentShown(), 0u);
}

void DecoderTest::closedDecoderRefusesPackets()
{
    Decoder decoder(nullptr);
    PacketPtr p = makePacket(m_stream.config + m_stream.frames[0].data, 0);
    QVERIFY(!decoder.decodePacket(p.get())); // never opened
    QVERIFY(decoder.openCodec());
    decoder.closeCodec();
    QVERIFY(!decoder.decodePacket(p.get()));
}

void DecoderTest::pictureSizeLimit_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("largest accepted") << 4096 << 4096 << true;
    QTest::newRow("one macroblock column more") << 4112 << 4096 << false;
}

void DecoderTest::pictureSizeLimit()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, accepted);
    const EncodedStream s = encodeH264(width, height, 1, EncodeOptions(), solid(80, 128, 128));
    QVERIFY(s.isValid());
    QCOMPARE(s.frames.size(), 1);

    int callbacks = 0;
    QSize seenSize;
    Decoder decoder([&](int w, int h, uint8_t *, uint8_t *, uint8_t *, int, int, int) {
        ++callbacks;
        seenSize = QSize(w, h);
    });
    QVERIFY(decoder.openCodec());
    PacketPtr p = makePacket(s.config + s.frames[0].data, s.frames[0].pts);
    QCOMPARE(decoder.decodePacket(p.get()), accepted);
    if (accepted) {
        QTRY_COMPARE(callbacks, 1);
        QCOMPARE(seenSize, QSize(width, height));
    } else {
        // Nothing was published: no frame is waiting for the GUI thread.
        QCoreApplication::processEvents();
        QCOMPARE(callbacks, 0);
        QCOMPARE(decoder.videoBuffer()->fpsCounter().currentDropped(), 0u);
    }
}

void DecoderTest::grabBeforeAnyFrame()
{
    Decoder decoder(nullptr);
    QVERIFY(decoder.openCodec());
    int calls = 0;
    decoder.grabRgbFrame([&calls](int, int, uint8_t *) { ++calls; });
    QCOMPARE(calls, 0);

    AVFrameConvert convert;
    convert.setSource(0, 0, AV_PIX_FMT_YUV420P);
    convert.setTarget(0, 0, AV_PIX_FMT_RGB32);
    QVERIFY(!convert.prepare());
    QVERIFY(!convert.convert(nullptr, nullptr));
}

void DecoderTest::grabKnownFrame_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("pattern"); // 0 red, 1 blue, 2 checkerboard

    QTest::newRow("red 64x48") << QSize(64, 48) << 0;
    QTest::newRow("blue 200x120") << QSize(200, 120) << 1;
    // Width 1080: the decoder's line size is wider than a row of pixels.
    QTest::newRow("checkerboard 1080x2400") << QSize(1080, 2400) << 2;
}

void DecoderTest::grabKnownFrame()
{
    QFETCH(QSize, size);
    QFETCH(int, pattern);

    Painter paint = pattern == 0 ? solid(81, 90, 240) : pattern == 1 ? solid(41, 240, 110) : Painter(checkerboard);
    EncodeOptions opt;
    opt.bitRate = 20000000;
    const EncodedStream s = encodeH264(size.width(), size.height(), 1, opt, paint);
    QVERIFY(s.isValid());

    int lineSize = 0;
    Decoder decoder([&lineSize](int, int, uint8_t *, uint8_t *, uint8_t *, int ly, int, int) { lineSize = ly; });
    QVERIFY(decoder.openCodec());
    PacketPtr p = makePacket(s.config + s.frames[0].data, 0);
    QVERIFY(decoder.decodePacket(p.get()));
    QTRY_VERIFY(lineSize > 0);
    if (size.width() == 1080) {
        // The case this row is for: plane 0's rows are wider than the picture.
        QVERIFY2(lineSize > size.width(), qPrintable(QString::number(lineSize)));
    }

    QImage image;
    int calls = 0;
    decoder.grabRgbFrame([&](int w, int h, uint8_t *rgb) {
        ++calls;
        // Rows of the RGB copy are width * 4 bytes apart.
        image = QImage(rgb, w, h, w * 4, QImage::Format_RGB32).copy();
    });
    QCOMPARE(calls, 1);
    QCOMPARE(image.size(), size);

    auto near = [](QRgb c, int r, int g, int b) {
        return qAbs(qRed(c) - r) <= 10 && qAbs(qGreen(c) - g) <= 10 && qAbs(qBlue(c) - b) <= 10;
    };
    if (pattern < 2) {
        const int r = pattern == 0 ? 255 : 0;
        const int b = pattern == 0 ? 0 : 255;
        for (const QPoint &pt : {QPoint(0, 0), QPoint(size.width() - 1, size.height() - 1),
                                 QPoint(size.width() / 2, size.height() / 3)}) {
            const QRgb c = image.pixel(pt);
            QVERIFY2(near(c, r, 0, b), qPrintable(QString("pixel %1,%2 is %3")
                                                      .arg(pt.x()).arg(pt.y()).arg(c, 8, 16, QChar('0'))));
        }
    } else {
        for (int by = 0; by < size.height() / 64; by += 7) {
            for (int bx = 0; bx < size.width() / 64; bx += 3) {
                const bool white = (bx + by) % 2;
                const QRgb c = image.pixel(bx * 64 + 32, by * 64 + 32);
                QVERIFY2(white ? near(c, 255, 255, 255) : near(c, 0, 0, 0),
                         qPrintable(QString("square %1,%2").arg(bx).arg(by)));
            }
        }
    }
}

void DecoderTest::renderExpiredFrames_data()
{
    QTest::addColumn<bool>("waitForScreen");
    QTest::addColumn<QVector<bool>>("dropped");

    // Replacing mode: the second and third frames replace untaken ones.
    QTest::newRow("replace") << false << QVector<bool>{false, true, true};
    // Waiting mode: the second frame waits until the first was taken; the
    // third is released by the interruption without its predecessor taken.
    QTest::newRow("wait for the screen") << true << QVector<bool>{false, false, true};
}

void DecoderTest::renderExpiredFrames()
{
    QFETCH(bool, waitForScreen);
    QFETCH(QVector<bool>, dropped);

    VideoBuffer buffer;
    QVERIFY(buffer.allocateFrames());
    buffer.setRenderExpiredFrames(waitForScreen);
    QCOMPARE(buffer.renderExpiredFrames(), waitForScreen);

    std::atomic<int> published{0};
    std::atomic<int> entered{0};
    std::atomic<long> workerTid{0};
    QVector<bool> previousDropped(3);
    ScopedThread worker([&]() {
        workerTid = long(syscall(SYS_gettid));
        for (int i = 0; i < 3; ++i) {
            bool d = false;
            ++entered;
            buffer.publishDecodedFrame(d);
            previousDropped[i] = d;
            ++published;
        }
    }, [&buffer]() { buffer.interruptWait(); });
    if (waitForScreen) {
        QTRY_COMPARE(published.load(), 1);
        // The second publish has begun and its thread has gone to sleep in
        // it (nothing else in there sleeps but the wait for the screen); a
        // publisher that does not wait runs on instead.
        QVERIFY(QTest::qWaitFor([&]() {
            return published.load() > 1 || (entered.load() == 2 && threadState(workerTid.load()) == 'S');
        }, 10000));
        QCOMPARE(published.load(), 1);
        buffer.lock();
        QVERIFY(buffer.takeRenderFrame());
        buffer.unlock();
        QTRY_COMPARE(published.load(), 2);
        buffer.interruptWait();
    }
    worker.join();
    QCOMPARE(published.load(), 3);
    QCOMPARE(previousDropped, dropped);
}

void DecoderTest::stopDecodingSkipsTheRest_data()
{
    QTest::addColumn<bool>("waitForScreen");
    QTest::newRow("newest frame wins") << false;
    QTest::newRow("waiting for the screen") << true;
}

void DecoderTest::stopDecodingSkipsTheRest()
{
    // Closing a session whose decoding has fallen behind: the packets still
    // buffered go by undecoded, and a publish waiting for the screen (which
    // will never take another frame) is let go, so that the demuxer thread
    // the GUI thread waits for ends at once.
    QFETCH(bool, waitForScreen);
    int seenStamp = -1;
    Decoder decoder([&](int w, int h, uint8_t *y, uint8_t *, uint8_t *, int ly, int, int) {
        seenStamp = stampOf(y, ly, w, h);
    });
    QVERIFY(decoder.openCodec());
    decoder.setRenderExpiredFrames(waitForScreen);
    const QVector<QByteArray> packets = decoderPackets(m_stream).mid(0, 30);
    const int before = 5;
    std::atomic<int> decoded{0};
    std::atomic<bool> stopped{false};
    ScopedThread worker([&]() {
        for (int i = 0; i < packets.size(); ++i) {
            // The first packets are decoded before the session closes.
            while (i == before && !stopped.load()) {
                std::this_thread::yield();
            }
            PacketPtr p = makePacket(packets[i], m_stream.frames[i].pts);
            if (decoder.decodePacket(p.get())) {
                ++decoded;
            }
        }
    }, [&]() {
        stopped = true;
        decoder.videoBuffer()->interruptWait();
    });
    // The GUI thread is busy (no event loop runs here) while the first
    // packets are decoded. Waiting for the screen, the second publish then
    // waits for a frame the GUI thread has not taken.
    const int decodedBefore = waitForScreen ? 1 : before;
    QElapsedTimer clock;
    clock.start();
    while (decoded.load() < decodedBefore && clock.elapsed() < 10000) {
        std::this_thread::yield();
    }
    QCOMPARE(decoded.load(), decodedBefore);

    decoder.stopDecoding();
    stopped = true;
    QTRY_COMPARE_WITH_TIMEOUT(decoded.load(), packets.size(), 10000);
    worker.join();
    // Nothing after the stop was published: the GUI thread finds the frame
    // of the last packet decoded before it (waiting for the screen, the one
    // whose publish was let go, if it had begun).
    QTRY_VERIFY_WITH_TIMEOUT(seenStamp >= 0, 10000);
    if (waitForScreen) {
        QVERIFY2(seenStamp <= 1, qPrintable(QString::number(seenStamp)));
    } else {
        QCOMPARE(seenStamp, before - 1);
    }
    decoder.closeCodec();
}

void DecoderTest::fpsCounterTicks()
{
    FpsCounter counter;
    QVERIFY(!counter.isCounting());
    QSignalSpy spy(&counter, &FpsCounter::updateFPS);
    counter.startCounting();
    QVERIFY(counter.isCounting());
    for (int i = 0; i < 3; ++i) {
        counter.countShown();
    }
    counter.countDropped();
    counter.countDropped();
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.takeFirst().at(0).toUInt(), 3u);
    QCOMPARE(counter.lastSecondShown(), 3u);
    QCOMPARE(counter.lastSecondDropped(), 2u);
    QCOMPARE(counter.currentShown(), 0u);

    // The next second had nothing.
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.takeFirst().at(0).toUInt(), 0u);

    counter.countShown();
    counter.stopCounting();
    QVERIFY(!counter.isCounting());
    QCOMPARE(counter.currentShown(), 0u);
}

void DecoderTest::threadedHandOffAccounting()
{
    int callbacks = 0;
    int lastStamp = -1;
    bool inOrder = true;
    bool sizeRight = true;
    Decoder decoder([&](int w, int h, uint8_t *y, uint8_t *, uint8_t *, int ly, int, int) {
        ++callbacks;
        const int stamp = stampOf(y, ly, w, h);
        inOrder = inOrder && stamp > lastStamp;
        sizeRight = sizeRight && w == 320 && h == 240;
        lastStamp = stamp;
    });
    QVERIFY(decoder.openCodec());
    FpsCounter &counter = decoder.videoBuffer()->fpsCounter();
    quint32 shown = 0;
    quint32 dropped = 0;
    connect(&decoder, &Decoder::updateFPS, this, [&](uint fps) {
        shown += fps;
        dropped += counter.lastSecondDropped();
    });

    const QVector<QByteArray> packets = decoderPackets(m_stream);
    std::atomic<bool> done{false};
    std::atomic<int> decoded{0};
    ScopedThread worker([&]() {
        for (int i = 0; i < packets.size(); ++i) {
            PacketPtr p = makePacket(packets[i], m_stream.frames[i].pts);
            if (decoder.decodePacket(p.get())) {
                ++decoded;
            }
        }
        done = true;
    });
    // The last frame is always delivered: either its own newFrame() or the
    // one still queued for the frame it replaced brings it.
    QTRY_VERIFY_WITH_TIMEOUT(done && lastStamp == packets.size() - 1, 30000);
    worker.join();
    QCoreApplication::processEvents();

    QCOMPARE(decoded.load(), packets.size());
    QVERIFY(inOrder);
    QVERIFY(sizeRight);
    shown += counter.currentShown();
    dropped += counter.currentDropped();
    QCOMPARE(int(shown), callbacks);
    QCOMPARE(int(shown + dropped), packets.size());
    decoder.closeCodec();
}

QTEST_GUILESS_MAIN(DecoderTest)
#include "tst_decoder.moc"
