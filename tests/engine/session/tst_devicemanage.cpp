// The device manager's bookkeeping: one session per serial, the refusals
// (blank serial, duplicate serial, full map), the discarding of a session
// whose start failed, closing, and the process-wide FFmpeg set-up. No phone
// answers here: adb is missing, so every start fails at its first command.

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "sessionfixture.h"
#include "session/devicemanage.h"

extern "C" {
#include <libavutil/log.h>
}

using namespace sessionfixture;

class DeviceManageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void setsUpFfmpeg();
    void refusesBlankSerials_data();
    void refusesBlankSerials();
    void refusesDuplicateSerial();
    void refusesInertSession();
    void refusesBeyond1001Sessions();
    void discardsFailedStart();
    void closesSessions();

private:
    orvex::IDeviceManage *m_manage = nullptr;
    MessageLog *m_log = nullptr;
};

void DeviceManageTest::initTestCase()
{
    useAdb("/nonexistent/adb");
    // The log capture comes first so that it sees what creating the manager
    // sets up.
    m_log = new MessageLog();
    m_manage = &orvex::IDeviceManage::instance();
}

void DeviceManageTest::cleanup()
{
    m_manage->closeAllDevices();
    // Let deferred deletions run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_log->clear();
}

void DeviceManageTest::cleanupTestCase()
{
    delete m_log;
    m_log = nullptr;
}

void DeviceManageTest::setsUpFfmpeg()
{
    QCOMPARE(static_cast<orvex::IDeviceManage *>(&orvex::DeviceManage::instance()), m_manage);
    QCOMPARE(&orvex::IDeviceManage::instance(), m_manage);
    // FFmpeg's own messages now join the application's log.
    av_log(nullptr, AV_LOG_ERROR, "bridge check\n");
    QVERIFY(m_log->containsPrefix(QtCriticalMsg, "[FFmpeg] bridge check"));
}

void DeviceManageTest::refusesBlankSerials_data()
{
    QTest::addColumn<QString>("serial");
    QTest::newRow("empty") << "";
    QTest::newRow("one space") << " ";
    QTest::newRow("white space") << " \t\n";
}

void DeviceManageTest::refusesBlankSerials()
{
    QFETCH(QString, serial);
    QVERIFY(!m_manage->openDevice(params(serial)));
    QVERIFY(!m_manage->device(serial));
    QVERIFY(!m_manage->closeDevice(serial));
    QVERIFY(m_log->texts(QtInfoMsg).filter("maximum").isEmpty());
}

void DeviceManageTest::refusesDuplicateSerial()
{
    QVERIFY(m_manage->openDevice(params("0123abcd")));
    QPointer<orvex::IDevice> first = m_manage->device("0123abcd");
    QVERIFY(first);
    QCOMPARE(first->serial(), QString("0123abcd"));
    QVERIFY(!m_manage->openDevice(params("0123abcd")));
    QCOMPARE(m_manage->device("0123abcd"), first);
    // Serials are compared exactly.
    QVERIFY(m_manage->openDevice(params("0123ABCD")));
    QVERIFY(m_manage->device("0123ABCD") != first);
    QVERIFY(m_log->texts(QtInfoMsg).filter("maximum").isEmpty());
}

void DeviceManageTest::refusesInertSession()
{
    SessionParams p = params("INERT01");
    p.display = false;
    p.recordScreen = false;
    QVERIFY(!m_manage->openDevice(p));
    QVERIFY(!m_manage->device("INERT01"));
    QCOMPARE(m_log->count(QtCriticalMsg, "not display must be recorded"), 1);
}

void DeviceManageTest::refusesBeyond1001Sessions()
{
    auto &manage = orvex::DeviceManage::instance();
    // Opened in one go: none of them reaches its start before the check.
    for (int i = 0; i < 1001; ++i) {
        QVERIFY2(manage.openDevice(params(QString("FULL%1").arg(i))), qPrintable(QString::number(i)));
    }
    QCOMPARE(manage.deviceCount(), 1001);
    QVERIFY(!manage.openDevice(params("FULL1001")));
    QVERIFY(!manage.device("FULL1001"));
    QCOMPARE(m_log->count(QtInfoMsg, "over the maximum number of connections"), 1);

    QPointer<orvex::IDevice> some = manage.device("FULL500");
    QVERIFY(some);
    manage.closeAllDevices();
    QCOMPARE(manage.deviceCount(), 0);
    QVERIFY(!some);
    QVERIFY(!manage.device("FULL0"));
    QVERIFY(manage.openDevice(params("FULL1001")));
}

void DeviceManageTest::discardsFailedStart()
{
    QSignalSpy connectedSpy(m_manage, &orvex::IDeviceManage::deviceConnected);
    QSignalSpy disconnectedSpy(m_manage, &orvex::IDeviceManage::deviceDisconnected);
    QPointer<orvex::IDevice> atSignal;
    QObject context;
    connect(m_manage, &orvex::IDeviceManage::deviceConnected, &context,
            [&](bool, const QString &serial) { atSignal = m_manage->device(serial); });

    QVERIFY(m_manage->openDevice(params("FAIL001")));
    QPointer<orvex::IDevice> session = m_manage->device("FAIL001");
    QVERIFY(session);
    QTRY_COMPARE_WITH_TIMEOUT(connectedSpy.count(), 1, 10000);
    const QList<QVariant> args = connectedSpy.takeFirst();
    QCOMPARE(args.at(0).toBool(), false);
    QCOMPARE(args.at(1).toString(), QString("FAIL001"));
    QCOMPARE(args.at(2).toString(), QString());
    QCOMPARE(args.at(3).toSize(), QSize());
    // The relay tells the user interface while the session is still
    // registered, then lets it go; the object itself goes with the event loop.
    QCOMPARE(atSignal.data(), session.data());
    QTRY_VERIFY_WITH_TIMEOUT(!session, 10000);
    QVERIFY(!m_manage->device("FAIL001"));
    QCOMPARE(disconnectedSpy.count(), 0);
    QVERIFY(m_log->containsPrefix(QtCriticalMsg, "adb push failed"));

    // The serial is free again.
    QVERIFY(m_manage->openDevice(params("FAIL001")));
    QTRY_COMPARE_WITH_TIMEOUT(connectedSpy.count(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_manage->device("FAIL001"), 10000);
    QCOMPARE(disconnectedSpy.count(), 0);
}

void DeviceManageTest::closesSessions()
{
    QSignalSpy disconnectedSpy(m_manage, &orvex::IDeviceManage::deviceDisconnected);
    QVERIFY(!m_manage->closeDevice(""));
    QVERIFY(!m_manage->closeDevice("NEVER01"));

    // An adb that notes every command line and fails: a session whose start
    // ran leaves a line naming its serial.
    QTemporaryDir adbDir;
    const QString calls = adbDir.path() + "/calls.txt";
    {
        QFile script(adbDir.path() + "/adb");
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/calls.txt\"\nexit 1\n");
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    useAdb(adbDir.path() + "/adb");

    // A session that never connected is deleted at once, ends nothing, and
    // leaves its serial free.
    QVERIFY(m_manage->openDevice(params("CLOSE01")));
    QPointer<orvex::IDevice> session = m_manage->device("CLOSE01");
    QVERIFY(m_manage->closeDevice("CLOSE01"));
    QVERIFY(!session);
    QVERIFY(!m_manage->device("CLOSE01"));
    QVERIFY(!m_manage->closeDevice("CLOSE01"));
    QVERIFY(m_manage->openDevice(params("CLOSE01")));

    // closeAllDevices takes every session, whatever the walk erases.
    QVERIFY(m_manage->openDevice(params("CLOSE02")));
    QVERIFY(m_manage->openDevice(params("CLOSE03")));
    m_manage->closeAllDevices();
    for (const QString &serial : {"CLOSE01", "CLOSE02", "CLOSE03"}) {
        QVERIFY(!m_manage->device(serial));
    }
    QCOMPARE(disconnectedSpy.count(), 0);
    // Nothing was started: the sessions went before their start pass. A
    // session opened now starts after any pass they could have had, so once
    // its command line is there, theirs would be too.
    QVERIFY(m_manage->openDevice(params("LATER01")));
    QTRY_VERIFY_WITH_TIMEOUT(QFile(calls).size() > 0 && QString::fromUtf8([&] {
                                 QFile f(calls);
                                 return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
                             }()).contains("LATER01"),
                             10000);
    QFile f(calls);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(f.readAll());
    QVERIFY2(!lines.contains("CLOSE0"), qPrintable(lines));
    QTRY_VERIFY_WITH_TIMEOUT(!m_manage->device("LATER01"), 10000);
    useAdb("/nonexistent/adb");
}

QTEST_GUILESS_MAIN(DeviceManageTest)
#include "tst_devicemanage.moc"
