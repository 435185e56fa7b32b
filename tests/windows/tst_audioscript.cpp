// The audio script on Windows is a batch file, and a batch file always runs
// through cmd.exe, which reads &, |, ^ and % in its arguments as its own
// syntax. The serial comes from the phone: one made to look like a command
// must never run as one. Run under Wine with its real cmd.exe.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "audio/audiooutput.h"

class TestAudioScript : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Where a hostile serial's command would write: the working folder.
    QString marker() const { return QCoreApplication::applicationDirPath() + QStringLiteral("/ran.txt"); }
    QString argsLog() const { return m_dir.filePath(QStringLiteral("args.txt")); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The script is found by its bare name, beside the program first.
        const QString script = QCoreApplication::applicationDirPath() + QStringLiteral("/sndcpy.bat");
        QFile::remove(script);
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("@echo off\r\necho %* > \"" + QDir::toNativeSeparators(argsLog()).toLocal8Bit() + "\"\r\n");
        f.close();
        // Installed, the program runs in its own folder; under Wine cmd.exe
        // looks for the script in the working folder, not the program's.
        QDir::setCurrent(QCoreApplication::applicationDirPath());
    }

    void cleanupTestCase()
    {
        QFile::remove(QCoreApplication::applicationDirPath() + QStringLiteral("/sndcpy.bat"));
        QFile::remove(marker());
    }

    void hostileSerialsNeverRun_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::newRow("ampersand") << QStringLiteral("X&echo ran>ran.txt");
        QTest::newRow("pipe") << QStringLiteral("X|echo ran>ran.txt");
        QTest::newRow("caret and ampersand") << QStringLiteral("X^&echo ran>ran.txt");
        QTest::newRow("quote break-out") << QStringLiteral("X\"&echo ran>ran.txt&\"");
        QTest::newRow("redirection") << QStringLiteral("X>ran.txt");
        QTest::newRow("percent variable") << QStringLiteral("%COMSPEC%");
    }

    void hostileSerialsNeverRun()
    {
        QFETCH(QString, serial);
        QFile::remove(marker());
        QFile::remove(argsLog());
        AudioOutput audio;
        const bool started = audio.runScript(serial, 28200, true);
        QVERIFY2(!QFile::exists(marker()), "a command in the serial ran");
        QVERIFY2(!QFile::exists(argsLog()), "the script was started with the serial");
        QVERIFY(!started);
    }

    void plainSerialsReachTheScript_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::newRow("usb") << QStringLiteral("R58M12ABCDE");
        QTest::newRow("network") << QStringLiteral("192.168.1.23:5555");
        QTest::newRow("mdns") << QStringLiteral("adb-R58M12-xYz._adb-tls-connect._tcp");
        QTest::newRow("emulator") << QStringLiteral("emulator-5554");
    }

    void plainSerialsReachTheScript()
    {
        QFETCH(QString, serial);
        QFile::remove(argsLog());
        AudioOutput audio;
        QVERIFY(audio.runScript(serial, 28200, true));
        QFile f(argsLog());
        QVERIFY2(f.open(QIODevice::ReadOnly), "the script did not run");
        QCOMPARE(QString::fromLocal8Bit(f.readAll()).trimmed(), serial + QStringLiteral(" 28200"));
    }
};

QTEST_GUILESS_MAIN(TestAudioScript)
#include "tst_audioscript.moc"
