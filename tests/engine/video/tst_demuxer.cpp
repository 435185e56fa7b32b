// The stream demuxer against real H.264 (libx264) served over a real local TCP
// connection: packet framing, the join of configuration packets, key-frame
// flags, bad input and the FFmpeg log bridge.

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "video/demuxer.h"
#include "server/videosocket.h"
#include "videofixture/h264stream.h"

extern "C" {
#include <libavutil/log.h>
}

using namespace videofixture;

namespace {

// A copy of what the demuxer hands on, kept after the AVPacket itself has been released.
struct Packet
{
    QByteArray data;
    qint64 pts = 0;
    qint64 dts = 0;
    bool key = false;
};

// Copies the payload bytes rather than keeping the pointer, since the handlers see the packet only
// during the signal; `key` is taken from AV_PKT_FLAG_KEY alone.
Packet copyPacket(const AVPacket *p)
{
    Packet c;
    c.data = QByteArray(reinterpret_cast<const char *>(p->data), p->size);
    c.pts = p->pts;
    c.dts = p->dts;
    c.key = (p->flags & AV_PKT_FLAG_KEY) != 0;
    return c;
}

// Everything one demuxer run produced: `configs` from getConfigFrame, `frames` from getFrame,
// `stopped` from onStreamStop, and `socketDeleted` true when the socket object was destroyed by
// the time the run ended.
struct Run
{
    QVector<Packet> configs;
    QVector<Packet> frames;
    bool stopped = false;
    bool socketDeleted = false;
};

// Runs one demuxer over the given bytes and collects what it hands on.
bool runDemuxer(const QVector<QByteArray> &chunks, Run &run)
{
    // Returns false at once when the feeder cannot set up its connection, so no demuxer is
    // started.
    SocketFeeder feeder;
    VideoSocket *socket = feeder.connect(chunks);
    if (!socket) {
        return false;
    }
    // The QPointer becomes null when the socket is deleted, which is how `socketDeleted` is found
    // without touching a freed object.
    QPointer<VideoSocket> guard(socket);
    Demuxer demuxer;
    // Atomic because onStreamStop is emitted on the demuxer thread while this thread reads the
    // flag afterwards.
    std::atomic<bool> stopped{false};
    // Direct connections: the handlers run on the demuxer thread and copy
    // the packet before it is released.
    QObject::connect(&demuxer, &Demuxer::getFrame, [&run](AVPacket *p) { run.frames << copyPacket(p); });
    QObject::connect(&demuxer, &Demuxer::getConfigFrame, [&run](AVPacket *p) { run.configs << copyPacket(p); });
    QObject::connect(&demuxer, &Demuxer::onStreamStop, [&stopped]() { stopped = true; });
    // The socket must be attached before startReading(), which fails without one (see
    // startReadingNeedsSocket).
    demuxer.attachSocket(socket);
    demuxer.setVideoSize(QSize(320, 240));
    if (!demuxer.startReading()) {
        return false;
    }
    // The feeder starts writing only once the demuxer thread is already reading.
    feeder.start();
    // Blocks until the demuxer thread has finished, so `run` is no longer written to when it is
    // read below.
    demuxer.waitForEnd();
    run.stopped = stopped;
    run.socketDeleted = guard.isNull();
    // The run's result is the feeder's own outcome; the caller checks the collected packets
    // separately.
    return feeder.wait();
}

// Splits Annex B data at its 4-byte start codes, keeping them.
QVector<QByteArray> splitNals(const QByteArray &data)
{
    QVector<QByteArray> nals;
    // Only 4-byte start codes split the data; 3-byte ones stay inside a NAL, and bytes before the
    // first start code are dropped.
    const QByteArray startCode("\x00\x00\x00\x01", 4);
    int from = data.indexOf(startCode);
    while (from >= 0) {
        // Searching from `from + 4` skips the start code just found. For "00000001 67… 00000001
        // 68…" this gives two pieces, each beginning with its start code.
        const int next = data.indexOf(startCode, from + 4);
        // A length of -1 takes everything up to the end for the last NAL.
        nals << data.mid(from, next < 0 ? -1 : next - from);
        from = next;
    }
    return nals;
}

// Stops on its own thread once the stream has ended (the far end has closed,
// and Qt has closed its descriptor), until released.
class PausingDemuxer : public Demuxer
{
public:
    // Returns false if the stream has not ended within `msecs`.
    bool waitUntilEnded(int msecs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(msecs), [this]() { return m_ended; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_cond.notify_all();
    }

protected:
    qint32 readExact(quint8 *buf, qint32 len) override
    {
        const qint32 r = Demuxer::readExact(buf, len);
        // A short read means the far end closed; the thread reports the end and then parks here,
        // so it stays alive with its socket already closed until release() is called.
        if (r < len) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_ended = true;
            m_cond.notify_all();
            // wait() drops the mutex while blocked, which lets release() and waitUntilEnded() take
            // it.
            m_cond.wait(lock, [this]() { return m_released; });
        }
        return r;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_ended = false;
    bool m_released = false;
};

// Builds a 12-byte wire header from 8 caller-given bytes followed by the payload length as a
// big-endian 32-bit number; a length of 6 appends 00 00 00 06.
QByteArray rawHeader(const QByteArray &first8, quint32 length)
{
    QByteArray h = first8;
    QByteArray len(4, '\0');
    qToBigEndian<quint32>(length, len.data());
    return h + len;
}

} // namespace

class DemuxerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void joinsConfigurationPackets();
    void headerFlags_data();
    void headerFlags();
    void badStreams_data();
    void badStreams();
    void logBridge_data();
    void logBridge();
    void startReadingNeedsSocket();
    void interruptEndsABlockedRead();
    void interruptLeavesAReusedDescriptorAlone();

private:
    EncodedStream m_stream;
};

void DemuxerTest::initTestCase()
{
    // The FFmpeg setup must succeed before any demuxer runs; cleanupTestCase undoes it once after
    // all tests.
    QVERIFY(Demuxer::initFfmpeg());
    EncodeOptions opt;
    // A GOP of 4 makes frame 4 a key frame and frame 1 not, which the checks below and
    // joinsConfigurationPackets rely on.
    opt.gop = 4;
    opt.firstPts = 1000000;
    m_stream = encodeH264(320, 240, 12, opt);
    QVERIFY(m_stream.isValid());
    QCOMPARE(m_stream.frames.size(), 12);
    QVERIFY(m_stream.frames[4].key);
    QVERIFY(!m_stream.frames[1].key);
}

void DemuxerTest::cleanupTestCase()
{
    Demuxer::deinitFfmpeg();
}

void DemuxerTest::joinsConfigurationPackets()
{
    const QVector<QByteArray> nals = splitNals(m_stream.config);
    QCOMPARE(nals.size(), 2); // SPS, PPS
    const QVector<EncodedFrame> &f = m_stream.frames;

    QVector<QByteArray> chunks;
    // SPS and PPS arrive as two separate configuration packets; both are expected to be joined in
    // front of frame 0.
    chunks << configPacket(nals[0]) << configPacket(nals[1]);
    chunks << mediaPacket(f[0].data, f[0].pts, true);
    chunks << mediaPacket(f[1].data, f[1].pts, false);
    chunks << mediaPacket(f[2].data, f[2].pts, false);
    chunks << mediaPacket(f[3].data, f[3].pts, false);
    // A key frame whose header does not say so: the parser recognises it.
    chunks << mediaPacket(f[4].data, f[4].pts, false);
    // A later configuration joins the next packet only.
    chunks << configPacket(m_stream.config);
    chunks << mediaPacket(f[5].data, f[5].pts, false);
    chunks << mediaPacket(f[6].data, f[6].pts, false);

    MessageLog log;
    Run run;
    QVERIFY(runDemuxer(chunks, run));
    QVERIFY(run.stopped);
    QVERIFY(run.socketDeleted);
    QVERIFY(log.texts(QtCriticalMsg).isEmpty());

    // Each configuration packet is still reported on its own, without a timestamp, in addition to
    // being joined to the next frame.
    QCOMPARE(run.configs.size(), 3);
    QCOMPARE(run.configs[0].data, nals[0]);
    QCOMPARE(run.configs[1].data, nals[1]);
    QCOMPARE(run.configs[2].data, m_stream.config);
    for (const Packet &c : run.configs) {
        QCOMPARE(c.pts, qint64(AV_NOPTS_VALUE));
    }

    QCOMPARE(run.frames.size(), 7);
    // The joined first frame is SPS + PPS + frame 0, in arrival order, and it keeps frame 0's pts.
    QCOMPARE(run.frames[0].data, nals[0] + nals[1] + f[0].data);
    QCOMPARE(run.frames[0].pts, f[0].pts);
    QVERIFY(run.frames[0].key);
    QCOMPARE(run.frames[1].data, f[1].data);
    QVERIFY(!run.frames[1].key);
    QCOMPARE(run.frames[3].data, f[3].data);
    QCOMPARE(run.frames[4].data, f[4].data);
    QVERIFY(run.frames[4].key);
    QCOMPARE(run.frames[5].data, m_stream.config + f[5].data);
    QCOMPARE(run.frames[6].data, f[6].data);
    // Timestamps pass through unchanged, and dts always equals pts.
    for (int i = 0; i < run.frames.size(); ++i) {
        QCOMPARE(run.frames[i].pts, f[i].pts);
        QCOMPARE(run.frames[i].dts, run.frames[i].pts);
    }
    QVERIFY(log.contains(QtDebugMsg, "End of frames"));
}

void DemuxerTest::headerFlags_data()
{
    QTest::addColumn<QByteArray>("first8");
    QTest::addColumn<bool>("config");
    QTest::addColumn<bool>("key");
    QTest::addColumn<qint64>("pts");

    // The top bit of the first 8 bytes marks configuration, the next bit marks a key frame, and
    // the low 62 bits carry the pts. So 400000000001e240 is a key frame with pts 0x1e240 = 123456.
    QTest::newRow("config bit only") << QByteArray::fromHex("8000000000000000") << true << false << qint64(0);
    QTest::newRow("config, other bits set") << QByteArray::fromHex("ffffffffffffffff") << true << false << qint64(0);
    // For a configuration packet the key bit and pts bits are ignored: the pts is reported as
    // AV_NOPTS_VALUE.
    QTest::newRow("config and key") << QByteArray::fromHex("c000000000000005") << true << false << qint64(0);
    QTest::newRow("key media") << QByteArray::fromHex("400000000001e240") << false << true << qint64(123456);
    QTest::newRow("key media, widest pts") << QByteArray::fromHex("7fffffffffffffff") << false << true
                                           << qint64(0x3fffffffffffffffLL);
    QTest::newRow("plain media") << QByteArray::fromHex("000000000000002a") << false << false << qint64(42);
    QTest::newRow("plain media, widest pts") << QByteArray::fromHex("3fffffffffffffff") << false << false
                                             << qint64(0x3fffffffffffffffLL);
}

void DemuxerTest::headerFlags()
{
    QFETCH(QByteArray, first8);
    QFETCH(bool, config);
    QFETCH(bool, key);
    QFETCH(qint64, pts);

    // An access-unit delimiter: a valid NAL that no parser takes for a key frame.
    const QByteArray payload = QByteArray::fromHex("0000000109f0");
    Run run;
    // A single packet and then the end of the stream, so every row also checks that the demuxer
    // stops.
    QVERIFY(runDemuxer({rawHeader(first8, quint32(payload.size())) + payload}, run));
    QVERIFY(run.stopped);
    if (config) {
        QCOMPARE(run.configs.size(), 1);
        QCOMPARE(run.frames.size(), 0);
        QCOMPARE(run.configs[0].pts, qint64(AV_NOPTS_VALUE));
        QCOMPARE(run.configs[0].data, payload);
    } else {
        QCOMPARE(run.configs.size(), 0);
        QCOMPARE(run.frames.size(), 1);
        QCOMPARE(run.frames[0].pts, pts);
        QCOMPARE(run.frames[0].dts, pts);
        QCOMPARE(run.frames[0].key, key);
        QCOMPARE(run.frames[0].data, payload);
    }
}

void DemuxerTest::badStreams_data()
{
    QTest::addColumn<QVector<QByteArray>>("chunks");
    QTest::addColumn<int>("frames");
    QTest::addColumn<QStringList>("criticals");

    const QVector<EncodedFrame> &f = m_stream.frames;
    const QByteArray config = configPacket(m_stream.config);
    const QByteArray frame0 = mediaPacket(f[0].data, f[0].pts, true);
    const QByteArray frame1 = mediaPacket(f[1].data, f[1].pts, false);
    const QByteArray frame2 = mediaPacket(f[2].data, f[2].pts, false);

    QTest::newRow("empty stream") << QVector<QByteArray>{} << 0 << QStringList();
    // Five bytes are less than the 12-byte header, so only frame 0 is delivered and no error is
    // logged.
    QTest::newRow("truncated header") << QVector<QByteArray>{config, frame0, frame1.left(5)} << 1 << QStringList();
    QTest::newRow("truncated payload") << QVector<QByteArray>{config, frame0, frame1.left(12 + frame1.size() / 2)}
                                       << 1 << QStringList();
    QTest::newRow("closes right after a header")
        << QVector<QByteArray>{config, frame0, frame1.left(12)} << 1 << QStringList();
    // The empty packet is still handed on as a frame, giving three frames in all.
    QTest::newRow("zero-length payload")
        << QVector<QByteArray>{config, frame0, header(f[1].pts, 0), frame2} << 3 << QStringList();
    QTest::newRow("zero-length configuration")
        << QVector<QByteArray>{config, header(FLAG_CONFIG, 0), frame0} << 1 << QStringList();
    const quint32 bound = Demuxer::MAX_PACKET_SIZE;
    auto overBound = [bound](quint32 length) {
        return QString("Packet of %1 bytes is over the limit of %2 bytes").arg(length).arg(bound);
    };
    // An over-long length is refused with a critical message and reading stops; in the next row
    // `frame1`, sent after the bad header, is never delivered.
    QTest::newRow("length beyond any packet")
        << QVector<QByteArray>{config, frame0, header(0, 0xffffffffu), QByteArray(64, 'x')} << 1
        << QStringList{overBound(0xffffffffu)};
    QTest::newRow("length one above the bound")
        << QVector<QByteArray>{config, frame0, header(0, bound + 1), QByteArray(64, 'x'), frame1} << 1
        << QStringList{overBound(bound + 1)};
    // Exactly MAX_PACKET_SIZE is allowed; the stream ends before that many bytes arrive, which is
    // a plain end and not an error.
    QTest::newRow("length at the bound, stream ends first")
        << QVector<QByteArray>{config, frame0, header(0, bound), QByteArray(1000, 'x')} << 1 << QStringList();
    // Configuration packets that never end in a frame: held up to a limit.
    QVector<QByteArray> configFlood{config};
    const QByteArray bigConfig = header(FLAG_CONFIG, 64 * 1024) + QByteArray(64 * 1024, '\0');
    // Adds 64 KiB chunks while `held` is at most MAX_CONFIG_SIZE, so the total always ends up at
    // least one chunk over the limit. The demuxer then gives up before frame 0, and no frame is
    // delivered.
    for (quint32 held = 0; held <= Demuxer::MAX_CONFIG_SIZE; held += 64 * 1024) {
        configFlood << bigConfig;
    }
    configFlood << frame0;
    QTest::newRow("configuration data without end")
        << configFlood << 0
        << QStringList{QString("Configuration data over the limit of %1 bytes").arg(Demuxer::MAX_CONFIG_SIZE)};

    // Pseudo-random bytes with a fixed seed, read as headers and payloads.
    QByteArray garbage(8192, '\0');
    quint32 x = 0x12345678u;
    for (char &c : garbage) {
        // A linear congruential generator; each garbage byte is the top byte of the 32-bit state,
        // so the data is the same on every run.
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    // Its first header declares more than 2 GiB.
    QTest::newRow("garbage") << QVector<QByteArray>{garbage} << 0
                             << QStringList{overBound(qFromBigEndian<quint32>(garbage.constData() + 8))};
    // Garbage whose header claims a short payload, then more garbage.
    QTest::newRow("garbage payloads")
        << QVector<QByteArray>{header(7, 100) + garbage.left(100), header(8, 50) + garbage.mid(100, 50)} << 2
        << QStringList();
}

void DemuxerTest::badStreams()
{
    QFETCH(QVector<QByteArray>, chunks);
    QFETCH(int, frames);
    QFETCH(QStringList, criticals);

    MessageLog log;
    Run run;
    QVERIFY(runDemuxer(chunks, run));
    QVERIFY(run.stopped);
    QVERIFY(run.socketDeleted);
    QCOMPARE(run.frames.size(), frames);
    // FFmpeg's parser may complain about garbage in its own words; the
    // demuxer's own messages are exactly the expected ones.
    QStringList own = log.texts(QtCriticalMsg);
    // Drops the messages the FFmpeg log bridge forwards, which carry the "[FFmpeg] " prefix.
    own.erase(std::remove_if(own.begin(), own.end(),
                             [](const QString &t) { return t.startsWith("[FFmpeg] "); }),
              own.end());
    QCOMPARE(own, criticals);
    QVERIFY(log.contains(QtDebugMsg, "End of frames"));
}

void DemuxerTest::logBridge_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("qtType"); // -1: nothing logged

    // Error, warning and info map to critical, warning and info messages; the more verbose FFmpeg
    // levels produce nothing.
    QTest::newRow("error") << AV_LOG_ERROR << int(QtCriticalMsg);
    QTest::newRow("warning") << AV_LOG_WARNING << int(QtWarningMsg);
    QTest::newRow("info") << AV_LOG_INFO << int(QtInfoMsg);
    QTest::newRow("verbose") << AV_LOG_VERBOSE << -1;
    QTest::newRow("debug") << AV_LOG_DEBUG << -1;
    QTest::newRow("trace") << AV_LOG_TRACE << -1;
}

void DemuxerTest::logBridge()
{
    QFETCH(int, level);
    QFETCH(int, qtType);

    MessageLog log;
    // Logged with no context object, straight through av_log, so only the bridge can turn it into
    // a Qt message.
    av_log(nullptr, level, "bridge check %d: %s", 42, "argument");
    const auto messages = log.messages();
    if (qtType < 0) {
        QVERIFY(messages.isEmpty());
        return;
    }
    QCOMPARE(messages.size(), 1);
    QCOMPARE(int(messages[0].first), qtType);
    // The format string is passed on as it is, without its arguments.
    QCOMPARE(messages[0].second, QString("[FFmpeg] bridge check %d: %s"));
}

void DemuxerTest::startReadingNeedsSocket()
{
    Demuxer demuxer;
    // Without an attached socket, startReading() fails and no thread is started.
    QVERIFY(!demuxer.startReading());
    QVERIFY(!demuxer.isRunning());
}


void DemuxerTest::interruptEndsABlockedRead()
{
    // The far end sends a few packets and then keeps the connection open, as
    // a tunnel may after the server is gone: without interrupt() the read
    // would wait forever.
    const QVector<QByteArray> chunks = wirePackets(encodeH264(320, 240, 3));
    FeedOptions options;
    // The feeder keeps its end open after the last byte, so the demuxer's next read blocks.
    options.closeAtEnd = false;
    SocketFeeder feeder;
    VideoSocket *socket = feeder.connect(chunks, options);
    QVERIFY(socket);
    QPointer<VideoSocket> guard(socket);
    Demuxer demuxer;
    std::atomic<int> frames{0};
    std::atomic<bool> stopped{false};
    QObject::connect(&demuxer, &Demuxer::getFrame, [&frames](AVPacket *) { ++frames; });
    QObject::connect(&demuxer, &Demuxer::onStreamStop, [&stopped]() { stopped = true; });
    demuxer.attachSocket(socket);
    demuxer.setVideoSize(QSize(320, 240));
    QVERIFY(demuxer.startReading());
    feeder.start();
    // Frames are counted on the demuxer thread, hence the atomic.
    QTRY_VERIFY_WITH_TIMEOUT(feeder.allWritten() && frames.load() >= 2, 10000);
    // The thread is still running, stuck in its read.
    QVERIFY(!demuxer.isFinished());

    demuxer.interrupt();
    QVERIFY(demuxer.wait(10000));
    QVERIFY(stopped.load());
    // Interrupting ends the stream the normal way: onStreamStop fires and the socket is deleted.
    QVERIFY(guard.isNull());
    // A second interrupt after the socket is gone touches nothing.
    demuxer.interrupt();
    // Only now does the feeder's end let go of the held-open connection.
    feeder.release();
}

void DemuxerTest::interruptLeavesAReusedDescriptorAlone()
{
    // The stream ends; Qt closes the socket's descriptor at once, while the
    // demuxer thread has not yet finished. A socket made meanwhile may get
    // the same descriptor number: the session's interrupt() that follows
    // must not shut that unrelated connection down.
    QTcpServer listener;
    // Port 0 lets the system pick a free port.
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    SocketFeeder feeder;
    VideoSocket *socket = feeder.connect(wirePackets(encodeH264(320, 240, 2)));
    QVERIFY(socket);
    // The number is saved while the socket is open; once the stream ends it may be handed to one
    // of the new sockets.
    const qintptr oldNumber = socket->socketDescriptor();
    PausingDemuxer demuxer;
    demuxer.attachSocket(socket);
    demuxer.setVideoSize(QSize(320, 240));
    QVERIFY(demuxer.startReading());
    feeder.start();
    // From here on the old descriptor is closed but the demuxer thread is parked in readExact.
    QVERIFY(demuxer.waitUntilEnded(10000));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    QVERIFY(client.waitForConnected(5000));
    QVERIFY(listener.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> peer(listener.nextPendingConnection());
    QVERIFY(peer);
    // Reuse of the number is not guaranteed, so the numbers are logged for reading a failure
    // rather than compared.
    qDebug("old descriptor %lld, new ones %lld and %lld", qint64(oldNumber), qint64(client.socketDescriptor()),
           qint64(peer->socketDescriptor()));

    // Interrupting while the thread is still parked is the case under test; release() then lets
    // the thread run to its end.
    demuxer.interrupt();
    demuxer.release();
    QVERIFY(demuxer.wait(10000));
    feeder.wait();

    // Both directions of the new connection still work.
    QCOMPARE(client.write("ping"), qint64(4));
    // waitForBytesWritten() can return false when the data has already been flushed, so an empty
    // write buffer also counts.
    QVERIFY(client.waitForBytesWritten(5000) || client.bytesToWrite() == 0);
    QVERIFY(peer->waitForReadyRead(5000));
    QCOMPARE(peer->readAll(), QByteArray("ping"));
    QCOMPARE(peer->write("pong"), qint64(4));
    QVERIFY(peer->waitForBytesWritten(5000) || peer->bytesToWrite() == 0);
    QVERIFY(client.waitForReadyRead(5000));
    QCOMPARE(client.readAll(), QByteArray("pong"));
}

// Runs the tests under a QCoreApplication, which supplies the event loop that QTRY and QTcpServer
// need, without any GUI.
QTEST_GUILESS_MAIN(DemuxerTest)
#include "tst_demuxer.moc"
