/*
 * Tests the Config store against real INI files on disk. Before each test, init points
 * ORVEX_CONFIG_PATH at a new temporary directory and resets the singleton, so the next
 * Config::instance() uses that directory. Each test then writes or copies config.ini and
 * userdata.ini and reads them through Config's accessors. It also checks the files with a separate
 * QSettings to see exactly what Config wrote. Data-driven rows cover every key name, text-to-bool
 * and text-to-int conversion, and Windows adb paths; other tests cover flushing, per-device
 * groups, and malformed, unwritable or missing locations.
 */
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include "config/config.h"

using ConfigRead = std::function<QString(Config &)>;
// Registers the std::function reader with Qt's meta-type system, so it can be a QTest data column
// and be fetched with QFETCH in everyKeyByItsLiteralName.
Q_DECLARE_METATYPE(ConfigRead)

// Every test works on real INI files in a fresh configuration directory.
class TestConfig : public QObject
{
    Q_OBJECT

private:
    // Replaced in every init; reset deletes the previous QTemporaryDir, which by default removes
    // that directory and its files.
    QScopedPointer<QTemporaryDir> m_dir;

    // Only valid after init has created m_dir.
    QString dir() const { return m_dir->path(); }

    // Writes the bytes exactly as given, with no text encoding, so tests can put a BOM, CRLF or
    // raw control bytes into a file. A failed QVERIFY here records the failure but returns only
    // from this helper.
    void writeFile(const QString &name, const QByteArray &content)
    {
        QFile f(dir() + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

    // A missing or unreadable file gives an empty array, the same as an empty file.
    QByteArray readFile(const QString &name)
    {
        QFile f(dir() + "/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Resets before instance() so the returned store reads the files as they are now, not as an
    // earlier instance saw them.
    Config &freshConfig()
    {
        Config::resetForTests();
        return Config::instance();
    }

private slots:
    // Runs before every test function and every data row. The variable is set before the reset so
    // the next instance takes the new directory.
    void init()
    {
        m_dir.reset(new QTemporaryDir());
        qputenv("ORVEX_CONFIG_PATH", dir().toLocal8Bit());
        Config::resetForTests();
    }

    // Drops the instance after each test so no store outlives its temporary directory.
    void cleanup() { Config::resetForTests(); }

    void defaultsWithoutFiles()
    {
        Config &c = freshConfig();
        // When the directory exists, configDirectory returns the environment path unchanged;
        // compare missingDirectoryFallsBackToWorkingDirectory.
        QCOMPARE(Config::configDirectory(), dir());
        QCOMPARE(c.getWindowTitle(), QCoreApplication::applicationName());
        QCOMPARE(c.getPushFilePath(), QString("/sdcard/"));
        QCOMPARE(c.getMaxFps(), 0);
        QCOMPARE(c.getRenderExpiredFrames(), 0);
        QCOMPARE(c.getUseDesktopOpenGL(), -1);
        QCOMPARE(c.getServerVersion(), QString("2.1.1"));
        QCOMPARE(c.getServerPath(), QString("/data/local/tmp/scrcpy-server.jar"));
        QCOMPARE(c.getAdbPath(), QString());
        QCOMPARE(c.getLogLevel(), QString("info"));
        QCOMPARE(c.getCodecOptions(), QString());
        QCOMPARE(c.getCodecName(), QString());
        QCOMPARE(c.getTrayMessageShown(), false);
        // An unknown serial gets the nickname "Phone" and an invalid window rect.
        QCOMPARE(c.getNickName("abc"), QString("Phone"));
        QVERIFY(!c.getWindowRect("abc").isValid());

        const UserSettings s = c.getUserSettings();
        QCOMPARE(s.recordPath, QString());
        QCOMPARE(s.bitRate, 2000000u);
        QCOMPARE(s.maxSizeIndex, 2);
        QCOMPARE(s.recordFormatIndex, 0);
        QCOMPARE(s.lockDirectionIndex, 0);
        QVERIFY(s.reverseConnect && s.simpleMode && s.autoUpdateDevice);
        QVERIFY(!s.recordScreen && !s.recordBackground && !s.showFps && !s.windowOnTop && !s.autoOffScreen
                && !s.framelessWindow && !s.keepAlive);
        // Reading creates nothing.
        QVERIFY(!QFile::exists(dir() + "/userdata.ini"));
    }

    void shippedFilesReadAsShipped()
    {
        // The files installed with the product: BOM, CRLF, comments, quoted empties.
        QVERIFY(QFile::copy(MIROVIA_SOURCE_DIR "/config/config.ini", dir() + "/config.ini"));
        QVERIFY(QFile::copy(MIROVIA_SOURCE_DIR "/config/userdata.ini", dir() + "/userdata.ini"));
        // Guards the shipped file's shape, a UTF-8 BOM followed by CRLF lines, so this test really
        // reads those features.
        QVERIFY(readFile("config.ini").startsWith("\xef\xbb\xbf[common]\r\n"));
        Config &c = freshConfig();
        QCOMPARE(c.getLogLevel(), QString("verbose"));
        QCOMPARE(c.getServerVersion(), QString("2.4"));
        QCOMPARE(c.getUseDesktopOpenGL(), -1);
        QCOMPARE(c.getPushFilePath(), QString("/sdcard/"));
        QCOMPARE(c.getCodecOptions(), QString());
        QCOMPARE(c.getCodecName(), QString());
        QCOMPARE(c.getAdbPath(), QString());
        QVERIFY(!c.getWindowTitle().isEmpty());
        // The shipped userdata.ini sets TrayMessageShown, unlike the default false.
        QCOMPARE(c.getTrayMessageShown(), true);
        const UserSettings s = c.getUserSettings();
        QCOMPARE(s.bitRate, 2000000u);
        QCOMPARE(s.maxSizeIndex, 2);
        QVERIFY(s.reverseConnect && s.simpleMode && s.autoUpdateDevice && !s.recordScreen);
    }

    void everyShippedKeyHasAComment()
    {
        QFile f(MIROVIA_SOURCE_DIR "/config/config.ini");
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Splits on CRLF only, matching the shipped line endings checked above.
        const QStringList lines = QString::fromUtf8(f.readAll()).split("\r\n");
        int keys = 0;
        for (int i = 0; i < lines.size(); ++i) {
            // Any non-comment line containing '=' counts as a key and must come right after a '#'
            // line; the i > 0 check keeps lines[i - 1] in range.
            if (lines[i].contains('=') && !lines[i].startsWith('#')) {
                ++keys;
                QVERIFY2(i > 0 && lines[i - 1].startsWith('#'), qPrintable(lines[i]));
            }
        }
        // 11 equals the number of cfg rows in everyKeyByItsLiteralName_data, so a new key needs
        // both a comment here and a row there.
        QCOMPARE(keys, 11);
    }

    // Each key is written under its literal name, with a value none of the
    // defaults has, and must come back through its accessor; the shipped
    // files carry the same literal names. A misspelt key in the code reads
    // its default and fails here.
    void everyKeyByItsLiteralName_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<ConfigRead>("read");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("shipped");

        // Builds one row named after the key, in the common group of config.ini, and also checks
        // that the shipped file contains the key.
        auto cfg = [](const char *key, const char *value, ConfigRead read, const char *expected) {
            QTest::newRow(key) << "config.ini" << "common" << key << value << read << expected << true;
        };
        cfg("WindowTitle", "Title X", [](Config &c) { return c.getWindowTitle(); }, "Title X");
        cfg("PushFilePath", "/sdcard/x/", [](Config &c) { return c.getPushFilePath(); }, "/sdcard/x/");
        cfg("MaxFps", "48", [](Config &c) { return QString::number(c.getMaxFps()); }, "48");
        cfg("RenderExpiredFrames", "1", [](Config &c) { return QString::number(c.getRenderExpiredFrames()); }, "1");
        cfg("UseDesktopOpenGL", "2", [](Config &c) { return QString::number(c.getUseDesktopOpenGL()); }, "2");
        cfg("ServerVersion", "9.8", [](Config &c) { return c.getServerVersion(); }, "9.8");
        cfg("ServerPath", "/data/x.jar", [](Config &c) { return c.getServerPath(); }, "/data/x.jar");
        cfg("AdbPath", "/opt/adb", [](Config &c) { return c.getAdbPath(); }, "/opt/adb");
        cfg("LogLevel", "warn", [](Config &c) { return c.getLogLevel(); }, "warn");
        cfg("CodecOptions", "profile=1", [](Config &c) { return c.getCodecOptions(); }, "profile=1");
        cfg("CodecName", "OMX.x", [](Config &c) { return c.getCodecName(); }, "OMX.x");

        // Same as cfg, but for the common group of userdata.ini.
        auto user = [](const char *key, const char *value, ConfigRead read, const char *expected) {
            QTest::newRow(key) << "userdata.ini" << "common" << key << value << read << expected << true;
        };
        // Reads a bool field through a member pointer. QString::number receives the bool as an
        // int, so true becomes "1" and false becomes "0".
        auto flag = [](bool UserSettings::*field) {
            return ConfigRead([field](Config &c) { return QString::number(c.getUserSettings().*field); });
        };
        user("RecordPath", "/rec", [](Config &c) { return c.getUserSettings().recordPath; }, "/rec");
        user("BitRate", "7000", [](Config &c) { return QString::number(c.getUserSettings().bitRate); }, "7000");
        user("MaxSizeIndex", "5", [](Config &c) { return QString::number(c.getUserSettings().maxSizeIndex); }, "5");
        user("RecordFormatIndex", "1",
             [](Config &c) { return QString::number(c.getUserSettings().recordFormatIndex); }, "1");
        user("LockDirectionIndex", "3",
             [](Config &c) { return QString::number(c.getUserSettings().lockDirectionIndex); }, "3");
        user("FramelessWindow", "true", flag(&UserSettings::framelessWindow), "1");
        user("RecordScreen", "true", flag(&UserSettings::recordScreen), "1");
        user("RecordBackGround", "true", flag(&UserSettings::recordBackground), "1");
        // ReverseConnect, SimpleMode and AutoUpdateDevice default to true, so they are written as
        // false; a misspelt key would read true and fail.
        user("ReverseConnect", "false", flag(&UserSettings::reverseConnect), "0");
        user("ShowFPS", "true", flag(&UserSettings::showFps), "1");
        user("WindowOnTop", "true", flag(&UserSettings::windowOnTop), "1");
        user("AutoOffScreen", "true", flag(&UserSettings::autoOffScreen), "1");
        user("KeepAlive", "true", flag(&UserSettings::keepAlive), "1");
        user("SimpleMode", "false", flag(&UserSettings::simpleMode), "0");
        user("AutoUpdateDevice", "false", flag(&UserSettings::autoUpdateDevice), "0");
        // TrayMessageShown is not a UserSettings field, so its row has its own reader.
        QTest::newRow("TrayMessageShown") << "userdata.ini" << "common" << "TrayMessageShown" << "true"
                                          << ConfigRead([](Config &c) { return QString::number(c.getTrayMessageShown()); })
                                          << "1" << true;
        // Per-device keys go under the serial's group, here R58M. shipped is false, which skips
        // the shipped-file check for them.
        auto device = [](const char *key, const char *value, ConfigRead read, const char *expected) {
            QTest::newRow(key) << "userdata.ini" << "R58M" << key << value << read << expected << false;
        };
        device("NickName", "Kitchen", [](Config &c) { return c.getNickName("R58M"); }, "Kitchen");
        device("WindowRectX", "11", [](Config &c) { return QString::number(c.getWindowRect("R58M").x()); }, "11");
        device("WindowRectY", "12", [](Config &c) { return QString::number(c.getWindowRect("R58M").y()); }, "12");
        device("WindowRectW", "13", [](Config &c) { return QString::number(c.getWindowRect("R58M").width()); }, "13");
        device("WindowRectH", "14", [](Config &c) { return QString::number(c.getWindowRect("R58M").height()); }, "14");
    }

    void everyKeyByItsLiteralName()
    {
        QFETCH(QString, file);
        QFETCH(QString, group);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(ConfigRead, read);
        QFETCH(QString, expected);
        QFETCH(bool, shipped);

        // Writes a file holding only this key with LF endings; for example, the MaxFps row gives
        // "[common]\nMaxFps=48\n".
        writeFile(file, QString("[%1]\n%2=%3\n").arg(group, key, value).toUtf8());
        QCOMPARE(read(freshConfig()), expected);

        if (shipped) {
            QFile f(QString(MIROVIA_SOURCE_DIR "/config/") + file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // Splits on optional CR plus LF, so the check works with either line ending.
            const QStringList lines = QString::fromUtf8(f.readAll()).split(QRegularExpression("\r?\n"));
            // The pattern is anchored at line start and ends with '=', so a key only matches
            // itself, not a longer key that starts with the same letters.
            QVERIFY2(!lines.filter(QRegularExpression("^" + key + "=")).isEmpty(),
                     qPrintable(key + " missing from the shipped " + file));
        }
    }

    // What the program writes lands under the same literal names.
    void writtenKeysByLiteralName()
    {
        // Default UserSettings plus one set path, then one call to each setter, before reading the
        // file independently.
        Config &c = freshConfig();
        UserSettings s;
        s.recordPath = "/rec";
        c.setUserSettings(s);
        c.setTrayMessageShown(true);
        c.setNickName("R58M", "Kitchen");
        c.setWindowRect("R58M", QRect(1, 2, 3, 4));
        QSettings ini(dir() + "/userdata.ini", QSettings::IniFormat);
        // setUserSettings writes every field, defaults included, giving these 16 keys in common
        // along with TrayMessageShown.
        const QStringList expected{"AutoOffScreen", "AutoUpdateDevice", "BitRate", "FramelessWindow", "KeepAlive",
                                   "LockDirectionIndex", "MaxSizeIndex", "RecordBackGround", "RecordFormatIndex",
                                   "RecordPath", "RecordScreen", "ReverseConnect", "ShowFPS", "SimpleMode",
                                   "TrayMessageShown", "WindowOnTop"};
        ini.beginGroup("common");
        QStringList keys = ini.childKeys();
        // Sorted so the comparison does not depend on the order childKeys returns.
        keys.sort();
        QCOMPARE(keys, expected);
        ini.endGroup();
        ini.beginGroup("R58M");
        keys = ini.childKeys();
        keys.sort();
        QCOMPARE(keys, QStringList({"NickName", "WindowRectH", "WindowRectW", "WindowRectX", "WindowRectY"}));
    }

    // Only two booleans are present; each missing one must keep its own default, which is true for
    // simpleMode, autoUpdateDevice and reverseConnect.
    void missingBooleansTakeTheirOwnDefaults()
    {
        // RecordScreen=1 checks that a numeric 1 reads as true.
        writeFile("userdata.ini", "[common]\nShowFPS=true\nRecordScreen=1\n");
        const UserSettings s = freshConfig().getUserSettings();
        QVERIFY(s.simpleMode);
        QVERIFY(s.autoUpdateDevice);
        QVERIFY(s.reverseConnect);
        QVERIFY(s.showFps);
        QVERIFY(s.recordScreen);
        QVERIFY(!s.windowOnTop);
        QCOMPARE(s.maxSizeIndex, 2);
    }

    // Each row puts the same text into a bool key and two int keys. Only false in any letter case,
    // 0, empty or a quoted empty value read as false; any other text reads as true.
    void valueConversions_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("asBool");
        QTest::addColumn<int>("asInt");
        QTest::newRow("false") << QByteArray("false") << false << 0;
        QTest::newRow("FALSE any case") << QByteArray("FaLsE") << false << 0;
        QTest::newRow("zero") << QByteArray("0") << false << 0;
        QTest::newRow("empty") << QByteArray("") << false << 0;
        QTest::newRow("quoted empty") << QByteArray("\"\"") << false << 0;
        QTest::newRow("true") << QByteArray("true") << true << 0;
        QTest::newRow("text") << QByteArray("banana") << true << 0;
        // For "7": WindowOnTop is true, and MaxSizeIndex and MaxFps are both 7.
        QTest::newRow("number") << QByteArray("7") << true << 7;
        QTest::newRow("negative") << QByteArray("-1") << true << -1;
    }

    void valueConversions()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, asBool);
        QFETCH(int, asInt);
        // Covers conversion in both files: userdata.ini for the bool and one int, config.ini for
        // MaxFps.
        writeFile("userdata.ini", "[common]\nWindowOnTop=" + value + "\nMaxSizeIndex=" + value + "\n");
        writeFile("config.ini", "[common]\nMaxFps=" + value + "\n");
        Config &c = freshConfig();
        QCOMPARE(c.getUserSettings().windowOnTop, asBool);
        // Text that is not a number reads as 0, not as the default.
        QCOMPARE(c.getUserSettings().maxSizeIndex, asInt);
        QCOMPARE(c.getMaxFps(), asInt);
    }

    // AdbPath written by hand the way Windows writes paths must reach the adb
    // runner unchanged; Qt's INI escapes would otherwise eat the backslashes.
    void adbPathAsWindowsWritesIt_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("expected");
        // A single backslash before letters would normally be taken as a Qt INI escape; Config
        // must keep the path as typed.
        QTest::newRow("typed by hand") << QByteArray("[common]\nAdbPath=C:\\platform-tools\\adb.exe\n")
                                       << QString("C:\\platform-tools\\adb.exe");
        QTest::newRow("shipped shape: BOM, CRLF, comments")
            << QByteArray("\xEF\xBB\xBF[common]\r\n# Custom adb\r\nAdbPath=D:\\a\\b\\adb.exe\r\nLogLevel=info\r\n")
            << QString("D:\\a\\b\\adb.exe");
        QTest::newRow("quoted, with spaces") << QByteArray("[common]\nAdbPath=\"C:\\Program Files\\adb\\adb.exe\"\n")
                                             << QString("C:\\Program Files\\adb\\adb.exe");
        // The C++ source has four backslashes, so the file holds two, which is the form QSettings
        // writes; they read back as one.
        QTest::newRow("doubled, as Qt writes") << QByteArray("[common]\nAdbPath=C:\\\\tools\\\\adb.exe\n")
                                               << QString("C:\\tools\\adb.exe");
        QTest::newRow("UNC typed by hand") << QByteArray("[common]\nAdbPath=\\\\server\\share\\adb.exe\n")
                                           << QString("\\\\server\\share\\adb.exe");
        QTest::newRow("forward slashes") << QByteArray("[common]\nAdbPath=/opt/android/adb\n")
                                         << QString("/opt/android/adb");
        // An empty value gives an empty string. An AdbPath in any group other than common is
        // ignored.
        QTest::newRow("empty") << QByteArray("[common]\nAdbPath=\n") << QString();
        QTest::newRow("other group only") << QByteArray("[other]\nAdbPath=C:\\x\\adb.exe\n[common]\nMaxFps=3\n")
                                          << QString();
    }

    void adbPathAsWindowsWritesIt()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, expected);
        writeFile("config.ini", file);
        QCOMPARE(freshConfig().getAdbPath(), expected);
    }

    void adbPathWrittenByQtReadsBack()
    {
        const QString path = QStringLiteral("C:\\platform-tools\\adb.exe");
        {
            // This QSettings lives in its own block, so its destructor writes the file before
            // Config reads it.
            QSettings ini(dir() + "/config.ini", QSettings::IniFormat);
            ini.setValue("common/AdbPath", path);
        }
        QCOMPARE(freshConfig().getAdbPath(), path);
    }

    void userSettingsRoundTripAndFlush()
    {
        Config &c = freshConfig();
        UserSettings s;
        // A non-ASCII path checks that UTF-8 text survives the write and the read.
        s.recordPath = QString::fromUtf8("/home/用户/录像");
        // The largest 32-bit unsigned value, which would change if the value went through a signed
        // int.
        s.bitRate = 4294967295u;
        s.maxSizeIndex = 5;
        s.recordFormatIndex = 1;
        s.lockDirectionIndex = 4;
        s.recordScreen = s.recordBackground = s.showFps = s.windowOnTop = true;
        s.autoOffScreen = s.framelessWindow = s.keepAlive = true;
        s.reverseConnect = s.simpleMode = s.autoUpdateDevice = false;
        c.setUserSettings(s);

        // Flushed at once: a separate reader sees it without the store being destroyed.
        QSettings other(dir() + "/userdata.ini", QSettings::IniFormat);
        // The reader needs UTF-8 decoding set to compare the non-ASCII path.
        other.setIniCodec("UTF-8");
        QCOMPARE(other.value("common/BitRate").toUInt(), 4294967295u);
        QCOMPARE(other.value("common/RecordPath").toString(), s.recordPath);
        // Booleans are stored as the text "true" or "false".
        QCOMPARE(other.value("common/RecordBackGround").toString(), QString("true"));
        QCOMPARE(other.value("common/SimpleMode").toString(), QString("false"));

        // A new instance reads everything back from disk, not from memory.
        const UserSettings r = freshConfig().getUserSettings();
        QCOMPARE(r.recordPath, s.recordPath);
        QCOMPARE(r.bitRate, s.bitRate);
        QCOMPARE(r.maxSizeIndex, 5);
        QCOMPARE(r.recordFormatIndex, 1);
        QCOMPARE(r.lockDirectionIndex, 4);
        QVERIFY(r.recordScreen && r.recordBackground && r.showFps && r.windowOnTop && r.autoOffScreen
                && r.framelessWindow && r.keepAlive);
        QVERIFY(!r.reverseConnect && !r.simpleMode && !r.autoUpdateDevice);
        // The tray flag is not part of the record and stays untouched.
        QCOMPARE(freshConfig().getTrayMessageShown(), false);
    }

    void perDeviceGroups()
    {
        Config &c = freshConfig();
        // Each serial becomes its own group name, including one with dots and a colon.
        c.setNickName("0123abcd", QString::fromUtf8("小米"));
        c.setNickName("192.168.1.20:5555", "Tablet");
        QCOMPARE(c.getNickName("0123abcd"), QString::fromUtf8("小米"));
        QCOMPARE(c.getNickName("192.168.1.20:5555"), QString("Tablet"));
        // A serial with no group falls back to "Phone".
        QCOMPARE(c.getNickName("other"), QString("Phone"));

        QSettings raw(dir() + "/userdata.ini", QSettings::IniFormat);
        raw.setIniCodec("UTF-8");
        QVERIFY(raw.childGroups().contains("0123abcd"));
        raw.beginGroup("0123abcd");
        // setNickName writes only the NickName key into the serial's group.
        QCOMPARE(raw.childKeys(), QStringList{"NickName"});
        raw.endGroup();

        // Negative coordinates must also round-trip. The following instance() reuses the store
        // that freshConfig just reloaded.
        c.setWindowRect("0123abcd", QRect(10, -20, 300, 600));
        QCOMPARE(freshConfig().getWindowRect("0123abcd"), QRect(10, -20, 300, 600));
        QCOMPARE(Config::instance().getNickName("0123abcd"), QString::fromUtf8("小米"));
    }

    void partialWindowRectIsInvalid()
    {
        // Only X and Y are present; the missing width and height read as -1, which makes the rect
        // invalid.
        writeFile("userdata.ini", "[dev1]\nWindowRectX=100\nWindowRectY=200\n");
        const QRect r = freshConfig().getWindowRect("dev1");
        QCOMPARE(r.width(), -1);
        QCOMPARE(r.height(), -1);
        QVERIFY(!r.isValid());
    }

    void trayFlagWritesOnlyItsKey()
    {
        // Checks that setting the tray flag leaves the existing BitRate value in the file.
        writeFile("userdata.ini", "[common]\nBitRate=8000000\n");
        Config &c = freshConfig();
        c.setTrayMessageShown(true);
        QCOMPARE(freshConfig().getTrayMessageShown(), true);
        QCOMPARE(Config::instance().getUserSettings().bitRate, 8000000u);
    }

    void malformedFilesFallBackToDefaults()
    {
        // The length is passed explicitly because the data begins with a null byte, where the
        // char-pointer constructor would stop.
        writeFile("config.ini", QByteArray("\x00\xff\xfe[[[common\n=novalue\nLogLevel\n\n[common]\nMaxFps=abc\n", 44));
        writeFile("userdata.ini", "garbage without sections\n\x01\x02\x03\n[common\nBitRate=12");
        Config &c = freshConfig();
        // Unparseable files give the defaults, like an empty directory.
        QCOMPARE(c.getServerVersion(), QString("2.1.1"));
        QCOMPARE(c.getMaxFps(), 0);
        const UserSettings s = c.getUserSettings();
        QVERIFY(s.simpleMode);
        // A write after a bad read keeps working.
        c.setNickName("x", "y");
        QCOMPARE(freshConfig().getNickName("x"), QString("y"));
    }

    void unwritableFileLosesWritesSilently()
    {
        // A directory in the place of userdata.ini cannot be written, even by root.
        QVERIFY(QDir(dir()).mkdir("userdata.ini"));
        // config.ini stays an ordinary readable file while userdata.ini is a directory.
        writeFile("config.ini", "[common]\nMaxFps=30\n");
        Config &c = freshConfig();
        c.setNickName("serial", "name");
        UserSettings s;
        s.bitRate = 5;
        c.setUserSettings(s);
        c.setTrayMessageShown(true);
        // Every write was lost without an exception, so reads return the defaults.
        QCOMPARE(freshConfig().getNickName("serial"), QString("Phone"));
        QCOMPARE(Config::instance().getUserSettings().bitRate, 2000000u);
        // The read-only file is unaffected.
        QCOMPARE(Config::instance().getMaxFps(), 30);
    }

    void missingDirectoryFallsBackToWorkingDirectory()
    {
        // Points at a directory that does not exist; configDirectory then falls back to the
        // relative path "config".
        qputenv("ORVEX_CONFIG_PATH", (dir() + "/does-not-exist").toLocal8Bit());
        Config::resetForTests();
        QCOMPARE(Config::configDirectory(), QString("config"));
        QTemporaryDir cwd;
        // Places the shipped config.ini in a config subdirectory of another temporary directory,
        // which becomes the working directory.
        QFile::copy(MIROVIA_SOURCE_DIR "/config/config.ini", cwd.path() + "/config.ini");
        QVERIFY(QDir(cwd.path()).mkdir("config"));
        QVERIFY(QFile::rename(cwd.path() + "/config.ini", cwd.path() + "/config/config.ini"));
        const QString before = QDir::currentPath();
        QDir::setCurrent(cwd.path());
        // The first instance() after the reset comes only after the working directory changes, and
        // it reads the shipped version, 2.4, from cwd/config.
        QCOMPARE(Config::instance().getServerVersion(), QString("2.4"));
        // Restores the working directory so later tests and the temporary directory's removal are
        // not affected.
        QDir::setCurrent(before);
    }
};

// Runs with a QCoreApplication and no GUI; the default window title checked above is that
// application's name.
QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
