// The main window's one-click connections against simulated phones: the USB
// flow closes what runs, lists the phones and mirrors the first USB one; the
// Wi-Fi flow also asks the phone for its address, restarts its adb daemon on
// TCP, connects to it over the network and mirrors it there. Each ends with a
// picture in a video window, or with its warning and no session.

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include "config/config.h"
#include "devicesim.h"
#include "mainwindow/dialog.h"
#include "session/idevicemanage.h"
#include "sessionfixture.h"
#include "startup/startup.h"
#include "video/qyuvopenglwidget.h"
#include "video/videoform.h"

using sessionfixture::MessageLog;

namespace {
const QString kWifiAddress = QStringLiteral("192.168.1.23");

DeviceSim::Device usbPhone(const QString &serial)
{
    DeviceSim::Device d; // the simulator's own server version, as config.ini ships it
    d.serial = serial;
    return d;
}

bool copyFile(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to) && QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
}

// Declared between the simulator and the main window: once the window has
// closed its sessions, what they left to do is done before the simulator goes.
struct SettleBeforeTheSimulatorGoes
{
    ~SettleBeforeTheSimulatorGoes() { sessionfixture::settledHoldings(); }
};

// A session with a picture in its video window.
bool mirrored(const QString &serial)
{
    VideoForm *w = Dialog::videoFormOf(serial);
    return w && w->isVisible() && w->videoWidget() && w->videoWidget()->frameSize().isValid();
}
} // namespace

class TestOneClick : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_configDir;
    QScopedPointer<MessageLog> m_log;

    static QPushButton *button(Dialog &d, const char *name) { return d.findChild<QPushButton *>(name); }
    static QString logText(Dialog &d) { return d.findChild<QTextEdit *>("outEdit")->toPlainText(); }

    // The options each server start on the phone was given ("key=value",
    // space-separated), oldest first.
    static QStringList serversStarted(const DeviceSim &sim, const QString &serial)
    {
        QStringList starts;
        for (const QJsonObject &o : sim.serverEvents(serial, "start")) {
            const QJsonObject given = o.value("options").toObject();
            QStringList options;
            for (auto it = given.begin(); it != given.end(); ++it) {
                options << it.key() + "=" + it.value().toString();
            }
            starts << options.join(' ');
        }
        return starts;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_configDir.isValid());
        QVERIFY(copyFile(MIROVIA_SOURCE_DIR "/config/config.ini", m_configDir.filePath("config.ini")));
        QVERIFY(copyFile(MIROVIA_SOURCE_DIR "/config/userdata.ini", m_configDir.filePath("userdata.ini")));
        qputenv("ORVEX_CONFIG_PATH", QFile::encodeName(m_configDir.path()));
        qputenv("ORVEX_SERVER_PATH", QFile::encodeName(DeviceSim::toolDir() + "/scrcpy-server"));
        Config::resetForTests();
        // No refresh of its own in between: the flows' steps are what is tested.
        UserSettings s = Config::instance().getUserSettings();
        s.autoUpdateDevice = false;
        Config::instance().setUserSettings(s);
        m_log.reset(new MessageLog);
        Startup::setLogThreshold(QtInfoMsg);
        Startup::installMessageHandler(); // mirrors into the window handed over

    }
    void cleanupTestCase() { m_log.reset(); }

    // The USB flow closes the session that runs (here on another phone),
    // lists again and mirrors the first phone that is not a network one,
    // with the window's choices (a bit rate above what fits is clamped).
    void usbFlowMirrorsTheFirstUsbPhone()
    {
        DeviceSim::Device wireless = usbPhone("USB02");
        wireless.wifiAddress = kWifiAddress;
        wireless.tcpipPort = 5555; // already on the network: it is listed by address too
        DeviceSim sim({wireless, usbPhone("USB01")});
        QVERIFY(sim.adb({"connect", kWifiAddress + ":5555"}) == 0);
        sessionfixture::useAdb(DeviceSim::adbPath());
        SettleBeforeTheSimulatorGoes settle;
        Dialog dialog;
        auto *serials = dialog.findChild<QComboBox *>("serialBox");
        QTRY_COMPARE_WITH_TIMEOUT(serials->count(), 3, 15000);

        // A session on the network serial runs first; the flow ends it.
        serials->setCurrentText(kWifiAddress + ":5555");
        button(dialog, "startServerBtn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(mirrored(kWifiAddress + ":5555"), 30000);

        dialog.findChild<QLineEdit *>("bitRateEdit")->setText("5000");
        dialog.findChild<QComboBox *>("bitRateBox")->setCurrentText("Mbps");
        const int firstUsb = dialog.findSerialIndex(false);
        QVERIFY(firstUsb >= 0);
        const QString expected = serials->itemText(firstUsb);
        button(dialog, "usbConnectBtn")->click();
        QCOMPARE(serials->currentText(), expected);
        QTRY_VERIFY_WITH_TIMEOUT(mirrored(expected), 30000);
        QVERIFY(!orvex::IDeviceManage::instance().device(kWifiAddress + ":5555"));
        const QStringList started = serversStarted(sim, expected);
        QVERIFY2(!started.isEmpty() && started.last().contains("video_bit_rate=4294000000"),
                 qPrintable(started.join('\n')));
        QCOMPARE(dialog.findChild<QLineEdit *>("bitRateEdit")->text(), QString("4294"));
    }

    void usbFlowWithoutUsbPhoneWarns()
    {
        DeviceSim::Device locked = usbPhone("USB01");
        locked.state = "unauthorized";
        DeviceSim sim({locked});
        sessionfixture::useAdb(DeviceSim::adbPath());
        SettleBeforeTheSimulatorGoes settle;
        Dialog dialog;
        m_log->clear();
        button(dialog, "usbConnectBtn")->click();
        QCOMPARE(m_log->count(QtWarningMsg, "No use device is found!"), 1);
        QVERIFY(!orvex::IDeviceManage::instance().device("USB01"));
        QVERIFY(serversStarted(sim, "USB01").isEmpty());
    }

    // The Wi-Fi flow, with ifconfig on the phone and without it (the
    // address then comes from "ip -o a").
    void wifiFlowMirrorsOverTheNetwork_data()
    {
        QTest::addColumn<bool>("hasIfconfig");
        QTest::newRow("ifconfig") << true;
        QTest::newRow("ip only") << false;
    }
    void wifiFlowMirrorsOverTheNetwork()
    {
        QFETCH(bool, hasIfconfig);
        DeviceSim::Device phone = usbPhone("USB01");
        phone.wifiAddress = kWifiAddress;
        phone.hasIfconfig = hasIfconfig;
        DeviceSim sim({phone});
        sessionfixture::useAdb(DeviceSim::adbPath());
        SettleBeforeTheSimulatorGoes settle;
        Dialog dialog;
        dialog.show();
        Startup::setMainWindow(&dialog);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.findChild<QComboBox *>("serialBox")->count(), 1, 15000);
        // Before: the phone is not reachable over the network.
        QVERIFY(sim.adb({"connect", kWifiAddress + ":5555"}) != 0);

        button(dialog, "wifiConnectBtn")->click();
        const QString network = kWifiAddress + ":5555";
        QCOMPARE(dialog.findChild<QLineEdit *>("deviceIpEdt")->text(), kWifiAddress);
        QCOMPARE(dialog.findChild<QComboBox *>("serialBox")->currentText(), network);
        QTRY_VERIFY_WITH_TIMEOUT(mirrored(network), 30000);
        QVERIFY(!orvex::IDeviceManage::instance().device("USB01"));
        // The steps in their order, each said in the log box.
        const QString log = logText(dialog);
        int at = 0;
        for (const char *step : {"get ip...", "start devices adbd...", "wireless connect...", "start server..."}) {
            const int next = log.indexOf(QLatin1String(step), at);
            QVERIFY2(next >= 0, qPrintable(QString("%1 not after %2 in:\n%3").arg(step).arg(at).arg(log)));
            at = next;
        }
        QVERIFY(!log.contains("wait for the end of the current command to run"));
        Startup::setMainWindow(nullptr);
    }

    void wifiFlowWithoutWifiWarns()
    {
        DeviceSim sim({usbPhone("USB01")}); // not on Wi-Fi
        sessionfixture::useAdb(DeviceSim::adbPath());
        SettleBeforeTheSimulatorGoes settle;
        Dialog dialog;
        QTRY_COMPARE_WITH_TIMEOUT(dialog.findChild<QComboBox *>("serialBox")->count(), 1, 15000);
        m_log->clear();
        button(dialog, "wifiConnectBtn")->click();
        QCOMPARE(m_log->count(QtWarningMsg, "No wifi device is found!"), 1);
        QVERIFY(!orvex::IDeviceManage::instance().device("USB01"));
        QVERIFY(serversStarted(sim, "USB01").isEmpty());
    }
};

int main(int argc, char *argv[])
{
    Startup::prepareGraphics();
    QApplication app(argc, argv);
    TestOneClick test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_oneclick.moc"
