/*
 * Tests FileHandler's push and APK-install requests by pointing adb at the phone simulator, a path
 * with no program, or a script that crashes, then counting the fileHandlerResult signals. init
 * points adb back at the simulator before every test, so a test that changes it affects only
 * itself. Each test writes its input files into one shared temporary folder, starts requests on a
 * FileHandler it owns, and checks results only after waitResults has seen the expected count and
 * no adb child is left. Checks on the simulator's storage then confirm that a result of done or
 * failed matches what reached the phone.
 */
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "adb/adbprocessimpl.h"
#include "devicesim.h"
#include "sessionfixture.h"
#include "session/filehandler.h"

// File transfer and APK install against the simulated phone: every request
// runs the simulator's adb and ends in exactly one result.
class TestFileHandler : public QObject
{
    Q_OBJECT

    QTemporaryDir m_files;

    // Returns the new file's path, or an empty string if the file cannot be opened or fewer than
    // content.size() bytes are written; an existing file of the same name is overwritten.
    QString makeFile(const QString &name, const QByteArray &content)
    {
        const QString path = m_files.path() + "/" + name;
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size()) {
            return QString();
        }
        return path;
    }

    // Begins with the zip signature; the "install not an apk" row gives a .apk file plain text
    // instead and expects failure.
    static QByteArray apkBytes() { return QByteArray("PK\x03\x04", 4) + QByteArray("fake apk body"); }

    static void useAdb(const QString &path)
    {
        // Clearing the resolved path first means the next command resolves ORVEX_ADB_PATH again
        // instead of reusing a path resolved by an earlier test.
        AdbProcessImpl::resetResolvedAdbPath();
        qputenv("ORVEX_ADB_PATH", path.toLocal8Bit());
    }

    // Waits until `count` results have arrived and every adb child has been
    // reaped: a runner reports its end while reaping its child, so a duplicate
    // result would be in by then.
    static bool waitResults(QSignalSpy &spy, int count)
    {
        if (!QTest::qWaitFor([&] { return spy.size() >= count; }, 15000)) {
            return false;
        }
        if (!QTest::qWaitFor([] { return sessionfixture::childProcesses().isEmpty(); }, 15000)) {
            return false;
        }
        // Delivers any queued signal still pending, so a late second result is counted before the
        // size check.
        QCoreApplication::processEvents();
        return spy.size() == count;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        QVERIFY2(QFileInfo(DeviceSim::adbPath()).isExecutable(), "the simulator must be built");
    }

    void init() { useAdb(DeviceSim::adbPath()); }

    void requests_data()
    {
        QTest::addColumn<bool>("install");
        QTest::addColumn<QString>("file");     // name in the temporary folder; "" = missing file
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("setup");    // "", "unplug", "pushFails", "installFails"
        QTest::addColumn<int>("expected");

        const QByteArray text("hello phone\n");
        QTest::newRow("push") << false << "a.txt" << text << "" << int(FileHandler::FHR_DONE);
        QTest::newRow("push missing file") << false << "" << text << "" << int(FileHandler::FHR_FAILED);
        QTest::newRow("push to gone device") << false << "b.txt" << text << "unplug" << int(FileHandler::FHR_FAILED);
        QTest::newRow("push, device full") << false << "c.txt" << text << "pushFails" << int(FileHandler::FHR_FAILED);
        QTest::newRow("install") << true << "game.apk" << apkBytes() << "" << int(FileHandler::FHR_DONE);
        QTest::newRow("install upper-case suffix") << true << "Game.APK" << apkBytes() << "" << int(FileHandler::FHR_DONE);
        QTest::newRow("install not an apk") << true << "bad.apk" << text << "" << int(FileHandler::FHR_FAILED);
        QTest::newRow("install missing file") << true << "" << text << "" << int(FileHandler::FHR_FAILED);
        QTest::newRow("install refused") << true << "full.apk" << apkBytes() << "installFails"
                                         << int(FileHandler::FHR_FAILED);
        QTest::newRow("install to gone device") << true << "g.apk" << apkBytes() << "unplug"
                                                << int(FileHandler::FHR_FAILED);
    }

    void requests()
    {
        QFETCH(bool, install);
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QString, setup);
        QFETCH(int, expected);

        DeviceSim::Device dev;
        // The scenario key is the setup name itself; "unplug" is applied to the running simulator
        // instead.
        if (setup == "pushFails" || setup == "installFails") {
            dev.scenario.insert(setup, true);
        }
        DeviceSim sim({dev});
        QVERIFY(sim.isValid());
        if (setup == "unplug") {
            QVERIFY(sim.unplug(dev.serial));
        }
        // An empty name means a path that is never created, so the request fails on the local
        // side.
        const QString local = file.isEmpty() ? m_files.path() + "/does-not-exist.bin" : makeFile(file, content);
        QVERIFY(!local.isEmpty());

        FileHandler handler;
        QSignalSpy spy(&handler, &FileHandler::fileHandlerResult);
        if (install) {
            handler.onInstallApkRequest(dev.serial, local);
        } else {
            handler.onPushFileRequest(dev.serial, local, "/sdcard/");
        }
        QVERIFY(waitResults(spy, 1));
        QCOMPARE(spy.size(), 1);
        // The table stores the expected result as an int, so it is cast back to the enum for the
        // comparison.
        QCOMPARE(spy[0][0].value<FileHandler::FILE_HANDLER_RESULT>(), FileHandler::FILE_HANDLER_RESULT(expected));
        // The second argument says whether the result belongs to an install (true) or a push
        // (false).
        QCOMPARE(spy[0][1].toBool(), install);

        // What reached the phone's storage.
        if (expected == FileHandler::FHR_DONE && install) {
            // Either the full local path or the bare file name is accepted as the recorded
            // package.
            QVERIFY(sim.installedPackages(dev.serial).contains(local) || sim.installedPackages(dev.serial).contains(file));
        } else if (expected == FileHandler::FHR_DONE) {
            bool exists = false;
            QCOMPARE(sim.pushedFile(dev.serial, "/sdcard/" + file, &exists), content);
            QVERIFY(exists);
        } else if (install) {
            QVERIFY(sim.installedPackages(dev.serial).isEmpty());
        } else {
            // A failed push leaves nothing behind on the phone.
            bool exists = true;
            // For the missing-file row the name checked is the one the request would have pushed.
            sim.pushedFile(dev.serial, "/sdcard/" + (file.isEmpty() ? QStringLiteral("does-not-exist.bin") : file),
                           &exists);
            QVERIFY(!exists);
        }
    }

    // Three drops at once run three commands side by side; each reports once.
    void threeAtOnce()
    {
        DeviceSim sim;
        QVERIFY(sim.isValid());
        const QString serial = DeviceSim::Device().serial;
        // 2 << 20 is 2,097,152 bytes, far larger than the other two inputs.
        QByteArray big(2 << 20, 'b');
        const QString f1 = makeFile("one.bin", big);
        const QString f2 = makeFile("two.txt", "two");
        const QString apk = makeFile("three.apk", apkBytes());

        FileHandler handler;
        QSignalSpy spy(&handler, &FileHandler::fileHandlerResult);
        // One destination names the file itself, the next only a folder ending in "/", where
        // two.txt must land under its own name.
        handler.onPushFileRequest(serial, f1, "/sdcard/one.bin");
        handler.onPushFileRequest(serial, f2, "/sdcard/Download/");
        handler.onInstallApkRequest(serial, apk);
        QVERIFY(waitResults(spy, 3));
        int pushes = 0;
        int installs = 0;
        for (const QList<QVariant> &r : spy) {
            QCOMPARE(r[0].value<FileHandler::FILE_HANDLER_RESULT>(), FileHandler::FHR_DONE);
            (r[1].toBool() ? installs : pushes)++;
        }
        QCOMPARE(pushes, 2);
        QCOMPARE(installs, 1);
        QCOMPARE(sim.pushedFile(serial, "/sdcard/one.bin"), big);
        QCOMPARE(sim.pushedFile(serial, "/sdcard/Download/two.txt"), QByteArray("two"));
        QCOMPARE(sim.installedPackages(serial).size(), 1);
    }

    void adbMissing()
    {
        useAdb(m_files.path() + "/no-such-adb");
        FileHandler handler;
        QSignalSpy spy(&handler, &FileHandler::fileHandlerResult);
        // There is no simulator and no real device "x", so both failures must come from adb not
        // starting.
        handler.onPushFileRequest("x", makeFile("m.txt", "m"), "/sdcard/");
        handler.onInstallApkRequest("x", makeFile("m.apk", apkBytes()));
        QVERIFY(waitResults(spy, 2));
        QCOMPARE(spy[0][0].value<FileHandler::FILE_HANDLER_RESULT>(), FileHandler::FHR_FAILED);
        QCOMPARE(spy[1][0].value<FileHandler::FILE_HANDLER_RESULT>(), FileHandler::FHR_FAILED);
        // One result is a push and the other an install; their order is not assumed.
        QCOMPARE(spy[0][1].toBool() != spy[1][1].toBool(), true);
    }

    // A crashing adb reports an error and an end; the request still yields one result.
    void adbCrashReportsOnce()
    {
        QTemporaryDir dir;
        const QString script = dir.path() + "/adb";
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The shell sends SIGSEGV to its own process ($$), so adb ends by a signal rather than
        // with an exit code.
        f.write("#!/bin/sh\nkill -SEGV $$\n");
        f.close();
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        useAdb(script);
        FileHandler handler;
        QSignalSpy spy(&handler, &FileHandler::fileHandlerResult);
        handler.onPushFileRequest("x", makeFile("c.txt", "c"), "/sdcard/");
        QVERIFY(waitResults(spy, 1));
        QCOMPARE(spy[0][0].value<FileHandler::FILE_HANDLER_RESULT>(), FileHandler::FHR_FAILED);
    }

    // The handler may go away while a command runs; the runner still ends cleanly.
    void handlerGoneBeforeResult()
    {
        DeviceSim sim;
        auto *handler = new FileHandler;
        handler->onPushFileRequest(DeviceSim::Device().serial, makeFile("late.txt", "late"), "/sdcard/");
        // The handler is deleted straight after the request; the wait below shows the push still
        // completes on the phone.
        delete handler;
        bool exists = false;
        QVERIFY(QTest::qWaitFor([&] {
            sim.pushedFile(DeviceSim::Device().serial, "/sdcard/late.txt", &exists);
            return exists;
        }, 15000));
        // The orphaned runner reaps its adb child and goes; nothing is left.
        QTRY_VERIFY_WITH_TIMEOUT(sessionfixture::childProcesses().isEmpty(), 15000);
    }
};

QTEST_GUILESS_MAIN(TestFileHandler)
#include "tst_filehandler.moc"
