// The recorder writing real H.264 (libx264) into MP4 and Matroska files,
// checked with ffprobe; failure paths with real files and a full device.

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "video/recorder.h"
#include "videofixture/h264stream.h"

using namespace videofixture;

namespace {

struct PacketDeleter
{
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Allocates a payload of data.size() bytes with av_new_packet, copies the bytes in and gives dts
// the same value as pts. For example, makePacket(cfg, AV_NOPTS_VALUE) gives the untimed
// configuration packet. The key flag is set only when asked for.
PacketPtr makePacket(const QByteArray &data, qint64 pts, bool key = false)
{
    PacketPtr p(av_packet_alloc());
    av_new_packet(p.get(), data.size());
    memcpy(p->data, data.constData(), size_t(data.size()));
    p->pts = pts;
    p->dts = pts;
    if (key) {
        p->flags |= AV_PKT_FLAG_KEY;
    }
    return p;
}

// What the session hands the recorder: the configuration packet on its own,
// then every media packet (the first one with the configuration in front).
bool pushStream(Recorder &recorder, const EncodedStream &s, int from = 0, int count = -1, bool withConfig = true)
{
    // Each push is written before "&& ok", so every later packet is still pushed after one is
    // refused. Swapping the operands would short-circuit and silently stop pushing after the first
    // failure.
    bool ok = true;
    if (withConfig) {
        ok = recorder.push(makePacket(s.config, AV_NOPTS_VALUE).get()) && ok;
    }
    // A negative count means up to the last frame. With from=10 and count=10, end is 20, so frames
    // 10 to 19 are pushed.
    const int end = count < 0 ? s.frames.size() : from + count;
    for (int i = from; i < end; ++i) {
        // Only the first pushed frame carries the configuration bytes in front, and only when
        // withConfig is set. For example, pushStream(r, s, 10, 10) sends config, then config+frame
        // 10, then frames 11 to 19.
        const QByteArray data = (i == from && withConfig) ? s.config + s.frames[i].data : s.frames[i].data;
        ok = recorder.push(makePacket(data, s.frames[i].pts, s.frames[i].key).get()) && ok;
    }
    return ok;
}

// Returns an empty object if ffprobe cannot start, runs longer than 60 s or exits non-zero, so
// callers can treat an empty result as a rejected file. -count_frames makes ffprobe decode the
// stream and report nb_read_frames.
QJsonObject ffprobe(const QString &file)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-count_frames", "-show_streams", "-show_packets", "-show_format",
                        "-of", "json", file});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        return QJsonObject();
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Drops lines tagged "[FFmpeg] " so the tests compare exact lists of the recorder's own critical
// messages without depending on FFmpeg's wording.
QStringList ownCriticals(const MessageLog &log)
{
    QStringList list;
    for (const QString &t : log.texts(QtCriticalMsg)) {
        if (!t.startsWith("[FFmpeg] ")) {
            list << t;
        }
    }
    return list;
}

} // namespace

class RecorderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void recordsContainer_data();
    void recordsContainer();
    void formatFromName_data();
    void formatFromName();
    void stoppedBeforeConfiguration();
    void firstPacketNotConfiguration();
    void secondConfigurationSkipped();
    void outputCannotBeOpened();
    void fullDevice_data();
    void fullDevice();
    void threadStartedWithoutOpen();

private:
    // One directory shared by every test function; each test writes under its own file name, and
    // the directory is removed with the test object.
    QTemporaryDir m_dir{QDir::tempPath() + "/rectest-XXXXXX"};
    // Encoded once in initTestCase and reused by every test that needs ordinary H.264 input.
    EncodedStream m_stream;
};

void RecorderTest::initTestCase()
{
    av_log_set_level(AV_LOG_ERROR);
    // The version set here is what the container's comment tag is expected to carry ("Recorded by
    // Orvex 1.2.3").
    QCoreApplication::setApplicationVersion("1.2.3");
    QVERIFY(m_dir.isValid());
    EncodeOptions opt;
    opt.firstPts = 5000000; // the stream does not start at 0
    // Key frames recur every 10 frames, so a push starting at frame 10 in
    // secondConfigurationSkipped begins on a key frame.
    opt.gop = 10;
    m_stream = encodeH264(320, 240, 30, opt);
    QVERIFY(m_stream.isValid());
    QCOMPARE(m_stream.frames.size(), 30);
}

void RecorderTest::recordsContainer_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("formatName");
    // The expected names are the demuxer names ffprobe reports for each container.
    QTest::newRow("mp4") << "mp4" << "mov,mp4,m4a,3gp,3g2,mj2";
    QTest::newRow("mkv") << "mkv" << "matroska,webm";
}

void RecorderTest::recordsContainer()
{
    QFETCH(QString, suffix);
    QFETCH(QString, formatName);

    const QString file = m_dir.filePath("record." + suffix);
    // Declared outside the block so it still exists when the recorder is destroyed at the closing
    // brace.
    MessageLog log;
    {
        // Scoped so the recorder is destroyed before ffprobe reads the file.
        Recorder recorder(file);
        recorder.setVideoSize(QSize(320, 240));
        QVERIFY(recorder.open());
        QVERIFY(recorder.startThread());
        QVERIFY(pushStream(recorder, m_stream));
        // Stop while packets are still queued: all of them are written.
        recorder.requestStop();
        QVERIFY(recorder.wait(30000));
        recorder.close();
    }
    QCOMPARE(ownCriticals(log), QStringList());
    QVERIFY(log.contains(QtInfoMsg, "success record " + file));
    QVERIFY(log.contains(QtDebugMsg, "Recorder thread ended"));

    const QJsonObject probe = ffprobe(file);
    QVERIFY2(!probe.isEmpty(), "ffprobe rejects the file");
    const QJsonObject format = probe["format"].toObject();
    QCOMPARE(format["format_name"].toString(), formatName);
    // Matroska spells its tag names in capitals.
    const QJsonObject tags = format["tags"].toObject();
    QCOMPARE(tags.contains("comment") ? tags["comment"].toString() : tags["COMMENT"].toString(),
             QString("Recorded by Orvex 1.2.3"));

    const QJsonArray streams = probe["streams"].toArray();
    QCOMPARE(streams.size(), 1);
    const QJsonObject stream = streams[0].toObject();
    QCOMPARE(stream["codec_name"].toString(), QString("h264"));
    QCOMPARE(stream["width"].toInt(), 320);
    QCOMPARE(stream["height"].toInt(), 240);
    // ffprobe's JSON gives nb_read_frames as a string, hence toString().toInt().
    QCOMPARE(stream["nb_read_frames"].toString().toInt(), m_stream.frames.size());

    const QJsonArray packets = probe["packets"].toArray();
    QCOMPARE(packets.size(), m_stream.frames.size());
    // The source stream starts at 5000000 µs, yet the file must start at 0, so the recorder shifts
    // every time stamp by the first one.
    QCOMPARE(packets.first().toObject()["pts_time"].toString().toDouble(), 0.0);
    for (int i = 0; i < packets.size(); ++i) {
        const QJsonObject p = packets[i].toObject();
        // The offset from the first frame is in microseconds. A frame at 5016667 µs is expected at
        // 0.016667 s; the 0.002 s tolerance absorbs rounding to the container's time base.
        const double expectedPts = double(m_stream.frames[i].pts - m_stream.frames[0].pts) / 1e6;
        QVERIFY(qAbs(p["pts_time"].toString().toDouble() - expectedPts) < 0.002);
        // The last packet is skipped here because it lasts 0.1 s, not 1/60 s.
        if (i + 1 < packets.size()) {
            QVERIFY2(qAbs(p["duration_time"].toString().toDouble() - 1.0 / 60) < 0.002,
                     qPrintable(QString("packet %1 lasts %2").arg(i).arg(p["duration_time"].toString())));
        }
        // ffprobe's flags string begins with 'K' for key packets, and that must match the key flag
        // of each source frame.
        QCOMPARE(p["flags"].toString().startsWith('K'), m_stream.frames[i].key);
    }
    // The last packet lasts 0.1 s. Matroska keeps that only in the duration
    // of the whole recording, MP4 in the packet too.
    const double lastPts = packets.last().toObject()["pts_time"].toString().toDouble();
    const double total = format["duration"].toString().toDouble();
    // For example, a last pts of 0.4833 s needs a total duration near 0.5833 s.
    QVERIFY2(qAbs(total - lastPts - 0.1) < 0.002, qPrintable(QString("%1 - %2").arg(total).arg(lastPts)));
    if (suffix == "mp4") {
        QVERIFY(qAbs(packets.last().toObject()["duration_time"].toString().toDouble() - 0.1) < 0.002);
    }
}

void RecorderTest::formatFromName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("format");

    // The suffix is matched case-sensitively: "a.MP4" gives no format.
    QTest::newRow("mp4") << "a.mp4" << int(Recorder::RECORDER_FORMAT_MP4);
    QTest::newRow("mkv") << "a.mkv" << int(Recorder::RECORDER_FORMAT_MKV);
    QTest::newRow("capital suffix") << "a.MP4" << int(Recorder::RECORDER_FORMAT_NULL);
    QTest::newRow("other suffix") << "a.avi" << int(Recorder::RECORDER_FORMAT_NULL);
    QTest::newRow("no suffix") << "recording" << int(Recorder::RECORDER_FORMAT_NULL);
}

void RecorderTest::formatFromName()
{
    QFETCH(QString, name);
    QFETCH(int, format);

    const QString file = m_dir.filePath(name);
    Recorder recorder(file);
    QCOMPARE(int(recorder.format()), format);
    // A bare "mp4" without a dot has no suffix, so it also gives RECORDER_FORMAT_NULL.
    Recorder shortName("mp4");
    QCOMPARE(int(shortName.format()), int(Recorder::RECORDER_FORMAT_NULL));

    MessageLog log;
    recorder.setVideoSize(QSize(320, 240));
    const bool opened = recorder.open();
    // open() succeeds exactly when the name gave a known format; otherwise it must fail before
    // creating the file.
    QCOMPARE(opened, format != Recorder::RECORDER_FORMAT_NULL);
    if (!opened) {
        QCOMPARE(ownCriticals(log), QStringList{"Could not find muxer"});
        QVERIFY(!QFile::exists(file));
    }
    recorder.close();
}

void RecorderTest::stoppedBeforeConfiguration()
{
    const QString file = m_dir.filePath("empty.mkv");
    MessageLog log;
    Recorder recorder(file);
    recorder.setVideoSize(QSize(320, 240));
    QVERIFY(recorder.open());
    QVERIFY(recorder.startThread());
    // Stop is requested before any packet arrives.
    recorder.requestStop();
    QVERIFY(recorder.wait(10000));
    recorder.close();
    // No header, so no trailer and nothing to report.
    QCOMPARE(log.texts(QtCriticalMsg), QStringList());
    QCOMPARE(log.texts(QtInfoMsg), QStringList());
    // QFileInfo also reports 0 for a missing file, so this passes whether or not an empty file was
    // created.
    QCOMPARE(QFileInfo(file).size(), qint64(0));
    // Refused from now on.
    QVERIFY(!recorder.push(makePacket(m_stream.config, AV_NOPTS_VALUE).get()));
}

void RecorderTest::firstPacketNotConfiguration()
{
    const QString file = m_dir.filePath("noconfig.mp4");
    MessageLog log;
    Recorder recorder(file);
    recorder.setVideoSize(QSize(320, 240));
    QVERIFY(recorder.open());
    QVERIFY(recorder.startThread());
    // The first packet is written when the second arrives, and fails; the
    // third may already be refused.
    pushStream(recorder, m_stream, 0, 3, false);
    // Each retry pushes a fresh copy of frame 3 until the recorder has failed and starts refusing.
    QTRY_VERIFY(!recorder.push(makePacket(m_stream.frames[3].data, m_stream.frames[3].pts).get()));
    QVERIFY(!recorder.push(makePacket(m_stream.config, AV_NOPTS_VALUE).get()));
    QTRY_VERIFY(recorder.isFinished());
    // Exactly these two messages, in this order: the check of the first packet, then the failed
    // write.
    QCOMPARE(ownCriticals(log), (QStringList{"The first packet is not a config packet", "Could not record packet"}));
    recorder.close();
    // A failed recording never reports success.
    QCOMPARE(log.texts(QtInfoMsg), QStringList());
}

void RecorderTest::secondConfigurationSkipped()
{
    const QString file = m_dir.filePath("twoconfigs.mkv");
    MessageLog log;
    {
        Recorder recorder(file);
        recorder.setVideoSize(QSize(320, 240));
        QVERIFY(recorder.open());
        QVERIFY(recorder.startThread());
        QVERIFY(pushStream(recorder, m_stream, 0, 10));
        // This run starts with configuration again, and the recorder must write its media packets
        // without error into the same file, giving 20 packets in all.
        QVERIFY(pushStream(recorder, m_stream, 10, 10)); // a new configuration, e.g. after a rotation
        recorder.requestStop();
        QVERIFY(recorder.wait(30000));
        recorder.close();
    }
    QCOMPARE(ownCriticals(log), QStringList());
    const QJsonObject probe = ffprobe(file);
    QCOMPARE(probe["packets"].toArray().size(), 20);
    QCOMPARE(probe["streams"].toArray()[0].toObject()["nb_read_frames"].toString().toInt(), 20);
}

void RecorderTest::outputCannotBeOpened()
{
    // The parent directory is never created, so opening the output fails with ENOENT.
    const QString file = m_dir.filePath("missing-dir/out.mp4");
    MessageLog log;
    Recorder recorder(file);
    recorder.setVideoSize(QSize(320, 240));
    QVERIFY(!recorder.open());
    QCOMPARE(ownCriticals(log), QStringList{"Failed to open output file: No such file or directory " + file});
}

void RecorderTest::fullDevice_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("mp4") << "mp4";
    QTest::newRow("mkv") << "mkv";
}

void RecorderTest::fullDevice()
{
    QFETCH(QString, suffix);
    // /dev/full exists only on some systems, such as Linux.
    if (!QFileInfo("/dev/full").exists()) {
        QSKIP("no /dev/full on this system");
    }
    // Every write to /dev/full fails with "no space left on device".
    const QString file = m_dir.filePath("full." + suffix);
    // A symlink with the container suffix lets the recorder pick the format from the name while
    // every write lands on the full device.
    QVERIFY(QFile::link("/dev/full", file));

    // Noise makes big frames, so that FFmpeg's output buffer must be flushed
    // to the device while packets are still coming.
    EncodeOptions opt;
    opt.bitRate = 50000000;
    quint32 seed = 1;
    const EncodedStream noisy = encodeH264(320, 240, 30, opt, [&seed](int, AVFrame *f) {
        // Fills the Y plane at full size, then the two chroma planes at half width and half
        // height.
        for (int p = 0; p < 3; ++p) {
            const int h = p ? f->height / 2 : f->height;
            const int w = p ? f->width / 2 : f->width;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    // A linear congruential step wrapping modulo 2^32; the top byte is taken
                    // because the low bits of such a generator repeat with short periods.
                    seed = seed * 1664525u + 1013904223u;
                    f->data[p][y * f->linesize[p] + x] = uint8_t(seed >> 24);
                }
            }
        }
    });
    int bytes = 0;
    for (const EncodedFrame &f : noisy.frames) {
        bytes += f.data.size();
    }
    // More than 1 << 20 = 1048576 bytes of encoded data, as the noise is meant to force writes
    // during the stream.
    QVERIFY2(bytes > 1 << 20, qPrintable(QString::number(bytes)));

    MessageLog log;
    Recorder recorder(file);
    recorder.setVideoSize(QSize(320, 240));
    QVERIFY(recorder.open());
    QVERIFY(recorder.startThread());
    pushStream(recorder, noisy); // refused from some packet on
    // Keep the stream going (time stamps still rising) until it is refused.
    qint64 pts = noisy.frames.last().pts;
    // The stream continues from the last pts in steps of 16667 µs (1/60 s), so timestamps keep
    // rising and only the device can cause the failure. Each retry within 10 s pushes another
    // packet.
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.push(makePacket(noisy.frames[1].data, pts += 16667).get()), 10000);
    // Once refused, every later push is refused too.
    QVERIFY(!recorder.push(makePacket(noisy.frames[1].data, pts += 16667).get()));
    QTRY_VERIFY(recorder.isFinished());
    const QStringList criticals = ownCriticals(log);
    QVERIFY2(criticals.contains("Could not record packet"), qPrintable(criticals.join('|')));
    // Nothing but the device was at fault.
    for (const QString &t : log.texts(QtCriticalMsg)) {
        QVERIFY2(!t.contains("monoton"), qPrintable(t));
    }
    recorder.close();
    // Removes the symlink from the temporary directory.
    QFile::remove(file);
}

void RecorderTest::threadStartedWithoutOpen()
{
    // The session starts the thread even when open() failed.
    MessageLog log;
    // The capital suffix gives no format, so open() fails as in formatFromName.
    Recorder recorder(m_dir.filePath("never.MP4"));
    QVERIFY(!recorder.open());
    QVERIFY(recorder.startThread());
    pushStream(recorder, m_stream, 0, 2);
    // Retried until the thread has tried to write without an output and begins refusing packets.
    QTRY_VERIFY(!recorder.push(makePacket(m_stream.frames[2].data, m_stream.frames[2].pts).get()));
    QTRY_VERIFY(recorder.isFinished());
    QVERIFY(ownCriticals(log).contains("Could not record packet"));
    recorder.close();
}

QTEST_GUILESS_MAIN(RecorderTest)
#include "tst_recorder.moc"
