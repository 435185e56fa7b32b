// One phone end to end: the device session and the device manager against the
// simulated phone (tools/devicesim) - real adb child processes, real sockets,
// real H.264 - including everything real phones and cables do wrong.

#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <csignal>

#include "video/avframeconvert.h"
#include "session/device.h"
#include "session/devicemanage.h"
#include "sessionfixture.h"
#include "testpattern.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

using namespace sessionfixture;

namespace {

// Upper bound in milliseconds for every wait in this file; a QTRY or qWaitFor wait returns as soon
// as its condition holds, so the bound only costs time when a check fails.
const int kTimeout = 20000;

// What a recording holds, read back with libavformat and libavcodec.
struct MediaInfo
{
    // Stays false unless the file opened, held exactly one stream, its decoder opened and the
    // decoder accepted every packet.
    bool ok = false;
    QString format;
    QSize size;
    // Counts every picture the decoder returned, including those that only come out when the
    // decoder is flushed at the end.
    int decodedFrames = 0;
};

// Opens the file with libavformat, decodes its single stream packet by packet and counts the
// pictures, so a recording can be checked for container, size and frame count without trusting the
// writer's own report.
MediaInfo probeRecording(const QString &path)
{
    MediaInfo info;
    AVFormatContext *fmt = nullptr;
    // On failure no context exists yet and nothing else has been allocated, so the default, not-ok
    // info is returned directly.
    if (avformat_open_input(&fmt, path.toUtf8().constData(), nullptr, nullptr) < 0) {
        return info;
    }
    AVCodecContext *ctx = nullptr;
    // Packet and frame are allocated before the stream checks so that the single cleanup path at
    // the end frees them whichever branch was taken.
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    // A recording with an extra stream, such as audio, leaves ok false and decodedFrames at zero.
    if (avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->nb_streams == 1) {
        const AVCodecParameters *par = fmt->streams[0]->codecpar;
        const AVCodec *codec = avcodec_find_decoder(par->codec_id);
        ctx = avcodec_alloc_context3(codec);
        if (codec && ctx && avcodec_parameters_to_context(ctx, par) >= 0 && avcodec_open2(ctx, codec, nullptr) >= 0) {
            info.format = QString::fromUtf8(fmt->iformat->name);
            info.size = QSize(par->width, par->height);
            bool failed = false;
            // Pulls every picture the decoder can give right now; the loop stops as soon as the
            // decoder wants more input or has reached its end.
            auto drain = [&]() {
                while (avcodec_receive_frame(ctx, frame) == 0) {
                    ++info.decodedFrames;
                }
            };
            while (av_read_frame(fmt, packet) >= 0) {
                // A rejected packet marks the file as bad, but reading goes on, so decodedFrames
                // still shows how much was readable.
                if (avcodec_send_packet(ctx, packet) < 0) {
                    failed = true;
                }
                av_packet_unref(packet);
                drain();
            }
            // A null packet puts the decoder into draining mode. Pictures it still holds back only
            // come out now; without this, decodedFrames would fall short of the number of frames
            // that were sent.
            avcodec_send_packet(ctx, nullptr);
            drain();
            info.ok = !failed;
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    // ctx is still null when the stream checks failed; the free calls accept that.
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return info;
}

// The simulator's picture for one frame, drawn again here and converted to
// RGB the way a screenshot is.
QImage expectedPicture(const QSize &size, quint32 frameNumber, quint32 msLow)
{
    // Fills a YUV420P frame with the same pattern drawTestPattern gives the simulator for this
    // frame number and time value, so the screenshot can be compared against it pixel by pixel.
    AVFrame *yuv = av_frame_alloc();
    yuv->format = AV_PIX_FMT_YUV420P;
    yuv->width = size.width();
    yuv->height = size.height();
    av_frame_get_buffer(yuv, 0);
    sim::drawTestPattern(yuv, frameNumber, msLow, {});

    // swscale's vector code may write a little past the last row: the
    // target gets room to spare, as the product's own conversion does.
    const int stride = size.width() * 4;
    // The stride is four bytes per RGB32 pixel. For 360x640 that is 1440 bytes a row and 644 rows,
    // so 927360 bytes.
    QByteArray buffer((size.height() + 4) * stride, '\0');
    AVFrame *out = av_frame_alloc();
    // out only points into buffer. Freeing out below releases the frame structure, and the pixels
    // stay owned by the QByteArray.
    out->data[0] = reinterpret_cast<uint8_t *>(buffer.data());
    out->linesize[0] = stride;
    AVFrameConvert convert;
    convert.setSource(size.width(), size.height(), AV_PIX_FMT_YUV420P);
    convert.setTarget(size.width(), size.height(), AV_PIX_FMT_RGB32);
    // convert runs only when prepare succeeded, and release is called either way.
    const bool ok = convert.prepare() && convert.convert(yuv, out);
    convert.release();
    av_frame_free(&out);
    av_frame_free(&yuv);
    if (!ok) {
        return QImage();
    }
    // This QImage constructor wraps buffer without copying it. copy() gives the result its own
    // pixels, because buffer is destroyed when the function returns.
    return QImage(reinterpret_cast<const uchar *>(buffer.constData()), size.width(), size.height(), stride,
                  QImage::Format_RGB32)
        .copy();
}

// Share of pixels whose colour differs by more than 48 in some channel.
double differingShare(const QImage &a, const QImage &b)
{
    // A size mismatch counts as every pixel differing, so a wrongly sized shot fails any bound the
    // tests use.
    if (a.size() != b.size()) {
        return 1.0;
    }
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        // Rows are read as QRgb, so both images must be 32-bit; the callers pass RGB32 images.
        const auto *la = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *lb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            // The tolerance absorbs small colour drift. For example, (100,100,100) against
            // (140,90,100) is not counted, while (100,160,100) is.
            if (qAbs(qRed(la[x]) - qRed(lb[x])) > 48 || qAbs(qGreen(la[x]) - qGreen(lb[x])) > 48
                || qAbs(qBlue(la[x]) - qBlue(lb[x])) > 48) {
                ++differing;
            }
        }
    }
    // Example: a 360x640 image has 230400 pixels, so 2304 differing pixels give 0.01.
    return double(differing) / (double(a.width()) * a.height());
}

QStringList filesIn(const QString &dir)
{
    // Returns plain file names, not directories, sorted by name; the tests use it to check that
    // exactly one output file appeared.
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

// Counts the entries in the simulator's server log for this serial whose "event" field equals
// event exactly.
int serverEventCount(const DeviceSim &sim, const QString &serial, const QString &event)
{
    int n = 0;
    for (const QJsonObject &o : sim.serverLog(serial)) {
        n += o.value("event").toString() == event ? 1 : 0;
    }
    return n;
}

// An adb that runs the simulator's and removes its own program file once it
// has been asked to push: every later command finds no adb at all.
QString writeVanishingAdb(const QString &dir)
{
    const QString path = dir + "/adb";
    QFile f(path);
    // An empty path tells the caller the script could not be written; faults checks for that.
    if (!f.open(QIODevice::WriteOnly)) {
        return QString();
    }
    // The script looks at each argument, deletes itself as soon as one is "push", and then still
    // hands all arguments to the simulator's adb. The push itself therefore runs, and only later
    // commands find no program.
    f.write(QString("#!/bin/sh\n"
                    "for a in \"$@\"; do [ \"$a\" = push ] && rm -f \"$0\"; done\n"
                    "exec '%1' \"$@\"\n")
                .arg(DeviceSim::adbPath())
                .toUtf8());
    f.close();
    // Without the owner execute bit the session could not start the script as its adb.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

// Qt Test cases for one session. Each test brings up its own simulated phone. cleanup closes every
// session and restores the adb path. initTestCase records what the process holds after one warm-up
// cycle, and expectNothingHeld compares against that record.
class SessionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void mirrorsAndControls();
    void recordsWithoutDisplay_data();
    void recordsWithoutDisplay();
    void blankRecordPathRecordsNothing();
    void screenshotMatchesTestPattern();
    void screenshotWithoutFolder();
    void tunnels_data();
    void tunnels();
    void takenPortIsSkipped();
    void firstChoiceIs27183();
    void stopWhileStarting();
    void faults_data();
    void faults();

private:
    // Opens serial through the manager, registers obs once it connects and
    // waits for the connection. Returns the session.
    QPointer<orvex::IDevice> openAndConnect(const SessionParams &p, RecordingObserver *obs);
    // Waits until the process holds exactly what it held at baseline, and fails the test if that
    // does not happen within kTimeout.
    void expectNothingHeld();

    // The process-wide manager. Sessions opened through it outlive a test function unless they are
    // closed, which cleanup does.
    orvex::DeviceManage &m_manage = orvex::DeviceManage::instance();
    // Holdings measured after a full open, stream and close in initTestCase; every later test
    // expects to return to it.
    Holdings m_baseline;
};

void SessionTest::initTestCase()
{
    // The message is the path, so a missing simulator adb shows where it was looked for.
    QVERIFY2(QFileInfo(DeviceSim::adbPath()).isExecutable(), qPrintable(DeviceSim::adbPath()));
    useAdb(DeviceSim::adbPath());
    // Idle pooled threads (Qt's image conversions use them) would otherwise
    // linger for half a minute and count as held.
    QThreadPool::globalInstance()->setExpiryTimeout(0);

    // One full cycle first, so that whatever the process sets up once
    // (FFmpeg, Qt's process and socket machinery) is in the baseline.
    DeviceSim sim({phone("WARM01")});
    RecordingObserver obs;
    // The warm-up session must connect and show frames, so that stream and decoder setup are part
    // of the baseline too.
    QVERIFY(openAndConnect(params("WARM01"), &obs));
    QTRY_VERIFY_WITH_TIMEOUT(obs.frames > 0, kTimeout);
    QVERIFY(m_manage.closeDevice("WARM01"));
    // The baseline is taken only after this warm-up session has been closed.
    m_baseline = settledHoldings(kTimeout);
}

void SessionTest::cleanup()
{
    m_manage.closeAllDevices();
    // faults may point the session at a missing or self-deleting adb; the next test starts with
    // the simulator's again.
    useAdb(DeviceSim::adbPath());
    // What the closed sessions still do (tunnel removals, some started a
    // moment later) ends here, not in the next test.
    settledHoldings(kTimeout);
}

QPointer<orvex::IDevice> SessionTest::openAndConnect(const SessionParams &p, RecordingObserver *obs)
{
    // The connection below is bound to this local object, so it is dropped when the function
    // returns and the lambda's references to locals can never fire later.
    QObject context;
    bool connected = false;
    connect(&m_manage, &orvex::IDeviceManage::deviceConnected, &context,
            [&](bool success, const QString &serial) {
                // Failed reports and reports for other serials are ignored.
                if (success && serial == p.serial) {
                    connected = true;
                    if (obs) {
                        // The observer is added from inside the connect report, so it sees the
                        // session from that point on.
                        m_manage.device(serial)->addObserver(obs);
                    }
                }
            });
    // A refused open returns null at once, without waiting.
    if (!m_manage.openDevice(p)) {
        return nullptr;
    }
    (void)QTest::qWaitFor([&]() { return connected || !m_manage.device(p.serial); }, kTimeout);
    // The QPointer turns null once the session object is deleted, which the tests use to check
    // that closing destroyed it.
    return connected ? m_manage.device(p.serial) : nullptr;
}

void SessionTest::expectNothingHeld()
{
    // This first wait only produces diagnostics. On timeout it prints the holdings and each child
    // process's command line from /proc, whose arguments are NUL-separated and are shown with
    // spaces.
    if (!QTest::qWaitFor([this]() { return Holdings::now() == m_baseline; }, kTimeout)) {
        qWarning("still held: %s (expected %s); children: %s", qPrintable(Holdings::now().toString()),
                 qPrintable(m_baseline.toString()),
                 qPrintable([] {
                     QStringList l;
                     for (int pid : childProcesses()) {
                         QFile f(QString("/proc/%1/cmdline").arg(pid));
                         f.open(QIODevice::ReadOnly);
                         l << QString::fromLocal8Bit(f.readAll().replace('\0', ' '));
                     }
                     return l.join("; ");
                 }()));
    }
    // This check decides pass or fail. If the first wait succeeded, it passes at once.
    QTRY_VERIFY2_WITH_TIMEOUT(Holdings::now() == m_baseline,
                              qPrintable(Holdings::now().toString() + " held, expected " + m_baseline.toString()),
                              kTimeout);
}

void SessionTest::mirrorsAndControls()
{
    const QString serial = "MIRROR1";
    DeviceSim sim({phone(serial)});
    MessageLog log;
    QSignalSpy connectedSpy(&m_manage, &orvex::IDeviceManage::deviceConnected);
    QSignalSpy disconnectedSpy(&m_manage, &orvex::IDeviceManage::deviceDisconnected);

    SessionParams p = params(serial);
    // Asks the session to turn the phone's screen off once connected; checked through powerMode
    // below.
    p.closeScreen = true;
    RecordingObserver obs;
    QPointer<orvex::IDevice> device = openAndConnect(p, &obs);
    QVERIFY(device);
    QCOMPARE(connectedSpy.count(), 1);
    // Report arguments in order: success flag, serial, device name and frame size.
    QCOMPARE(connectedSpy.at(0).at(0).toBool(), true);
    QCOMPARE(connectedSpy.at(0).at(1).toString(), serial);
    QCOMPARE(connectedSpy.at(0).at(2).toString(), QString("Devicesim Phone"));
    QCOMPARE(connectedSpy.at(0).at(3).toSize(), QSize(360, 640));
    QVERIFY(log.containsPrefix(QtInfoMsg, "server start finish in "));

    // Frames in stream order, each a whole picture of the phone.
    QTRY_VERIFY_WITH_TIMEOUT(obs.frames >= 15, kTimeout);
    QCOMPARE(obs.sizes, QList<QSize>{QSize(360, 640)});
    QCOMPARE(obs.unreadableFrames, 0);
    // Strictly increasing stamps rule out both reordered and duplicated frames.
    for (int i = 1; i < obs.stamps.size(); ++i) {
        QVERIFY2(obs.stamps.at(i) > obs.stamps.at(i - 1), "frames out of order or repeated");
    }
    // At least one frame-rate report must be above zero.
    QTRY_VERIFY_WITH_TIMEOUT(!obs.fpsTicks.isEmpty() && *std::max_element(obs.fpsTicks.begin(), obs.fpsTicks.end()) > 0,
                             kTimeout);

    // The screen went off once connected, as asked.
    QTRY_COMPARE_WITH_TIMEOUT(sim.display(serial).value("powerMode").toInt(-1), 0, kTimeout);

    // Input reaches the phone: a click in the middle of a half-size view
    // lands in the middle of the screen.
    const QSize frameSize(360, 640);
    const QSize showSize(180, 320);
    // (90,160) is the centre of the 180x320 view in which the 360x640 frame is shown.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(90, 160), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(90, 160), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    device->sendMouseEvent(&press, frameSize, showSize);
    device->sendMouseEvent(&release, frameSize, showSize);
    device->pressHome();
    device->sendText("hello phone");
    device->setScreenPower(true);
    // One press and one release give two touch messages.
    QTRY_COMPARE_WITH_TIMEOUT(sim.controlMessages(serial, "CM_TOUCH").size(), 2, kTimeout);
    for (const QJsonObject &touch : sim.controlMessages(serial, "CM_TOUCH")) {
        // Scaled to frame coordinates: 90 * 360 / 180 = 180 and 160 * 640 / 320 = 320.
        QCOMPARE(touch.value("x").toInt(), 180);
        QCOMPARE(touch.value("y").toInt(), 320);
        // The touch carries the frame size, not the view size.
        QCOMPARE(touch.value("width").toInt(), 360);
        QCOMPARE(touch.value("height").toInt(), 640);
        QVERIFY(!touch.value("ignored").toBool());
    }
    QTRY_COMPARE_WITH_TIMEOUT(sim.typedText(serial), QString("hello phone"), kTimeout);
    const QList<QJsonObject> keys = sim.controlMessages(serial, "CM_KEYCODE");
    // pressHome alone produces key messages: a press and a release of the same key.
    QCOMPARE(keys.size(), 2);
    // Action 0 comes first and action 1 second, both for the keycode compared here.
    QCOMPARE(keys.at(0).value("keycode").toInt(), 3);
    QCOMPARE(keys.at(0).value("action").toInt(), 0);
    QCOMPARE(keys.at(1).value("action").toInt(), 1);
    // After setScreenPower(true) the simulated display reports powerMode 2, where closeScreen had
    // left it at 0.
    QTRY_COMPARE_WITH_TIMEOUT(sim.display(serial).value("powerMode").toInt(-1), 2, kTimeout);
    // Every control call reaches the observer once, in call order, and mouse calls carry the frame
    // size before the view size.
    QCOMPARE(obs.calls,
             QStringList({"onSendMouseEvent(360x640,180x320)", "onSendMouseEvent(360x640,180x320)", "onPressHome",
                          "onSendText(hello phone)", "onSetScreenPower(1)"}));
    QVERIFY(sim.controlErrors(serial).isEmpty());

    // The phone's clipboard comes back over the control socket, whether the
    // phone offers it or is asked for it.
    QVERIFY(sim.setPhoneClipboard(serial, "copied on the phone"));
    // The first copy comes from the phone offering its clipboard; the second comes from
    // requestClipboard.
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QtInfoMsg, "Device clipboard copied"), 1, kTimeout);
    device->requestClipboard();
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QtInfoMsg, "Device clipboard copied"), 2, kTimeout);

    QVERIFY(m_manage.closeDevice(serial));
    QCOMPARE(disconnectedSpy.count(), 1);
    QCOMPARE(disconnectedSpy.at(0).at(0).toString(), serial);
    QVERIFY(!m_manage.device(serial));
    // Closing through the manager deletes the session object, so the guarded pointer is now null.
    QVERIFY(!device);
    const int framesAtClose = obs.frames;
    expectNothingHeld();
    // No frame arrives after close, and the count below shows there was no second disconnect
    // report.
    QCOMPARE(obs.frames, framesAtClose);
    QCOMPARE(disconnectedSpy.count(), 1);
    // Killing the server's adb command at the end is reported as its crash;
    // nothing else may be critical.
    QVERIFY(log.texts(QtCriticalMsg).filter(QRegularExpression("^(?!\\[FFmpeg\\]|qprocess start error:)")).isEmpty());
}

void SessionTest::recordsWithoutDisplay_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("muxer");
    QTest::addColumn<QString>("namePrefix");

    // The colon of a network serial becomes an underscore in the file name. The muxer strings are
    // libavformat's names for the container it detects.
    QTest::newRow("network serial, mp4") << "127.0.0.1:5555" << "mp4" << "mov,mp4,m4a,3gp,3g2,mj2" << "127.0.0.1_5555";
    QTest::newRow("usb serial, mkv") << "REC0002" << "mkv" << "matroska,webm" << "REC0002";
}

void SessionTest::recordsWithoutDisplay()
{
    QFETCH(QString, serial);
    QFETCH(QString, format);
    QFETCH(QString, muxer);
    QFETCH(QString, namePrefix);

    const int frames = 45;
    // The simulated stream stops after exactly 45 frames, which ends the session without a close
    // and fixes the frame count the file must hold.
    DeviceSim sim({phone(serial, QJsonObject{{"streamEndsAfterFrames", frames}})});
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    MessageLog log;
    QSignalSpy disconnectedSpy(&m_manage, &orvex::IDeviceManage::deviceDisconnected);

    SessionParams p = params(serial);
    // Recording only: nothing is decoded for display.
    p.display = false;
    p.recordScreen = true;
    p.recordPath = folder.path();
    p.recordFormat = format;
    RecordingObserver obs;
    QPointer<orvex::IDevice> device = openAndConnect(p, &obs);
    QVERIFY(device);

    // Without display there is nothing to control: every operation is inert
    // and tells no observer.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    device->sendMouseEvent(&press, QSize(360, 640), QSize(360, 640));
    device->pressBack();
    device->sendText("nothing");
    // The pushed path does not exist, and nothing may be attempted with it anyway.
    device->pushFile(folder.path() + "/none", "/sdcard/");
    device->takeScreenshot();
    QVERIFY(!device->isCustomKeyMapActive());

    // The stream ends by itself after a known number of frames.
    QTRY_COMPARE_WITH_TIMEOUT(disconnectedSpy.count(), 1, kTimeout);
    QCOMPARE(disconnectedSpy.at(0).at(0).toString(), serial);
    // Without display no frame, frame-rate report or call reaches any observer.
    QCOMPARE(obs.frames, 0);
    QVERIFY(obs.fpsTicks.isEmpty());
    QVERIFY(obs.calls.isEmpty());
    QVERIFY(sim.controlMessages(serial).isEmpty());

    const QStringList files = filesIn(folder.path());
    QCOMPARE(files.size(), 1);
    // The file name is the prefix followed by groups of 8, 6 and 3 digits joined by underscores,
    // then the chosen extension.
    const QRegularExpression name("^" + QRegularExpression::escape(namePrefix) + "_\\d{8}_\\d{6}_\\d{3}\\." + format + "$");
    QVERIFY2(name.match(files.first()).hasMatch(), qPrintable(files.first()));
    const QString path = folder.path() + "/" + files.first();
    QCOMPARE(log.count(QtInfoMsg, "success record " + path), 1);

    const MediaInfo media = probeRecording(path);
    QVERIFY(media.ok);
    QCOMPARE(media.format, muxer);
    QCOMPARE(media.size, QSize(360, 640));
    // Every frame the simulator sent must be decodable from the file: 45 sent, 45 decoded.
    QCOMPARE(media.decodedFrames, frames);

    expectNothingHeld();
    QCOMPARE(disconnectedSpy.count(), 1);
}

void SessionTest::blankRecordPathRecordsNothing()
{
    const QString serial = "BLANK01";
    DeviceSim sim({phone(serial, QJsonObject{{"streamEndsAfterFrames", 10}})});
    MessageLog log;
    QSignalSpy disconnectedSpy(&m_manage, &orvex::IDeviceManage::deviceDisconnected);

    SessionParams p = params(serial);
    p.display = false;
    p.recordScreen = true;
    // A path of only spaces counts as no path: no file is written and the recorder reports no
    // critical error.
    p.recordPath = "   ";
    // No observer is needed; only the session's end and the log are checked.
    QVERIFY(openAndConnect(p, nullptr));
    QTRY_COMPARE_WITH_TIMEOUT(disconnectedSpy.count(), 1, kTimeout);
    QVERIFY(!log.containsPrefix(QtInfoMsg, "success record "));
    QVERIFY(log.texts(QtCriticalMsg).filter("recorder").isEmpty());
    expectNothingHeld();
}

void SessionTest::screenshotMatchesTestPattern()
{
    const QString serial = "127.0.0.1:5556";
    const int frames = 20;
    DeviceSim sim({phone(serial, QJsonObject{{"streamEndsAfterFrames", frames}})});
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    MessageLog log;

    SessionParams p = params(serial);
    p.recordPath = folder.path();
    {
        // The session is created directly, without the manager, and destroyed at the end of this
        // block, before its output is inspected.
        orvex::Device device(p);
        QSignalSpy connectedSpy(&device, &orvex::IDevice::deviceConnected);
        QSignalSpy disconnectedSpy(&device, &orvex::IDevice::deviceDisconnected);
        RecordingObserver obs;
        device.addObserver(&obs);
        QVERIFY(device.startSession());
        // The simulated stream ends after 20 frames, so the session disconnects by itself.
        QTRY_COMPARE_WITH_TIMEOUT(disconnectedSpy.count(), 1, kTimeout);
        QCOMPARE(connectedSpy.count(), 1);
        QVERIFY(obs.frames > 0);

        // The session has ended; its last picture is the stream's last frame.
        device.takeScreenshot();
        // The screenshot is still taken after the disconnect, from the last picture held.
        QCOMPARE(obs.calls, QStringList{"onTakeScreenshot"});
        // A session starts only once.
        QVERIFY(!device.startSession());
    }

    const QStringList files = filesIn(folder.path());
    QCOMPARE(files.size(), 1);
    QVERIFY2(QRegularExpression("^127\\.0\\.0\\.1_5556_\\d{8}_\\d{6}_\\d{3}\\.png$").match(files.first()).hasMatch(),
             qPrintable(files.first()));
    const QString path = folder.path() + "/" + files.first();
    QCOMPARE(log.count(QtInfoMsg, "screenshot save to " + path), 1);

    QImage shot(path, "PNG");
    QCOMPARE(shot.size(), QSize(360, 640));
    shot = shot.convertToFormat(QImage::Format_RGB32);
    devicesim::FrameStamp stamp;
    // The stamp is read from the saved picture itself. The last of 20 frames, counted from zero,
    // is 19.
    QVERIFY(DeviceSim::readFrameStamp(shot, &stamp));
    QCOMPARE(stamp.frame, quint32(frames - 1));

    const QImage expected = expectedPicture(shot.size(), stamp.frame, stamp.msLow);
    QVERIFY(!expected.isNull());
    const double sameFrame = differingShare(shot, expected);
    // The pattern of frame stamp.frame + 6 must differ in over 5% of pixels; otherwise the 1%
    // bound for the same frame would prove nothing.
    const double otherFrame = differingShare(shot, expectedPicture(shot.size(), stamp.frame + 6, stamp.msLow));
    QVERIFY2(sameFrame < 0.01, qPrintable(QString::number(sameFrame)));
    // The comparison does tell frames apart.
    QVERIFY2(otherFrame > 0.05, qPrintable(QString::number(otherFrame)));
    expectNothingHeld();
}

void SessionTest::screenshotWithoutFolder()
{
    const QString serial = "NOFOLDER";
    DeviceSim sim({phone(serial)});
    MessageLog log;
    RecordingObserver obs;
    QPointer<orvex::IDevice> device = openAndConnect(params(serial), &obs);
    QVERIFY(device);
    QTRY_VERIFY_WITH_TIMEOUT(obs.frames > 0, kTimeout);
    device->takeScreenshot();
    // A single warning and no save message show that the screenshot was refused rather than
    // written somewhere.
    QCOMPARE(log.count(QtWarningMsg, "please select record save path!!!"), 1);
    QVERIFY(!log.containsPrefix(QtInfoMsg, "screenshot save to"));
    QVERIFY(m_manage.closeDevice(serial));
    expectNothingHeld();
}

void SessionTest::tunnels_data()
{
    QTest::addColumn<bool>("useReverse");
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QString>("mode");

    // Columns: whether reverse is requested, the simulator scenario, and the tunnel mode the
    // server must report. The last two rows ask for reverse but must end up on forward.
    QTest::newRow("reverse") << true << QJsonObject() << "reverse";
    QTest::newRow("forward") << false << QJsonObject() << "forward";
    QTest::newRow("reverse refused") << true << QJsonObject{{"reverseRefused", true}} << "forward";
    QTest::newRow("forward only") << true << QJsonObject{{"forwardOnly", true}} << "forward";
}

void SessionTest::tunnels()
{
    QFETCH(bool, useReverse);
    QFETCH(QJsonObject, scenario);
    QFETCH(QString, mode);

    const QString serial = "TUNNEL1";
    DeviceSim sim({phone(serial, scenario)});
    QSignalSpy disconnectedSpy(&m_manage, &orvex::IDeviceManage::deviceDisconnected);
    SessionParams p = params(serial);
    p.useReverse = useReverse;
    RecordingObserver obs;
    QPointer<orvex::IDevice> device = openAndConnect(p, &obs);
    QVERIFY(device);
    QTRY_VERIFY_WITH_TIMEOUT(obs.frames >= 5, kTimeout);
    device->pressBack();
    QTRY_COMPARE_WITH_TIMEOUT(sim.controlMessages(serial, "CM_KEYCODE").size(), 2, kTimeout);

    // The last start event wins, so a fallback restart is what gets compared.
    QString usedMode;
    for (const QJsonObject &o : sim.serverLog(serial)) {
        if (o.value("event").toString() == "start") {
            usedMode = o.value("mode").toString();
        }
    }
    QCOMPARE(usedMode, mode);
    QVERIFY(m_manage.closeDevice(serial));
    QCOMPARE(disconnectedSpy.count(), 1);
    expectNothingHeld();
    // No tunnel is left behind on either side.
    QByteArray reverse;
    QByteArray forward;
    // The comma runs adb first and then tests its output. The retry covers tunnel removals that
    // finish after the close returns.
    QTRY_VERIFY_WITH_TIMEOUT((sim.adb({"-s", serial, "reverse", "--list"}, &reverse), reverse.trimmed().isEmpty()),
                             kTimeout);
    // Without -s, forward --list covers every device, so no forward may remain anywhere.
    QTRY_VERIFY_WITH_TIMEOUT((sim.adb({"forward", "--list"}, &forward), forward.trimmed().isEmpty()), kTimeout);
}

// The port the phone's server really connected to through the reverse tunnel.
int connectedPort(const DeviceSim &sim, const QString &serial)
{
    const QList<QJsonObject> events = sim.serverEvents(serial, "connected");
    // Returns -1 when the server never connected, otherwise the port of its latest connection.
    return events.isEmpty() ? -1 : events.last().value("port").toInt(-1);
}

void SessionTest::takenPortIsSkipped()
{
    const QString serial = "PORT001";
    DeviceSim sim({phone(serial)});
    // Another program holds the first-choice port.
    SessionParams p = params(serial);
    QTcpServer squatter;
    // Port 0 lets the system pick a free port, which this server then holds as the session's first
    // choice.
    QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
    p.localPort = squatter.serverPort();
    RecordingObserver obs;
    QPointer<orvex::IDevice> device = openAndConnect(p, &obs);
    QVERIFY(device);
    QTRY_VERIFY_WITH_TIMEOUT(obs.frames > 0, kTimeout);
    auto *session = qobject_cast<orvex::Device *>(device.data());
    QVERIFY(session);
    // The taken port must be passed over for a higher one.
    QVERIFY2(session->localPort() > p.localPort, qPrintable(QString::number(session->localPort())));
    // The phone's server must have reached the very port the session ended up with.
    QCOMPARE(connectedPort(sim, serial), int(session->localPort()));
    QVERIFY(m_manage.closeDevice(serial));
    squatter.close();
    expectNothingHeld();
}

void SessionTest::firstChoiceIs27183()
{
    // The one test that uses the product's own port. Another program (a
    // second test run, the program itself) may hold it; then this cannot be
    // shown here and the test says so instead of failing.
    const QString serial = "PORT27183";
    DeviceSim sim({phone(serial)});
    SessionParams p = params(serial);
    // A default-constructed SessionParams supplies the product's first-choice port.
    p.localPort = SessionParams().localPort;
    QCOMPARE(p.localPort, quint16(27183));
    // Listening succeeds only while the port is free, and the probe releases it again when
    // destroyed at the end of the lambda.
    auto portIsFree = [] {
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost, 27183);
    };
    // Up to three attempts, because another process can grab the port between the probe and the
    // session's own listen.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!portIsFree()) {
            QSKIP("port 27183 is held by another process; its choice as the first port cannot be shown now");
        }
        RecordingObserver obs;
        QPointer<orvex::IDevice> device = openAndConnect(p, &obs);
        QVERIFY(device);
        auto *session = qobject_cast<orvex::Device *>(device.data());
        QVERIFY(session);
        // The port the phone's server really reached (the launcher moves on
        // when another program takes the chosen one before it listens).
        const int reached = connectedPort(sim, serial);
        const quint16 chosen = session->localPort();
        QVERIFY(m_manage.closeDevice(serial));
        expectNothingHeld();
        // Success needs the port actually reached to be 27183, not just the port chosen.
        if (reached == 27183) {
            QCOMPARE(chosen, quint16(27183));
            return;
        }
        // Someone took it in between: try again while it is free.
        QVERIFY2(!portIsFree() || attempt < 2,
                 qPrintable(QString("port %1 used although 27183 was free").arg(reached)));
    }
    QSKIP("port 27183 was taken by another process during every attempt");
}

void SessionTest::stopWhileStarting()
{
    // Stopped before the start pass: nothing runs at all.
    {
        const QString serial = "STOP001";
        DeviceSim sim({phone(serial)});
        orvex::Device device(params(serial));
        QSignalSpy connectedSpy(&device, &orvex::IDevice::deviceConnected);
        QSignalSpy disconnectedSpy(&device, &orvex::IDevice::deviceDisconnected);
        // Starting only schedules the start pass; stopping right away must prevent it, and a
        // stopped session refuses to start again.
        QVERIFY(device.startSession());
        device.stopSession();
        QVERIFY(!device.startSession());
        // The start pass was due before this sentinel: it has had its turn.
        QVERIFY(flushPostedEvents());
        QVERIFY(childProcesses().isEmpty());
        QCOMPARE(connectedSpy.count(), 0);
        QCOMPARE(disconnectedSpy.count(), 0);
        // Starts true so that the check fails unless the simulator reports that no server file was
        // pushed.
        bool pushed = true;
        sim.pushedFile(serial, "/data/local/tmp/scrcpy-server.jar", &pushed);
        QVERIFY(!pushed);
    }

    // Stopped while the server file is being pushed: the start is cancelled,
    // no server is ever brought up and nothing is reported.
    {
        const QString serial = "STOP002";
        DeviceSim sim({phone(serial)});
        orvex::Device device(params(serial));
        QSignalSpy connectedSpy(&device, &orvex::IDevice::deviceConnected);
        QSignalSpy disconnectedSpy(&device, &orvex::IDevice::deviceDisconnected);
        QVERIFY(device.startSession());
        QElapsedTimer timer;
        timer.start();
        // Polls in 5 ms steps until the first adb child appears, which means the push is under
        // way.
        while (childProcesses().isEmpty() && timer.elapsed() < kTimeout) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        QVERIFY(!childProcesses().isEmpty());
        RunnerEnds pushEnd(&device);
        // At least one runner must be watched, or allEnded below would prove nothing.
        QVERIFY(pushEnd.watched() >= 1);
        device.stopSession();
        // Once the push's runner has reported its end (or is gone) and what
        // that report set going has run, the next step would have started.
        QTRY_VERIFY_WITH_TIMEOUT(pushEnd.allEnded(), kTimeout);
        QVERIFY(flushPostedEvents());
        QVERIFY(childProcesses().isEmpty());
        // The simulator never saw a server start, so the steps after the push did not run.
        QCOMPARE(serverEventCount(sim, serial, "start"), 0);
        QCOMPARE(connectedSpy.count(), 0);
        QCOMPARE(disconnectedSpy.count(), 0);
        QByteArray tunnels;
        // The adb call itself must succeed; an empty list then means no reverse tunnel was set up.
        QCOMPARE(sim.adb({"reverse", "--list"}, &tunnels), 0);
        QVERIFY2(tunnels.trimmed().isEmpty(), tunnels.constData());
    }

    // Stopped while the server is up but has not opened its sockets yet.
    {
        const QString serial = "STOP003";
        // The server waits 1.5 s before opening its sockets, which leaves room to stop it in
        // between.
        DeviceSim sim({phone(serial, QJsonObject{{"serverStartDelayMs", 1500}})});
        orvex::Device device(params(serial));
        QSignalSpy connectedSpy(&device, &orvex::IDevice::deviceConnected);
        QSignalSpy disconnectedSpy(&device, &orvex::IDevice::deviceDisconnected);
        QVERIFY(device.startSession());
        // Stops only once the simulator has logged the server's start.
        QTRY_VERIFY_WITH_TIMEOUT(serverEventCount(sim, serial, "start") == 1, kTimeout);
        RunnerEnds serverEnd(&device);
        QVERIFY(serverEnd.watched() >= 1);
        device.stopSession();
        // The server runs inside the adb command: once its runner has seen it
        // end, the server can no longer connect.
        QTRY_VERIFY_WITH_TIMEOUT(serverEnd.allEnded(), kTimeout);
        QVERIFY(flushPostedEvents());
        // Child processes may take a moment to be reaped after their runner ended.
        QTRY_VERIFY_WITH_TIMEOUT(childProcesses().isEmpty(), kTimeout);
        QCOMPARE(serverEventCount(sim, serial, "connected"), 0);
        QCOMPARE(serverEventCount(sim, serial, "start"), 1);
        // It was ended, not left to find the tunnel gone and give up by
        // itself: a server that ends on its own logs why.
        QCOMPARE(serverEventCount(sim, serial, "stop"), 0);
        QCOMPARE(connectedSpy.count(), 0);
        QCOMPARE(disconnectedSpy.count(), 0);
    }
    // One check covers all three blocks, because each block's simulator and session are gone by
    // now.
    expectNothingHeld();
}

void SessionTest::faults_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QString>("action");
    // connects says whether the first deviceConnected report is a success; when it is false, the
    // start must fail and be reported as failed.
    QTest::addColumn<bool>("connects");

    QTest::newRow("server process dies") << QJsonObject{{"serverDiesAfterFrames", 30}} << "" << true;
    QTest::newRow("stream ends") << QJsonObject{{"streamEndsAfterFrames", 30}} << "" << true;
    QTest::newRow("adb server goes away") << QJsonObject() << "kill adb server" << true;
    QTest::newRow("phone unplugged") << QJsonObject() << "unplug" << true;
    QTest::newRow("device-side server killed") << QJsonObject() << "kill server" << true;
    QTest::newRow("resolution change") << QJsonObject{{"resolutionChangeAtFrame", 15}} << "close after resize" << true;
    QTest::newRow("no device information") << QJsonObject{{"deviceInfo", "none"}} << "" << false;
    QTest::newRow("short device information") << QJsonObject{{"deviceInfo", "short"}} << "" << false;
    // "no adb" points the session at a file that does not exist in an empty temporary directory.
    QTest::newRow("adb missing") << QJsonObject() << "no adb" << false;
    QTest::newRow("adb vanishes after push") << QJsonObject() << "vanishing adb" << false;
}

void SessionTest::faults()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QString, action);
    QFETCH(bool, connects);

    const QString serial = "FAULT01";
    DeviceSim sim({phone(serial, scenario)});
    // Holds the self-deleting script or the missing path for the whole test.
    QTemporaryDir adbDir;
    if (action == "vanishing adb") {
        const QString adb = writeVanishingAdb(adbDir.path());
        QVERIFY(!adb.isEmpty());
        useAdb(adb);
    } else if (action == "no adb") {
        useAdb(adbDir.path() + "/adb");
    }
    QSignalSpy connectedSpy(&m_manage, &orvex::IDeviceManage::deviceConnected);
    QSignalSpy disconnectedSpy(&m_manage, &orvex::IDeviceManage::deviceDisconnected);

    RecordingObserver obs;
    QObject context;
    // The observer is added on a successful connect. The connection is tied to context, so it ends
    // with this test.
    connect(&m_manage, &orvex::IDeviceManage::deviceConnected, &context, [&](bool ok, const QString &s) {
        if (ok) {
            m_manage.device(s)->addObserver(&obs);
        }
    });
    QVERIFY(m_manage.openDevice(params(serial)));
    // Waits for the first report, whether success or failure.
    QVERIFY(QTest::qWaitFor([&]() { return connectedSpy.count() > 0; }, kTimeout));
    QCOMPARE(connectedSpy.count(), 1);
    QCOMPARE(connectedSpy.at(0).at(0).toBool(), connects);

    if (!connects) {
        // A failed start removes the session from the manager without any disconnect report, as
        // the final counts show.
        QTRY_VERIFY_WITH_TIMEOUT(!m_manage.device(serial), kTimeout);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(obs.frames >= 5, kTimeout);
        if (action == "kill adb server") {
            sim.killDaemon();
        } else if (action == "unplug") {
            QVERIFY(sim.unplug(serial));
        } else if (action == "kill server") {
            // Takes the pid from the last start event in the server log.
            int pid = 0;
            for (const QJsonObject &o : sim.serverLog(serial)) {
                if (o.value("event").toString() == "start") {
                    pid = o.value("pid").toInt();
                }
            }
            QVERIFY(pid > 0);
            // SIGKILL cannot be caught, so the server ends without any handling of its own.
            QCOMPARE(::kill(pid, SIGKILL), 0);
        } else if (action == "close after resize") {
            // Exactly two distinct sizes in order: the portrait start, then the landscape size
            // after the change at frame 15.
            QTRY_COMPARE_WITH_TIMEOUT(obs.sizes, (QList<QSize>{QSize(360, 640), QSize(640, 360)}), kTimeout);
            QTRY_VERIFY_WITH_TIMEOUT(obs.lastSize == QSize(640, 360) && obs.frames >= 25, kTimeout);
            // A resolution change must neither end the session nor produce undecodable frames.
            QCOMPARE(disconnectedSpy.count(), 0);
            QCOMPARE(obs.unreadableFrames, 0);
            QVERIFY(m_manage.closeDevice(serial));
        }
        // Every connecting row ends in exactly one disconnect report, either from the fault itself
        // or from the closeDevice above.
        QTRY_COMPARE_WITH_TIMEOUT(disconnectedSpy.count(), 1, kTimeout);
        QCOMPARE(disconnectedSpy.at(0).at(0).toString(), serial);
        QVERIFY(!m_manage.device(serial));
    }
    expectNothingHeld();

    // The same serial starts cleanly afterwards.
    if (action == "unplug") {
        QVERIFY(sim.plug(serial));
    }
    // Resets the phone to a plain one without the fault scenario.
    QVERIFY(sim.setDevices({phone(serial)}));
    // Restores the simulator's adb after a missing or self-deleting one.
    useAdb(DeviceSim::adbPath());
    RecordingObserver again;
    QVERIFY(openAndConnect(params(serial), &again));
    QTRY_VERIFY_WITH_TIMEOUT(again.frames >= 5, kTimeout);
    QVERIFY(m_manage.closeDevice(serial));
    // Two connect reports: the first attempt's, whether success or failure, and this clean one's.
    QCOMPARE(connectedSpy.count(), 2);
    // A failed start gives no disconnect report, so only this session's close counts then.
    QCOMPARE(disconnectedSpy.count(), connects ? 2 : 1);
    expectNothingHeld();
}

// Runs the tests in a QCoreApplication, without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(SessionTest)
#include "tst_session.moc"
