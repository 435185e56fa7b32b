// Key maps applied from the main window, end to end: the window lists the
// key-map folder, starts a session on the simulated phone, applies the
// chosen map to it; key presses on the video window drive the phone as the
// map says; switching back to normal mode and applying another map leave no
// finger down; a map that fails to load says why in the window's log box.

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include "config/config.h"
#include "mainwindow/dialog.h"
#include "session/devicemanage.h"
#include "sessionfixture.h"
#include "startup/startup.h"
#include "video/qyuvopenglwidget.h"
#include "video/videoform.h"

using namespace sessionfixture;

namespace {

bool copyFile(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

QSet<int> heldIds(const QList<QJsonObject> &touches)
{
    QSet<int> down;
    for (const QJsonObject &t : touches) {
        const int id = t.value("pointerId").toInt();
        if (t.value("action").toInt() == 0) {
            down.insert(id);
        } else if (t.value("action").toInt() == 1) {
            down.remove(id);
        }
    }
    return down;
}

} // namespace

class KeyMapApplyTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_configDir;
    QTemporaryDir m_keymapDir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_configDir.isValid() && m_keymapDir.isValid());
        QVERIFY(copyFile(QStringLiteral(MIROVIA_SOURCE_DIR "/config/config.ini"), m_configDir.path() + "/config.ini"));
        QVERIFY(copyFile(QStringLiteral(MIROVIA_SOURCE_DIR "/config/userdata.ini"), m_configDir.path() + "/userdata.ini"));
        QFile::setPermissions(m_configDir.path() + "/userdata.ini", QFile::ReadOwner | QFile::WriteOwner);
        const QString maps = QStringLiteral(MIROVIA_SOURCE_DIR "/tests/engine/data/keymap/");
        QVERIFY(copyFile(maps + "shooter.json", m_keymapDir.path() + "/shooter.json"));
        QVERIFY(copyFile(maps + "driving.json", m_keymapDir.path() + "/driving.json"));
        QFile broken(m_keymapDir.path() + "/broken.json");
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("{\"switchKey\": \"Key_QuoteLeft\", \"mouseMoveMap\": {\"speedRatioX\": 0.0001, \"startPos\": {}}}");
        broken.close();
        qputenv("ORVEX_CONFIG_PATH", QFile::encodeName(m_configDir.path()));
        qputenv("ORVEX_KEYMAP_PATH", QFile::encodeName(m_keymapDir.path()));
        qputenv("ORVEX_SERVER_PATH", QFile::encodeName(DeviceSim::toolDir() + "/scrcpy-server"));
    }

    void applyFromMainWindow()
    {
        const QString serial = "MAPWIN01";
        DeviceSim::Device dev; // the simulator's own server version, as config.ini ships it
        dev.serial = serial;
        DeviceSim sim({dev});
        useAdb(DeviceSim::adbPath());
        auto touches = [&] { return sim.controlMessages(serial, "CM_TOUCH"); };

        Startup::setLogThreshold(QtInfoMsg);
        Startup::installMessageHandler();
        Dialog dialog;
        Startup::setMainWindow(&dialog);
        dialog.show();
        auto *serialBox = dialog.findChild<QComboBox *>("serialBox");
        auto *gameBox = dialog.findChild<QComboBox *>("gameBox");
        auto *outEdit = dialog.findChild<QTextEdit *>("outEdit");
        auto *apply = dialog.findChild<QPushButton *>("applyScriptBtn");
        QVERIFY(serialBox && gameBox && outEdit && apply);

        // The phone is listed; the key-map folder is offered by name.
        QTRY_COMPARE_WITH_TIMEOUT(serialBox->findText(serial) >= 0, true, 20000);
        serialBox->setCurrentIndex(serialBox->findText(serial));
        dialog.findChild<QPushButton *>("refreshGameScriptBtn")->click();
        QCOMPARE(gameBox->count(), 3);
        QCOMPARE(gameBox->itemText(0), QString("broken.json"));
        gameBox->setCurrentText(QString()); // the session starts without a map
        gameBox->setCurrentIndex(-1);

        dialog.findChild<QPushButton *>("startServerBtn")->click();
        VideoForm *form = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((form = [] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *f = qobject_cast<VideoForm *>(w)) {
                    return f;
                }
            }
            return static_cast<VideoForm *>(nullptr);
        }()) != nullptr, 30000);
        auto *video = form->findChild<QYUVOpenGLWidget *>();
        QVERIFY(video);
        QTRY_VERIFY_WITH_TIMEOUT(video->frameSize().width() > 0, 20000);
        QPointer<orvex::IDevice> device = orvex::IDeviceManage::instance().device(serial);
        QVERIFY(device);

        auto press = [&](int key) {
            QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(form, &e);
        };
        auto release = [&](int key) {
            QKeyEvent e(QEvent::KeyRelease, key, Qt::NoModifier);
            QApplication::sendEvent(form, &e);
        };
        auto tap = [&](int key) {
            press(key);
            release(key);
        };

        // A map that fails to load says why in the log box.
        gameBox->setCurrentText("broken.json");
        apply->click();
        QTRY_VERIFY_WITH_TIMEOUT(outEdit->toPlainText().contains("json error: Minimum speedRatio is 0.001"), 5000);
        QVERIFY(outEdit->toPlainText().contains("key map not loaded: \"mouseMoveMap\": the x speed ratio"));

        // The shooter map: steering on WASD, timed taps, a drag, an Android
        // key, a switch-map click, the fire button held.
        gameBox->setCurrentText("shooter.json");
        apply->click();
        QTRY_VERIFY_WITH_TIMEOUT(outEdit->toPlainText().contains("Script updated, current keymap mode:normal"), 5000);
        tap(Qt::Key_QuoteLeft);
        QVERIFY(device->isCustomKeyMapActive());
        QTRY_VERIFY_WITH_TIMEOUT(outEdit->toPlainText().contains("current keymap mode: custom"), 5000);
        const QSize frame = video->frameSize();

        press(Qt::Key_W);
        tap(Qt::Key_Q);
        tap(Qt::Key_F);
        tap(Qt::Key_Escape);
        press(Qt::Key_R);
        QTRY_VERIFY_WITH_TIMEOUT(heldIds(touches()).size() == 2 && touches().size() >= 60, 15000);
        const QList<QJsonObject> t = touches();
        // Steering starts at the wheel centre and heads up.
        QCOMPARE(t.first().value("x").toInt(), qRound(0.15 * frame.width()));
        QCOMPARE(t.first().value("y").toInt(), qRound(0.75 * frame.height()));
        QTRY_VERIFY_WITH_TIMEOUT(sim.controlMessages(serial, "CM_KEYCODE").size() >= 2, 5000);
        QCOMPARE(sim.controlMessages(serial, "CM_KEYCODE").first().value("keycode").toInt(), 4);

        // Back to normal mode: every finger comes up.
        tap(Qt::Key_QuoteLeft);
        QVERIFY(!device->isCustomKeyMapActive());
        QTRY_VERIFY_WITH_TIMEOUT(heldIds(touches()).isEmpty(), 10000);

        // Custom mode again, fingers down, then another map from the window.
        tap(Qt::Key_QuoteLeft);
        press(Qt::Key_D);
        press(Qt::Key_R);
        QTRY_COMPARE_WITH_TIMEOUT(heldIds(touches()).size(), 2, 10000);
        gameBox->setCurrentText("driving.json");
        apply->click();
        QTRY_VERIFY_WITH_TIMEOUT(heldIds(touches()).isEmpty(), 10000);
        QVERIFY(!device->isCustomKeyMapActive());
        release(Qt::Key_D);
        release(Qt::Key_R);

        // The driving map works in its turn.
        const int before = touches().size();
        tap(Qt::Key_QuoteLeft);
        tap(Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(touches().size(), before + 2, 10000);
        QCOMPARE(touches().at(before).value("x").toInt(), qRound(0.85 * frame.width()));
        QVERIFY(heldIds(touches()).isEmpty());
        QCOMPARE(sim.controlErrors(serial), QList<QJsonObject>{});

        Startup::setMainWindow(nullptr);
        orvex::IDeviceManage::instance().closeAllDevices();
    }
};

QTEST_MAIN(KeyMapApplyTest)
#include "tst_keymapapply.moc"
