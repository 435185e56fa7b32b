// The device session on its own: its parameter record, the names of the files
// it writes, the tunnel-port choice, which parts exist for each combination of
// display and recording, and what it tells its observers. The transfer and
// show-touches commands run against the simulated phone's adb.

#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTcpServer>
#include <QWheelEvent>
#include <QtTest>

#include <memory>
#include <vector>

#include <functional>

#include "sessionfixture.h"
#include "session/device.h"
#include "server/localportchooser.h"
#include "session/sessionfilename.h"

using namespace sessionfixture;
using Operation = std::function<void(orvex::IDevice *)>;
Q_DECLARE_METATYPE(Operation)

namespace {

quint16 osChosenPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Removes another observer when told of a back press.
// Counts the notifications it gets after *removed was set.
class VictimObserver : public RecordingObserver
{
public:
    const bool *removed = nullptr;
    int lateCalls = 0;
    void onPressBack() override
    {
        RecordingObserver::onPressBack();
        if (removed && *removed) {
            ++lateCalls;
        }
    }
};

class RemovingObserver : public RecordingObserver
{
public:
    orvex::IDevice *device = nullptr;
    orvex::DeviceObserver *victim = nullptr;
    QList<orvex::DeviceObserver *> moreVictims;
    bool removed = false;
    void onPressBack() override
    {
        RecordingObserver::onPressBack();
        device->removeObserver(victim);
        for (orvex::DeviceObserver *o : qAsConst(moreVictims)) {
            device->removeObserver(o);
        }
        removed = true;
    }
};

} // namespace

class DeviceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void paramsDefaults();
    void fileNames_data();
    void fileNames();
    void portChoice();
    void composition_data();
    void composition();
    void notifications_data();
    void notifications();
    void observerSet();
    void stopBeforeStart();
    void transfers_data();
    void transfers();
    void showTouches();
};

void DeviceTest::initTestCase()
{
    // Nothing here may reach a phone unless a test says so.
    useAdb("/nonexistent/adb");
}

void DeviceTest::paramsDefaults()
{
    const SessionParams p;
    QCOMPARE(p.serial, QString(""));
    QCOMPARE(p.serverLocalPath, QString(""));
    QCOMPARE(p.serverRemotePath, QString("/data/local/tmp/scrcpy-server.jar"));
    QCOMPARE(p.localPort, quint16(27183));
    QCOMPARE(p.maxSize, quint16(720));
    QCOMPARE(p.bitRate, quint32(2000000));
    QCOMPARE(p.maxFps, quint32(0));
    QCOMPARE(p.useReverse, true);
    QCOMPARE(p.lockVideoOrientation, -1);
    QCOMPARE(p.stayAwake, 0);
    QCOMPARE(p.serverVersion, QString("2.1.1"));
    QCOMPARE(p.logLevel, QString("debug"));
    QCOMPARE(p.codecOptions, QString(""));
    QCOMPARE(p.codecName, QString(""));
    QCOMPARE(p.scid, -1);
    QCOMPARE(p.recordPath, QString(""));
    QCOMPARE(p.recordFormat, QString("mp4"));
    QCOMPARE(p.recordScreen, false);
    QCOMPARE(p.pushFilePath, QString("/sdcard/"));
    QCOMPARE(p.closeScreen, false);
    QCOMPARE(p.display, true);
    QCOMPARE(p.renderExpiredFrames, false);
    QCOMPARE(p.gameScript, QString(""));
}

void DeviceTest::fileNames_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("name");

    const QDateTime may2(QDate(2024, 5, 2), QTime(14, 3, 7, 45));
    QTest::newRow("recording") << "0123abcd" << may2 << "mp4" << "0123abcd_20240502_140307_045.mp4";
    QTest::newRow("screenshot") << "0123abcd" << may2 << "png" << "0123abcd_20240502_140307_045.png";
    QTest::newRow("matroska") << "emulator-5554" << may2 << "mkv" << "emulator-5554_20240502_140307_045.mkv";
    QTest::newRow("late evening, 24-hour clock")
        << "R58M" << QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59, 999)) << "mp4" << "R58M_20231231_235959_999.mp4";
    QTest::newRow("network serial") << "192.168.1.20:5555" << may2 << "mp4" << "192.168.1.20_5555_20240502_140307_045.mp4";
    QTest::newRow("every forbidden character")
        << "a<b>c:d\"e/f\\g|h?i*j" << may2 << "png" << "a_b_c_d_e_f_g_h_i_j_20240502_140307_045.png";
    QTest::newRow("control characters") << QString("x\ty") + QChar(0x1f) << may2 << "png"
                                        << "x_y__20240502_140307_045.png";
    QTest::newRow("other characters kept") << "电话-1_(a).b" << may2 << "mp4" << "电话-1_(a).b_20240502_140307_045.mp4";
}

void DeviceTest::fileNames()
{
    QFETCH(QString, serial);
    QFETCH(QDateTime, time);
    QFETCH(QString, suffix);
    QFETCH(QString, name);
    QCOMPARE(SessionFileName::build(serial, time, suffix), name);
}

void DeviceTest::portChoice()
{
    const quint16 base = osChosenPort();
    QVERIFY(base > 0 && base < 0xffff - LocalPortChooser::SEARCH_SPAN);

    // Free: the preferred port itself, now claimed by this process.
    const quint16 first = LocalPortChooser::acquire(base);
    QCOMPARE(first, base);
    QVERIFY(LocalPortChooser::isClaimed(base));
    // Claimed by another session of this process though nothing listens yet.
    const quint16 second = LocalPortChooser::acquire(base);
    QVERIFY2(second > base, qPrintable(QString::number(second)));
    LocalPortChooser::release(first);
    LocalPortChooser::release(second);
    QVERIFY(!LocalPortChooser::isClaimed(base));

    // Taken by a listener of any process.
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::LocalHost, base));
    const quint16 third = LocalPortChooser::acquire(base);
    QVERIFY2(third > base, qPrintable(QString::number(third)));
    LocalPortChooser::release(third);
    squatter.close();
    QCOMPARE(LocalPortChooser::acquire(base), base);
    LocalPortChooser::release(base);
    // Releasing what was never claimed changes nothing.
    LocalPortChooser::release(1);
    QVERIFY(!LocalPortChooser::isClaimed(1));
}

void DeviceTest::composition_data()
{
    QTest::addColumn<bool>("display");
    QTest::addColumn<bool>("record");
    QTest::addColumn<bool>("starts");
    QTest::addColumn<bool>("controls");

    QTest::newRow("display") << true << false << true << true;
    QTest::newRow("display and recording") << true << true << true << true;
    QTest::newRow("recording only") << false << true << true << false;
    QTest::newRow("neither") << false << false << false << false;
}

void DeviceTest::composition()
{
    QFETCH(bool, display);
    QFETCH(bool, record);
    QFETCH(bool, starts);
    QFETCH(bool, controls);

    MessageLog log;
    SessionParams p = params("COMPOSE1");
    p.display = display;
    p.recordScreen = record;
    p.recordPath = QDir::tempPath();
    orvex::Device device(p);
    QCOMPARE(log.count(QtCriticalMsg, "not display must be recorded"), starts ? 0 : 1);

    RecordingObserver obs;
    device.addObserver(&obs);
    device.pressHome();
    device.setScreenPower(false);
    QCOMPARE(obs.calls.size(), controls ? 2 : 0);
    QVERIFY(!device.isCustomKeyMapActive());

    QCOMPARE(device.startSession(), starts);
    device.stopSession();
    QVERIFY(!device.startSession());
    QCOMPARE(device.serial(), QString("COMPOSE1"));
}

void DeviceTest::notifications_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("call");

    static QMouseEvent mouse(QEvent::MouseButtonPress, QPointF(5, 6), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    static QWheelEvent wheel(QPointF(5, 6), QPointF(5, 6), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                             Qt::NoScrollPhase, false);
    static QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    const QSize f(360, 640);
    const QSize s(180, 320);

    QTest::newRow("mouse") << Operation([=](orvex::IDevice *d) { d->sendMouseEvent(&mouse, f, s); })
                           << "onSendMouseEvent(360x640,180x320)";
    QTest::newRow("wheel") << Operation([=](orvex::IDevice *d) { d->sendWheelEvent(&wheel, f, s); })
                           << "onSendWheelEvent(360x640,180x320)";
    QTest::newRow("key") << Operation([=](orvex::IDevice *d) { d->sendKeyEvent(&key, f, s); })
                         << "onSendKeyEvent(360x640,180x320)";
    QTest::newRow("back") << Operation([](orvex::IDevice *d) { d->pressBack(); }) << "onPressBack";
    QTest::newRow("home") << Operation([](orvex::IDevice *d) { d->pressHome(); }) << "onPressHome";
    QTest::newRow("menu") << Operation([](orvex::IDevice *d) { d->pressMenu(); }) << "onPressMenu";
    QTest::newRow("app switch") << Operation([](orvex::IDevice *d) { d->pressAppSwitch(); }) << "onPressAppSwitch";
    QTest::newRow("power") << Operation([](orvex::IDevice *d) { d->pressPower(); }) << "onPressPower";
    QTest::newRow("volume up") << Operation([](orvex::IDevice *d) { d->pressVolumeUp(); }) << "onPressVolumeUp";
    QTest::newRow("volume down") << Operation([](orvex::IDevice *d) { d->pressVolumeDown(); }) << "onPressVolumeDown";
    QTest::newRow("copy") << Operation([](orvex::IDevice *d) { d->pressCopy(); }) << "onPressCopy";
    QTest::newRow("cut") << Operation([](orvex::IDevice *d) { d->pressCut(); }) << "onPressCut";
    QTest::newRow("screen on") << Operation([](orvex::IDevice *d) { d->setScreenPower(true); }) << "onSetScreenPower(1)";
    QTest::newRow("screen off") << Operation([](orvex::IDevice *d) { d->setScreenPower(false); })
                                << "onSetScreenPower(0)";
    QTest::newRow("notifications") << Operation([](orvex::IDevice *d) { d->expandNotifications(); })
                                   << "onExpandNotifications";
    QTest::newRow("collapse") << Operation([](orvex::IDevice *d) { d->collapsePanels(); }) << "onCollapsePanels";
    QTest::newRow("back or screen on") << Operation([](orvex::IDevice *d) { d->sendBackOrScreenOn(true); })
                                       << "onSendBackOrScreenOn(1)";
    QTest::newRow("text") << Operation([](orvex::IDevice *d) { d->sendText("hi there"); }) << "onSendText(hi there)";
    QTest::newRow("request clipboard") << Operation([](orvex::IDevice *d) { d->requestClipboard(); })
                                       << "onRequestClipboard";
    QTest::newRow("send clipboard") << Operation([](orvex::IDevice *d) { d->sendClipboard(true); })
                                    << "onSendClipboard(1)";
    QTest::newRow("paste as text") << Operation([](orvex::IDevice *d) { d->pasteClipboardAsText(); })
                                   << "onPasteClipboardAsText";
    QTest::newRow("push") << Operation([](orvex::IDevice *d) { d->pushFile("/tmp/x.txt", "/sdcard/Download/"); })
                          << "onPushFile(/tmp/x.txt,/sdcard/Download/)";
    QTest::newRow("install") << Operation([](orvex::IDevice *d) { d->installApk("/tmp/app.apk"); })
                             << "onInstallApk(/tmp/app.apk)";
    QTest::newRow("screenshot") << Operation([](orvex::IDevice *d) { d->takeScreenshot(); }) << "onTakeScreenshot";
    QTest::newRow("show touches") << Operation([](orvex::IDevice *d) { d->setShowTouches(true); })
                                  << "onSetShowTouches(1)";
}

void DeviceTest::notifications()
{
    QFETCH(Operation, operation);
    QFETCH(QString, call);

    // With display on, every operation tells every observer once, with its
    // arguments, connected or not.
    {
        orvex::Device device(params("NOTIFY1"));
        RecordingObserver first;
        RecordingObserver second;
        device.addObserver(&first);
        device.addObserver(&second);
        device.addObserver(&first);
        operation(&device);
        QCOMPARE(first.calls, QStringList{call});
        QCOMPARE(second.calls, QStringList{call});
        device.removeObserver(&second);
        operation(&device);
        QCOMPARE(first.calls, QStringList({call, call}));
        QCOMPARE(second.calls, QStringList{call});
    }
    // Recording without display has no controller, file handler or decoder:
    // only show-touches, which needs none of them, still happens.
    {
        SessionParams p = params("NOTIFY2");
        p.display = false;
        p.recordScreen = true;
        orvex::Device device(p);
        RecordingObserver obs;
        device.addObserver(&obs);
        operation(&device);
        QCOMPARE(obs.calls, call.startsWith("onSetShowTouches") ? QStringList{call} : QStringList());
    }
    // The disposable adb runners have reported and gone once their commands
    // have ended and their deferred deletions have run.
    QTRY_VERIFY_WITH_TIMEOUT(childProcesses().isEmpty(), 20000);
    QVERIFY(flushPostedEvents());
}

void DeviceTest::observerSet()
{
    orvex::Device device(params("OBSERVE1"));
    RecordingObserver kept;
    RecordingObserver victim;
    RemovingObserver remover;
    remover.device = &device;
    remover.victim = &victim;

    device.setUserData(&kept);
    QCOMPARE(device.userData(), static_cast<void *>(&kept));

    // Removing an observer that was never added changes nothing.
    device.addObserver(&kept);
    device.removeObserver(&victim);
    device.pressMenu();
    QCOMPARE(kept.calls, QStringList{"onPressMenu"});

    // An observer removed during a notification is not called after its removal.
    device.addObserver(&victim);
    device.addObserver(&remover);
    device.pressBack();
    // Called at most before its removal, never after it.
    QVERIFY(victim.calls.count("onPressBack") <= 1);
    device.pressHome();
    QCOMPARE(victim.calls.count("onPressHome"), 0);
    QCOMPARE(remover.calls, QStringList({"onPressBack", "onPressHome"}));
    QCOMPARE(kept.calls, QStringList({"onPressMenu", "onPressBack", "onPressHome"}));

    device.removeObserver(&kept);
    device.removeObserver(&remover);
    device.pressCut();
    QCOMPARE(kept.calls.size(), 3);

    // The notification order is not fixed, so a removed observer may have
    // had its turn already. With many victims some come after the remover;
    // none of those may be told once removed. Fresh objects give a fresh
    // order when all of them happened to come first: every round's objects
    // stay alive to the end, so no round reuses an earlier one's addresses
    // (the order follows them).
    bool someCameAfter = false;
    std::vector<std::unique_ptr<RemovingObserver>> killers;
    std::vector<std::unique_ptr<VictimObserver>> victims;
    for (int round = 0; round < 20 && !someCameAfter; ++round) {
        killers.push_back(std::make_unique<RemovingObserver>());
        RemovingObserver &killer = *killers.back();
        killer.device = &device;
        const size_t firstVictim = victims.size();
        for (int i = 0; i < 16; ++i) {
            victims.push_back(std::make_unique<VictimObserver>());
            victims.back()->removed = &killer.removed;
            killer.moreVictims << victims.back().get();
            device.addObserver(victims.back().get());
        }
        device.addObserver(&killer);
        device.pressBack();
        device.removeObserver(&killer);
        QCOMPARE(killer.calls, QStringList{"onPressBack"});
        for (size_t i = firstVictim; i < victims.size(); ++i) {
            const auto &v = victims[i];
            QCOMPARE(v->lateCalls, 0);
            someCameAfter = someCameAfter || v->calls.isEmpty();
        }
    }
    QVERIFY2(someCameAfter, "no observer was ever notified after the remover");
}

void DeviceTest::stopBeforeStart()
{
    // A start that ran would try the missing adb and report a failed connection.
    orvex::Device device(params("EARLY01"));
    QSignalSpy connectedSpy(&device, &orvex::IDevice::deviceConnected);
    QSignalSpy disconnectedSpy(&device, &orvex::IDevice::deviceDisconnected);
    QVERIFY(device.startSession());
    device.stopSession();
    device.stopSession();
    QVERIFY(!device.startSession());

    // The same with the start let through: the failure is reported once, and
    // nothing ends that never began. Its start pass comes after the one the
    // stopped session would have had, so its report also shows that the
    // stopped one, which reported nothing by then, never started.
    orvex::Device failing(params("EARLY02"));
    QSignalSpy failedSpy(&failing, &orvex::IDevice::deviceConnected);
    QSignalSpy endedSpy(&failing, &orvex::IDevice::deviceDisconnected);
    QVERIFY(failing.startSession());
    QTRY_COMPARE_WITH_TIMEOUT(failedSpy.count(), 1, 10000);
    QCOMPARE(connectedSpy.count(), 0);
    QCOMPARE(disconnectedSpy.count(), 0);
    QCOMPARE(failedSpy.at(0).at(0).toBool(), false);
    QCOMPARE(failedSpy.at(0).at(1).toString(), QString("EARLY02"));
    failing.stopSession();
    QCOMPARE(endedSpy.count(), 0);
}

void DeviceTest::transfers_data()
{
    QTest::addColumn<bool>("apk");
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QString>("message");

    // The transfer message names the session's push folder.
    QTest::newRow("push") << false << QJsonObject() << "file transfer complete, save in /sdcard/Download/";
    QTest::newRow("push fails") << false << QJsonObject{{"pushFails", true}} << "file transfer failed";
    QTest::newRow("install") << true << QJsonObject() << "install apk complete, save in /sdcard/Download/";
    QTest::newRow("install fails") << true << QJsonObject{{"installFails", true}} << "install apk failed";
}

void DeviceTest::transfers()
{
    QFETCH(bool, apk);
    QFETCH(QJsonObject, scenario);
    QFETCH(QString, message);

    const QString serial = "XFER001";
    DeviceSim sim({phone(serial, scenario)});
    useAdb(DeviceSim::adbPath());
    QTemporaryDir dir;
    const QString file = dir.path() + (apk ? "/game.apk" : "/notes.txt");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // An APK is a zip archive; the phone looks at its signature only.
    f.write(apk ? QByteArray("PK\x03\x04payload", 11) : QByteArray("payload"));
    f.close();

    MessageLog log;
    SessionParams p = params(serial);
    p.pushFilePath = "/sdcard/Download/";
    orvex::Device device(p);
    if (apk) {
        device.installApk(file);
    } else {
        device.pushFile(file, "/sdcard/Download/");
    }
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QtInfoMsg, message), 1, 15000);
    if (!scenario.isEmpty()) {
        QVERIFY(sim.installedPackages(serial).isEmpty());
    } else if (apk) {
        QCOMPARE(sim.installedPackages(serial).size(), 1);
    } else {
        QCOMPARE(sim.pushedFile(serial, "/sdcard/Download/notes.txt"), QByteArray("payload"));
    }
    useAdb("/nonexistent/adb");
}

void DeviceTest::showTouches()
{
    const QString serial = "TOUCH01";
    DeviceSim sim({phone(serial)});
    useAdb(DeviceSim::adbPath());
    MessageLog log;
    orvex::Device device(params(serial));
    device.setShowTouches(true);
    QCOMPARE(log.count(QtInfoMsg, "TOUCH01 show touch enable"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(sim.showTouches(serial), QString("1"), 15000);
    device.setShowTouches(false);
    QCOMPARE(log.count(QtInfoMsg, "TOUCH01 show touch disable"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(sim.showTouches(serial), QString("0"), 15000);
    // The runners go once they are done.
    QTRY_VERIFY_WITH_TIMEOUT(childProcesses().isEmpty(), 15000);
    useAdb("/nonexistent/adb");
}

QTEST_GUILESS_MAIN(DeviceTest)
#include "tst_device.moc"
