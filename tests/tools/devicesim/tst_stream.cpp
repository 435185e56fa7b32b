// The device-side server of the simulated phone, started through its adb the
// way the product starts it: device information, the packet stream decoded by
// the real ffprobe/ffmpeg, the burnt-in frame stamp, touches drawn into the
// picture, size changes, and what killing the shell command does.

#include "simclient.h"
#include "startdelay.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QtTest>

namespace {

DeviceSim::Device phone(const QString &serial, int w, int h, int fps = 60)
{
    DeviceSim::Device d;
    d.serial = serial;
    d.width = w;
    d.height = h;
    d.fps = fps;
    d.serverVersion = QStringLiteral("2.4");
    return d;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// What ffmpeg's decoder reports about an H.264 file at error level.
QByteArray decoderComplaints(const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
                                       QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    if (!p.waitForFinished(60000)) {
        return QByteArrayLiteral("ffmpeg did not finish");
    }
    return p.readAllStandardError().trimmed();
}

// Whether a process has ended within the time. waitForFinished() alone is
// false for a process already reaped while an event loop ran, which would
// read as "still running".
bool hasEnded(QProcess *p, int ms)
{
    if (p->state() != QProcess::NotRunning) {
        p->waitForFinished(ms);
    }
    return p->state() == QProcess::NotRunning;
}

} // namespace

class TestStream : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(DeviceSim::adbPath()).isExecutable(), "build the devicesim target first");
        int rc = 0;
        runTool(QStringLiteral("ffprobe"), {QStringLiteral("-version")}, &rc);
        QCOMPARE(rc, 0);
    }

    // The stand-alone check: start through adb in both tunnel modes, read the
    // device information and 300 frames, decode them with ffprobe.
    void threeHundredFramesDecode_data()
    {
        QTest::addColumn<bool>("forward");
        QTest::newRow("reverse") << false;
        QTest::newRow("forward") << true;
    }
    void threeHundredFramesDecode()
    {
        QFETCH(bool, forward);
        DeviceSim sim({phone(QStringLiteral("P300"), 1080, 2400)});
        QVERIFY(sim.isValid());
        SimClient client(sim);
        StartOptions o;
        o.serial = QStringLiteral("P300");
        o.forward = forward;
        o.maxSize = 480;
        QString name, error;
        QSize size;
        QVERIFY2(client.startAndConnect(o, &name, &size, &error), qPrintable(error));
        QCOMPARE(name, QStringLiteral("Devicesim Phone"));
        QCOMPARE(size, QSize(216, 480));
        QCOMPARE(client.rawInfo().mid(64, 4), QByteArray("h264"));
        if (forward) {
            QCOMPARE(client.dummyByte(), '\0');
        }

        QByteArray stream;
        QList<VideoPacket> packets;
        QVERIFY(client.readFrames(300, &stream, &packets));
        QVERIFY(packets.first().config);
        QVERIFY(!packets.at(1).config);
        QVERIFY(packets.at(1).key);
        quint64 lastPts = 0;
        for (int i = 1; i < packets.size(); ++i) {
            QVERIFY(!packets.at(i).config);
            QVERIFY(packets.at(i).pts >= lastPts);
            lastPts = packets.at(i).pts;
        }
        QVERIFY(lastPts > 0);

        QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("/stream.h264");
        QVERIFY(writeFile(file, stream));
        int frames = 0;
        QSize decoded;
        QVERIFY(probeStream(file, &frames, &decoded));
        QCOMPARE(decoded, QSize(216, 480));
        QCOMPARE(frames, 300);
    }

    // Every decoded frame carries its number (consecutive from 0) and a
    // plausible encode time that the shared reader recovers.
    void frameStampsSurviveCompression()
    {
        DeviceSim sim({phone(QStringLiteral("STAMP"), 360, 640)});
        SimClient client(sim);
        StartOptions o;
        o.serial = QStringLiteral("STAMP");
        o.bitRate = 500000; // deliberately low
        QString name, error;
        QSize size;
        QVERIFY2(client.startAndConnect(o, &name, &size, &error), qPrintable(error));
        QCOMPARE(size, QSize(360, 640));
        QByteArray stream;
        QVERIFY(client.readFrames(40, &stream));
        QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("/s.h264");
        QVERIFY(writeFile(file, stream));
        const QByteArray grey = decodeRaw(file, QStringLiteral("gray"));
        const int frameBytes = size.width() * size.height();
        QCOMPARE(grey.size(), 40 * frameBytes);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (int i = 0; i < 40; ++i) {
            devicesim::FrameStamp stamp;
            const auto *y = reinterpret_cast<const uchar *>(grey.constData()) + static_cast<qint64>(i) * frameBytes;
            QVERIFY2(DeviceSim::readFrameStamp(y, size.width(), size.width(), size.height(), &stamp),
                     qPrintable(QStringLiteral("frame %1").arg(i)));
            QCOMPARE(stamp.frame, static_cast<quint32>(i));
            // Made during this test, so within minutes of now (not a timing check).
            QVERIFY(devicesim::stampAgeMs(stamp, now) < 600000u);
        }
        // The same reader works on an RGB picture.
        const QByteArray rgb = decodeRaw(file, QStringLiteral("rgb24"));
        QImage img(reinterpret_cast<const uchar *>(rgb.constData()), size.width(), size.height(), size.width() * 3,
                   QImage::Format_RGB888);
        devicesim::FrameStamp first;
        QVERIFY(DeviceSim::readFrameStamp(img, &first));
        QCOMPARE(first.frame, 0u);
    }

    // max_size scales the longest side and keeps sizes even; the orientation
    // lock turns the picture.
    void videoSize_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("maxSize");
        QTest::addColumn<int>("lock");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("no limit") << 360 << 640 << 0 << -1 << QSize(360, 640);
        QTest::newRow("limit above screen") << 360 << 640 << 1080 << -1 << QSize(360, 640);
        QTest::newRow("halved") << 360 << 640 << 320 << -1 << QSize(180, 320);
        QTest::newRow("odd result rounded to even") << 540 << 960 << 500 << -1 << QSize(282, 500);
        QTest::newRow("locked landscape") << 360 << 640 << 0 << 1 << QSize(640, 360);
        QTest::newRow("locked upside down") << 360 << 640 << 320 << 2 << QSize(180, 320);
    }
    void videoSize()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, maxSize);
        QFETCH(int, lock);
        QFETCH(QSize, expected);
        DeviceSim sim({phone(QStringLiteral("SZ"), width, height, 30)});
        SimClient client(sim);
        StartOptions o;
        o.serial = QStringLiteral("SZ");
        o.maxSize = maxSize;
        o.lockVideoOrientation = lock;
        QString name, error;
        QSize size;
        QVERIFY2(client.startAndConnect(o, &name, &size, &error), qPrintable(error));
        QCOMPARE(size, expected);
        QByteArray stream;
        QVERIFY(client.readFrames(3, &stream));
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.path() + QStringLiteral("/v.h264"), stream));
        int frames = 0;
        QSize decoded;
        QVERIFY(probeStream(dir.path() + QStringLiteral("/v.h264"), &frames, &decoded));
        QCOMPARE(decoded, expected);
    }

    // Killing the shell command (what the product does to stop a session)
    // closes both sockets, also through the forward bridge.
    void killClosesBothSockets_data()
    {
        QTest::addColumn<bool>("forward");
        QTest::newRow("reverse") << false;
        QTest::newRow("forward") << true;
    }
    void killClosesBothSockets()
    {
        QFETCH(bool, forward);
        DeviceSim sim({phone(QStringLiteral("KILL"), 360, 640, 30)});
        SimClient client(sim);
        StartOptions o;
        o.serial = QStringLiteral("KILL");
        o.forward = forward;
        QString name, error;
        QSize size;
        QVERIFY2(client.startAndConnect(o, &name, &size, &error), qPrintable(error));
        QByteArray stream;
        QVERIFY(client.readFrames(2, &stream));
        client.kill();
        QCOMPARE(client.shell()->exitStatus(), QProcess::CrashExit);
        for (QTcpSocket *s : {client.video(), client.control()}) {
            QElapsedTimer t;
            t.start();
            while (s->state() == QAbstractSocket::ConnectedState && t.elapsed() < 10000) {
                s->waitForReadyRead(200);
                s->readAll();
            }
            QCOMPARE(s->state(), QAbstractSocket::UnconnectedState);
        }
    }

    // A touch lands in the picture as a marker at its position (red for down).
    void touchIsDrawn()
    {
        DeviceSim sim({phone(QStringLiteral("TOUCH"), 360, 640)});
        SimClient client(sim);
        StartOptions o;
        o.serial = QStringLiteral("TOUCH");
        QString name, error;
        QSize size;
        QVERIFY2(client.startAndConnect(o, &name, &size, &error), qPrintable(error));
        QByteArray stream;
        QVERIFY(client.readFrames(2, &stream));
        // CM_TOUCH down, pointer -2, at (200, 400) of a 360x640 frame, pressure 1.0.
        const QByteArray touch = QByteArray::fromHex("02" "00" "fffffffffffffffe" "000000c8" "00000190" "0168" "0280"
                                                     "ffff" "00000001" "00000001");
        QCOMPARE(touch.size(), 32);
        QCOMPARE(client.control()->write(touch), qint64(32));
        QVERIFY(client.control()->waitForBytesWritten(5000));
        QTRY_COMPARE_WITH_TIMEOUT(sim.controlMessages(QStringLiteral("TOUCH"), QStringLiteral("CM_TOUCH")).size(), 1,
                                  10000);
        // Frames made after the touch was applied show the marker.
        QVERIFY(client.readFrames(60, &stream));
        QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("/t.h264");
        QVERIFY(writeFile(file, stream));
        const QByteArray rgb = decodeRaw(file, QStringLiteral("rgb24"));
        const int frameBytes = size.width() * size.height() * 3;
        QVERIFY(rgb.size() >= frameBytes);
        const QImage last(reinterpret_cast<const uchar *>(rgb.constData()) + rgb.size() - frameBytes, size.width(),
                          size.height(), size.width() * 3, QImage::Format_RGB888);
        const QColor c = last.pixelColor(200, 400);
        QVERIFY2(c.red() > 180 && c.green() < 80 && c.blue() < 80,
                 qPrintable(QStringLiteral("marker colour %1").arg(c.name())));
        // The background is vertical bars: the same column just below the
        // marker shows the bar colour, which must not be the marker's.
        const QColor below = last.pixelColor(200, 440);
        QVERIFY2(!(below.red() > 180 && below.green() < 80 && below.blue() < 80),
                 qPrintable(QStringLiteral("background colour %1").arg(below.name())));
    }

    // Rotating the phone (unlocked) restarts the encoder: a new configuration
    // packet, then a key frame of the turned size.
    void rotationSendsNewConfiguration()
    {
        DeviceSim sim({phone(QStringLiteral("ROT"), 360, 640)});
        SimClient client(sim);
        StartOptions o;
        o.serial = QStringLiteral("ROT");
        QString name, error;
        QSize size;
        QVERIFY2(client.startAndConnect(o, &name, &size, &error), qPrintable(error));
        QByteArray stream;
        QVERIFY(client.readFrames(2, &stream));
        QCOMPARE(client.control()->write(QByteArray::fromHex("0b")), qint64(1));
        client.control()->flush();
        QList<VideoPacket> packets;
        bool sawConfig = false;
        for (int i = 0; i < 200 && !sawConfig; ++i) {
            VideoPacket p;
            QVERIFY(client.readPacket(&p));
            stream.append(p.payload);
            if (p.config) {
                sawConfig = true;
                VideoPacket next;
                QVERIFY(client.readPacket(&next));
                QVERIFY(next.key);
                stream.append(next.payload);
            }
        }
        QVERIFY(sawConfig);
        QCOMPARE(sim.display(QStringLiteral("ROT")).value(QStringLiteral("orientation")).toInt(), 1);
        QByteArray tail;
        QVERIFY(client.readFrames(3, &tail));
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.path() + QStringLiteral("/r.h264"), tail.prepend(stream.mid(stream.lastIndexOf(QByteArray::fromHex("0000000167"))))));
        int frames = 0;
        QSize decoded;
        QVERIFY(probeStream(dir.path() + QStringLiteral("/r.h264"), &frames, &decoded));
        QCOMPARE(decoded, QSize(640, 360));
    }

    // Scenario: a resolution change at frame N arrives as a configuration
    // packet just before frame N.
    void resolutionChangeScenario()
    {
        DeviceSim::Device d = phone(QStringLiteral("RES"), 360, 640);
        d.scenario = QJsonObject{{QStringLiteral("resolutionChangeAtFrame"), 5},
                                 {QStringLiteral("resolutionChangeSize"), QStringLiteral("540x960")}};
        DeviceSim sim({d});
        SimClient client(sim);
        StartOptions o;
        o.serial = QStringLiteral("RES");
        o.maxSize = 0;
        QString name, error;
        QSize size;
        QVERIFY2(client.startAndConnect(o, &name, &size, &error), qPrintable(error));
        QCOMPARE(size, QSize(360, 640));
        QByteArray stream;
        QList<VideoPacket> packets;
        QVERIFY(client.readFrames(8, &stream, &packets));
        // config, 5 frames, config, 3 frames
        QCOMPARE(packets.size(), 10);
        QVERIFY(packets.at(0).config);
        QVERIFY(packets.at(6).config);
        QVERIFY(packets.at(7).key);
        QByteArray second;
        for (int i = 6; i < packets.size(); ++i) {
            second.append(packets.at(i).payload);
        }
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.path() + QStringLiteral("/c.h264"), second));
        int frames = 0;
        QSize decoded;
        QVERIFY(probeStream(dir.path() + QStringLiteral("/c.h264"), &frames, &decoded));
        QCOMPARE(decoded, QSize(540, 960));
        QCOMPARE(frames, 3);
    }

    // Scenarios about the device information and the end of the stream.
    void streamScenarios_data()
    {
        QTest::addColumn<QJsonObject>("scenario");
        QTest::addColumn<int>("infoBytes");   // bytes of device information that arrive
        QTest::addColumn<int>("frames");      // media packets before the end (-1: stream never starts)
        QTest::addColumn<bool>("processEnds"); // the server process ends by itself
        QTest::newRow("info never sent") << QJsonObject{{QStringLiteral("deviceInfo"), QStringLiteral("none")}} << 0 << -1
                                         << false;
        QTest::newRow("info cut short") << QJsonObject{{QStringLiteral("deviceInfo"), QStringLiteral("short")},
                                                       {QStringLiteral("deviceInfoBytes"), 30}}
                                        << 30 << -1 << false;
        QTest::newRow("stream ends") << QJsonObject{{QStringLiteral("streamEndsAfterFrames"), 4}} << 76 << 4 << false;
        QTest::newRow("server dies") << QJsonObject{{QStringLiteral("serverDiesAfterFrames"), 3}} << 76 << 3 << true;
    }
    void streamScenarios()
    {
        QFETCH(QJsonObject, scenario);
        QFETCH(int, infoBytes);
        QFETCH(int, frames);
        QFETCH(bool, processEnds);
        DeviceSim::Device d = phone(QStringLiteral("SCN"), 360, 640);
        d.scenario = scenario;
        DeviceSim sim({d});
        SimClient client(sim);
        StartOptions o;
        o.serial = QStringLiteral("SCN");
        QString error;
        QVERIFY2(client.start(o, &error) && client.connectSockets(&error), qPrintable(error));
        // The server says how much device information it sent once it has
        // written it; what it wrote is on our side of the loopback by then.
        // Nothing may follow a withheld or cut information: the server
        // waits silently after that event.
        QTRY_VERIFY_WITH_TIMEOUT(!sim.serverEvents(QStringLiteral("SCN"), QStringLiteral("deviceInfo")).isEmpty(), 15000);
        QCOMPARE(sim.serverEvents(QStringLiteral("SCN"), QStringLiteral("deviceInfo")).first()
                     .value(QStringLiteral("sent")).toInt(), infoBytes);
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (got.size() < infoBytes && t.elapsed() < 10000) {
            if (client.video()->bytesAvailable() > 0 || client.video()->waitForReadyRead(100)) {
                got.append(client.video()->read(infoBytes - got.size()));
            }
        }
        if (frames < 0) {
            // Anything more than announced would be in the socket already.
            client.video()->waitForReadyRead(0);
            got.append(client.video()->readAll());
        }
        QCOMPARE(got.size(), infoBytes);
        if (frames >= 0) {
            int media = 0;
            VideoPacket p;
            while (client.readPacket(&p, 5000)) {
                media += p.config ? 0 : 1;
            }
            QCOMPARE(media, frames);
            QTRY_COMPARE_WITH_TIMEOUT(client.video()->state(), QAbstractSocket::UnconnectedState, 10000);
        }
        if (processEnds) {
            QVERIFY(hasEnded(client.shell(), 10000));
            QCOMPARE(client.shell()->exitCode(), 1);
        } else {
            QVERIFY(!hasEnded(client.shell(), 300));
        }
    }

    // A garbage frame in the middle of a healthy stream: the header stays
    // valid, the payload is noise a decoder rejects, and the stream goes on.
    void corruptPacketMidStream()
    {
        DeviceSim::Device d = phone(QStringLiteral("CORRUPT"), 360, 640);
        d.scenario = QJsonObject{{QStringLiteral("corruptPacketAtFrame"), 3}};
        DeviceSim sim({d});
        SimClient client(sim);
        StartOptions o;
        o.serial = QStringLiteral("CORRUPT");
        QString name, error;
        QSize size;
        QVERIFY2(client.startAndConnect(o, &name, &size, &error), qPrintable(error));
        QByteArray stream;
        QList<VideoPacket> packets;
        QVERIFY(client.readFrames(6, &stream, &packets));
        QVector<VideoPacket> media;
        QByteArray config;
        for (const VideoPacket &p : packets) {
            if (p.config) {
                config += p.payload;
            } else {
                media.append(p);
            }
        }
        QCOMPARE(media.size(), 6);
        for (int i = 1; i < media.size(); ++i) {
            QVERIFY(media.at(i).pts > media.at(i - 1).pts);
        }
        QTemporaryDir dir;
        // The frames before the bad one decode cleanly; adding the bad one
        // makes the decoder complain.
        const QString good = dir.filePath(QStringLiteral("good.h264"));
        const QString bad = dir.filePath(QStringLiteral("bad.h264"));
        QVERIFY(writeFile(good, config + media.at(0).payload + media.at(1).payload));
        QVERIFY(writeFile(bad, config + media.at(0).payload + media.at(1).payload + media.at(2).payload));
        QCOMPARE(decoderComplaints(good), QByteArray());
        QVERIFY(!decoderComplaints(bad).isEmpty());
        const QList<QJsonObject> events = sim.serverEvents(QStringLiteral("CORRUPT"), QStringLiteral("corruptPacket"));
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().value(QStringLiteral("packet")).toInt(), 3);
    }

    // A 12-byte header announcing far more than any frame, with nothing
    // after it; the connection stays open and the process keeps running.
    void oversizedPacketLength_data()
    {
        QTest::addColumn<QJsonObject>("scenario");
        QTest::addColumn<QString>("envScenario");
        QTest::addColumn<quint32>("length");
        QTest::newRow("default INT_MAX") << QJsonObject{{QStringLiteral("oversizedPacketAtFrame"), 2}} << QString()
                                        << quint32(0x7fffffff);
        QTest::newRow("largest u32 through the environment")
            << QJsonObject() << QStringLiteral("oversizedPacketAtFrame=2,oversizedPacketLength=4294967295")
            << quint32(0xffffffff);
    }
    void oversizedPacketLength()
    {
        QFETCH(QJsonObject, scenario);
        QFETCH(QString, envScenario);
        QFETCH(quint32, length);
        DeviceSim::Device d = phone(QStringLiteral("HUGE"), 360, 640);
        d.scenario = scenario;
        DeviceSim sim({d});
        const QByteArray oldEnv = qgetenv("DEVICESIM_SCENARIO");
        if (!envScenario.isEmpty()) {
            qputenv("DEVICESIM_SCENARIO", envScenario.toUtf8());
        }
        SimClient client(sim);
        StartOptions o;
        o.serial = QStringLiteral("HUGE");
        QString name, error;
        QSize size;
        const bool started = client.startAndConnect(o, &name, &size, &error);
        if (oldEnv.isNull()) {
            qunsetenv("DEVICESIM_SCENARIO");
        } else {
            qputenv("DEVICESIM_SCENARIO", oldEnv);
        }
        QVERIFY2(started, qPrintable(error));
        VideoPacket p;
        QVERIFY(client.readPacket(&p));
        QVERIFY(p.config);
        QVERIFY(client.readPacket(&p));
        QVERIFY(!p.config);
        char head[12];
        QVERIFY(client.readExactly(client.video(), head, 12));
        QCOMPARE(qFromBigEndian<quint32>(head + 8), length);
        QVERIFY(!(qFromBigEndian<quint64>(head) >> 63)); // a media header, not configuration
        // Once the server says it held the next frame back, anything it had
        // written after the header would be on our side already.
        QTRY_VERIFY_WITH_TIMEOUT(!sim.serverEvents(QStringLiteral("HUGE"), QStringLiteral("frameHeld")).isEmpty(), 15000);
        client.video()->waitForReadyRead(0);
        QCOMPARE(client.video()->bytesAvailable(), qint64(0));
        QCOMPARE(client.video()->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(client.shell()->state(), QProcess::Running);
        QCOMPARE(sim.serverEvents(QStringLiteral("HUGE"), QStringLiteral("oversizedPacket")).size(), 1);
    }

    // Without a set delay each start waits a drawn 300-800 ms before it
    // connects, repeatable from the seed and the start number.
    void drawnStartDelay()
    {
        const QByteArray oldSeed = qgetenv("DEVICESIM_SEED");
        qputenv("DEVICESIM_SEED", "12345");
        DeviceSim sim({phone(QStringLiteral("DELAY"), 360, 640)});
        for (int start = 0; start < 2; ++start) {
            SimClient client(sim);
            StartOptions o;
            o.serial = QStringLiteral("DELAY");
            QString error;
            QVERIFY2(client.start(o, &error), qPrintable(error));
            QElapsedTimer t;
            t.start();
            QVERIFY2(client.connectSockets(&error), qPrintable(error));
            const qint64 waited = t.elapsed();
            const int expected = sim::drawStartDelay(12345, QStringLiteral("DELAY"), start, 300, 800);
            const QList<QJsonObject> starts = sim.serverEvents(QStringLiteral("DELAY"), QStringLiteral("start"));
            QCOMPARE(starts.size(), start + 1);
            QCOMPARE(starts.last().value(QStringLiteral("startDelayMs")).toInt(), expected);
            QCOMPARE(starts.last().value(QStringLiteral("seed")).toString(), QStringLiteral("12345"));
            QCOMPARE(starts.last().value(QStringLiteral("startIndex")).toInt(), start);
            QVERIFY2(waited >= expected, qPrintable(QStringLiteral("%1 < %2").arg(waited).arg(expected)));
            client.kill();
            QVERIFY(client.shell()->readAllStandardOutput().contains(
                QStringLiteral("start delay %1 ms (DEVICESIM_SEED=12345, start %2 of DELAY)").arg(expected).arg(start).toUtf8()));
        }
        if (oldSeed.isNull()) {
            qunsetenv("DEVICESIM_SEED");
        } else {
            qputenv("DEVICESIM_SEED", oldSeed);
        }
    }

    // Replay mode: a loop encoded once ahead of time is sent round and round
    // at the frame clock with fresh time stamps; it decodes as one stream.
    void replayLoop()
    {
        DeviceSim::Device d = phone(QStringLiteral("REPLAY"), 360, 640, 30);
        d.scenario = QJsonObject{{QStringLiteral("replay"), true}, {QStringLiteral("replayFrames"), 10}};
        DeviceSim sim({d});
        StartOptions o;
        o.serial = QStringLiteral("REPLAY");
        QByteArray out, err;
        QCOMPARE(sim.adb({QStringLiteral("devicesim"), QStringLiteral("replay-prepare"), QStringLiteral("REPLAY"),
                          QStringLiteral("video_bit_rate=%1").arg(o.bitRate)},
                         &out, &err),
                 0);
        QVERIFY2(out.contains("360x640 10 frames"), out.constData());
        SimClient client(sim);
        QString name, error;
        QSize size;
        QVERIFY2(client.startAndConnect(o, &name, &size, &error), qPrintable(error));
        QByteArray stream;
        QList<VideoPacket> packets;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(client.readFrames(31, &stream, &packets));
        const qint64 elapsed = clock.elapsed();
        QVector<VideoPacket> media;
        for (const VideoPacket &p : packets) {
            if (!p.config) {
                media.append(p);
            }
        }
        QCOMPARE(media.size(), 31);
        for (int i = 0; i < media.size(); ++i) {
            QCOMPARE(media.at(i).key, i % 10 == 0);
            if (i >= 10) {
                QCOMPARE(media.at(i).payload, media.at(i - 10).payload);
            }
            if (i > 0) {
                QVERIFY(media.at(i).pts > media.at(i - 1).pts);
            }
        }
        // The live rate: 30 frame periods cannot pass in less than a second
        // of time stamps, nor much faster on the wire.
        QVERIFY2(media.last().pts - media.first().pts >= 950000,
                 qPrintable(QString::number(media.last().pts - media.first().pts)));
        QVERIFY2(elapsed >= 900, qPrintable(QString::number(elapsed)));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("r.h264"));
        QVERIFY(writeFile(file, stream));
        QCOMPARE(decoderComplaints(file), QByteArray());
        const QByteArray grey = decodeRaw(file, QStringLiteral("gray"));
        const int frameBytes = 360 * 640;
        QCOMPARE(grey.size(), 31 * frameBytes);
        for (int i = 0; i < 31; ++i) {
            devicesim::FrameStamp stamp;
            const auto *y = reinterpret_cast<const uchar *>(grey.constData()) + static_cast<qint64>(i) * frameBytes;
            QVERIFY(DeviceSim::readFrameStamp(y, 360, 360, 640, &stamp));
            QCOMPARE(stamp.frame, static_cast<quint32>(i % 10));
        }
        const QList<QJsonObject> configs = sim.serverEvents(QStringLiteral("REPLAY"), QStringLiteral("config"));
        QCOMPARE(configs.size(), 1);
        QCOMPARE(configs.first().value(QStringLiteral("replay")).toInt(), 10);
        QCOMPARE(configs.first().value(QStringLiteral("replayEncodedMs")).toInt(), 0); // prepared ahead
    }

    // Scenario: a slow server start makes the forward listener close the
    // client's first connections until the server listens.
    void slowStartForwardRetries()
    {
        DeviceSim::Device d = phone(QStringLiteral("SLOW"), 360, 640);
        d.scenario = QJsonObject{{QStringLiteral("serverStartDelayMs"), 800}};
        DeviceSim sim({d});
        SimClient client(sim);
        StartOptions o;
        o.serial = QStringLiteral("SLOW");
        o.forward = true;
        QString name, error;
        QSize size;
        QVERIFY2(client.startAndConnect(o, &name, &size, &error), qPrintable(error));
        QVERIFY(client.refusedAttempts() >= 1);
        QCOMPARE(size, QSize(360, 640));
    }

    // control=false: a single connection, and the stream still flows.
    void withoutControl()
    {
        DeviceSim sim({phone(QStringLiteral("NOCTL"), 360, 640)});
        SimClient client(sim);
        StartOptions o;
        o.serial = QStringLiteral("NOCTL");
        o.control = false;
        QString name, error;
        QSize size;
        QVERIFY2(client.startAndConnect(o, &name, &size, &error), qPrintable(error));
        QVERIFY(!client.control());
        QByteArray stream;
        QVERIFY(client.readFrames(3, &stream));
    }

    // Pulling the cable ends the server: the shell command exits and the
    // sockets close.
    void unplugEndsServer()
    {
        DeviceSim sim({phone(QStringLiteral("PLUG"), 360, 640)});
        SimClient client(sim);
        StartOptions o;
        o.serial = QStringLiteral("PLUG");
        QString name, error;
        QSize size;
        QVERIFY2(client.startAndConnect(o, &name, &size, &error), qPrintable(error));
        QVERIFY(sim.unplug(QStringLiteral("PLUG")));
        QVERIFY(hasEnded(client.shell(), 10000));
        QVERIFY(client.shell()->exitCode() != 0);
        QTRY_COMPARE_WITH_TIMEOUT(client.video()->state(), QAbstractSocket::UnconnectedState, 10000);
        QByteArray out;
        QCOMPARE(sim.adb({QStringLiteral("devices")}, &out), 0);
        QVERIFY(!out.contains("PLUG"));
        QVERIFY(sim.plug(QStringLiteral("PLUG")));
        QCOMPARE(sim.adb({QStringLiteral("devices")}, &out), 0);
        QVERIFY(out.contains("PLUG\tdevice"));
    }

    // A server that ends by itself: the end of the stream and the end of the
    // shell command come as two events, in the order the switch chooses.
    void endOrder_data()
    {
        QTest::addColumn<QString>("order");
        QTest::addColumn<bool>("forward");
        QTest::newRow("stream first, reverse") << QStringLiteral("streamFirst") << false;
        QTest::newRow("process first, reverse") << QStringLiteral("processFirst") << false;
        QTest::newRow("stream first, forward") << QStringLiteral("streamFirst") << true;
        QTest::newRow("process first, forward") << QStringLiteral("processFirst") << true;
    }
    void endOrder()
    {
        QFETCH(QString, order);
        QFETCH(bool, forward);
        DeviceSim::Device d = phone(QStringLiteral("ORDER"), 360, 640);
        d.scenario = QJsonObject{{QStringLiteral("serverDiesAfterFrames"), 3},
                                 {QStringLiteral("endOrder"), order},
                                 {QStringLiteral("endGapMs"), 800}};
        DeviceSim sim({d});
        SimClient client(sim);
        StartOptions o;
        o.serial = QStringLiteral("ORDER");
        o.forward = forward;
        QString name, error;
        QSize size;
        QVERIFY2(client.startAndConnect(o, &name, &size, &error), qPrintable(error));
        QElapsedTimer clock;
        clock.start();
        qint64 streamEnd = -1;
        qint64 processEnd = -1;
        while ((streamEnd < 0 || processEnd < 0) && clock.elapsed() < 15000) {
            if (streamEnd < 0) {
                client.video()->waitForReadyRead(20);
                client.video()->readAll();
                if (client.video()->state() == QAbstractSocket::UnconnectedState) {
                    streamEnd = clock.elapsed();
                }
            }
            if (processEnd < 0 && hasEnded(client.shell(), 20)) {
                processEnd = clock.elapsed();
            }
        }
        QVERIFY2(streamEnd >= 0 && processEnd >= 0, qPrintable(QStringLiteral("%1 %2").arg(streamEnd).arg(processEnd)));
        QCOMPARE(client.shell()->exitCode(), 1);
        if (order == QLatin1String("streamFirst")) {
            QVERIFY2(processEnd - streamEnd >= 400, qPrintable(QStringLiteral("%1 %2").arg(streamEnd).arg(processEnd)));
        } else {
            QVERIFY2(streamEnd - processEnd >= 400, qPrintable(QStringLiteral("%1 %2").arg(streamEnd).arg(processEnd)));
        }
        const QList<QJsonObject> stops = sim.serverEvents(QStringLiteral("ORDER"), QStringLiteral("stop"));
        QCOMPARE(stops.size(), 1);
        QCOMPARE(stops.first().value(QStringLiteral("endOrder")).toString(), order);
    }

    // "adb tcpip" restarts the phone's adb daemon: the server started over
    // USB ends with its connection.
    void adbdRestartEndsServer()
    {
        DeviceSim sim({phone(QStringLiteral("RESTART"), 360, 640)});
        SimClient client(sim);
        StartOptions o;
        o.serial = QStringLiteral("RESTART");
        QString name, error;
        QSize size;
        QVERIFY2(client.startAndConnect(o, &name, &size, &error), qPrintable(error));
        QCOMPARE(sim.adb({QStringLiteral("-s"), QStringLiteral("RESTART"), QStringLiteral("tcpip"), QStringLiteral("5555")}),
                 0);
        QVERIFY(hasEnded(client.shell(), 10000));
        QCOMPARE(client.shell()->exitCode(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(client.video()->state(), QAbstractSocket::UnconnectedState, 10000);
        const QList<QJsonObject> stops = sim.serverEvents(QStringLiteral("RESTART"), QStringLiteral("stop"));
        QCOMPARE(stops.size(), 1);
        QVERIFY(stops.first().value(QStringLiteral("reason")).toString().contains(QLatin1String("disconnected")));
    }

    // The pushed file says its version; a start command asking for another
    // one is refused even when the phone's description would take it.
    void serverFileVersion()
    {
        DeviceSim::Device d = phone(QStringLiteral("FILEVER"), 360, 640);
        d.serverVersion = QStringLiteral("2.1.1");
        DeviceSim sim({d});
        QFile standIn(DeviceSim::toolDir() + QStringLiteral("/scrcpy-server"));
        QVERIFY(standIn.open(QIODevice::ReadOnly));
        QVERIFY(standIn.readAll().contains("\nversion=2.4\n"));
        QByteArray out, err;
        QCOMPARE(sim.adb({QStringLiteral("-s"), QStringLiteral("FILEVER"), QStringLiteral("push"),
                          DeviceSim::toolDir() + QStringLiteral("/scrcpy-server"), QStringLiteral("/data/local/tmp/s.jar")}),
                 0);
        const QStringList start = {QStringLiteral("-s"), QStringLiteral("FILEVER"), QStringLiteral("shell"),
                                   QStringLiteral("CLASSPATH=/data/local/tmp/s.jar"), QStringLiteral("app_process"),
                                   QStringLiteral("/"), QStringLiteral("com.genymobile.scrcpy.Server")};
        QCOMPARE(sim.adb(start + QStringList{QStringLiteral("2.1.1"), QStringLiteral("audio=false")}, &out, &err), 1);
        QVERIFY2(err.contains("server version 2.4 does not match the client's version 2.1.1"), err.constData());
        // A file that says 2.1.1 starts with 2.1.1.
        QCOMPARE(sim.adb({QStringLiteral("-s"), QStringLiteral("FILEVER"), QStringLiteral("push"),
                          DeviceSim::serverFile(QStringLiteral("2.1.1")), QStringLiteral("/data/local/tmp/s.jar")}),
                 0);
        StartOptions o;
        o.serial = QStringLiteral("FILEVER");
        o.version = QStringLiteral("2.1.1");
        SimClient client(sim);
        QString name, error;
        QSize size;
        QVERIFY2(client.startAndConnect(o, &name, &size, &error), qPrintable(error));
    }

    // The server refuses start commands a real one would refuse: message on
    // stderr, non-zero exit, nothing connected.
    void refusedStarts_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        const QStringList base = {QStringLiteral("-s"), QStringLiteral("REF"), QStringLiteral("shell"),
                                  QStringLiteral("CLASSPATH=/data/local/tmp/scrcpy-server.jar"),
                                  QStringLiteral("app_process"), QStringLiteral("/"),
                                  QStringLiteral("com.genymobile.scrcpy.Server")};
        QTest::newRow("version mismatch") << (base + QStringList{QStringLiteral("2.1.1"), QStringLiteral("audio=false")})
                                          << QStringLiteral("does not match");
        QTest::newRow("unknown option") << (base + QStringList{QStringLiteral("2.4"), QStringLiteral("bogus=1"),
                                                               QStringLiteral("audio=false")})
                                        << QStringLiteral("Unknown server option: bogus");
        QTest::newRow("bad number") << (base + QStringList{QStringLiteral("2.4"), QStringLiteral("max_size=big"),
                                                           QStringLiteral("audio=false")})
                                    << QStringLiteral("invalid value for max_size");
        QTest::newRow("audio left on") << (base + QStringList{QStringLiteral("2.4")}) << QStringLiteral("audio");
        QTest::newRow("unknown encoder") << (base + QStringList{QStringLiteral("2.4"), QStringLiteral("encoder_name=x"),
                                                                QStringLiteral("audio=false")})
                                         << QStringLiteral("Encoder 'x'");
        QStringList wrongClass = base;
        wrongClass.last() = QStringLiteral("com.example.Other");
        QTest::newRow("wrong class") << (wrongClass + QStringList{QStringLiteral("2.4")})
                                     << QStringLiteral("ClassNotFoundException");
        QStringList notPushed = base;
        notPushed[3] = QStringLiteral("CLASSPATH=/data/local/tmp/other.jar");
        QTest::newRow("server file not pushed") << (notPushed + QStringList{QStringLiteral("2.4"), QStringLiteral("audio=false")})
                                                << QStringLiteral("ClassNotFoundException");
    }
    void refusedStarts()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        DeviceSim sim({phone(QStringLiteral("REF"), 360, 640)});
        SimClient client(sim);
        QString error;
        QVERIFY2(client.pushServer(QStringLiteral("REF"), &error), qPrintable(error));
        QByteArray out, err;
        QCOMPARE(sim.adb(args, &out, &err), 1);
        QVERIFY2(QString::fromUtf8(err).contains(message), err.constData());
    }
};

QTEST_GUILESS_MAIN(TestStream)
#include "tst_stream.moc"
