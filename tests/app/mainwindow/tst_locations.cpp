// Where the program finds its outside files: an environment value counts only
// when it names an existing entry of the right kind, else the fallback beside
// the program; and each location is resolved once per process.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "mainwindow/dialog.h"
#include "startup/startup.h"

using Startup::LocationKind;
Q_DECLARE_METATYPE(LocationKind)

class LocationsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString folder() const { return m_dir.path() + "/keymaps"; }
    QString file() const { return m_dir.path() + "/server-file"; }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(folder()));
        QFile f(file());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }

    void resolve_data()
    {
        QTest::addColumn<QString>("value"); // "<folder>" and "<file>" stand for the real ones
        QTest::addColumn<LocationKind>("kind");
        QTest::addColumn<bool>("taken");

        QTest::newRow("folder wanted, names the folder") << "<folder>" << LocationKind::Directory << true;
        QTest::newRow("folder wanted, names a file") << "<file>" << LocationKind::Directory << false;
        QTest::newRow("folder wanted, names nothing") << "<folder>/missing" << LocationKind::Directory << false;
        QTest::newRow("folder wanted, empty") << "" << LocationKind::Directory << false;
        QTest::newRow("file wanted, names the file") << "<file>" << LocationKind::File << true;
        QTest::newRow("file wanted, names a folder") << "<folder>" << LocationKind::File << false;
        QTest::newRow("file wanted, names nothing") << "<file>.missing" << LocationKind::File << false;
        QTest::newRow("file wanted, empty") << "" << LocationKind::File << false;
    }

    void resolve()
    {
        QFETCH(QString, value);
        QFETCH(LocationKind, kind);
        QFETCH(bool, taken);
        value.replace("<folder>", folder()).replace("<file>", file());
        qputenv("MIROVIA_TEST_LOCATION", value.toLocal8Bit());
        const QString fallback = QCoreApplication::applicationDirPath() + "/fallback";
        QCOMPARE(Startup::resolveLocation("MIROVIA_TEST_LOCATION", fallback, kind), taken ? value : fallback);
        qunsetenv("MIROVIA_TEST_LOCATION");
        QCOMPARE(Startup::resolveLocation("MIROVIA_TEST_LOCATION", fallback, kind), fallback);
    }

    // The main window's two lookups: the first answer stays for the life of
    // the process, whatever the environment says later.
    void keyMapFolderResolvedOnce()
    {
        // A file is not a key-map folder: the folder beside the program is used.
        qputenv("ORVEX_KEYMAP_PATH", file().toLocal8Bit());
        const QString first = Dialog::keyMapDirectory();
        QCOMPARE(first, QCoreApplication::applicationDirPath() + "/keymap");
        qputenv("ORVEX_KEYMAP_PATH", folder().toLocal8Bit());
        QCOMPARE(Dialog::keyMapDirectory(), first);
    }

    void serverFileResolvedOnce()
    {
        qputenv("ORVEX_SERVER_PATH", file().toLocal8Bit());
        QCOMPARE(Dialog::serverFilePath(), file());
        qputenv("ORVEX_SERVER_PATH", QByteArray());
        QCOMPARE(Dialog::serverFilePath(), file());
        qputenv("ORVEX_SERVER_PATH", folder().toLocal8Bit());
        QCOMPARE(Dialog::serverFilePath(), file());
    }
};

QTEST_GUILESS_MAIN(LocationsTest)
#include "tst_locations.moc"
