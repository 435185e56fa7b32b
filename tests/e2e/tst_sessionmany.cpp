// Several phones at once through the device manager, against the simulated
// phone: each session gets its own tunnel port, its own frames and its own
// input, and ending one leaves the others running.

#include <QImage>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <csignal>

#include "session/device.h"
#include "session/devicemanage.h"
#include "sessionfixture.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace sessionfixture;

namespace {

// Milliseconds, used by every QTRY wait and by settledHoldings; a session start has to get through
// adb and the simulated phone within it.
const int kTimeout = 30000;

// Each call draws a new scid in [1, 9999], because bounded excludes its upper limit. Every other
// field comes from the fixture's params for that serial.
SessionParams paramsFor(const QString &serial)
{
    SessionParams p = params(serial);
    // Drawn per start, as the main window does.
    p.scid = QRandomGenerator::global()->bounded(1, 10000);
    return p;
}

// The PC port the phone's server connected to through the reverse tunnel.
int connectedPort(const DeviceSim &sim, const QString &serial)
{
    // The last "connected" event is used, so the latest connection counts. When there is none the
    // result is -1, which never equals a quint16 port converted to int, so the comparison fails.
    const QList<QJsonObject> events = sim.serverEvents(serial, "connected");
    return events.isEmpty() ? -1 : events.last().value("port").toInt(-1);
}

// Walks the whole log and keeps the pid of the last "start" event. It returns 0 when there is
// none, which the caller rejects with pid > 0.
int serverPid(const DeviceSim &sim, const QString &serial)
{
    int pid = 0;
    for (const QJsonObject &o : sim.serverLog(serial)) {
        if (o.value("event").toString() == "start") {
            pid = o.value("pid").toInt();
        }
    }
    return pid;
}

// Frames of the first video stream of a recording, as its container counts them.
int recordedFrames(const QString &path, QSize *size)
{
    // Counts the packets read from the first stream, returns -1 when the file cannot be opened or
    // is not a single-stream container, and sets size only on the success path.
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, path.toUtf8().constData(), nullptr, nullptr) < 0) {
        return -1;
    }
    int frames = -1;
    // Counting only happens when stream info can be read and there is exactly one stream;
    // otherwise frames stays -1.
    if (avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->nb_streams == 1) {
        *size = QSize(fmt->streams[0]->codecpar->width, fmt->streams[0]->codecpar->height);
        AVPacket *packet = av_packet_alloc();
        frames = 0;
        while (av_read_frame(fmt, packet) >= 0) {
            ++frames;
            // Unref lets one allocated packet be reused for every read.
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    // Also runs when stream info fails, so the input is closed on every path past a successful
    // open.
    avformat_close_input(&fmt);
    return frames;
}

} // namespace

// Every test goes through the same process-wide DeviceManage. initTestCase records a resource
// baseline once, and each test must return to it after its sessions end.
class SessionManyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void twoPhonesEndToEnd();
    void eightPhonesAtOnce();

private:
    // A reference to the singleton, so sessions a test leaves open are still visible to cleanup
    // and to later tests.
    orvex::DeviceManage &m_manage = orvex::DeviceManage::instance();
    // Holdings after one complete warm-up session; each test compares Holdings::now() against
    // this.
    Holdings m_baseline;
};

void SessionManyTest::initTestCase()
{
    // Nothing can run without the simulator's adb, so the path is checked first and printed if it
    // fails.
    QVERIFY2(QFileInfo(DeviceSim::adbPath()).isExecutable(), qPrintable(DeviceSim::adbPath()));
    useAdb(DeviceSim::adbPath());
    // With an expiry timeout of 0, idle threads of the global pool exit as soon as they finish
    // instead of waiting out the default delay.
    QThreadPool::globalInstance()->setExpiryTimeout(0);

    // One full cycle first, so that what the process sets up once is in the
    // baseline.
    DeviceSim sim({phone("WARM01")});
    RecordingObserver obs;
    QObject context;
    // The observer can only be attached once a device exists, which is after a successful connect.
    // The local context ends the connection when this function returns, before obs is destroyed.
    connect(&m_manage, &orvex::IDeviceManage::deviceConnected, &context, [&](bool ok, const QString &serial) {
        if (ok) {
            m_manage.device(serial)->addObserver(&obs);
        }
    });
    QVERIFY(m_manage.openDevice(paramsFor("WARM01")));
    // Waits for at least one frame so the whole video path has run once before the baseline is
    // taken.
    QTRY_VERIFY_WITH_TIMEOUT(obs.frames > 0, kTimeout);
    QVERIFY(m_manage.closeDevice("WARM01"));
    m_baseline = settledHoldings(kTimeout);
}

void SessionManyTest::cleanup()
{
    // Closes whatever a failed test left open, so the next test starts with no sessions.
    m_manage.closeAllDevices();
}

void SessionManyTest::twoPhonesEndToEnd()
{
    const QString a = "PHONEA";
    const QString b = "PHONEB";
    // B has its own 400x720 screen so its frames can be told apart from A's, which are checked as
    // 360x640.
    DeviceSim sim({phone(a), phone(b, QJsonObject(), 400, 720)});
    QTemporaryDir recordDir;
    QTemporaryDir shotDir;
    QVERIFY(recordDir.isValid() && shotDir.isValid());
    MessageLog log;
    QSignalSpy connectedSpy(&m_manage, &orvex::IDeviceManage::deviceConnected);
    QSignalSpy disconnectedSpy(&m_manage, &orvex::IDeviceManage::deviceDisconnected);

    // One handler serves both sessions and looks up each serial's observer here.
    QMap<QString, RecordingObserver *> observers;
    RecordingObserver obsA;
    RecordingObserver obsB;
    observers[a] = &obsA;
    observers[b] = &obsB;
    QObject context;
    connect(&m_manage, &orvex::IDeviceManage::deviceConnected, &context, [&](bool ok, const QString &serial) {
        if (ok && observers.contains(serial)) {
            m_manage.device(serial)->addObserver(observers[serial]);
        }
    });

    // Both start in the same pass of the event loop.
    SessionParams pa = paramsFor(a);
    // Only A records. B's recordPath is the screenshot directory, which is where the screenshot is
    // looked for below.
    pa.recordScreen = true;
    pa.recordPath = recordDir.path();
    SessionParams pb = paramsFor(b);
    pb.recordPath = shotDir.path();
    QVERIFY(m_manage.openDevice(pa));
    QVERIFY(m_manage.openDevice(pb));
    QTRY_COMPARE_WITH_TIMEOUT(connectedSpy.count(), 2, kTimeout);
    for (const QList<QVariant> &args : qAsConst(connectedSpy)) {
        // The first argument is success; the second is the serial, printed if that session failed.
        QVERIFY2(args.at(0).toBool(), qPrintable(args.at(1).toString()));
    }
    QPointer<orvex::IDevice> deviceA = m_manage.device(a);
    QPointer<orvex::IDevice> deviceB = m_manage.device(b);
    QVERIFY(deviceA && deviceB);
    // localPort is on the concrete Device, not on the IDevice interface.
    const quint16 portA = qobject_cast<orvex::Device *>(deviceA.data())->localPort();
    const quint16 portB = qobject_cast<orvex::Device *>(deviceB.data())->localPort();
    QVERIFY2(portA != portB, qPrintable(QString("%1 %2").arg(portA).arg(portB)));
    // Both from the configured first choice upwards, each the port its own
    // phone's server really reached.
    QVERIFY(qMin(portA, portB) >= pa.localPort);
    // The simulator's record of where each server connected must match each session's own port,
    // which shows the tunnels were not crossed.
    QCOMPARE(connectedPort(sim, a), int(portA));
    QCOMPARE(connectedPort(sim, b), int(portB));

    // Frames from both, each its own phone's picture.
    QTRY_VERIFY_WITH_TIMEOUT(obsA.frames >= 10 && obsB.frames >= 10, kTimeout);
    // Exactly one size in the list means the picture size never changed during the stream.
    QCOMPARE(obsA.sizes, QList<QSize>{QSize(360, 640)});
    QCOMPARE(obsB.sizes, QList<QSize>{QSize(400, 720)});

    // Input to both, each reaching only its own phone.
    deviceA->pressHome();
    // Frame size and shown size are the same, so the point reaches the phone unscaled and appears
    // as x 100, y 200.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 200), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(100, 200), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    deviceB->sendMouseEvent(&press, QSize(400, 720), QSize(400, 720));
    deviceB->sendMouseEvent(&release, QSize(400, 720), QSize(400, 720));
    // A press is sent as a click, so two keycode messages arrive, one down and one up.
    QTRY_COMPARE_WITH_TIMEOUT(sim.controlMessages(a, "CM_KEYCODE").size(), 2, kTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(sim.controlMessages(b, "CM_TOUCH").size(), 2, kTimeout);
    // The counts of zero on the other phone show that input stayed with its own session.
    QCOMPARE(sim.controlMessages(a, "CM_TOUCH").size(), 0);
    QCOMPARE(sim.controlMessages(b, "CM_KEYCODE").size(), 0);
    QCOMPARE(sim.controlMessages(b, "CM_TOUCH").at(0).value("x").toInt(), 100);
    QCOMPARE(sim.controlMessages(b, "CM_TOUCH").at(0).value("y").toInt(), 200);

    // A screenshot of B while it streams.
    deviceB->takeScreenshot();
    // The directory is listed right after the call, so the file must already be written when
    // takeScreenshot returns.
    const QStringList shots = QDir(shotDir.path()).entryList(QDir::Files);
    QCOMPARE(shots.size(), 1);
    QVERIFY(QRegularExpression("^PHONEB_\\d{8}_\\d{6}_\\d{3}\\.png$").match(shots.first()).hasMatch());
    const QImage shot(shotDir.path() + "/" + shots.first());
    QCOMPARE(shot.size(), QSize(400, 720));
    devicesim::FrameStamp stamp;
    // A readable stamp shows the image is a frame from the simulator's stream, not a blank
    // picture.
    QVERIFY(DeviceSim::readFrameStamp(shot, &stamp));

    // A is closed through the manager; B goes on.
    QVERIFY(m_manage.closeDevice(a));
    // Checked without waiting, so closeDevice emits deviceDisconnected before it returns, and the
    // device object is already gone.
    QCOMPARE(disconnectedSpy.count(), 1);
    QCOMPARE(disconnectedSpy.at(0).at(0).toString(), a);
    QVERIFY(!deviceA);
    const int framesB = obsB.frames;
    // B must deliver 10 more frames after A has closed.
    QTRY_VERIFY_WITH_TIMEOUT(obsB.frames >= framesB + 10, kTimeout);

    // B's server process is killed on the phone.
    const int pid = serverPid(sim, b);
    QVERIFY(pid > 0);
    // The server is killed from outside, so B's session has to notice the loss and end by itself.
    QCOMPARE(::kill(pid, SIGKILL), 0);
    QTRY_COMPARE_WITH_TIMEOUT(disconnectedSpy.count(), 2, kTimeout);
    QCOMPARE(disconnectedSpy.at(1).at(0).toString(), b);
    // The device object may be deleted later than the signal, hence the wait.
    QTRY_VERIFY_WITH_TIMEOUT(!deviceB, kTimeout);
    QVERIFY(!m_manage.device(a) && !m_manage.device(b));

    // Everything released, and A's recording is a whole file.
    QTRY_VERIFY2_WITH_TIMEOUT(Holdings::now() == m_baseline,
                              qPrintable(Holdings::now().toString() + " vs " + m_baseline.toString()), kTimeout);
    // Checked again after the wait for Holdings, to show no extra disconnect came in while things
    // settled.
    QCOMPARE(disconnectedSpy.count(), 2);
    const QStringList recordings = QDir(recordDir.path()).entryList(QDir::Files);
    QCOMPARE(recordings.size(), 1);
    QVERIFY(QRegularExpression("^PHONEA_\\d{8}_\\d{6}_\\d{3}\\.mp4$").match(recordings.first()).hasMatch());
    QSize recordedSize;
    const int frames = recordedFrames(recordDir.path() + "/" + recordings.first(), &recordedSize);
    // At least half the frames A's observer saw must be in the file; an unreadable file gives -1
    // and fails frames > 0.
    QVERIFY2(frames >= obsA.frames / 2 && frames > 0, qPrintable(QString::number(frames)));
    QCOMPARE(recordedSize, QSize(360, 640));
    // Exactly one info line reports this recording as finished.
    QCOMPARE(log.count(QtInfoMsg, "success record " + recordDir.path() + "/" + recordings.first()), 1);
}

void SessionManyTest::eightPhonesAtOnce()
{
    QList<DeviceSim::Device> phones;
    QStringList serials;
    for (int i = 0; i < 8; ++i) {
        serials << QString("MANY%1").arg(i);
        phones << phone(serials.last());
    }
    DeviceSim sim(phones);
    QSignalSpy connectedSpy(&m_manage, &orvex::IDeviceManage::deviceConnected);
    QSignalSpy disconnectedSpy(&m_manage, &orvex::IDeviceManage::deviceDisconnected);
    QMap<QString, RecordingObserver *> observers;
    // Sized once and never resized, so the pointers stored in observers stay valid.
    QVector<RecordingObserver> storage(serials.size());
    for (int i = 0; i < serials.size(); ++i) {
        observers[serials[i]] = &storage[i];
    }
    QObject context;
    connect(&m_manage, &orvex::IDeviceManage::deviceConnected, &context, [&](bool ok, const QString &serial) {
        if (ok) {
            // value returns null for a serial that is not in the map.
            m_manage.device(serial)->addObserver(observers.value(serial));
        }
    });

    for (const QString &serial : serials) {
        // All eight are opened one after another before any of them has connected.
        QVERIFY(m_manage.openDevice(paramsFor(serial)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(connectedSpy.count(), serials.size(), kTimeout);
    QSet<quint16> ports;
    for (const QList<QVariant> &args : qAsConst(connectedSpy)) {
        QVERIFY2(args.at(0).toBool(), qPrintable(args.at(1).toString()));
        ports << qobject_cast<orvex::Device *>(m_manage.device(args.at(1).toString()).data())->localPort();
    }
    // Eight distinct ports means every session got its own tunnel port.
    QCOMPARE(ports.size(), serials.size());

    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(storage.begin(), storage.end(),
                                         [](const RecordingObserver &o) { return o.frames >= 10; }),
                             kTimeout);
    for (const QString &serial : serials) {
        // Each back press is a click, so exactly two keycode messages per phone also show that no
        // phone got another's input.
        m_manage.device(serial)->pressBack();
    }
    for (const QString &serial : serials) {
        QTRY_COMPARE_WITH_TIMEOUT(sim.controlMessages(serial, "CM_KEYCODE").size(), 2, kTimeout);
    }

    m_manage.closeAllDevices();
    // closeAllDevices emits every disconnect before it returns, so the count is checked right
    // away.
    QCOMPARE(disconnectedSpy.count(), serials.size());
    QStringList ended;
    for (const QList<QVariant> &args : qAsConst(disconnectedSpy)) {
        ended << args.at(0).toString();
    }
    // Signal order is not fixed. Sorting lets the comparison ignore order, since MANY0 to MANY7
    // are already in sorted order.
    ended.sort();
    QCOMPARE(ended, serials);
    for (const QString &serial : serials) {
        QVERIFY(!m_manage.device(serial));
    }
    QTRY_VERIFY2_WITH_TIMEOUT(Holdings::now() == m_baseline,
                              qPrintable(Holdings::now().toString() + " vs " + m_baseline.toString()), kTimeout);
    // Checked again to make sure no late disconnect arrived while waiting for the baseline.
    QCOMPARE(disconnectedSpy.count(), serials.size());
}

QTEST_GUILESS_MAIN(SessionManyTest)
#include "tst_sessionmany.moc"
