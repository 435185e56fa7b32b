#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "devicesim.h"
#include "fakeadb.h"

// Starts the real mirovia program the way a user does, from a working
// directory that holds its config folder, with AdbPath naming a stand-in adb.
class TestLaunch : public QObject
{
    Q_OBJECT

private:
    static void writeConfig(const QString &workDir, const QString &adbPath)
    {
        QDir(workDir).mkpath("config");
        QFile ini(workDir + "/config/config.ini");
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(QString("[common]\r\nWindowTitle=MiroviaLaunchTest\r\nLogLevel=debug\r\nAdbPath=%1\r\n")
                      .arg(adbPath)
                      .toUtf8());
    }

private slots:
    void listsTheSimulatedPhones()
    {
        DeviceSim::Device usb;
        usb.serial = "SIMUSB01";
        DeviceSim::Device offline;
        offline.serial = "SIMOFF02";
        offline.state = "offline";
        DeviceSim::Device second;
        second.serial = "SIMUSB03";
        DeviceSim sim({usb, offline, second});
        QVERIFY(sim.isValid());

        QTemporaryDir work;
        writeConfig(work.path(), DeviceSim::adbPath());
        QProcess app;
        app.setWorkingDirectory(work.path());
        app.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray output;
        connect(&app, &QProcess::readyRead, this, [&]() { output += app.readAll(); });
        app.start(QStringLiteral(MIROVIA_BIN_DIR "/mirovia"), QStringList());
        QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(output.contains("SIMUSB03"), 20000);
        QVERIFY(output.contains("SIMUSB01\tdevice"));
        QVERIFY(output.contains("SIMOFF02\toffline"));
        app.terminate();
        QVERIFY(app.waitForFinished(10000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

    void startsListsDevicesAndQuits()
    {
        FakeAdb adb;
        adb.setBehaviour("List of devices attached\nLAUNCH0001\tdevice\n", 0);

        QTemporaryDir work;
        QVERIFY(QDir(work.path()).mkdir("config"));
        QFile ini(work.path() + "/config/config.ini");
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QString("[common]\r\nWindowTitle=MiroviaLaunchTest\r\nLogLevel=debug\r\nAdbPath=%1\r\n")
                      .arg(adb.path())
                      .toUtf8());
        ini.close();

        QProcess app;
        app.setWorkingDirectory(work.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Inherited locations must not matter: start-up replaces them.
        env.insert("ORVEX_ADB_PATH", "/nonexistent/adb");
        env.insert("ORVEX_CONFIG_PATH", "/nonexistent");
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray output;
        connect(&app, &QProcess::readyRead, this, [&]() { output += app.readAll(); });
        app.start(QStringLiteral(MIROVIA_BIN_DIR "/mirovia"), QStringList());
        QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));

        QTRY_VERIFY_WITH_TIMEOUT(output.contains("AdbProcessImpl::out:List of devices attached"), 20000);
        QVERIFY(output.contains("LAUNCH0001"));
        QVERIFY(output.contains(QString("adb path: %1").arg(adb.path()).toUtf8()));
        QCOMPARE(adb.lastArguments(), QStringList{"devices"});
        // Start-up logs the version and the program name as plain text.
        const QList<QByteArray> lines = output.split('\n');
        QVERIFY(lines.contains("1.0.0.1"));
        QVERIFY(lines.contains("mirovia"));

        // The main window is on the display under the configured title.
        // Seen once is enough: the check is evaluated again after it first
        // holds, and a listing taken while Qt replaces a native window
        // would miss it.
        bool found = false;
        QTRY_VERIFY_WITH_TIMEOUT(found || (found = [] {
                                     QProcess xwininfo;
                                     xwininfo.start(QStringLiteral("xwininfo"), QStringList{"-root", "-tree"});
                                     xwininfo.waitForFinished(5000);
                                     return xwininfo.readAllStandardOutput().contains("\"MiroviaLaunchTest\"");
                                 }()),
                                 20000);

        app.terminate();
        QVERIFY(app.waitForFinished(10000));
        // The user's choices were saved on the way out.
        QVERIFY(QFile::exists(work.path() + "/config/userdata.ini"));
    }
};

QTEST_GUILESS_MAIN(TestLaunch)
#include "tst_launch.moc"
