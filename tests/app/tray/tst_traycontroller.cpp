// The tray icon of the main window under Xvfb, with a stand-in notification
// area so that Qt docks the icon and shows its balloon as a real widget.

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include "eventsentinel.h"

#include "config/config.h"
#include "fakesystemtray.h"
#include "tools/toolform.h"
#include "tray/traycontroller.h"

namespace {

// Stands for the main window: closing goes through the tray controller.
class MainWindowStub : public QWidget
{
public:
    // The controller is created with the stub as its parent before the window can ever be shown or
    // closed.
    MainWindowStub() { tray = new TrayController(this); }
    TrayController *tray = nullptr;

protected:
    // Each close request goes to the controller, which decides whether the event is accepted; the
    // tests expect it to be ignored, so close() returns false.
    void closeEvent(QCloseEvent *event) override { tray->handleClose(event); }
};

// Balloons on screen and the texts of their labels.
QList<QWidget *> balloons()
{
    QList<QWidget *> list;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        // Matches Qt's balloon widget by class name and counts only visible ones, since a closed
        // balloon may remain among the top-level widgets.
        if (qstrcmp(w->metaObject()->className(), "QBalloonTip") == 0 && w->isVisible()) {
            list << w;
        }
    }
    return list;
}

QStringList labelTexts(QWidget *w)
{
    QStringList texts;
    // The balloon's title and message are among its labels, so all label texts are collected and
    // each is checked separately.
    for (QLabel *l : w->findChildren<QLabel *>()) {
        texts << l->text();
    }
    return texts;
}

} // namespace

class TestTrayController : public QObject
{
    Q_OBJECT

private:
    // Owns the tray selection for the whole run, so that Qt treats the icon as docked.
    QScopedPointer<FakeSystemTray> m_tray;
    // A new directory before each test, so one row's userdata.ini never carries over into the
    // next.
    QScopedPointer<QTemporaryDir> m_dir;

    void writeUserData(const QByteArray &content)
    {
        QFile f(m_dir->path() + QStringLiteral("/userdata.ini"));
        // Truncate replaces any earlier content; a failed open marks the test as failed from
        // within this helper.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

private slots:
    void initTestCase()
    {
        m_tray.reset(new FakeSystemTray);
        // Without the selection no tray is available, and none of the later checks on the icon
        // could run.
        QVERIFY2(m_tray->isValid(), "could not own the system-tray selection");
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    }

    void init()
    {
        m_dir.reset(new QTemporaryDir);
        // The config path points at this test's directory, and the reset makes Config read from it
        // instead of the previous one.
        qputenv("ORVEX_CONFIG_PATH", m_dir->path().toLocal8Bit());
        Config::resetForTests();
    }

    void cleanup()
    {
        for (QWidget *b : balloons()) {
            b->close();
        }
        // Lets the balloons' closes be handled before the config is reset for the next test.
        QVERIFY(flushPostedEvents());
        Config::resetForTests();
    }

    void iconAndMenu()
    {
        MainWindowStub w;
        QVERIFY(w.tray->trayIcon()->isVisible());
        QCOMPARE(w.tray->trayIcon()->contextMenu(), w.tray->menu());
        QVERIFY(!w.tray->trayIcon()->icon().isNull());
        const QList<QAction *> actions = w.tray->menu()->actions();
        // Exactly two actions, show and then quit, in English because no translator is installed
        // here.
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions.at(0)->text(), QStringLiteral("show"));
        QCOMPARE(actions.at(1)->text(), QStringLiteral("quit"));
    }

    void closeHidesAndTellsOnce_data()
    {
        QTest::addColumn<QByteArray>("userData");
        QTest::addColumn<int>("balloonsOnFirstClose");
        // The first row has a userdata.ini without the shown flag, the second has the flag set and
        // the third has no file at all; only the flag suppresses the first notice.
        QTest::newRow("notice not shown yet") << QByteArray("[common]\nSimpleMode=true\n") << 1;
        QTest::newRow("notice already shown") << QByteArray("[common]\nTrayMessageShown=true\n") << 0;
        QTest::newRow("no userdata.ini") << QByteArray() << 1;
    }

    void closeHidesAndTellsOnce()
    {
        QFETCH(QByteArray, userData);
        QFETCH(int, balloonsOnFirstClose);
        if (!userData.isEmpty()) {
            writeUserData(userData);
        }

        MainWindowStub w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        QVERIFY(!w.close()); // the close request is ignored
        QVERIFY(!w.isVisible());
        if (balloonsOnFirstClose) {
            QTRY_COMPARE(balloons().size(), 1);
            const QStringList texts = labelTexts(balloons().first());
            QVERIFY2(texts.contains(QStringLiteral("Notice")), qPrintable(texts.join('|')));
            QVERIFY2(texts.contains(QStringLiteral("Hidden here!")), qPrintable(texts.join('|')));
            balloons().first()->close();
            QTRY_COMPARE(balloons().size(), 0);
        } else {
            // No balloon is expected here, so posted events are flushed first; a balloon that was
            // still on its way would then be counted.
            QVERIFY(flushPostedEvents());
            QCOMPARE(balloons().size(), 0);
        }
        QSettings stored(m_dir->path() + QStringLiteral("/userdata.ini"), QSettings::IniFormat);
        // In every row the flag is in the file after the first close.
        QCOMPARE(stored.value(QStringLiteral("common/TrayMessageShown")).toBool(), true);

        // Second close: hidden again, never a second notice.
        w.tray->showMainWindow();
        QVERIFY(w.isVisible());
        QVERIFY(!w.close());
        QVERIFY(!w.isVisible());
        QVERIFY(flushPostedEvents());
        QCOMPARE(balloons().size(), 0);
    }

    void showingTheWindow_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<bool>("shown");
        // 0 stands for the menu's show action; the other rows pass an activation reason, and only
        // a single click shows the window.
        QTest::newRow("menu show") << 0 << true;
        QTest::newRow("single click") << int(QSystemTrayIcon::Trigger) << true;
        QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << false;
        QTest::newRow("context menu") << int(QSystemTrayIcon::Context) << false;
        QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << false;
    }

    void showingTheWindow()
    {
        QFETCH(int, how);
        QFETCH(bool, shown);
        writeUserData("[common]\nTrayMessageShown=true\n");
        MainWindowStub w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Closing only hides the window, and because the flag is already set no balloon appears.
        w.close();
        QVERIFY(!w.isVisible());
        if (how == 0) {
            w.tray->showAction()->trigger();
        } else {
            // Emits the icon's signal directly, as the tray would on that kind of click.
            emit w.tray->trayIcon()->activated(QSystemTrayIcon::ActivationReason(how));
        }
        QCOMPARE(w.isVisible(), shown);
    }

    // The tray's and the tool window's texts are in both catalogues.
    void catalogues_data()
    {
        QTest::addColumn<QString>("catalogue");
        QTest::addColumn<QStringList>("menu");
        QTest::addColumn<QString>("homeTip");
        QTest::addColumn<QString>("groupTip");
        QTest::newRow("Chinese") << "zh_CN" << QStringList{QStringLiteral("显示"), QStringLiteral("退出")}
                                 << QStringLiteral("主界面") << QStringLiteral("群控");
        QTest::newRow("English") << "en_US" << QStringList{QStringLiteral("show"), QStringLiteral("quit")}
                                 << QStringLiteral("home") << QStringLiteral("group control");
    }

    void catalogues()
    {
        QFETCH(QString, catalogue);
        QFETCH(QStringList, menu);
        QFETCH(QString, homeTip);
        QFETCH(QString, groupTip);
        QTranslator translator;
        // Loaded from the resources as ":/i18n/<catalogue>.qm".
        QVERIFY(translator.load(QStringLiteral(":/i18n/%1.qm").arg(catalogue)));
        QCoreApplication::installTranslator(&translator);
        QStringList shown;
        QString home, group;
        {
            MainWindowStub w;
            for (QAction *a : w.tray->menu()->actions()) {
                shown << a->text();
            }
            ToolForm tool(&w, MagneticWidget::DS_OUTSIDE_RIGHT);
            home = tool.findChild<QPushButton *>(QStringLiteral("homeBtn"))->toolTip();
            group = tool.findChild<QPushButton *>(QStringLiteral("groupControlBtn"))->toolTip();
        }
        // Removed before the comparisons, so a failing compare cannot leave the translator
        // installed for later tests.
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(shown, menu);
        QCOMPARE(home, homeTip);
        QCOMPARE(group, groupTip);
    }

    void quitHidesIconAndEndsLoop()
    {
        writeUserData("[common]\nTrayMessageShown=true\n");
        MainWindowStub w;
        w.show();
        QVERIFY(w.tray->trayIcon()->isVisible());
        bool timedOut = false;
        // Quit is triggered from inside the event loop started below; the 10 s timer ends that
        // loop with 1, so a quit that never ends it fails instead of hanging.
        QTimer::singleShot(0, w.tray->quitAction(), &QAction::trigger);
        QTimer::singleShot(10000, [&timedOut]() {
            timedOut = true;
            QCoreApplication::exit(1);
        });
        // A result of 0 shows that quit ended the loop and the time-out did not.
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!timedOut);
        // Quitting hides the tray icon.
        QVERIFY(!w.tray->trayIcon()->isVisible());
        // The window itself is left to start-up's teardown.
        QVERIFY(w.isVisible());
    }
};

QTEST_MAIN(TestTrayController)
#include "tst_traycontroller.moc"
