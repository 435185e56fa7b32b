// The adb command line of the simulated phone: output shapes the product's
// parsers read, exit codes, device selection and the commands' effects.

#include "simclient.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QtTest>

namespace {

// Builds a simulated phone from a serial, a connection state and an optional Wi-Fi address. The
// state defaults to "device" and the address to empty. All other Device fields keep their
// defaults, and tests that need a scenario, ifconfig or a TCP port set those afterwards.
DeviceSim::Device phone(const QString &serial, const QString &state = QStringLiteral("device"),
                        const QString &ip = QString())
{
    DeviceSim::Device d;
    d.serial = serial;
    d.state = state;
    d.wifiAddress = ip;
    return d;
}

// The device-list parse of the product: lines with exactly two tab-separated
// parts whose second is "device".
QStringList parseSerials(const QByteArray &out)
{
    // Lines are split on CRLF or LF, so Windows-style output parses the same way. SkipEmptyParts
    // drops the blank line that ends the listing.
    QStringList serials;
    for (const QString &line : QString::fromUtf8(out).split(QRegularExpression(QStringLiteral("\r\n|\n")), Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(QLatin1Char('\t'), Qt::SkipEmptyParts);
        // Example: "List of devices attached" has no tab and gives one part, so it is skipped.
        // "emulator-5554\toffline" gives two parts, but the second is not "device", so it is
        // skipped too. Only "0123abcd\tdevice" and "SECOND\tdevice" survive.
        if (parts.size() == 2 && parts.at(1) == QLatin1String("device")) {
            serials << parts.at(0);
        }
    }
    return serials;
}

QString firstMatch(const QByteArray &out, const QString &pattern, int skip)
{
    const auto m = QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption).match(QString::fromUtf8(out));
    return m.hasMatch() ? m.captured(0).mid(skip) : QString();
}

// Succeeds only when the file opens and every byte is written. The QFile closes when it goes out
// of scope, so the data is on disk before the caller passes the path to adb.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

} // namespace

// Each slot builds its own DeviceSim from a device list and calls sim.adb(args, &out, &err). That
// call returns the exit code. No phone state is shared between slots.
class TestAdb : public QObject
{
    Q_OBJECT

private slots:
    void deviceListing()
    {
        // Four phones in three states. The listing keeps the order given here, which the exact
        // comparison below depends on.
        DeviceSim sim({phone(QStringLiteral("0123abcd")), phone(QStringLiteral("emulator-5554"), QStringLiteral("offline")),
                       phone(QStringLiteral("R5CT"), QStringLiteral("unauthorized")), phone(QStringLiteral("SECOND"))});
        QByteArray out, err;
        QCOMPARE(sim.adb({QStringLiteral("devices")}, &out, &err), 0);
        // The expected bytes end with an empty line after the last device, as the real tool
        // prints. That blank line is why parseSerials skips empty parts.
        QCOMPARE(out, QByteArray("List of devices attached\n0123abcd\tdevice\nemulator-5554\toffline\n"
                                 "R5CT\tunauthorized\nSECOND\tdevice\n\n"));
        // Of the four entries, only the two in state "device" are serials the product would use.
        // Offline and unauthorized phones are left out.
        QCOMPARE(parseSerials(out), (QStringList{QStringLiteral("0123abcd"), QStringLiteral("SECOND")}));
        // The long form adds fields after the state. The model field is checked because product
        // code may read it.
        QCOMPARE(sim.adb({QStringLiteral("devices"), QStringLiteral("-l")}, &out), 0);
        QVERIFY(out.contains("model:Devicesim_Phone"));
    }

    void selection_data()
    {
        // Each entry is "serial:state" and is split apart in selection().
        QTest::addColumn<QStringList>("devices"); // serial:state
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output"); // stdout on success, stderr on failure (first line)
        // With exactly one ready phone, -s is not needed.
        QTest::newRow("only device") << QStringList{QStringLiteral("A:device")} << QStringList{QStringLiteral("get-serialno")}
                                     << 0 << QStringLiteral("A");
        QTest::newRow("-s picks") << QStringList{QStringLiteral("A:device"), QStringLiteral("B:device")}
                                  << QStringList{QStringLiteral("-s"), QStringLiteral("B"), QStringLiteral("get-serialno")}
                                  << 0 << QStringLiteral("B");
        QTest::newRow("unknown serial") << QStringList{QStringLiteral("A:device")}
                                        << QStringList{QStringLiteral("-s"), QStringLiteral("Z"), QStringLiteral("shell"),
                                                       QStringLiteral("true")}
                                        << 1 << QStringLiteral("error: device 'Z' not found");
        // The offline state is reported before the push ever looks at its file arguments.
        QTest::newRow("offline") << QStringList{QStringLiteral("A:offline")}
                                 << QStringList{QStringLiteral("-s"), QStringLiteral("A"), QStringLiteral("push"),
                                                QStringLiteral("/etc/hostname"), QStringLiteral("/sdcard/")}
                                 << 1 << QStringLiteral("error: device offline");
        QTest::newRow("unauthorized") << QStringList{QStringLiteral("A:unauthorized")}
                                      << QStringList{QStringLiteral("shell"), QStringLiteral("true")} << 1
                                      << QStringLiteral("error: device unauthorized.");
        QTest::newRow("two without -s") << QStringList{QStringLiteral("A:device"), QStringLiteral("B:device")}
                                        << QStringList{QStringLiteral("shell"), QStringLiteral("true")} << 1
                                        << QStringLiteral("error: more than one device/emulator");
        // tcpip needs a target device like any other device command, so an empty list fails.
        QTest::newRow("none") << QStringList{} << QStringList{QStringLiteral("tcpip"), QStringLiteral("5555")} << 1
                              << QStringLiteral("error: no devices/emulators found");
        // An unknown shell command exits with 127, as a POSIX shell does. Since the exit is
        // non-zero, the message is read from stderr.
        QTest::newRow("unknown shell command") << QStringList{QStringLiteral("A:device")}
                                               << QStringList{QStringLiteral("shell"), QStringLiteral("frobnicate")} << 127
                                               << QStringLiteral("/system/bin/sh: frobnicate: inaccessible or not found");
    }
    // Each row is rebuilt into a device list. The exit code is checked, then only the first line
    // of the stream chosen by that exit code is compared.
    void selection()
    {
        QFETCH(QStringList, devices);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QList<DeviceSim::Device> list;
        for (const QString &d : devices) {
            // Example: "A:offline" gives serial "A" (text before the first colon) and state
            // "offline" (everything after it).
            list << phone(d.section(QLatin1Char(':'), 0, 0), d.section(QLatin1Char(':'), 1));
        }
        DeviceSim sim(list);
        QByteArray out, err;
        QCOMPARE(sim.adb(args, &out, &err), exitCode);
        // Success messages are expected on stdout and errors on stderr. A message on the wrong
        // stream makes the comparison fail.
        const QByteArray text = exitCode == 0 ? out : err;
        QCOMPARE(QString::fromUtf8(text).section(QLatin1Char('\n'), 0, 0), output);
    }

    // Covers push to a directory target (trailing slash keeps the local file name), to a full path
    // (renames), and three refusals.
    void push()
    {
        DeviceSim::Device d = phone(QStringLiteral("P"));
        DeviceSim sim({d});
        QTemporaryDir dir;
        const QString local = dir.path() + QStringLiteral("/photo.jpg");
        // The explicit length 13 is the two leading bytes plus the eleven of " some bytes". It
        // keeps the byte count exact for the binary-looking prefix.
        QVERIFY(writeFile(local, QByteArray("\xff\xd8 some bytes", 13)));
        QByteArray out, err;
        QCOMPARE(sim.adb({QStringLiteral("push"), local, QStringLiteral("/sdcard/")}, &out, &err), 0);
        QVERIFY(out.contains("1 file pushed"));
        // pushedFile returns the stored content, so the bytes must come back unchanged.
        QCOMPARE(sim.pushedFile(QStringLiteral("P"), QStringLiteral("/sdcard/photo.jpg")), QByteArray("\xff\xd8 some bytes", 13));
        QCOMPARE(sim.adb({QStringLiteral("push"), local, QStringLiteral("/data/local/tmp/renamed.bin")}, &out), 0);
        bool exists = false;
        // The optional bool reports whether the file exists at all, without comparing content.
        sim.pushedFile(QStringLiteral("P"), QStringLiteral("/data/local/tmp/renamed.bin"), &exists);
        QVERIFY(exists);
        QCOMPARE(sim.adb({QStringLiteral("shell"), QStringLiteral("ls"), QStringLiteral("/sdcard")}, &out), 0);
        // Only photo.jpg is listed, because the renamed copy went to /data/local/tmp, not /sdcard.
        QCOMPARE(out, QByteArray("photo.jpg\n"));

        // A missing local source fails with exit 1 and the usual OS wording on stderr.
        QCOMPARE(sim.adb({QStringLiteral("push"), dir.path() + QStringLiteral("/missing"), QStringLiteral("/sdcard/")},
                         &out, &err),
                 1);
        QVERIFY(err.contains("No such file or directory"));
        // /system is refused as read-only even though the local file exists.
        QCOMPARE(sim.adb({QStringLiteral("push"), local, QStringLiteral("/system/app/")}, &out, &err), 1);
        QVERIFY(err.contains("Read-only file system"));
        // ".." cannot climb out of the phone's storage.
        QCOMPARE(sim.adb({QStringLiteral("push"), local, QStringLiteral("/sdcard/../../../../x")}, &out, &err), 1);
    }

    // The pushFails flag in the device's scenario object makes a push fail even from a real file,
    // here the scrcpy-server shipped in the tool directory.
    void pushFailsScenario()
    {
        DeviceSim::Device d = phone(QStringLiteral("P"));
        d.scenario = QJsonObject{{QStringLiteral("pushFails"), true}};
        DeviceSim sim({d});
        QByteArray out, err;
        QCOMPARE(sim.adb({QStringLiteral("push"), DeviceSim::toolDir() + QStringLiteral("/scrcpy-server"),
                          QStringLiteral("/data/local/tmp/scrcpy-server.jar")},
                         &out, &err),
                 1);
        // The error must begin with the prefix the product looks for, not just contain the words.
        QVERIFY(err.startsWith("adb: error: failed to copy"));
    }

    void install_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("installFails");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // Content starts with the four-byte zip signature followed by filler. The length 15 is
        // those 4 bytes plus the 11 of "rest-of-zip".
        const QByteArray zip("PK\x03\x04rest-of-zip", 15);
        QTest::newRow("apk") << QStringLiteral("game.apk") << zip << false << 0 << QStringLiteral("Success");
        // The .apk suffix check ignores case.
        QTest::newRow("upper-case suffix") << QStringLiteral("GAME.APK") << zip << false << 0 << QStringLiteral("Success");
        // The suffix check runs before the content is looked at, so a valid zip named .zip is
        // still refused.
        QTest::newRow("not apk name") << QStringLiteral("game.zip") << zip << false << 1
                                      << QStringLiteral("error: filename doesn't end .apk");
        // A correct name is not enough: content without the zip signature fails with the parse
        // error.
        QTest::newRow("not a zip") << QStringLiteral("fake.apk") << QByteArray("MZ\x90\x00", 4) << false << 1
                                   << QStringLiteral("INSTALL_PARSE_FAILED_NOT_APK");
        // The installFails scenario fails an otherwise valid install with the storage error.
        QTest::newRow("scenario") << QStringLiteral("game.apk") << zip << true << 1
                                  << QStringLiteral("INSTALL_FAILED_INSUFFICIENT_STORAGE");
    }
    // The install uses -s and -r. The expected message is searched in stdout and stderr together
    // because success and failure report on different streams. installedPackages lists the local
    // apk path only when the install succeeded.
    void install()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(bool, installFails);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        DeviceSim::Device d = phone(QStringLiteral("I"));
        if (installFails) {
            d.scenario = QJsonObject{{QStringLiteral("installFails"), true}};
        }
        DeviceSim sim({d});
        QTemporaryDir dir;
        const QString apk = dir.path() + QLatin1Char('/') + fileName;
        QVERIFY(writeFile(apk, content));
        QByteArray out, err;
        QCOMPARE(sim.adb({QStringLiteral("-s"), QStringLiteral("I"), QStringLiteral("install"), QStringLiteral("-r"), apk},
                         &out, &err),
                 exitCode);
        // On failure the combined output is printed to show what the simulator actually said.
        QVERIFY2(QString::fromUtf8(out + err).contains(message), (out + err).constData());
        QCOMPARE(sim.installedPackages(QStringLiteral("I")), exitCode == 0 ? QStringList{apk} : QStringList{});
    }

    // Installing the same apk twice without -r is refused. With -r it succeeds and replaces the
    // package, so the package list still holds a single entry, not a duplicate.
    void reinstallNeedsReplace()
    {
        DeviceSim sim({phone(QStringLiteral("I"))});
        QTemporaryDir dir;
        const QString apk = dir.path() + QStringLiteral("/a.apk");
        // The zip signature alone passes the content check, so four bytes make a valid apk here.
        QVERIFY(writeFile(apk, QByteArray("PK\x03\x04", 4)));
        QByteArray out, err;
        QCOMPARE(sim.adb({QStringLiteral("install"), apk}, &out, &err), 0);
        QCOMPARE(sim.adb({QStringLiteral("install"), apk}, &out, &err), 1);
        QVERIFY(err.contains("INSTALL_FAILED_ALREADY_EXISTS"));
        QCOMPARE(sim.adb({QStringLiteral("install"), QStringLiteral("-r"), apk}, &out, &err), 0);
        QCOMPARE(sim.installedPackages(QStringLiteral("I")).size(), 1);
    }

    // showTouches is empty until the setting is first written. It then follows each put, and shell
    // settings get reads it back with a trailing newline.
    void showTouches()
    {
        DeviceSim sim({phone(QStringLiteral("T"))});
        QVERIFY(sim.showTouches(QStringLiteral("T")).isEmpty());
        const QStringList put = {QStringLiteral("-s"), QStringLiteral("T"), QStringLiteral("shell"),
                                 QStringLiteral("settings"), QStringLiteral("put"), QStringLiteral("system"),
                                 QStringLiteral("show_touches")};
        // The call without out or err pointers only checks the exit code.
        QCOMPARE(sim.adb(put + QStringList{QStringLiteral("1")}), 0);
        QCOMPARE(sim.showTouches(QStringLiteral("T")), QStringLiteral("1"));
        QByteArray out;
        QCOMPARE(sim.adb({QStringLiteral("shell"), QStringLiteral("settings"), QStringLiteral("get"),
                          QStringLiteral("system"), QStringLiteral("show_touches")},
                         &out),
                 0);
        QCOMPARE(out, QByteArray("1\n"));
        QCOMPARE(sim.adb(put + QStringList{QStringLiteral("0")}), 0);
        // Writing 0 replaces the earlier 1 instead of being ignored.
        QCOMPARE(sim.showTouches(QStringLiteral("T")), QStringLiteral("0"));
    }

    // Wi-Fi address lookups, parsed as the product parses them.
    void wifiAddress_data()
    {
        // hasIfconfig controls whether the phone has ifconfig. The from columns hold what the
        // product's two parses extract from each command.
        QTest::addColumn<QString>("ip");
        QTest::addColumn<bool>("hasIfconfig");
        QTest::addColumn<int>("ifconfigExit");
        QTest::addColumn<QString>("fromIfconfig");
        QTest::addColumn<QString>("fromIpAddr");
        QTest::newRow("ifconfig") << QStringLiteral("192.168.1.23") << true << 0 << QStringLiteral("192.168.1.23")
                                  << QStringLiteral("192.168.1.23");
        // Without ifconfig the command exits 127 and prints no "inet addr:", so only the ip
        // fallback finds the address.
        QTest::newRow("no ifconfig") << QStringLiteral("10.0.0.7") << false << 127 << QString() << QStringLiteral("10.0.0.7");
        // A phone with no Wi-Fi address yields no match from either command, while both commands
        // still succeed.
        QTest::newRow("not on wifi") << QString() << true << 0 << QString() << QString();
    }
    // Runs both lookups the product uses and applies its regex parse to each output.
    void wifiAddress()
    {
        QFETCH(QString, ip);
        QFETCH(bool, hasIfconfig);
        QFETCH(int, ifconfigExit);
        QFETCH(QString, fromIfconfig);
        QFETCH(QString, fromIpAddr);
        DeviceSim::Device d = phone(QStringLiteral("W"), QStringLiteral("device"), ip);
        d.hasIfconfig = hasIfconfig;
        DeviceSim sim({d});
        QByteArray out;
        QCOMPARE(sim.adb({QStringLiteral("-s"), QStringLiteral("W"), QStringLiteral("shell"), QStringLiteral("ifconfig"),
                          QStringLiteral("wlan0")},
                         &out),
                 ifconfigExit);
        // The address follows "inet addr:" in ifconfig output. Skipping 10 characters leaves just
        // the digits and dots.
        QCOMPARE(firstMatch(out, QStringLiteral("inet addr:[\\d.]*"), 10), fromIfconfig);
        // "ip -o a" is passed as one argument word. adb joins the words and the phone's shell
        // splits them again, so this runs ip with two arguments.
        QCOMPARE(sim.adb({QStringLiteral("-s"), QStringLiteral("W"), QStringLiteral("shell"), QStringLiteral("ip -o a")}, &out),
                 0);
        // Skip 14 is the length of "wlan0", four spaces, "inet" and a space, leaving the address.
        QCOMPARE(firstMatch(out, QStringLiteral("wlan0    inet [\\d.]*"), 14), fromIpAddr);
    }

    // tcpip, connect and disconnect: the network serial joins and leaves the
    // list and reaches the same phone.
    void wirelessConnection()
    {
        // The phone has a Wi-Fi address but its adbd does not listen on TCP yet.
        DeviceSim sim({phone(QStringLiteral("USB1"), QStringLiteral("device"), QStringLiteral("192.168.1.23"))});
        QByteArray out, err;
        // Before tcpip, connect to the phone's address fails and names the target in the error.
        QCOMPARE(sim.adb({QStringLiteral("connect"), QStringLiteral("192.168.1.23:5555")}, &out, &err), 1);
        QVERIFY(err.contains("failed to connect to '192.168.1.23:5555'"));
        QCOMPARE(sim.adb({QStringLiteral("-s"), QStringLiteral("USB1"), QStringLiteral("tcpip"), QStringLiteral("5555")}, &out),
                 0);
        // tcpip restarts adbd in TCP mode on the given port, after which connect succeeds.
        QCOMPARE(out, QByteArray("restarting in TCP mode port: 5555\n"));
        QCOMPARE(sim.adb({QStringLiteral("connect"), QStringLiteral("192.168.1.23:5555")}, &out), 0);
        QCOMPARE(out, QByteArray("connected to 192.168.1.23:5555\n"));
        QCOMPARE(sim.adb({QStringLiteral("connect"), QStringLiteral("192.168.1.23")}, &out), 0);
        QCOMPARE(out, QByteArray("already connected to 192.168.1.23:5555\n"));
        // The USB connection is back once adbd has restarted.
        QTRY_COMPARE_WITH_TIMEOUT((sim.adb({QStringLiteral("devices")}, &out), parseSerials(out)),
                                  (QStringList{QStringLiteral("USB1"), QStringLiteral("192.168.1.23:5555")}), 5000);
        // The network serial reaches the same phone (same storage).
        QCOMPARE(sim.adb({QStringLiteral("-s"), QStringLiteral("192.168.1.23:5555"), QStringLiteral("shell"),
                          QStringLiteral("settings"), QStringLiteral("put"), QStringLiteral("system"),
                          QStringLiteral("show_touches"), QStringLiteral("1")}),
                 0);
        // A setting written through the network serial is read back through the USB serial: both
        // serials lead to the same phone state.
        QCOMPARE(sim.showTouches(QStringLiteral("USB1")), QStringLiteral("1"));
        // Pulling the cable keeps the Wi-Fi connection.
        QVERIFY(sim.unplug(QStringLiteral("USB1")));
        // With the cable out, only the network serial is listed.
        QCOMPARE(sim.adb({QStringLiteral("devices")}, &out), 0);
        QCOMPARE(parseSerials(out), QStringList{QStringLiteral("192.168.1.23:5555")});
        // Disconnect by bare address. The reply echoes the address as given, without the port.
        QCOMPARE(sim.adb({QStringLiteral("disconnect"), QStringLiteral("192.168.1.23")}, &out), 0);
        QCOMPARE(out, QByteArray("disconnected 192.168.1.23\n"));
        QCOMPARE(sim.adb({QStringLiteral("devices")}, &out), 0);
        QCOMPARE(parseSerials(out), QStringList{});
        // Disconnecting a target that is no longer connected fails with exit 1.
        QCOMPARE(sim.adb({QStringLiteral("disconnect"), QStringLiteral("192.168.1.23")}, &out, &err), 1);
        QVERIFY(err.contains("no such device"));
    }

    // A phone whose adbd already listens on TCP accepts connect at once,
    // and only on that port.
    void presetTcpipPort()
    {
        // A preset tcpipPort of 5566 makes adbd listen without a tcpip command.
        DeviceSim::Device d = phone(QStringLiteral("NET"), QStringLiteral("device"), QStringLiteral("10.1.2.3"));
        d.tcpipPort = 5566;
        DeviceSim sim({d});
        QByteArray out, err;
        // A bare address means port 5555, which this phone does not listen on, so the connect
        // fails.
        QCOMPARE(sim.adb({QStringLiteral("connect"), QStringLiteral("10.1.2.3")}, &out, &err), 1);
        QCOMPARE(sim.adb({QStringLiteral("connect"), QStringLiteral("10.1.2.3:5566")}, &out, &err), 0);
        QCOMPARE(sim.adb({QStringLiteral("devices")}, &out), 0);
        // The USB serial stays listed first, with the network serial after it.
        QCOMPARE(parseSerials(out), (QStringList{QStringLiteral("NET"), QStringLiteral("10.1.2.3:5566")}));
    }

    // adb joins the shell words and the phone's shell reads them again.
    void shellReadsTheLine_data()
    {
        // words follow "shell" on the adb command line. Only stdout and the exit code are
        // compared, and stderr is collected but not checked.
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("separate words") << QStringList{QStringLiteral("echo"), QStringLiteral("a"), QStringLiteral("b")} << 0
                                        << QByteArray("a b\n");
        // "a;echo" is one adb word, but the joined line contains an unquoted semicolon, so the
        // phone runs two echo commands.
        QTest::newRow("unquoted semicolon runs two commands")
            << QStringList{QStringLiteral("echo"), QStringLiteral("a;echo"), QStringLiteral("b")} << 0 << QByteArray("a\nb\n");
        // Single quotes keep the semicolon and the $HOME literal.
        QTest::newRow("quoted value kept") << QStringList{QStringLiteral("echo"), QStringLiteral("'a;b $HOME'")} << 0
                                           << QByteArray("a;b $HOME\n");
        // $HOME expands to "/" on this phone, as the expected "x/" shows.
        QTest::newRow("variable expands") << QStringList{QStringLiteral("echo"), QStringLiteral("x$HOME")} << 0
                                          << QByteArray("x/\n");
        // A word starting with # begins a comment, so "#b" and everything after it is dropped.
        QTest::newRow("comment cuts") << QStringList{QStringLiteral("echo"), QStringLiteral("a"), QStringLiteral("#b")} << 0
                                      << QByteArray("a\n");
        // && skips the echo after false, and the line's exit code is false's 1.
        QTest::newRow("and stops after a failure")
            << QStringList{QStringLiteral("false"), QStringLiteral("&&"), QStringLiteral("echo"), QStringLiteral("no")} << 1
            << QByteArray();
        QTest::newRow("or runs after a failure")
            << QStringList{QStringLiteral("false"), QStringLiteral("||"), QStringLiteral("echo"), QStringLiteral("yes")} << 0
            << QByteArray("yes\n");
        // A pipe or redirect is refused with exit 2 and nothing on stdout, even though echo alone
        // would succeed.
        QTest::newRow("pipe refused") << QStringList{QStringLiteral("echo"), QStringLiteral("a|b")} << 2 << QByteArray();
        QTest::newRow("redirect refused") << QStringList{QStringLiteral("echo"), QStringLiteral("a>b")} << 2 << QByteArray();
    }
    void shellReadsTheLine()
    {
        QFETCH(QStringList, words);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        DeviceSim sim({phone(QStringLiteral("SH"))});
        QByteArray got, err;
        // The shell words are appended after "shell" unchanged, so the quoting in each row reaches
        // adb as written.
        QCOMPARE(sim.adb(QStringList{QStringLiteral("shell")} + words, &got, &err), exitCode);
        QCOMPARE(got, out);
    }

    // tcpip and usb restart the phone's adb daemon: its USB connection drops
    // for a moment, reverse tunnels and network connections on it go, and
    // the phone is listed again afterwards.
    void adbdRestart_data()
    {
        // Both commands restart adbd, so each is run through the same checks.
        QTest::addColumn<QString>("command");
        QTest::newRow("tcpip") << QStringLiteral("tcpip");
        QTest::newRow("usb") << QStringLiteral("usb");
    }
    // The phone has a preset TCP port, so connect works at once. A reverse tunnel is set up on the
    // USB serial. After the restart, the network connection must be gone, the USB serial absent
    // for about 300 ms and then back, and the tunnel list empty.
    void adbdRestart()
    {
        QFETCH(QString, command);
        DeviceSim::Device d = phone(QStringLiteral("RST"), QStringLiteral("device"), QStringLiteral("192.168.7.7"));
        d.tcpipPort = 5555;
        DeviceSim sim({d});
        QByteArray out, err;
        QCOMPARE(sim.adb({QStringLiteral("connect"), QStringLiteral("192.168.7.7:5555")}, &out), 0);
        QCOMPARE(sim.adb({QStringLiteral("-s"), QStringLiteral("RST"), QStringLiteral("reverse"),
                          QStringLiteral("localabstract:scrcpy_00000001"), QStringLiteral("tcp:27183")}),
                 0);
        // tcpip needs a port argument, while usb takes none.
        QStringList args{QStringLiteral("-s"), QStringLiteral("RST"), command};
        if (command == QLatin1String("tcpip")) {
            args << QStringLiteral("5555");
        }
        QElapsedTimer t;
        t.start();
        QCOMPARE(sim.adb(args, &out), 0);
        QCOMPARE(sim.adb({QStringLiteral("devices")}, &out), 0);
        // The absence check runs only if the listing came quickly. The 250 ms bound leaves 50 ms
        // slack against the 300 ms restart, so a slow machine skips the check instead of failing
        // it.
        if (t.elapsed() < 250) { // still inside the 300 ms restart
            QVERIFY2(!out.contains("RST\tdevice"), out.constData());
        }
        // The network connection ends at the restart itself, so it is missing from the first
        // listing whatever the timing.
        QVERIFY(!out.contains("192.168.7.7:5555"));
        QTRY_VERIFY_WITH_TIMEOUT((sim.adb({QStringLiteral("devices")}, &out), out.contains("RST\tdevice")), 5000);
        // The phone must not reappear before the restart time has passed.
        QVERIFY(t.elapsed() >= 300);
        QCOMPARE(sim.adb({QStringLiteral("-s"), QStringLiteral("RST"), QStringLiteral("reverse"), QStringLiteral("--list")}, &out),
                 0);
        // The reverse tunnel created before the restart is gone after it.
        QVERIFY2(out.trimmed().isEmpty(), out.constData());
    }

    // Reverse tunnels belong to the connection: pulling the cable ends them.
    void reverseTunnelsGoWithTheCable()
    {
        // A reverse tunnel on a USB-only phone, then unplug and plug again. unplug and plug return
        // false when they cannot act on the serial.
        DeviceSim sim({phone(QStringLiteral("CAB"))});
        QByteArray out;
        QCOMPARE(sim.adb({QStringLiteral("-s"), QStringLiteral("CAB"), QStringLiteral("reverse"),
                          QStringLiteral("localabstract:scrcpy_00000002"), QStringLiteral("tcp:27184")}),
                 0);
        QVERIFY(sim.unplug(QStringLiteral("CAB")));
        QVERIFY(sim.plug(QStringLiteral("CAB")));
        QCOMPARE(sim.adb({QStringLiteral("-s"), QStringLiteral("CAB"), QStringLiteral("reverse"), QStringLiteral("--list")}, &out),
                 0);
        // The tunnel does not come back with the new USB connection.
        QVERIFY2(out.trimmed().isEmpty(), out.constData());
    }

    // With a single phone, -s is not needed. The listing line has the form "serial remote local".
    void reverseTunnels()
    {
        DeviceSim sim({phone(QStringLiteral("R"))});
        QByteArray out, err;
        QCOMPARE(sim.adb({QStringLiteral("reverse"), QStringLiteral("localabstract:scrcpy_0000270f"), QStringLiteral("tcp:27183")},
                         &out, &err),
                 0);
        QCOMPARE(sim.adb({QStringLiteral("reverse"), QStringLiteral("--list")}, &out), 0);
        QCOMPARE(out, QByteArray("R localabstract:scrcpy_0000270f tcp:27183\n"));
        QCOMPARE(sim.adb({QStringLiteral("reverse"), QStringLiteral("--remove"), QStringLiteral("localabstract:scrcpy_0000270f")}),
                 0);
        QCOMPARE(sim.adb({QStringLiteral("reverse"), QStringLiteral("--list")}, &out), 0);
        // After removal the list is empty, not even a blank line.
        QVERIFY(out.isEmpty());
        // Removing the same tunnel again fails with "not found".
        QCOMPARE(sim.adb({QStringLiteral("reverse"), QStringLiteral("--remove"), QStringLiteral("localabstract:scrcpy_0000270f")},
                         &out, &err),
                 1);
        QVERIFY(err.contains("not found"));
        // Port 99999 is above 65535 and is refused.
        QCOMPARE(sim.adb({QStringLiteral("reverse"), QStringLiteral("localabstract:x"), QStringLiteral("tcp:99999")}, &out, &err),
                 1);
    }

    // The reverseRefused scenario makes every reverse fail with the adb error prefix while forward
    // keeps working. The product can use that to fall back to a forward tunnel.
    void reverseRefusedScenario()
    {
        DeviceSim::Device d = phone(QStringLiteral("R"));
        d.scenario = QJsonObject{{QStringLiteral("reverseRefused"), true}};
        DeviceSim sim({d});
        QByteArray out, err;
        QCOMPARE(sim.adb({QStringLiteral("reverse"), QStringLiteral("localabstract:scrcpy_00000001"), QStringLiteral("tcp:27183")},
                         &out, &err),
                 1);
        QVERIFY(err.startsWith("adb: error:"));
        // Forward still works on such a phone.
        QCOMPARE(sim.adb({QStringLiteral("forward"), QStringLiteral("tcp:0"), QStringLiteral("localabstract:scrcpy_00000001")},
                         &out, &err),
                 0);
    }

    // tcp:0 asks for any free local port. adb prints the port it chose on stdout and lists the
    // tunnel with that concrete port.
    void forwardTunnels()
    {
        DeviceSim sim({phone(QStringLiteral("F"))});
        QByteArray out, err;
        QCOMPARE(sim.adb({QStringLiteral("forward"), QStringLiteral("tcp:0"), QStringLiteral("localabstract:scrcpy_00000001")},
                         &out, &err),
                 0);
        // toUInt gives 0 for text that is not a number, so the check below also catches unexpected
        // output.
        const quint16 port = static_cast<quint16>(out.trimmed().toUInt());
        QVERIFY(port > 0);
        QCOMPARE(sim.adb({QStringLiteral("forward"), QStringLiteral("--list")}, &out), 0);
        QCOMPARE(out, QStringLiteral("F tcp:%1 localabstract:scrcpy_00000001\n").arg(port).toUtf8());
        // A port that is taken cannot be forwarded.
        QTcpServer busy;
        // This test holds a listening socket on a port the system chose, so that port is known to
        // be taken while the forward is tried.
        QVERIFY(busy.listen(QHostAddress::LocalHost, 0));
        QCOMPARE(sim.adb({QStringLiteral("forward"), QStringLiteral("tcp:%1").arg(busy.serverPort()),
                          QStringLiteral("localabstract:other")},
                         &out, &err),
                 1);
        QVERIFY(err.contains("cannot bind"));
        // Removal is by the local side, tcp:<port>.
        QCOMPARE(sim.adb({QStringLiteral("forward"), QStringLiteral("--remove"), QStringLiteral("tcp:%1").arg(port)}), 0);
        QCOMPARE(sim.adb({QStringLiteral("forward"), QStringLiteral("--list")}, &out), 0);
        QVERIFY(out.isEmpty());
        // The second removal of the same port fails.
        QCOMPARE(sim.adb({QStringLiteral("forward"), QStringLiteral("--remove"), QStringLiteral("tcp:%1").arg(port)}, &out, &err),
                 1);
    }

    // DeviceSim starts with no devices. Its devices.json in sim.home() is then overwritten
    // directly with a description whose only device has the serial "bad serial" and no other
    // fields.
    void badDescriptionIsReported()
    {
        DeviceSim sim;
        QFile f(sim.home() + QStringLiteral("/devices.json"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("{\"devices\": [{\"serial\": \"bad serial\"}]}");
        f.close();
        QByteArray out, err;
        // Even a plain devices listing fails with exit 1 when the description is rejected, and the
        // error names the offending serial.
        QCOMPARE(sim.adb({QStringLiteral("devices")}, &out, &err), 1);
        QVERIFY(err.contains("bad serial"));
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestAdb)
#include "tst_adb.moc"
