// Parsers of the simulator's own inputs: the server's start arguments, the
// device description with its scenario switches, and shell word splitting.

#include "devicedesc.h"
#include "serveroptions.h"
#include "shellwords.h"

#include "startdelay.h"

#include <QSet>
#include <QtTest>

// Each `_data` slot fills a table whose rows QtTest feeds, one run per row, through QFETCH into
// the slot of the same name without the suffix.
class TestOptions : public QObject
{
    Q_OBJECT

private slots:
    // Checks that each key=value after the three leading arguments reaches its field, and that a
    // bare start leaves the defaults in place.
    void serverArgs()
    {
        sim::ServerOptions o;
        QString error;
        // Three positional arguments ("/", the class, the version) come first, then thirteen
        // options; the count of options is what `given` is checked against below.
        const QStringList args = {QStringLiteral("/"), QStringLiteral("com.genymobile.scrcpy.Server"), QStringLiteral("2.4"),
                                  QStringLiteral("video_bit_rate=4000000"), QStringLiteral("log_level=debug"),
                                  QStringLiteral("max_size=1080"), QStringLiteral("max_fps=24"),
                                  QStringLiteral("lock_video_orientation=3"), QStringLiteral("tunnel_forward=true"),
                                  QStringLiteral("crop=100:200:10:20"), QStringLiteral("control=false"),
                                  QStringLiteral("stay_awake=true"), QStringLiteral("codec_options=i-frame-interval=2,profile=1"),
                                  QStringLiteral("encoder_name=OMX.google.h264.encoder"), QStringLiteral("audio=false"),
                                  QStringLiteral("scid=0000270f")};
        QVERIFY2(sim::parseServerArgs(args, &o, &error), qPrintable(error));
        QCOMPARE(o.version, QStringLiteral("2.4"));
        QCOMPARE(o.videoBitRate, 4000000u);
        QCOMPARE(o.logLevel, QStringLiteral("debug"));
        QCOMPARE(o.maxSize, 1080);
        QCOMPARE(o.maxFps, 24.0);
        QCOMPARE(o.lockVideoOrientation, 3);
        QVERIFY(o.tunnelForward);
        // The crop string is read as width:height:x:y, so "100:200:10:20" becomes a 100x200
        // rectangle at (10, 20).
        QCOMPARE(o.crop, QRect(10, 20, 100, 200));
        QVERIFY(!o.control);
        QVERIFY(o.stayAwake);
        // Only the i-frame-interval entry of codec_options is checked; profile=1 must simply not
        // make parsing fail.
        QCOMPARE(o.iFrameIntervalS, 2.0);
        QCOMPARE(o.encoderName, QStringLiteral("OMX.google.h264.encoder"));
        QVERIFY(!o.audio);
        // With a scid the socket name is "scrcpy_" followed by the scid text as given, here eight
        // hex digits.
        QCOMPARE(o.socketName(), QStringLiteral("scrcpy_0000270f"));
        // One entry per option key that was passed: thirteen here, with the three positional
        // arguments not counted.
        QCOMPARE(o.given.size(), 13);

        sim::ServerOptions defaults;
        // A version with three parts, and no options at all, must still parse.
        QVERIFY(sim::parseServerArgs({QStringLiteral("/"), QStringLiteral("com.genymobile.scrcpy.Server"), QStringLiteral("2.1.1")},
                                     &defaults, &error));
        // Without a scid the socket name has no suffix.
        QCOMPARE(defaults.socketName(), QStringLiteral("scrcpy"));
        QVERIFY(defaults.audio);
        QVERIFY(defaults.control);
        // Audio and control default to on, and the bit rate defaults to 8000000 when
        // video_bit_rate is absent.
        QCOMPARE(defaults.videoBitRate, 8000000u);
    }

    void badServerArgs_data()
    {
        QTest::addColumn<QStringList>("tail"); // after "/", the class and the version
        QTest::addColumn<QString>("error");
        // Each expected error is only a part of the message, since the check below uses
        // contains().
        QTest::newRow("not key=value") << QStringList{QStringLiteral("oops")} << QStringLiteral("invalid key=value");
        QTest::newRow("unknown") << QStringList{QStringLiteral("turbo=true")} << QStringLiteral("Unknown server option: turbo");
        QTest::newRow("bool") << QStringList{QStringLiteral("control=yes")} << QStringLiteral("invalid value for control");
        // A negative max_size is refused, although 0 is allowed as the limit in videoSize below.
        QTest::newRow("negative size") << QStringList{QStringLiteral("max_size=-1")} << QStringLiteral("invalid value for max_size");
        QTest::newRow("zero bit rate") << QStringList{QStringLiteral("video_bit_rate=0")}
                                       << QStringLiteral("invalid value for video_bit_rate");
        // The orientation accepts 3 in serverArgs but refuses 4 here.
        QTest::newRow("orientation") << QStringList{QStringLiteral("lock_video_orientation=4")}
                                     << QStringLiteral("invalid value for lock_video_orientation");
        QTest::newRow("scid not hex") << QStringList{QStringLiteral("scid=xyz")} << QStringLiteral("invalid value for scid");
        // Nine hex digits are refused, while eight are accepted above.
        QTest::newRow("scid too long") << QStringList{QStringLiteral("scid=123456789")} << QStringLiteral("invalid value for scid");
        QTest::newRow("log level") << QStringList{QStringLiteral("log_level=loud")} << QStringLiteral("invalid value for log_level");
        // A crop with two fields instead of four is refused.
        QTest::newRow("crop") << QStringList{QStringLiteral("crop=1:2")} << QStringLiteral("invalid value for crop");
        // A codec option without '=' and a value is refused.
        QTest::newRow("codec options") << QStringList{QStringLiteral("codec_options=i-frame-interval")}
                                       << QStringLiteral("invalid value for codec_options");
    }
    void badServerArgs()
    {
        QFETCH(QStringList, tail);
        QFETCH(QString, error);
        sim::ServerOptions o;
        QString got;
        // The three leading arguments are valid, so only the appended tail can make parsing fail.
        QVERIFY(!sim::parseServerArgs(QStringList{QStringLiteral("/"), QStringLiteral("com.genymobile.scrcpy.Server"),
                                                  QStringLiteral("2.4")}
                                          + tail,
                                      &o, &got));
        QVERIFY2(got.contains(error), qPrintable(got));
    }

    // The parser needs "/" exactly, then the class, then a version, before any option.
    void missingVersionOrClass()
    {
        sim::ServerOptions o;
        QString error;
        // Only two arguments: the version is missing.
        QVERIFY(!sim::parseServerArgs({QStringLiteral("/"), QStringLiteral("com.genymobile.scrcpy.Server")}, &o, &error));
        // A key=value in the version slot is not taken as a version.
        QVERIFY(!sim::parseServerArgs({QStringLiteral("/"), QStringLiteral("com.genymobile.scrcpy.Server"),
                                       QStringLiteral("audio=false")},
                                      &o, &error));
        // The first argument must be "/"; "/tmp" is refused.
        QVERIFY(!sim::parseServerArgs({QStringLiteral("/tmp"), QStringLiteral("com.genymobile.scrcpy.Server"), QStringLiteral("2.4")},
                                      &o, &error));
    }

    // The longer side is scaled down to maxSize and the shorter follows proportionally; in each
    // row the results are even and never above the exact value.
    void videoSize_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QRect>("crop");
        QTest::addColumn<int>("maxSize");
        QTest::addColumn<QSize>("expected");
        // 1080 * 720 / 2400 = 324, so the 2400 side becomes 720 and the 1080 side becomes 324.
        QTest::newRow("1080x2400 at 720") << QSize(1080, 2400) << QRect() << 720 << QSize(324, 720);
        QTest::newRow("landscape") << QSize(2400, 1080) << QRect() << 720 << QSize(720, 324);
        // A maxSize of 0 leaves the screen size unchanged.
        QTest::newRow("no limit") << QSize(1080, 2400) << QRect() << 0 << QSize(1080, 2400);
        // 1080 * 1000 / 1920 = 562.5, which comes out as 562.
        QTest::newRow("1080x1920 at 1000") << QSize(1080, 1920) << QRect() << 1000 << QSize(562, 1000);
        // The crop is applied first and the limit after it: 1000x500 becomes 500x250.
        QTest::newRow("crop then scale") << QSize(1080, 2400) << QRect(0, 0, 1000, 500) << 500 << QSize(500, 250);
        // With no limit, an odd 101x201 crop drops to the even 100x200.
        QTest::newRow("odd crop") << QSize(1080, 2400) << QRect(3, 3, 101, 201) << 0 << QSize(100, 200);
    }
    void videoSize()
    {
        QFETCH(QSize, screen);
        QFETCH(QRect, crop);
        QFETCH(int, maxSize);
        QFETCH(QSize, expected);
        QCOMPARE(sim::computeVideoSize(screen, crop, maxSize), expected);
    }

    // Parses two devices, one with a scenario, and checks the values the parser derives rather
    // than copies.
    void description()
    {
        QList<sim::DeviceDesc> devices;
        QString error;
        // The first device gives odd sizes and an Android version instead of an sdk; the second
        // gives an sdk directly and a non-default state.
        const QByteArray json = R"({"devices": [
            {"serial": "A1", "width": 541, "height": 961, "wifiAddress": "10.0.0.2", "androidVersion": "11",
             "scenario": {"reverseRefused": true, "resolutionChangeAtFrame": 10, "resolutionChangeSize": "641x361"}},
            {"serial": "192.168.1.5:5555", "state": "offline", "hasIfconfig": false, "sdk": 29}]})";
        QVERIFY2(sim::parseDescription(json, &devices, &error), qPrintable(error));
        QCOMPARE(devices.size(), 2);
        // Odd sizes drop to even: 541x961 becomes 540x960, and the scenario size 641x361 becomes
        // 640x360.
        QCOMPARE(devices.at(0).width, 540);
        QCOMPARE(devices.at(0).height, 960);
        // androidVersion "11" yields sdk 30, while the second device keeps its explicit sdk of 29.
        QCOMPARE(devices.at(0).sdk, 30);
        QVERIFY(devices.at(0).scenario.reverseRefused);
        QCOMPARE(devices.at(0).scenario.resolutionChangeSize, QSize(640, 360));
        // No serverVersion was given, so the default "2.4" applies.
        QCOMPARE(devices.at(0).serverVersion, QStringLiteral("2.4"));
        QCOMPARE(devices.at(1).state, QStringLiteral("offline"));
        QVERIFY(!devices.at(1).hasIfconfig);
        QCOMPARE(devices.at(1).sdk, 29);
        // The list held two devices before this call and one after it, so parseDescription
        // replaces its output instead of appending to it.
        QVERIFY(sim::parseDescription(sim::defaultDescriptionJson(), &devices, &error));
        QCOMPARE(devices.size(), 1);
    }

    void badDescription_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");
        QTest::newRow("not json") << QByteArray("{") << QStringLiteral("not a JSON object");
        QTest::newRow("no list") << QByteArray("{}") << QStringLiteral("\"devices\" must be an array");
        // Serials must be unique within the list.
        QTest::newRow("duplicate") << QByteArray(R"({"devices":[{"serial":"A"},{"serial":"A"}]})")
                                   << QStringLiteral("listed twice");
        QTest::newRow("bad state") << QByteArray(R"({"devices":[{"serial":"A","state":"asleep"}]})")
                                   << QStringLiteral("state must be");
        // 300 is out of range for an IPv4 octet, so the address is refused.
        QTest::newRow("bad ip") << QByteArray(R"({"devices":[{"serial":"A","wifiAddress":"300.1.1.1"}]})")
                                << QStringLiteral("wifiAddress");
        QTest::newRow("width type") << QByteArray(R"({"devices":[{"serial":"A","width":"wide"}]})")
                                    << QStringLiteral("\"width\" must be an integer");
        QTest::newRow("unknown switch") << QByteArray(R"({"devices":[{"serial":"A","scenario":{"explode":true}}]})")
                                        << QStringLiteral("unknown scenario switch \"explode\"");
        // deviceInfo takes only some values: "short" is accepted in scenarioText, but "half" is
        // refused.
        QTest::newRow("device info mode") << QByteArray(R"({"devices":[{"serial":"A","scenario":{"deviceInfo":"half"}}]})")
                                          << QStringLiteral("deviceInfo");
    }
    void badDescription()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        QList<sim::DeviceDesc> devices;
        QString got;
        QVERIFY(!sim::parseDescription(json, &devices, &got));
        QVERIFY2(got.contains(error), qPrintable(got));
    }

    // Scenario text is a comma-separated list of key=value pairs, with spaces allowed after the
    // commas. It is parsed into JSON first and then applied to a Scenario.
    void scenarioText()
    {
        QJsonObject o;
        QString error;
        QVERIFY(sim::parseScenarioText(QStringLiteral("reverseRefused=true, serverStartDelayMs=1500,deviceInfo=short"), &o,
                                       &error));
        sim::Scenario s;
        // applyScenario gives each value its own type: a bool, an integer and a string here.
        QVERIFY2(sim::applyScenario(&s, o, &error), qPrintable(error));
        QVERIFY(s.reverseRefused);
        QCOMPARE(s.serverStartDelayMs, 1500);
        QCOMPARE(s.deviceInfo, QStringLiteral("short"));
        // A pair without '=' is refused.
        QVERIFY(!sim::parseScenarioText(QStringLiteral("novalue"), &o, &error));
    }

    // The drawn start delay stays in its range, depends on seed, serial and
    // start number only, and spreads over the range.
    void startDelayDraw()
    {
        // The fixed delay defaults to -1, and the range for drawn delays defaults to 300 to 800
        // ms.
        QCOMPARE(sim::Scenario().serverStartDelayMs, -1);
        QCOMPARE(sim::Scenario().serverStartDelayMinMs, 300);
        QCOMPARE(sim::Scenario().serverStartDelayMaxMs, 800);
        QSet<int> seen;
        int lowest = 1000, highest = 0;
        // Draws 400 delays for start numbers 0 to 399. Each must lie in the inclusive range and
        // must come out the same when drawn again with the same inputs.
        for (quint64 i = 0; i < 400; ++i) {
            const int d = sim::drawStartDelay(42, QStringLiteral("SIM0001"), i, 300, 800);
            QVERIFY(d >= 300 && d <= 800);
            QCOMPARE(sim::drawStartDelay(42, QStringLiteral("SIM0001"), i, 300, 800), d);
            seen.insert(d);
            lowest = qMin(lowest, d);
            highest = qMax(highest, d);
        }
        // More than 200 distinct values out of the 501 possible, with the extremes within 50 ms of
        // both ends of the range.
        QVERIFY(seen.size() > 200);
        QVERIFY(lowest < 350 && highest > 750);
        // At least one of two pairs of neighbouring start numbers gives different delays, so the
        // start number affects the draw.
        QVERIFY(sim::drawStartDelay(42, QStringLiteral("A"), 0, 300, 800) != sim::drawStartDelay(42, QStringLiteral("A"), 1, 300, 800)
                || sim::drawStartDelay(42, QStringLiteral("A"), 1, 300, 800) != sim::drawStartDelay(42, QStringLiteral("A"), 2, 300, 800));
        int differs = 0;
        // Seeds 1000 apart give different delays in at least 15 of 20 tries, which leaves room for
        // a few chance equalities.
        for (quint64 seed = 1; seed <= 20; ++seed) {
            differs += sim::drawStartDelay(seed, QStringLiteral("A"), 0, 300, 800)
                       != sim::drawStartDelay(seed + 1000, QStringLiteral("A"), 0, 300, 800);
        }
        QVERIFY(differs >= 15);
        // When min equals max, that single value is the only possible result.
        QCOMPARE(sim::drawStartDelay(7, QStringLiteral("A"), 3, 500, 500), 500);
        sim::Scenario s;
        QString error;
        // A minimum of 900 is above the default maximum of 800, so the scenario is refused and the
        // error names the maximum key.
        QVERIFY(!sim::applyScenario(&s, QJsonObject{{QStringLiteral("serverStartDelayMinMs"), 900}}, &error));
        QVERIFY2(error.contains(QLatin1String("serverStartDelayMaxMs")), qPrintable(error));
    }

    void shellWords_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("words");
        // Runs of whitespace separate words; leading and trailing whitespace produce no empty
        // words.
        QTest::newRow("spaces") << QStringLiteral("  ip   -o a ") << QStringList{QStringLiteral("ip"), QStringLiteral("-o"), QStringLiteral("a")};
        // Single quotes, double quotes and a backslash before a space each keep the space inside
        // one word.
        QTest::newRow("quotes") << QStringLiteral("echo 'a b' \"c d\" e\\ f")
                                << QStringList{QStringLiteral("echo"), QStringLiteral("a b"), QStringLiteral("c d"), QStringLiteral("e f")};
        // Empty quotes still produce a word, an empty one.
        QTest::newRow("empty quotes") << QStringLiteral("x ''") << QStringList{QStringLiteral("x"), QString()};
        // A leading NAME=value stays an ordinary first word rather than being split off.
        QTest::newRow("assignment") << QStringLiteral("CLASSPATH=/data/local/tmp/s.jar app_process /")
                                    << QStringList{QStringLiteral("CLASSPATH=/data/local/tmp/s.jar"), QStringLiteral("app_process"),
                                                   QStringLiteral("/")};
    }
    void shellWords()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, words);
        QStringList got;
        QVERIFY(sim::splitShellWords(line, &got));
        QCOMPARE(got, words);
        // A quote left open makes the split fail.
        QVERIFY(!sim::splitShellWords(QStringLiteral("echo 'open"), &got));
    }

    // The phone's shell reads the joined line again: what a client passes
    // unquoted changes as it would on a phone.
    void shellLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("commands"); // joinedBy + "|" + words joined by "," per command
        QTest::addColumn<QString>("error");        // part of the error; empty: no error
        QTest::newRow("plain") << QStringLiteral("settings put system show_touches 1")
                               << QStringList{QStringLiteral("|settings,put,system,show_touches,1")} << QString();
        // The first command's joinedBy is empty; the next one carries the ";" that joined it.
        QTest::newRow("semicolon splits") << QStringLiteral("echo a;echo b")
                                          << QStringList{QStringLiteral("|echo,a"), QStringLiteral(";|echo,b")} << QString();
        // Quoting or a backslash keeps ';' inside the word instead of splitting the line.
        QTest::newRow("quoted semicolon stays") << QStringLiteral("echo 'a;b' \"c;d\" e\\;f")
                                                << QStringList{QStringLiteral("|echo,a;b,c;d,e;f")} << QString();
        // The "||" separator followed by the '|' added when flattening gives "|||echo,y".
        QTest::newRow("and, or") << QStringLiteral("false && echo x || echo y")
                                 << QStringList{QStringLiteral("|false"), QStringLiteral("&&|echo,x"), QStringLiteral("|||echo,y")}
                                 << QString();
        // Names come from the vars map: $HOME becomes "/", ${EXTERNAL_STORAGE}/x becomes
        // /sdcard/x, the unset $NOPE expands to nothing, double quotes expand and single quotes do
        // not.
        QTest::newRow("variables expand") << QStringLiteral("echo $HOME ${EXTERNAL_STORAGE}/x a$NOPE \"$HOME\" '$HOME'")
                                          << QStringList{QStringLiteral("|echo,/,/sdcard/x,a,/,$HOME")} << QString();
        // An unquoted word that expands to nothing is dropped entirely, not kept as an empty word.
        QTest::newRow("empty expansion drops the word") << QStringLiteral("echo $NOPE b")
                                                        << QStringList{QStringLiteral("|echo,b")} << QString();
        // A '$' with no name after it stays as a literal character.
        QTest::newRow("lone dollar stays") << QStringLiteral("echo 5$ $")
                                           << QStringList{QStringLiteral("|echo,5$,$")} << QString();
        // '#' starts a comment only at the start of a word, as the next row shows.
        QTest::newRow("comment") << QStringLiteral("echo a #b c") << QStringList{QStringLiteral("|echo,a")} << QString();
        QTest::newRow("hash inside a word") << QStringLiteral("echo a#b") << QStringList{QStringLiteral("|echo,a#b")}
                                            << QString();
        // No globbing: the pattern is passed through unchanged.
        QTest::newRow("glob stays") << QStringLiteral("ls /sdcard/*.txt")
                                    << QStringList{QStringLiteral("|ls,/sdcard/*.txt")} << QString();
        // Pipes, redirections and background runs are refused, and the error quotes the operator
        // character.
        QTest::newRow("pipe refused") << QStringLiteral("echo a | cat") << QStringList() << QStringLiteral("'|'");
        QTest::newRow("redirection refused") << QStringLiteral("echo a>b") << QStringList() << QStringLiteral("'>'");
        QTest::newRow("input refused") << QStringLiteral("cat <x") << QStringList() << QStringLiteral("'<'");
        QTest::newRow("background refused") << QStringLiteral("sleep 1 &") << QStringList() << QStringLiteral("'&'");
        QTest::newRow("quoted operators fine") << QStringLiteral("echo '|&><'")
                                               << QStringList{QStringLiteral("|echo,|&><")} << QString();
        // A separator with no command before it, or an operator with nothing after it, is refused.
        QTest::newRow("leading separator") << QStringLiteral("; echo") << QStringList() << QStringLiteral("unexpected");
        QTest::newRow("dangling and") << QStringLiteral("echo &&") << QStringList() << QStringLiteral("end of line");
        QTest::newRow("open quote") << QStringLiteral("echo \"a") << QStringList() << QStringLiteral("unterminated");
    }
    void shellLine()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, commands);
        QFETCH(QString, error);
        // The only variables known to the parser; any other name expands to nothing.
        const QMap<QString, QString> vars = {{QStringLiteral("HOME"), QStringLiteral("/")},
                                             {QStringLiteral("EXTERNAL_STORAGE"), QStringLiteral("/sdcard")}};
        QList<sim::ShellCommand> got;
        QString why;
        const bool ok = sim::parseShellLine(line, vars, &got, &why);
        // An empty error column means the line must parse.
        if (!error.isEmpty()) {
            QVERIFY(!ok);
            QVERIFY2(why.contains(error), qPrintable(why));
            return;
        }
        QVERIFY2(ok, qPrintable(why));
        QStringList flat;
        for (const sim::ShellCommand &c : got) {
            // Flattens each command as joinedBy, '|', then its words joined by commas, matching
            // the format of the table.
            flat << c.joinedBy + QLatin1Char('|') + c.words.join(QLatin1Char(','));
        }
        QCOMPARE(flat, commands);
    }

    // Serialises the state to JSON and reads it back, checking that each kind of entry survives
    // the round trip.
    void runtimeStateRoundTrip()
    {
        sim::RuntimeState s;
        s.unplugged << QStringLiteral("A");
        s.network.append({QStringLiteral("1.2.3.4:5555"), QStringLiteral("B")});
        s.tcpip.insert(QStringLiteral("B"), 5555);
        // The check below reads "tcp:1" back as local, so the second value in this entry is that
        // field.
        s.reverse.insert(QStringLiteral("B"), {{QStringLiteral("localabstract:x"), QStringLiteral("tcp:1"), QStringLiteral("B")}});
        const sim::RuntimeState t = sim::RuntimeState::fromJson(s.toJson());
        QCOMPARE(t.unplugged, s.unplugged);
        QCOMPARE(t.network.size(), 1);
        QCOMPARE(t.network.first().device, QStringLiteral("B"));
        QCOMPARE(t.tcpip.value(QStringLiteral("B")), 5555);
        QCOMPARE(t.reverse.value(QStringLiteral("B")).first().local, QStringLiteral("tcp:1"));
    }
};

// Builds main() with a QCoreApplication, since no test here needs a GUI.
QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
