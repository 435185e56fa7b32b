// The whole video path against the simulated phone: server launcher, demuxer
// thread, decoder with the hand-off to the GUI thread and the recorder thread,
// wired and torn down the way the device session does it, over real tunnels,
// sockets and processes, with real FFmpeg decoding and muxing.

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

#include "video/decoder.h"
#include "video/demuxer.h"
#include "devicesim.h"
#include "video/recorder.h"
#include "server/localportchooser.h"
#include "server/server.h"
#include "server/videosocket.h"
#include "videofixture/h264stream.h"

using videofixture::MessageLog;

namespace {

// Also the prefix of the recording's file name below.
const QString kSerial = QStringLiteral("SIM0001");

// A tunnel port claimed through the product's own chooser, starting from one
// the system hands out (never the shared 27183).
quint16 freePort()
{
    quint16 base = 0;
    {
        // The probe server closes at the end of this block, releasing the system-chosen port
        // before the chooser is asked for it.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        base = probe.serverPort();
    }
    return LocalPortChooser::acquire(base);
}

int threadCount()
{
    // Each entry under /proc/self/task is one thread of this process, so this works only on Linux.
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

QJsonObject ffprobe(const QString &file)
{
    QProcess p;
    // Same as in the recorder test but without -show_format: empty on failure, timeout or non-zero
    // exit.
    p.start("ffprobe", {"-v", "error", "-count_frames", "-show_streams", "-show_packets", "-of", "json", file});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        return QJsonObject();
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

} // namespace

class VideoPathTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void mirrorsAndRecords_data();
    void mirrorsAndRecords();

private:
    // Recreated for each test row in init and dropped in cleanup, so each row's messages are
    // checked in isolation.
    std::unique_ptr<MessageLog> m_log;
};

void VideoPathTest::init()
{
    m_log.reset(new MessageLog);
}

void VideoPathTest::cleanup()
{
    // Waits for simulated adb commands to finish while the log still exists, so their messages
    // have somewhere to go.
    QVERIFY(waitForAdbCommandsToEnd(*m_log));
    m_log.reset();
}

void VideoPathTest::initTestCase()
{
    // Points the product's adb calls at the simulator; this must be set before any part runs adb.
    qputenv("ORVEX_ADB_PATH", QFile::encodeName(DeviceSim::adbPath()));
    QVERIFY(Demuxer::initFfmpeg());
    av_log_set_level(AV_LOG_ERROR);
}

void VideoPathTest::mirrorsAndRecords_data()
{
    QTest::addColumn<bool>("useReverse");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<int>("framesShown"); // frames to see before stopping; 0: the phone ends the stream
    QTest::addColumn<QString>("ending");  // "stop", "stream" (sockets closed) or "server" (process gone)

    QTest::newRow("reverse, mp4") << true << "mp4" << QJsonObject() << 300 << "stop";
    QTest::newRow("forward, mkv") << false << "mkv" << QJsonObject() << 300 << "stop";
    QTest::newRow("stream ends") << true << "mkv" << QJsonObject{{"streamEndsAfterFrames", 40}} << 0 << "stream";
    QTest::newRow("server dies") << false << "mp4" << QJsonObject{{"serverDiesAfterFrames", 40}} << 0 << "server";
    QTest::newRow("resolution change") << true << "mp4" << QJsonObject{{"resolutionChangeAtFrame", 30}} << 60
                                       << "stop";
}

void VideoPathTest::mirrorsAndRecords()
{
    QFETCH(bool, useReverse);
    QFETCH(QString, container);
    QFETCH(QJsonObject, scenario);
    QFETCH(int, framesShown);
    QFETCH(QString, ending);

    // Baseline taken before any part exists; the same count is required once all parts are gone.
    const int threadsBefore = threadCount();
    DeviceSim::Device phone;
    phone.serial = kSerial;
    phone.width = 360;
    phone.height = 640;
    phone.fps = 60;
    phone.serverVersion = "2.4";
    phone.scenario = scenario;
    DeviceSim sim({phone});
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    MessageLog &log = *m_log;

    // Parts are created the way the session creates them, in its order.
    int shown = 0;
    int lastStamp = -1;
    bool inOrder = true;
    QSet<QString> sizesSeen;
    QSize currentSize;
    // Only the Y plane is read, for the frame stamp the simulator draws. A frame without a
    // readable stamp still counts as shown but is skipped in the order check. For example, stamps
    // 4 then 4 clear inOrder.
    Decoder decoder([&](int w, int h, uint8_t *y, uint8_t *, uint8_t *, int ly, int, int) {
        ++shown;
        sizesSeen << QString("%1x%2").arg(w).arg(h);
        devicesim::FrameStamp stamp;
        if (DeviceSim::readFrameStamp(y, ly, w, h, &stamp)) {
            inOrder = inOrder && int(stamp.frame) > lastStamp;
            lastStamp = int(stamp.frame);
        }
    });
    Demuxer demuxer;
    Server server;
    const QString file = dir.filePath("SIM0001_record." + container);
    Recorder recorder(file);

    // The direct connections run these lambdas on whichever thread emits the demuxer's signals,
    // while the test thread reads the counters, so they are atomic.
    std::atomic<int> mediaPackets{0};
    std::atomic<int> refused{0};
    QObject::connect(&demuxer, &Demuxer::getFrame, &demuxer, [&](AVPacket *packet) {
        ++mediaPackets;
        // Each media packet goes to both the decoder and the recorder, and a refusal from either
        // one is counted.
        if (!decoder.decodePacket(packet)) {
            ++refused;
        }
        if (!recorder.push(packet)) {
            ++refused;
        }
    }, Qt::DirectConnection);
    // Configuration packets go to the recorder only.
    QObject::connect(&demuxer, &Demuxer::getConfigFrame, &demuxer, [&](AVPacket *packet) {
        if (!recorder.push(packet)) {
            ++refused;
        }
    }, Qt::DirectConnection);
    bool streamStopped = false;
    // Queued, so the flag is set on the test thread while the QTRY_ macros spin its event loop.
    QObject::connect(&demuxer, &Demuxer::onStreamStop, this, [&streamStopped]() { streamStopped = true; },
                     Qt::QueuedConnection);
    QSignalSpy started(&server, &Server::serverStarted);
    QSignalSpy stopped(&server, &Server::serverStoped);

    ServerLaunchParams params;
    params.serial = kSerial;
    params.serverLocalPath = DeviceSim::toolDir() + "/scrcpy-server";
    params.localPort = freePort();
    params.useReverse = useReverse;
    params.serverVersion = "2.4";
    params.scid = 4242;
    QVERIFY(server.start(params));
    QVERIFY(started.wait(20000));
    // Index 0 of the signal arguments is the success flag and index 2 is the video size.
    QCOMPARE(started[0][0].toBool(), true);
    const QSize size = started[0][2].toSize();
    QCOMPARE(size, QSize(360, 640));

    // The session's start handler.
    recorder.setVideoSize(size);
    QVERIFY(recorder.open());
    QVERIFY(recorder.startThread());
    QVERIFY(decoder.openCodec());
    demuxer.attachSocket(server.takeVideoSocket());
    demuxer.setVideoSize(size);
    QVERIFY(demuxer.startReading());

    // "stop" waits for enough frames; the other endings wait for the phone side to end the stream.
    if (ending == "stop") {
        QTRY_VERIFY_WITH_TIMEOUT(shown >= framesShown, 60000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(streamStopped, 30000);
        if (ending == "server") {
            QTRY_VERIFY_WITH_TIMEOUT(!stopped.isEmpty(), 10000);
        }
    }

    // The session's tear-down.
    server.stop();
    demuxer.waitForEnd();
    decoder.closeCodec();
    recorder.requestStop();
    QVERIFY(recorder.wait(30000));
    recorder.close();
    // streamStopped arrives through the queued connection, so it may still be pending after
    // tear-down.
    QTRY_VERIFY_WITH_TIMEOUT(streamStopped, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!stopped.isEmpty(), 10000);

    // No packet may be refused in any scenario, including the server dying.
    QCOMPARE(refused.load(), 0);
    QVERIFY(inOrder);
    QVERIFY(lastStamp >= 0);
    QVERIFY(shown > 0);
    if (scenario.contains("resolutionChangeAtFrame")) {
        QCOMPARE(sizesSeen, (QSet<QString>{"360x640", "640x360"}));
    } else {
        QCOMPARE(sizesSeen, QSet<QString>{"360x640"});
    }
    if (scenario.contains("streamEndsAfterFrames")) {
        // The simulated stream ends after 40 frames, so exactly 40 media packets reach the
        // recorder.
        QCOMPARE(mediaPackets.load(), 40);
    }
    QVERIFY(log.contains(QtDebugMsg, "End of frames"));
    QVERIFY(log.contains(QtInfoMsg, "success record " + file));

    // Every packet handed to the recorder is in the file, and it plays.
    const QJsonObject probe = ffprobe(file);
    QVERIFY2(!probe.isEmpty(), "ffprobe rejects the recording");
    const QJsonObject stream = probe["streams"].toArray()[0].toObject();
    QCOMPARE(stream["codec_name"].toString(), QString("h264"));
    QCOMPARE(stream["width"].toInt(), 360);
    QCOMPARE(stream["height"].toInt(), 640);
    const QJsonArray packets = probe["packets"].toArray();
    // Every media packet pushed must appear in the file; configuration packets are not counted.
    QCOMPARE(packets.size(), mediaPackets.load());
    QCOMPARE(stream["nb_read_frames"].toString().toInt(), mediaPackets.load());
    QCOMPARE(packets.first().toObject()["pts_time"].toString().toDouble(), 0.0);

    // No thread of the video path is left.
    QVERIFY(!demuxer.isRunning());
    QVERIFY(!recorder.isRunning());
    // Threads may take a moment to leave /proc after they finish, hence the retry for up to 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(threadCount(), threadsBefore, 10000);
}

QTEST_GUILESS_MAIN(VideoPathTest)
#include "tst_videopath.moc"
