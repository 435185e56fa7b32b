#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "config/config.h"

// Every test works on real INI files in a fresh configuration directory.
class TestConfig : public QObject
{
    Q_OBJECT

private:
    QScopedPointer<QTemporaryDir> m_dir;

    QString dir() const { return m_dir->path(); }

    void writeFile(const QString &name, const QByteArray &content)
    {
        QFile f(dir() + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

    QByteArray readFile(const QString &name)
    {
        QFile f(dir() + "/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    Config &freshConfig()
    {
        Config::resetForTests();
        return Config::instance();
    }

private slots:
    void init()
    {
        m_dir.reset(new QTemporaryDir());
        qputenv("ORVEX_CONFIG_PATH", dir().toLocal8Bit());
        Config::resetForTests();
    }

    void cleanup() { Config::resetForTests(); }

    void defaultsWithoutFiles()
    {
        Config &c = freshConfig();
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
        const QStringList lines = QString::fromUtf8(f.readAll()).split("\r\n");
        int keys = 0;
        for (int i = 0; i < lines.size(); ++i) {
            if (lines[i].contains('=') && !lines[i].startsWith('#')) {
                ++keys;
                QVERIFY2(i > 0 && lines[i - 1].startsWith('#'), qPrintable(lines[i]));
            }
        }
        QCOMPARE(keys, 11);
    }

    void missingBooleansTakeTheirOwnDefaults()
    {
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
        QTest::newRow("number") << QByteArray("7") << true << 7;
        QTest::newRow("negative") << QByteArray("-1") << true << -1;
    }

    void valueConversions()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, asBool);
        QFETCH(int, asInt);
        writeFile("userdata.ini", "[common]\nWindowOnTop=" + value + "\nMaxSizeIndex=" + value + "\n");
        writeFile("config.ini", "[common]\nMaxFps=" + value + "\n");
        Config &c = freshConfig();
        QCOMPARE(c.getUserSettings().windowOnTop, asBool);
        // Text that is not a number reads as 0, not as the default.
        QCOMPARE(c.getUserSettings().maxSizeIndex, asInt);
        QCOMPARE(c.getMaxFps(), asInt);
    }

    void userSettingsRoundTripAndFlush()
    {
        Config &c = freshConfig();
        UserSettings s;
        s.recordPath = QString::fromUtf8("/home/用户/录像");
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
        other.setIniCodec("UTF-8");
        QCOMPARE(other.value("common/BitRate").toUInt(), 4294967295u);
        QCOMPARE(other.value("common/RecordPath").toString(), s.recordPath);
        QCOMPARE(other.value("common/RecordBackGround").toString(), QString("true"));
        QCOMPARE(other.value("common/SimpleMode").toString(), QString("false"));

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
        c.setNickName("0123abcd", QString::fromUtf8("小米"));
        c.setNickName("192.168.1.20:5555", "Tablet");
        QCOMPARE(c.getNickName("0123abcd"), QString::fromUtf8("小米"));
        QCOMPARE(c.getNickName("192.168.1.20:5555"), QString("Tablet"));
        QCOMPARE(c.getNickName("other"), QString("Phone"));

        QSettings raw(dir() + "/userdata.ini", QSettings::IniFormat);
        raw.setIniCodec("UTF-8");
        QVERIFY(raw.childGroups().contains("0123abcd"));
        raw.beginGroup("0123abcd");
        QCOMPARE(raw.childKeys(), QStringList{"NickName"});
        raw.endGroup();

        c.setWindowRect("0123abcd", QRect(10, -20, 300, 600));
        QCOMPARE(freshConfig().getWindowRect("0123abcd"), QRect(10, -20, 300, 600));
        QCOMPARE(Config::instance().getNickName("0123abcd"), QString::fromUtf8("小米"));
    }

    void partialWindowRectIsInvalid()
    {
        writeFile("userdata.ini", "[dev1]\nWindowRectX=100\nWindowRectY=200\n");
        const QRect r = freshConfig().getWindowRect("dev1");
        QCOMPARE(r.width(), -1);
        QCOMPARE(r.height(), -1);
        QVERIFY(!r.isValid());
    }

    void trayFlagWritesOnlyItsKey()
    {
        writeFile("userdata.ini", "[common]\nBitRate=8000000\n");
        Config &c = freshConfig();
        c.setTrayMessageShown(true);
        QCOMPARE(freshConfig().getTrayMessageShown(), true);
        QCOMPARE(Config::instance().getUserSettings().bitRate, 8000000u);
    }

    void malformedFilesFallBackToDefaults()
    {
        writeFile("config.ini", QByteArray("\x00\xff\xfe[[[common\n=novalue\nLogLevel\n\n[common]\nMaxFps=abc\n", 44));
        writeFile("userdata.ini", "garbage without sections\n\x01\x02\x03\n[common\nBitRate=12");
        Config &c = freshConfig();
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
        writeFile("config.ini", "[common]\nMaxFps=30\n");
        Config &c = freshConfig();
        c.setNickName("serial", "name");
        UserSettings s;
        s.bitRate = 5;
        c.setUserSettings(s);
        c.setTrayMessageShown(true);
        QCOMPARE(freshConfig().getNickName("serial"), QString("Phone"));
        QCOMPARE(Config::instance().getUserSettings().bitRate, 2000000u);
        // The read-only file is unaffected.
        QCOMPARE(Config::instance().getMaxFps(), 30);
    }

    void missingDirectoryFallsBackToWorkingDirectory()
    {
        qputenv("ORVEX_CONFIG_PATH", (dir() + "/does-not-exist").toLocal8Bit());
        Config::resetForTests();
        QCOMPARE(Config::configDirectory(), QString("config"));
        QTemporaryDir cwd;
        QFile::copy(MIROVIA_SOURCE_DIR "/config/config.ini", cwd.path() + "/config.ini");
        QVERIFY(QDir(cwd.path()).mkdir("config"));
        QVERIFY(QFile::rename(cwd.path() + "/config.ini", cwd.path() + "/config/config.ini"));
        const QString before = QDir::currentPath();
        QDir::setCurrent(cwd.path());
        QCOMPARE(Config::instance().getServerVersion(), QString("2.4"));
        QDir::setCurrent(before);
    }
};

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
