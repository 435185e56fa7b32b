/*
 * Tests the adb command runner against a fake adb. FakeAdb is a script that can be told what to
 * print, which exit code to return and whether to crash, and it reports the arguments it received.
 * Each test points the ORVEX_ADB_PATH environment variable at a script, after resetResolvedAdbPath
 * clears the cached path, because the runner resolves that path only once per process. The tests
 * cover the command line each operation builds, the order of result signals, which path source is
 * chosen, parsing of device lists and IP addresses from the kept output, clearing of that output,
 * and killing or destroying a runner that is busy. runToEnd drives one command until it gets a
 * result that ends it.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>

#include "adb/adbprocess.h"
#include "adb/adbprocessimpl.h"
#include "fakeadb.h"
#include "sessionfixture.h"

using orvex::AdbProcess;
// Lets QList<int> serve as a QTest data column, which the expected result sequences in
// resultSequence_data need.
Q_DECLARE_METATYPE(QList<int>)

class TestAdbProcess : public QObject
{
    Q_OBJECT

private:
    // A single fake for the whole class; init points the environment at it before every test, and
    // some tests then swap in their own script.
    FakeAdb m_fake;

    // Runs a command and collects every result until the runner has ended.
    static QList<int> runToEnd(AdbProcess &adb, const QString &serial, const QStringList &args)
    {
        // Results are stored as plain ints so the list can be compared directly with the data
        // table's QList<int>.
        QList<int> results;
        QObject scope; // the connection ends with this call
        QObject::connect(&adb, &AdbProcess::adbProcessResult, &scope, [&results](AdbProcess::ADB_EXEC_RESULT r) {
            results << r;
        });
        adb.runAdb(serial, args);
        // Waits up to 10 s for a result that ends the command: FINISHED_OK, FINISHED_ERROR or
        // MISSING. STARTED and START_FAILED do not end it, because a crash reports START_FAILED
        // first and FINISHED_ERROR after it.
        const bool ended = QTest::qWaitFor([&]() {
            return !results.isEmpty()
                && (results.last() == AdbProcess::ADB_FINISHED_OK || results.last() == AdbProcess::ADB_FINISHED_ERROR
                    || results.last() == AdbProcess::ADB_MISSING);
        }, 10000);
        // A timeout only logs a warning; the incomplete list that is returned then fails the
        // caller's comparison.
        if (!ended) {
            qWarning() << "command did not end" << results;
        }
        // A stray late signal would be queued before this sentinel.
        flushPostedEvents();
        return results;
    }

    // The reset must come before the new path is set, because once a path is resolved later
    // changes to the environment variable are ignored.
    void useFakeAdb()
    {
        AdbProcessImpl::resetResolvedAdbPath();
        qputenv("ORVEX_ADB_PATH", m_fake.path().toLocal8Bit());
    }

private slots:
    void init() { useFakeAdb(); }

    // Each row names the operation to call, the serial to use and the full argument list expected
    // after the adb path. An empty serial adds no "-s", the path with a space must stay a single
    // argument, and reverse puts the socket name before the tcp port while forward puts the port
    // first.
    void commandLines_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("runAdb without serial") << "devices" << "" << QStringList{"devices"};
        QTest::newRow("runAdb with serial") << "devices" << "0123abcd" << QStringList{"-s", "0123abcd", "devices"};
        QTest::newRow("push") << "push" << "s1" << QStringList{"-s", "s1", "push", "/tmp/a b.txt", "/sdcard/"};
        QTest::newRow("install") << "install" << "s1" << QStringList{"-s", "s1", "install", "-r", "/tmp/x.apk"};
        QTest::newRow("addReverse") << "addReverse" << "s1"
                                    << QStringList{"-s", "s1", "reverse", "localabstract:scrcpy_0000002a", "tcp:27183"};
        QTest::newRow("removeReverse") << "removeReverse" << "s1"
                                       << QStringList{"-s", "s1", "reverse", "--remove", "localabstract:scrcpy_0000002a"};
        QTest::newRow("addForward") << "addForward" << "192.168.1.20:5555"
                                    << QStringList{"-s", "192.168.1.20:5555", "forward", "tcp:8",
                                                   "localabstract:scrcpy_0000002a"};
        QTest::newRow("removeForward") << "removeForward" << ""
                                       << QStringList{"forward", "--remove", "tcp:65535"};
        QTest::newRow("show touches on") << "touchesOn" << "s1"
                                         << QStringList{"-s", "s1", "shell", "settings", "put", "system",
                                                        "show_touches", "1"};
        QTest::newRow("show touches off") << "touchesOff" << "s1"
                                          << QStringList{"-s", "s1", "shell", "settings", "put", "system",
                                                         "show_touches", "0"};
    }

    void commandLines()
    {
        QFETCH(QString, op);
        QFETCH(QString, serial);
        QFETCH(QStringList, expected);

        // The fake prints nothing and exits 0, so every row ends without an error.
        m_fake.setBehaviour("", 0);
        AdbProcess adb;
        QSignalSpy spy(&adb, &AdbProcess::adbProcessResult);
        const QString socket = "scrcpy_0000002a";
        if (op == "devices") adb.runAdb(serial, {"devices"});
        else if (op == "push") adb.push(serial, "/tmp/a b.txt", "/sdcard/");
        else if (op == "install") adb.install(serial, "/tmp/x.apk");
        else if (op == "addReverse") adb.addReverse(serial, socket, 27183);
        else if (op == "removeReverse") adb.removeReverse(serial, socket);
        else if (op == "addForward") adb.addForward(serial, 8, socket);
        else if (op == "removeForward") adb.removeForward(serial, 65535);
        else if (op == "touchesOn") adb.setShowTouches(serial, true);
        else if (op == "touchesOff") adb.setShowTouches(serial, false);
        // The command starts inside the call itself, so it is already running here and arguments()
        // already reports what was passed.
        QVERIFY(adb.isRunning());
        QCOMPARE(adb.arguments(), expected);
        // STARTED plus a finish result means at least two signals, after which the process is no
        // longer running.
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 2, 10000);
        QVERIFY(!adb.isRunning());
        // What the child really received, quoting and all.
        QCOMPARE(m_fake.lastArguments(), expected);
    }

    // A crash reports START_FAILED between STARTED and FINISHED_ERROR even though the exit code is
    // 0, while a normal non-zero exit goes straight to FINISHED_ERROR.
    void resultSequence_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("crash");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("success") << 0 << false << QList<int>{AdbProcess::ADB_STARTED, AdbProcess::ADB_FINISHED_OK};
        QTest::newRow("failure") << 1 << false << QList<int>{AdbProcess::ADB_STARTED, AdbProcess::ADB_FINISHED_ERROR};
        QTest::newRow("crash") << 0 << true
                               << QList<int>{AdbProcess::ADB_STARTED, AdbProcess::ADB_START_FAILED,
                                             AdbProcess::ADB_FINISHED_ERROR};
    }

    void resultSequence()
    {
        QFETCH(int, exitCode);
        QFETCH(bool, crash);
        QFETCH(QList<int>, expected);
        m_fake.setBehaviour("out", exitCode, "", crash);
        // The runner logs the command line and its result at debug level. On a crash the logged
        // code is 11 and the status is CrashExit, not the configured exit code.
        QTest::ignoreMessage(QtDebugMsg, qPrintable(m_fake.path() + " devices"));
        QTest::ignoreMessage(QtDebugMsg, qPrintable(QString("adb return %1 exit status %2")
                                                        .arg(crash ? 11 : exitCode)
                                                        .arg(crash ? "CrashExit" : "NormalExit")));
        if (crash) {
            // A crash also logs a critical line that ends with the command that was run.
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^qprocess start error:.*adb devices$"));
        }
        AdbProcess adb;
        QCOMPARE(runToEnd(adb, "", {"devices"}), expected);
    }

    // Environment variable invalid and configured path empty, so resolution falls back to "adb" in
    // the application directory, where there is none. The runner then emits ADB_MISSING alone,
    // with no STARTED before it.
    void missingAdbGivesMissingOnly()
    {
        AdbProcessImpl::resetResolvedAdbPath();
        qputenv("ORVEX_ADB_PATH", "/nonexistent/adb");
        AdbProcess::setConfiguredAdbPath(QString());
        // Falls back to the application directory, where no adb exists.
        QCOMPARE(AdbProcess::resolveAdbPath(), QCoreApplication::applicationDirPath() + "/adb");
        AdbProcess adb;
        QCOMPARE(runToEnd(adb, "", {"devices"}), QList<int>{AdbProcess::ADB_MISSING});
    }

    // Each source is an existing file, a directory, a missing path or empty. The environment
    // variable wins when it names an existing file, the configured path comes next on the same
    // condition, and otherwise the application directory is used. Directories and missing paths
    // are skipped.
    void pathResolution_data()
    {
        QTest::addColumn<QString>("env");        // "file", "dir", "missing", ""
        QTest::addColumn<QString>("configured"); // same
        QTest::addColumn<QString>("expected");   // "env", "configured", "appdir"
        QTest::newRow("env file wins") << "file" << "file" << "env";
        QTest::newRow("env directory ignored") << "dir" << "file" << "configured";
        QTest::newRow("env missing file ignored") << "missing" << "file" << "configured";
        QTest::newRow("env empty") << "" << "file" << "configured";
        QTest::newRow("nothing valid") << "dir" << "missing" << "appdir";
        QTest::newRow("configured directory ignored") << "" << "dir" << "appdir";
    }

    void pathResolution()
    {
        QFETCH(QString, env);
        QFETCH(QString, configured);
        QFETCH(QString, expected);
        QTemporaryDir tmp;
        FakeAdb other;
        // The environment's valid choice is m_fake and the configured one is other, so the path
        // that comes back shows which source won.
        auto pick = [&](const QString &kind, const QString &file) -> QString {
            if (kind == "file") return file;
            if (kind == "dir") return tmp.path();
            if (kind == "missing") return tmp.path() + "/nope/adb";
            return QString();
        };
        AdbProcessImpl::resetResolvedAdbPath();
        qputenv("ORVEX_ADB_PATH", pick(env, m_fake.path()).toLocal8Bit());
        AdbProcess::setConfiguredAdbPath(pick(configured, other.path()));
        const QString want = expected == "env" ? m_fake.path()
                             : expected == "configured" ? other.path()
                                                        : QCoreApplication::applicationDirPath() + "/adb";
        // Resolution logs the chosen path once at info level, made absolute.
        QTest::ignoreMessage(QtInfoMsg, qPrintable("adb path: " + QFileInfo(want).absoluteFilePath()));
        QCOMPARE(AdbProcess::resolveAdbPath(), want);
        // Cleared so that later tests do not inherit a configured path that points at this test's
        // temporary fake.
        AdbProcess::setConfiguredAdbPath(QString());
    }

    // After the first resolution, new values for the environment variable and the configured path
    // change nothing until resetResolvedAdbPath runs again.
    void pathResolvedOncePerProcess()
    {
        AdbProcessImpl::resetResolvedAdbPath();
        FakeAdb other;
        qputenv("ORVEX_ADB_PATH", m_fake.path().toLocal8Bit());
        QCOMPARE(AdbProcess::resolveAdbPath(), m_fake.path());
        qputenv("ORVEX_ADB_PATH", other.path().toLocal8Bit());
        AdbProcess::setConfiguredAdbPath(other.path());
        QCOMPARE(AdbProcess::resolveAdbPath(), m_fake.path());
        AdbProcess::setConfiguredAdbPath(QString());
    }

    // A serial counts only on a line with exactly two tab-separated parts whose state is exactly
    // "device". The header, offline and unauthorized entries, a third part, and "Device" with a
    // capital letter are all dropped, while CRLF endings and blank lines are tolerated and output
    // order is kept.
    void parseDeviceSerials_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("serials");
        QTest::newRow("header, device, offline")
            << "List of devices attached\n0123abcd\tdevice\nemulator-5554\toffline\n" << QStringList{"0123abcd"};
        QTest::newRow("crlf and order kept")
            << "List of devices attached\r\nzz\tdevice\r\naa\tdevice\r\n\r\n" << QStringList{"zz", "aa"};
        QTest::newRow("three parts") << "abc\tdevice\tusb:1-1\n" << QStringList{};
        QTest::newRow("capital D") << "abc\tDevice\n" << QStringList{};
        QTest::newRow("unauthorized") << "abc\tunauthorized\n" << QStringList{};
        QTest::newRow("network serial") << "192.168.1.20:5555\tdevice\n" << QStringList{"192.168.1.20:5555"};
        QTest::newRow("empty") << "" << QStringList{};
    }

    void parseDeviceSerials()
    {
        QFETCH(QString, output);
        QFETCH(QStringList, serials);
        m_fake.setBehaviour(output, 0);
        AdbProcess adb;
        // Parsing reads the stored stdout of the last command, so the command is run to completion
        // first.
        runToEnd(adb, "", {"devices"});
        QCOMPARE(adb.parseDeviceSerials(), serials);
    }

    // Two parsers over the same output. The ip-addr form expects "<n>: <interface>", a four-space
    // gap, then "inet <address>/", in any case, and takes the first match, so a three-space gap is
    // not matched. The ifconfig form takes the address after "inet addr:", also in any case.
    void parseIp_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("fromIpAddr");
        QTest::addColumn<QString>("fromIfconfig");
        QTest::newRow("ip -o a line")
            << "30: wlan0    inet 192.168.1.23/24 brd 192.168.1.255 scope global wlan0" << "192.168.1.23" << "";
        QTest::newRow("ip -o a in capitals")
            << "30: WLAN0    INET 192.168.1.23/24 BRD 192.168.1.255 SCOPE GLOBAL WLAN0" << "192.168.1.23" << "";
        QTest::newRow("three spaces") << "30: wlan0   inet 192.168.1.23/24" << "" << "";
        QTest::newRow("first of several")
            << "1: lo    inet 127.0.0.1/8 scope host lo\n30: wlan0    inet 10.0.0.7/24 brd x\n31: wlan0    inet 10.0.0.8/24"
            << "10.0.0.7" << "";
        QTest::newRow("ifconfig") << "wlan0 Link encap:UNSPEC\n inet addr:10.1.2.3  Bcast:10.1.2.255  Mask:255.255.255.0"
                                  << "" << "10.1.2.3";
        QTest::newRow("ifconfig capitals") << "INET ADDR:10.1.2.3  BCAST" << "" << "10.1.2.3";
        QTest::newRow("nothing") << "wlan0: error fetching interface information" << "" << "";
    }

    void parseIp()
    {
        QFETCH(QString, output);
        QFETCH(QString, fromIpAddr);
        QFETCH(QString, fromIfconfig);
        m_fake.setBehaviour(output, 0);
        AdbProcess adb;
        runToEnd(adb, "s", {"shell", "ip -o a"});
        // The ip-addr parser logs its result at debug level, even when that result is empty.
        QTest::ignoreMessage(QtDebugMsg, qPrintable("get ip: " + fromIpAddr));
        QCOMPARE(adb.parseIpFromIpAddr(), fromIpAddr);
        QCOMPARE(adb.parseIpFromIfconfig(), fromIfconfig);
    }

    // The script blocks on the fifo between its two prints, so "a\n" and "b\n" are bound to reach
    // the runner as separate reads.
    void lineBreakAtChunkEdgeIsLost()
    {
        // The child prints "a\n", waits until the test has seen it, then prints "b\n".
        QTemporaryDir tmp;
        const QString fifo = tmp.path() + "/go";
        QVERIFY(QProcess::execute("mkfifo", {fifo}) == 0);
        FakeAdb fake;
        QFile script(fake.path());
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Overwrites the fake's file with its own script, which names the fifo it waits on.
        script.write(QString("#!/bin/sh\nprintf 'a\\n'\nread x < '%1'\nprintf 'b\\n'\n").arg(fifo).toUtf8());
        script.close();
        AdbProcessImpl::resetResolvedAdbPath();
        qputenv("ORVEX_ADB_PATH", fake.path().toLocal8Bit());

        AdbProcess adb;
        QSignalSpy spy(&adb, &AdbProcess::adbProcessResult);
        adb.runAdb("", {"x"});
        // After the first chunk the text is "a", without its trailing line break.
        QTRY_COMPARE_WITH_TIMEOUT(adb.stdOutText(), QString("a"), 10000);
        QFile pipe(fifo);
        // Opening for write pairs with the script's blocked read of the fifo and releases it.
        QVERIFY(pipe.open(QIODevice::WriteOnly));
        pipe.write("go\n");
        pipe.close();
        QTRY_VERIFY_WITH_TIMEOUT(!adb.isRunning(), 10000);
        // The two chunks are joined as "ab", so the line break between separately read chunks is
        // not kept.
        QCOMPARE(adb.stdOutText(), QString("ab"));
    }

    // Output and error text stay available after a command ends and are emptied when the next
    // command starts, even if that command prints nothing.
    void outputEmptiedOnNextCommand()
    {
        m_fake.setBehaviour("first", 0, "oops");
        AdbProcess adb;
        runToEnd(adb, "", {"one"});
        QCOMPARE(adb.stdOutText(), QString("first"));
        QCOMPARE(adb.stdErrText(), QString("oops"));
        m_fake.setBehaviour("", 0);
        runToEnd(adb, "", {"two"});
        QCOMPARE(adb.stdOutText(), QString());
        QCOMPARE(adb.stdErrText(), QString());
    }

    void killAndDestroyRunning()
    {
        FakeAdb slow;
        QFile script(slow.path());
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The child records its process id (kept by exec) so the test can
        // look for it after the runner is gone.
        script.write("#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid.txt\"\nexec sleep 30\n");
        script.close();
        AdbProcessImpl::resetResolvedAdbPath();
        qputenv("ORVEX_ADB_PATH", slow.path().toLocal8Bit());

        AdbProcess adb;
        QList<int> results;
        connect(&adb, &AdbProcess::adbProcessResult, this, [&results](AdbProcess::ADB_EXEC_RESULT r) { results << r; });
        adb.runAdb("", {"wait"});
        // kill is only sent once STARTED has arrived, so there is a running child to kill.
        QTRY_VERIFY_WITH_TIMEOUT(results.contains(AdbProcess::ADB_STARTED), 10000);
        adb.kill();
        QTRY_VERIFY_WITH_TIMEOUT(!adb.isRunning(), 10000);
        // Killing a command on request still ends it with FINISHED_ERROR.
        QVERIFY(results.contains(AdbProcess::ADB_FINISHED_ERROR));

        // Destroying a busy runner must not leave the child behind.
        QFile::remove(slow.dir() + "/pid.txt"); // the first command's
        auto *busy = new AdbProcess();
        QSignalSpy started(busy, &AdbProcess::adbProcessResult);
        busy->runAdb("", {"wait"});
        // Waits for the first result signal, STARTED, of the new runner.
        QVERIFY(started.wait(10000));
        QFile pidFile(slow.dir() + "/pid.txt");
        // The script writes its pid after it starts, so the test waits until the file has content.
        QTRY_VERIFY_WITH_TIMEOUT(pidFile.size() > 0, 10000);
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        bool ok = false;
        const pid_t child = pid_t(pidFile.readAll().trimmed().toInt(&ok));
        QVERIFY(ok && child > 0);
        QCOMPARE(::kill(child, 0), 0); // running while the runner is busy
        delete busy;
        // Gone at once: killed and reaped, neither running nor a zombie.
        errno = 0;
        QCOMPARE(::kill(child, 0), -1);
        QCOMPARE(errno, ESRCH);
    }

    // A command we kill ourselves (a session stopping its server command) is
    // no error; a command that crashes on its own still is.
    void killedOnRequestIsNotAnError_data()
    {
        QTest::addColumn<bool>("killedByUs");
        QTest::newRow("killed on request") << true;
        QTest::newRow("crashed by itself") << false;
    }

    void killedOnRequestIsNotAnError()
    {
        QFETCH(bool, killedByUs);
        FakeAdb script;
        QFile file(script.path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Either a long sleep that the test kills, or a script that sends SIGSEGV to itself after
        // 0.2 s.
        file.write(killedByUs ? "#!/bin/sh\nexec sleep 30\n" : "#!/bin/sh\nsleep 0.2\nkill -SEGV $$\n");
        file.close();
        AdbProcessImpl::resetResolvedAdbPath();
        qputenv("ORVEX_ADB_PATH", script.path().toLocal8Bit());

        sessionfixture::MessageLog log;
        AdbProcess adb;
        QList<int> results;
        connect(&adb, &AdbProcess::adbProcessResult, this,
                [&results](AdbProcess::ADB_EXEC_RESULT r) { results << r; });
        adb.runAdb("", {"shell", "app_process"});
        QTRY_VERIFY_WITH_TIMEOUT(results.contains(AdbProcess::ADB_STARTED), 10000);
        if (killedByUs) {
            adb.kill();
        }
        QTRY_VERIFY_WITH_TIMEOUT(results.contains(AdbProcess::ADB_FINISHED_ERROR), 10000);
        // The result sequence is the same in both cases; only the log level of the start-error
        // line shows who ended the command.
        QCOMPARE(results, (QList<int>{AdbProcess::ADB_STARTED, AdbProcess::ADB_START_FAILED,
                                      AdbProcess::ADB_FINISHED_ERROR}));
        const QString line = "qprocess start error:" + script.path() + " shell app_process";
        QCOMPARE(log.count(QtCriticalMsg, line), killedByUs ? 0 : 1);
        QCOMPARE(log.count(QtDebugMsg, line), killedByUs ? 1 : 0);

        // The next command on the same runner starts with a clean slate: a
        // crash of its own is critical again.
        if (killedByUs) {
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // This time the script crashes at once, with no kill from the test.
            file.write("#!/bin/sh\nkill -SEGV $$\n");
            file.close();
            results.clear();
            adb.runAdb("", {"shell", "app_process"});
            QTRY_VERIFY_WITH_TIMEOUT(results.contains(AdbProcess::ADB_FINISHED_ERROR), 10000);
            // The total is now 1: the first run logged nothing critical, so this line comes from
            // the crash just caused.
            QCOMPARE(log.count(QtCriticalMsg, line), 1);
        }
    }
};

QTEST_GUILESS_MAIN(TestAdbProcess)
#include "tst_adbprocess.moc"
