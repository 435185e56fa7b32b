// The desktop program as a user meets it, against the simulated phones: the
// main window lists them, a double-click opens a video window showing the
// phone's picture, clicks and keys land on the phone, Ctrl+f switches full
// screen, closing the window ends the session, a phone that vanishes takes
// its window with it and a phone that cannot start leaves a message. Real
// widgets on a real X server (Xvfb), real OpenGL, real adb processes and
// sockets. With MIROVIA_SCREENSHOT_DIR set, screenshots of the screen are
// written there.

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include "config/config.h"
#include "mainwindow/dialog.h"
#include "session/idevicemanage.h"
#include "sessionfixture.h"
#include "startup/startup.h"
#include "video/qyuvopenglwidget.h"
#include "video/videoform.h"

using namespace sessionfixture;

namespace {
const int kTimeout = 40000;

DeviceSim::Device simPhone(const QString &serial, int w, int h)
{
    DeviceSim::Device d;
    d.serial = serial;
    d.width = w;
    d.height = h;
    return d; // server version: the simulator's default, as config.ini ships
}

bool isBlue(QRgb p)
{
    return qBlue(p) > 150 && qRed(p) < 100 && qGreen(p) < 100;
}
} // namespace

class TestGui : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QScopedPointer<DeviceSim> m_sim;
    QPointer<Dialog> m_dialog;

    QListWidget *list() const { return m_dialog->findChild<QListWidget *>("connectedPhoneList"); }
    QTextEdit *logBox() const { return m_dialog->findChild<QTextEdit *>("outEdit"); }

    void screenshot(const QString &name)
    {
        const QString dir = qEnvironmentVariable("MIROVIA_SCREENSHOT_DIR");
        if (dir.isEmpty()) {
            return;
        }
        QTest::qWait(300);
        QProcess::execute("import", {"-window", "root", "-display", qEnvironmentVariable("DISPLAY"),
                                     dir + "/" + name + ".png"});
    }

    void doubleClickRow(int row)
    {
        QListWidgetItem *item = list()->item(row);
        QVERIFY(item);
        const QPoint at = list()->visualItemRect(item).center();
        // A double-click as the window system delivers it: press, release, then
        // the double-click event on the same row.
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }

    // The shown picture brought back to the frame's size.
    static QImage shownFrame(VideoForm *form)
    {
        return form->videoWidget()->grabFramebuffer().scaled(form->frameSize(), Qt::IgnoreAspectRatio,
                                                            Qt::SmoothTransformation);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QDir(m_dir.path()).mkpath("config");
        QDir(m_dir.path()).mkpath("keymap");
        QFile ini(m_dir.path() + "/config/config.ini");
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QString("[common]\r\nWindowTitle=MiroviaGuiTest\r\nServerVersion=2.4\r\nLogLevel=info\r\n"
                          "PushFilePath=/sdcard/\r\nAdbPath=%1\r\n")
                      .arg(DeviceSim::adbPath())
                      .toUtf8());
        ini.close();
        QFile keymap(m_dir.path() + "/keymap/game.json");
        QVERIFY(keymap.open(QIODevice::WriteOnly));
        keymap.write("{\"switchKey\": \"Key_QuoteLeft\", \"keyMapNodes\": []}");
        keymap.close();
        qputenv("ORVEX_CONFIG_PATH", QFile::encodeName(m_dir.path() + "/config"));
        qputenv("ORVEX_KEYMAP_PATH", QFile::encodeName(m_dir.path() + "/keymap"));
        qputenv("ORVEX_SERVER_PATH", QFile::encodeName(DeviceSim::toolDir() + "/scrcpy-server"));
        Config::resetForTests();

        DeviceSim::Device broken = simPhone("GUI03OLD", 360, 640);
        broken.scenario.insert("pushFails", true); // the server file never gets onto it
        m_sim.reset(new DeviceSim({simPhone("GUI01", 360, 640), simPhone("GUI02", 480, 800), broken}));
        QVERIFY(m_sim->isValid());
        useAdb(DeviceSim::adbPath());

        // What start-up does around the main window.
        Startup::setLogThreshold(QtInfoMsg);
        Startup::installMessageHandler();
        m_dialog = new Dialog();
        Startup::setMainWindow(m_dialog);
        m_dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dialog));
    }

    void cleanupTestCase()
    {
        Startup::setMainWindow(nullptr);
        delete m_dialog;
        m_sim.reset();
        Config::resetForTests();
    }

    void listsThePhones()
    {
        QTRY_COMPARE_WITH_TIMEOUT(list()->count(), 4, kTimeout); // header and three phones
        auto *serials = m_dialog->findChild<QComboBox *>("serialBox");
        QCOMPARE(serials->count(), 3);
        QCOMPARE(serials->itemText(1), QStringLiteral("GUI02"));
        // The header row cannot be chosen; the rows name the phones.
        QCOMPARE(list()->item(0)->flags(), Qt::NoItemFlags);
        const QList<QLabel *> labels = list()->itemWidget(list()->item(2))->findChildren<QLabel *>();
        bool named = false;
        for (QLabel *l : labels) {
            named |= l->text().endsWith("-GUI02");
        }
        QVERIFY(named);
        screenshot("main-window");
    }

    void doubleClickOpensTheVideoWindow()
    {
        doubleClickRow(2);
        QTRY_VERIFY_WITH_TIMEOUT(Dialog::videoFormOf("GUI02") && Dialog::videoFormOf("GUI02")->isVisible(), kTimeout);
        VideoForm *form = Dialog::videoFormOf("GUI02");
        QVERIFY(QTest::qWaitForWindowExposed(form));
        // Nickname (or the program's title without one), then the serial.
        const QString nick = Config::instance().getNickName("GUI02");
        QCOMPARE(form->windowTitle(), (nick.isEmpty() ? QStringLiteral("MiroviaGuiTest") : nick) + "-GUI02");
        // The stored maximum size (1080) leaves the 480x800 screen as it is.
        QTRY_COMPARE_WITH_TIMEOUT(form->frameSize(), QSize(480, 800), kTimeout);
        devicesim::FrameStamp stamp;
        QTRY_VERIFY_WITH_TIMEOUT(DeviceSim::readFrameStamp(shownFrame(form), &stamp), kTimeout);
        QVERIFY(m_sim->serverLog("GUI02").size() > 0);
        QVERIFY(logBox()->toPlainText().contains("start server..."));
        screenshot("video-window");
    }

    void clicksAndKeysLandOnThePhone()
    {
        VideoForm *form = Dialog::videoFormOf("GUI02");
        QVERIFY(form);
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form));
        QWidget *view = form->videoWidget();
        const QPoint at(view->width() / 3, view->height() / 3);
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, at);
        QTRY_COMPARE_WITH_TIMEOUT(m_sim->controlMessages("GUI02", "CM_TOUCH").size(), 2, kTimeout);
        const QJsonObject up = m_sim->controlMessages("GUI02", "CM_TOUCH").last();
        QCOMPARE(up.value("action").toInt(), 1);
        const QPoint expected(480 * at.x() / view->width(), 800 * at.y() / view->height());
        QVERIFY2(qAbs(up.value("x").toInt() - expected.x()) <= 3 && qAbs(up.value("y").toInt() - expected.y()) <= 3,
                 qPrintable(QString("%1,%2 for %3,%4 in %5x%6")
                                .arg(up.value("x").toInt())
                                .arg(up.value("y").toInt())
                                .arg(at.x())
                                .arg(at.y())
                                .arg(view->width())
                                .arg(view->height())));
        // The phone draws its marker (blue for the last, lifting touch) where
        // the click was, and the window shows it.
        QTRY_VERIFY_WITH_TIMEOUT(isBlue(form->videoWidget()->grabFramebuffer().pixel(
                                     at * form->videoWidget()->devicePixelRatioF())),
                                 kTimeout);

        QTest::keyClicks(form, "ab");
        QTRY_COMPARE_WITH_TIMEOUT(m_sim->controlMessages("GUI02", "CM_KEYCODE").size(), 4, kTimeout);
        const QList<QJsonObject> keys = m_sim->controlMessages("GUI02", "CM_KEYCODE");
        QCOMPARE(keys.at(0).value("keycode").toInt(), 29);
        QCOMPARE(keys.at(2).value("keycode").toInt(), 30);
    }

    void ctrlFTogglesFullScreen()
    {
        VideoForm *form = Dialog::videoFormOf("GUI02");
        QVERIFY(form);
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form));
        QTest::keyClick(form, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(form->isFullScreen());
        QTest::keyClick(form, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(!form->isFullScreen());
    }

    // The key-map list and "apply": the script reaches the session.
    void applyKeyMap()
    {
        sessionfixture::MessageLog log;
        auto *serials = m_dialog->findChild<QComboBox *>("serialBox");
        serials->setCurrentIndex(1);
        QTest::mouseClick(m_dialog->findChild<QPushButton *>("refreshGameScriptBtn"), Qt::LeftButton);
        auto *games = m_dialog->findChild<QComboBox *>("gameBox");
        QCOMPARE(games->count(), 1);
        QCOMPARE(games->currentText(), QStringLiteral("game.json"));
        QTest::mouseClick(m_dialog->findChild<QPushButton *>("applyScriptBtn"), Qt::LeftButton);
        QPointer<orvex::IDevice> device = orvex::IDeviceManage::instance().device("GUI02");
        QVERIFY(device);
        // A map starts in normal mode; its switch key, typed into the video window, turns it on.
        QVERIFY(log.count(QtInfoMsg, "Script updated, current keymap mode:normal, Press ~ key to switch keymap mode") == 1);
        QVERIFY(!device->isCustomKeyMapActive());
        VideoForm *form = Dialog::videoFormOf("GUI02");
        QVERIFY(form);
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form));
        QTest::keyClick(form, Qt::Key_QuoteLeft);
        QTRY_VERIFY(device->isCustomKeyMapActive());
        QTest::keyClick(form, Qt::Key_QuoteLeft);
        QTRY_VERIFY(!device->isCustomKeyMapActive());
    }

    void closingTheWindowStopsTheSession()
    {
        QPointer<VideoForm> form = Dialog::videoFormOf("GUI02");
        QVERIFY(form);
        QTest::mouseClick(form->findChild<QPushButton *>("closeBtn"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!orvex::IDeviceManage::instance().device("GUI02"), kTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(form.isNull(), kTimeout);
        QVERIFY(Config::instance().getWindowRect("GUI02").isValid());
    }

    void vanishingPhoneClosesItsWindow()
    {
        doubleClickRow(1);
        QTRY_VERIFY_WITH_TIMEOUT(Dialog::videoFormOf("GUI01") && Dialog::videoFormOf("GUI01")->isVisible(), kTimeout);
        QPointer<VideoForm> form = Dialog::videoFormOf("GUI01");
        QTRY_COMPARE_WITH_TIMEOUT(form->frameSize(), QSize(360, 640), kTimeout);
        QVERIFY(m_sim->unplug("GUI01"));
        QTRY_VERIFY_WITH_TIMEOUT(form.isNull(), kTimeout);
        QVERIFY(!orvex::IDeviceManage::instance().device("GUI01"));
        QVERIFY(m_sim->plug("GUI01"));
    }

    void failedStartLeavesAMessage()
    {
        auto *serials = m_dialog->findChild<QComboBox *>("serialBox");
        QTRY_COMPARE_WITH_TIMEOUT(serials->findText("GUI03OLD") >= 0, true, kTimeout);
        serials->setCurrentIndex(serials->findText("GUI03OLD"));
        QTest::mouseClick(m_dialog->findChild<QPushButton *>("startServerBtn"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(logBox()->toPlainText().contains("GUI03OLD: the phone could not be shown"), kTimeout);
        QVERIFY(!Dialog::videoFormOf("GUI03OLD"));
        // The window still works: the list refreshes.
        QTest::mouseClick(m_dialog->findChild<QPushButton *>("clearOut"), Qt::LeftButton);
        QTRY_VERIFY(logBox()->toPlainText().isEmpty());
        QTest::mouseClick(m_dialog->findChild<QPushButton *>("updateDevice"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(logBox()->toPlainText().contains("update devices..."), kTimeout);
    }
};

int main(int argc, char *argv[])
{
    Startup::prepareGraphics();
    QApplication app(argc, argv);
    TestGui test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_gui.moc"
