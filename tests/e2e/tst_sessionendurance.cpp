// Connect and disconnect one simulated phone over and over through the device
// manager, alternately closed by the manager and ended by the phone, with
// recording, input and a screenshot in every cycle. Afterwards nothing may be
// held: no thread, no descriptor, no child process.
//
// The default run is short. The endurance run sets MIROVIA_SESSION_CYCLES
// (e.g. 200, in the AddressSanitizer build for leak checking) and reads the
// resident-memory lines it prints after cycle 10 and after the last cycle.

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <csignal>
#include <cstdio>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "session/devicemanage.h"
#include "sessionfixture.h"

using namespace sessionfixture;

namespace {
const int kTimeout = 30000;
}

class SessionEnduranceTest : public QObject
{
    Q_OBJECT

private slots:
    void connectDisconnectCycles();
};

void SessionEnduranceTest::connectDisconnectCycles()
{
    const int cycles = qEnvironmentVariableIsSet("MIROVIA_SESSION_CYCLES")
                           ? qEnvironmentVariableIntValue("MIROVIA_SESSION_CYCLES")
                           : 10;
    QVERIFY(cycles > 0);
    QVERIFY2(QFileInfo(DeviceSim::adbPath()).isExecutable(), qPrintable(DeviceSim::adbPath()));
    useAdb(DeviceSim::adbPath());
    QThreadPool::globalInstance()->setExpiryTimeout(0);

    const QString serial = "CYCLE01";
    DeviceSim sim({phone(serial)});
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    MessageLog log;
    orvex::IDeviceManage &manage = orvex::IDeviceManage::instance();
    QSignalSpy connectedSpy(&manage, &orvex::IDeviceManage::deviceConnected);
    QSignalSpy disconnectedSpy(&manage, &orvex::IDeviceManage::deviceDisconnected);
    RecordingObserver obs;
    QObject context;
    connect(&manage, &orvex::IDeviceManage::deviceConnected, &context, [&](bool ok, const QString &s) {
        if (ok) {
            manage.device(s)->addObserver(&obs);
        }
    });

    Holdings baseline;
    QElapsedTimer clock;
    clock.start();
    // Cycle 0 warms up what the process sets up once; it is not counted.
    for (int cycle = 0; cycle <= cycles; ++cycle) {
        obs = RecordingObserver();
        SessionParams p = params(serial);
        p.recordScreen = true;
        p.recordPath = folder.path();
        p.scid = cycle % 9999 + 1;
        QVERIFY(manage.openDevice(p));
        QTRY_COMPARE_WITH_TIMEOUT(connectedSpy.count(), cycle + 1, kTimeout);
        QVERIFY2(connectedSpy.last().at(0).toBool(), qPrintable(QString("cycle %1").arg(cycle)));
        QTRY_VERIFY_WITH_TIMEOUT(obs.frames >= 3, kTimeout);

        QPointer<orvex::IDevice> device = manage.device(serial);
        QVERIFY(device);
        device->pressHome();
        device->takeScreenshot();
        // The key reached the phone (down and up) before the session ends.
        QTRY_COMPARE_WITH_TIMEOUT(sim.controlMessages(serial, "CM_KEYCODE").size(), 2, kTimeout);
        for (const QJsonObject &m : sim.controlMessages(serial, "CM_KEYCODE")) {
            QCOMPARE(m.value("keycode").toInt(), 3);
        }

        if (cycle % 2 == 0) {
            QVERIFY(manage.closeDevice(serial));
        } else {
            int pid = 0;
            for (const QJsonObject &o : sim.serverLog(serial)) {
                if (o.value("event").toString() == "start") {
                    pid = o.value("pid").toInt();
                }
            }
            QVERIFY(pid > 0);
            ::kill(pid, SIGKILL);
        }
        QTRY_COMPARE_WITH_TIMEOUT(disconnectedSpy.count(), cycle + 1, kTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(!device, kTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(childProcesses().isEmpty(), kTimeout);

        // One recording and one screenshot per cycle; the files go as we go.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(folder.path()).entryList(QDir::Files).size(), 2, kTimeout);
        for (const QString &f : QDir(folder.path()).entryList(QDir::Files)) {
            QFile::remove(folder.path() + "/" + f);
        }
        // The server log and the control log grow with every cycle.
        QFile::remove(sim.deviceDir(serial) + "/server.log");
        QFile::remove(sim.deviceDir(serial) + "/control.log");

        // The capture would otherwise grow with every cycle and blur the figures.
        QCOMPARE(log.texts(QtCriticalMsg).filter("recorder").size(), 0);
        log.clear();

        if (cycle == 0) {
            baseline = settledHoldings(kTimeout);
        }
        if (cycle == 10 || cycle == cycles || (cycle > 0 && cycle % 50 == 0)) {
            const qint64 rss = residentKb();
#ifdef __GLIBC__
            // What the allocator keeps for reuse is not held by anyone.
            malloc_trim(0);
#endif
            printf("SESSION-ENDURANCE cycle %d rss_kib %lld trimmed_rss_kib %lld elapsed_s %.1f\n", cycle,
                   static_cast<long long>(rss), static_cast<long long>(residentKb()), clock.elapsed() / 1000.0);
            fflush(stdout);
        }
    }
    QTRY_VERIFY2_WITH_TIMEOUT(Holdings::now() == baseline,
                              qPrintable(Holdings::now().toString() + " vs " + baseline.toString()), kTimeout);
    QCOMPARE(disconnectedSpy.count(), cycles + 1);
    QCOMPARE(connectedSpy.count(), cycles + 1);
}

QTEST_GUILESS_MAIN(SessionEnduranceTest)
#include "tst_sessionendurance.moc"
