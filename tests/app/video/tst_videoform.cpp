// The video window against a real device session on the simulated phone:
// shortcuts, mouse, wheel and keys reach the phone as control messages; files
// dropped on the window are installed or pushed; full screen and back; the
// window's size for a frame on a given screen; the tool window it asks its
// owner for.

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QShortcut>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "config/config.h"
#include "session/devicemanage.h"
#include "sessionfixture.h"
#include "startup/startup.h"
#include "video/keepratiowidget.h"
#include "video/videoform.h"
#include "videoform/xpointer.h"

using namespace sessionfixture;

namespace {
const int kTimeout = 30000;

// A video window whose screen area the test chooses.
class ScreenVideoForm : public VideoForm
{
public:
    QRect screen;

protected:
    QRect availableScreenRect() const override { return screen; }
};
} // namespace

class TestVideoForm : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_configDir;
    QScopedPointer<DeviceSim> m_sim;
    QPointer<VideoForm> m_form;
    const QString m_serial = QStringLiteral("VFSIM01");

    QList<QJsonObject> messages(const QString &name = QString()) const
    {
        return m_sim->controlMessages(m_serial, name);
    }
    // Waits until the control log holds `count` more messages than `before`.
    bool waitForMessages(int before, int count)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < kTimeout) {
            if (messages().size() >= before + count) {
                return true;
            }
            QTest::qWait(20);
        }
        return false;
    }
    void pressShortcut(const QKeySequence &seq, bool autoRepeat = false)
    {
        const int combined = seq[0];
        const Qt::Key key = Qt::Key(combined & ~Qt::KeyboardModifierMask);
        const Qt::KeyboardModifiers mods = Qt::KeyboardModifiers(combined & Qt::KeyboardModifierMask);
        // Goes through the shortcut map like a key from the window system,
        // with the auto-repeat flag of a held key.
        QTest::simulateEvent(m_form.data(), true, key, mods, QString(), autoRepeat);
        QTest::simulateEvent(m_form.data(), false, key, mods, QString(), autoRepeat);
        QCoreApplication::processEvents();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_configDir.isValid());
        qputenv("ORVEX_CONFIG_PATH", QFile::encodeName(m_configDir.path()));
        Config::resetForTests();

        m_sim.reset(new DeviceSim({phone(m_serial)}));
        QVERIFY(m_sim->isValid());
        useAdb(DeviceSim::adbPath());

        orvex::IDeviceManage &manager = orvex::IDeviceManage::instance();
        QSignalSpy connected(&manager, &orvex::IDeviceManage::deviceConnected);
        // Wire the window up the way the main window does.
        connect(&manager, &orvex::IDeviceManage::deviceConnected, this,
                [this](bool ok, const QString &serial, const QString &, const QSize &size) {
                    if (!ok) {
                        return;
                    }
                    auto device = orvex::IDeviceManage::instance().device(serial);
                    m_form = new VideoForm(false);
                    m_form->setDeviceSerial(serial);
                    device->setUserData(m_form.data());
                    device->addObserver(m_form.data());
                    m_form->setFpsVisible(true);
                    m_form->fitToFrameSize(size);
                    m_form->show();
                });
        QVERIFY(manager.openDevice(params(m_serial)));
        QTRY_VERIFY_WITH_TIMEOUT(connected.size() >= 1, kTimeout);
        QVERIFY(connected.first().at(0).toBool());
        QVERIFY(m_form);
        QVERIFY(QTest::qWaitForWindowExposed(m_form));
        m_form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_form));
        // The first frame shows the view and gives it the phone's picture size.
        QTRY_VERIFY_WITH_TIMEOUT(m_form->videoWidget()->isVisible(), kTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(m_form->videoWidget()->frameSize(), QSize(360, 640), kTimeout);
        QCOMPARE(m_form->frameSize(), QSize(360, 640));
        QTRY_VERIFY_WITH_TIMEOUT(m_form->fpsLabel()->text().startsWith("FPS:"), kTimeout);
    }

    void cleanupTestCase()
    {
        orvex::IDeviceManage::instance().closeAllDevices();
        delete m_form;
        m_sim.reset();
        Config::resetForTests();
    }

    void showsThePhonesPicture()
    {
        // The view shows the frame scaled to its size: bring it back to the
        // frame's size and read the stamp the simulator burnt into it.
        devicesim::FrameStamp stamp;
        auto shown = [this]() {
            return m_form->videoWidget()->grabFramebuffer().scaled(QSize(360, 640), Qt::IgnoreAspectRatio,
                                                                  Qt::SmoothTransformation);
        };
        QTRY_VERIFY_WITH_TIMEOUT(DeviceSim::readFrameStamp(shown(), &stamp), kTimeout);
        const quint32 first = stamp.frame;
        // And it moves on.
        QTRY_VERIFY_WITH_TIMEOUT(DeviceSim::readFrameStamp(shown(), &stamp) && stamp.frame > first, kTimeout);
        // The container keeps the phone's shape.
        const QSize content = m_form->keepRatioWidget()->contentSize();
        QVERIFY(content.isValid());
        QVERIFY(qAbs(content.width() * 640 - content.height() * 360) <= 640);
    }

    void shortcuts_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("keycode");  // for CM_KEYCODE; -1 otherwise
        QTest::addColumn<int>("messages"); // control messages the shortcut sends
        QTest::newRow("home") << "Ctrl+h" << "CM_KEYCODE" << 3 << 2;
        QTest::newRow("back") << "Ctrl+b" << "CM_KEYCODE" << 4 << 2;
        QTest::newRow("app switch") << "Ctrl+s" << "CM_KEYCODE" << 187 << 2;
        QTest::newRow("menu") << "Ctrl+m" << "CM_KEYCODE" << 82 << 2;
        QTest::newRow("volume up") << "Ctrl+Up" << "CM_KEYCODE" << 24 << 2;
        QTest::newRow("volume down") << "Ctrl+Down" << "CM_KEYCODE" << 25 << 2;
        QTest::newRow("power") << "Ctrl+p" << "CM_KEYCODE" << 26 << 2;
        QTest::newRow("copy") << "Ctrl+c" << "CM_KEYCODE" << 278 << 2;
        QTest::newRow("cut") << "Ctrl+x" << "CM_KEYCODE" << 277 << 2;
        QTest::newRow("screen off") << "Ctrl+o" << "CM_SET_SCREEN_POWER_MODE" << -1 << 1;
        QTest::newRow("notifications") << "Ctrl+n" << "CM_EXPAND_NOTIFICATION_PANEL" << -1 << 1;
        QTest::newRow("collapse") << "Ctrl+Shift+n" << "CM_COLLAPSE_PANELS" << -1 << 1;
        QTest::newRow("paste") << "Ctrl+v" << "CM_SET_CLIPBOARD" << -1 << 1;
        QTest::newRow("paste as text") << "Ctrl+Shift+v" << "CM_TEXT" << -1 << 1;
    }
    void shortcuts()
    {
        QFETCH(QString, keys);
        QFETCH(QString, name);
        QFETCH(int, keycode);
        QFETCH(int, messages);
        QApplication::clipboard()->setText(QStringLiteral("from the pc"));
        // The keys themselves reach the phone as well (the release of the
        // letter, say); only the shortcut's own messages are counted here.
        auto ours = [&](int from) {
            QList<QJsonObject> list;
            const QList<QJsonObject> all = this->messages();
            for (int i = from; i < all.size(); ++i) {
                if (all.at(i).value("name").toString() == name
                    && (keycode < 0 || all.at(i).value("keycode").toInt() == keycode)
                    && !all.at(i).value("text").toString().startsWith("sentinel-")) {
                    list << all.at(i);
                }
            }
            return list;
        };
        const int before = this->messages().size();
        pressShortcut(QKeySequence(keys));
        QTRY_COMPARE_WITH_TIMEOUT(ours(before).size(), messages, kTimeout);
        QVERIFY(controlSentinel(*m_sim, m_serial)); // nothing more may follow: it would be in by now
        const QList<QJsonObject> sent = ours(before);
        QCOMPARE(sent.size(), messages);
        if (keycode >= 0) {
            QCOMPARE(sent.at(0).value("action").toInt(), 0); // down, then up
            QCOMPARE(sent.at(1).value("action").toInt(), 1);
        }
        if (name == "CM_SET_SCREEN_POWER_MODE") {
            QCOMPARE(sent.last().value("mode").toInt(), 0);
        } else if (name == "CM_SET_CLIPBOARD") {
            QCOMPARE(sent.last().value("paste").toBool(), true);
            QCOMPARE(sent.last().value("text").toString(), QStringLiteral("from the pc"));
        } else if (name == "CM_TEXT") {
            QCOMPARE(sent.last().value("text").toString(), QStringLiteral("from the pc"));
        }
    }

    // Held keys: the phone keys repeat, full screen toggles only once.
    void repeatRules()
    {
        auto volumeUps = [this]() {
            int n = 0;
            for (const QJsonObject &o : messages("CM_KEYCODE")) {
                n += o.value("keycode").toInt() == 24;
            }
            return n;
        };
        const int before = volumeUps();
        pressShortcut(QKeySequence("Ctrl+Up"));
        pressShortcut(QKeySequence("Ctrl+Up"), true);
        pressShortcut(QKeySequence("Ctrl+Up"), true);
        QTRY_COMPARE_WITH_TIMEOUT(volumeUps(), before + 6, kTimeout);

        QVERIFY(!m_form->isFullScreen());
        pressShortcut(QKeySequence("Ctrl+f"));
        QTRY_VERIFY(m_form->isFullScreen());
        // One repeat: a repeating shortcut would switch straight back.
        pressShortcut(QKeySequence("Ctrl+f"), true);
        QVERIFY(flushPostedEvents());
        QVERIFY(m_form->isFullScreen());
        pressShortcut(QKeySequence("Ctrl+f"));
        QTRY_VERIFY(!m_form->isFullScreen());
    }

    // Escape in full screen leaves it and still reaches the phone.
    void fullScreenAndBack()
    {
        m_form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_form));
        const QRect before = m_form->geometry();
        m_form->toggleFullScreen();
        QTRY_VERIFY(m_form->isFullScreen());
        // A portrait picture keeps its shape on the full screen.
        QVERIFY(m_form->keepRatioWidget()->aspectRatio() > 0);
        auto escapes = [this]() {
            int n = 0;
            for (const QJsonObject &o : messages("CM_KEYCODE")) {
                n += o.value("keycode").toInt() == 111;
            }
            return n;
        };
        const int count = escapes();
        QTest::keyClick(m_form, Qt::Key_Escape);
        QTRY_VERIFY(!m_form->isFullScreen());
        QTRY_COMPARE_WITH_TIMEOUT(escapes(), count + 2, kTimeout);
        QTRY_COMPARE(m_form->geometry().size(), before.size());
        QTRY_COMPARE(m_form->pos(), before.topLeft());
    }

    void mouseWheelAndKeys()
    {
        QWidget *view = m_form->videoWidget();
        const QSize shown = view->size();
        const QPoint at(shown.width() / 4, shown.height() / 2);
        int before = messages("CM_TOUCH").size();
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, at);
        QTRY_COMPARE_WITH_TIMEOUT(messages("CM_TOUCH").size(), before + 2, kTimeout);
        const QJsonObject down = messages("CM_TOUCH").at(before);
        QCOMPARE(down.value("action").toInt(), 0);
        QCOMPARE(down.value("pointerId").toInt(), -2);
        QCOMPARE(down.value("width").toInt(), 360);
        QCOMPARE(down.value("height").toInt(), 640);
        QVERIFY2(qAbs(down.value("x").toInt() - 90) <= 2, qPrintable(QString::number(down.value("x").toInt())));
        QVERIFY2(qAbs(down.value("y").toInt() - 320) <= 2, qPrintable(QString::number(down.value("y").toInt())));

        // Middle click is HOME, right click is BACK.
        int keys = messages("CM_KEYCODE").size();
        QTest::mousePress(view, Qt::MiddleButton, Qt::NoModifier, at);
        QTest::mouseRelease(view, Qt::MiddleButton, Qt::NoModifier, at);
        QTest::mousePress(view, Qt::RightButton, Qt::NoModifier, at);
        QTest::mouseRelease(view, Qt::RightButton, Qt::NoModifier, at);
        QTRY_COMPARE_WITH_TIMEOUT(messages("CM_KEYCODE").size(), keys + 4, kTimeout);
        QCOMPARE(messages("CM_KEYCODE").at(keys).value("keycode").toInt(), 3);
        QCOMPARE(messages("CM_KEYCODE").at(keys + 2).value("keycode").toInt(), 4);

        // Wheel over the picture scrolls at the pointer.
        const int scrolls = messages("CM_SCROLL").size();
        const QPointF local(at);
        QWheelEvent wheel(local + view->mapTo(m_form, QPoint()), view->mapToGlobal(at), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_form, &wheel);
        QTRY_COMPARE_WITH_TIMEOUT(messages("CM_SCROLL").size(), scrolls + 1, kTimeout);
        const QJsonObject scroll = messages("CM_SCROLL").last();
        QVERIFY(qAbs(scroll.value("x").toInt() - 90) <= 2);
        QVERIFY(scroll.value("vScroll").toDouble() > 0);

        // A plain key goes to the phone.
        keys = messages("CM_KEYCODE").size();
        QTest::keyClick(m_form, Qt::Key_A);
        QTRY_COMPARE_WITH_TIMEOUT(messages("CM_KEYCODE").size(), keys + 2, kTimeout);
        QCOMPARE(messages("CM_KEYCODE").last().value("keycode").toInt(), 29);
    }

    // A swipe that starts on the picture and ends outside the window still
    // ends its touch, at the picture's edge.
    void releaseOutsideIsClamped_data()
    {
        QTest::addColumn<QPoint>("direction"); // where the release is, seen from the picture
        QTest::newRow("right") << QPoint(1, 0);
        QTest::newRow("left") << QPoint(-1, 0);
        QTest::newRow("above") << QPoint(0, -1);
        QTest::newRow("below") << QPoint(0, 1);
    }
    void releaseOutsideIsClamped()
    {
        QFETCH(QPoint, direction);
        QWidget *view = m_form->videoWidget();
        const int before = messages("CM_TOUCH").size();
        const QPoint inside(view->width() / 2, view->height() / 2);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(view->mapTo(m_form, inside)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_form, &press);
        // 40 px beyond the window's own edge on that side.
        const QPoint windowPos = view->mapTo(m_form, inside);
        QPoint outside = windowPos;
        if (direction.x() > 0) {
            outside.setX(m_form->width() + 40);
        } else if (direction.x() < 0) {
            outside.setX(-40);
        } else if (direction.y() < 0) {
            outside.setY(-40);
        } else {
            outside.setY(m_form->height() + 40);
        }
        QVERIFY(!m_form->rect().contains(outside));
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(outside), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(m_form, &release);
        // Everything sent is in the log once the sentinel behind it is.
        QVERIFY(controlSentinel(*m_sim, m_serial));
        const QList<QJsonObject> sent = messages("CM_TOUCH").mid(before);
        QCOMPARE(sent.size(), 2);
        const QJsonObject down = sent.at(0);
        const QJsonObject up = sent.at(1);
        QCOMPARE(down.value("action").toInt(), 0);
        QCOMPARE(up.value("action").toInt(), 1);
        QCOMPARE(up.value("pointerId").toInt(), -2);
        // On the edge it left by; the other coordinate is where it went down.
        const int expectX = direction.x() > 0 ? 360 : direction.x() < 0 ? 0 : down.value("x").toInt();
        const int expectY = direction.y() > 0 ? 640 : direction.y() < 0 ? 0 : down.value("y").toInt();
        QCOMPARE(up.value("x").toInt(), expectX);
        QCOMPARE(up.value("y").toInt(), expectY);
    }

    // Middle and right clicks are HOME and BACK: their releases, and those of
    // their double clicks, touch nothing on the phone.
    void homeAndBackClicksSendNoTouch()
    {
        QWidget *view = m_form->videoWidget();
        const QPoint at = view->mapTo(m_form, QPoint(view->width() / 2, view->height() / 2));
        const int touches = messages("CM_TOUCH").size();
        const int keys = messages("CM_KEYCODE").size();
        const int backOrOn = messages("CM_BACK_OR_SCREEN_ON").size();
        for (Qt::MouseButton button : {Qt::MiddleButton, Qt::RightButton}) {
            // A double click as the window system delivers it: the second
            // press comes as a double-click event.
            QTest::mousePress(m_form, button, Qt::NoModifier, at);
            QTest::mouseRelease(m_form, button, Qt::NoModifier, at);
            QMouseEvent second(QEvent::MouseButtonDblClick, at, m_form->mapToGlobal(at), button, button,
                               Qt::NoModifier);
            QApplication::sendEvent(m_form, &second);
            QTest::mouseRelease(m_form, button, Qt::NoModifier, at);
        }
        // HOME and BACK for the first clicks, back-or-screen-on for the right double click.
        QTRY_COMPARE_WITH_TIMEOUT(messages("CM_KEYCODE").size(), keys + 4, kTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(messages("CM_BACK_OR_SCREEN_ON").size(), backOrOn + 1, kTimeout);
        QVERIFY(controlSentinel(*m_sim, m_serial));
        QCOMPARE(messages("CM_TOUCH").size(), touches);
    }

    // A cursor grab keeps the pointer 10 px inside the picture on every
    // side: a pointer outside is brought to the nearest corner of that area.
    // The confinement works in device pixels: the picture's corners scaled
    // by the device-pixel ratio.
    void grabKeepsTheCursorTenPixelsInside_data()
    {
        QTest::addColumn<bool>("fromTopLeft");
        QTest::newRow("top and left edges") << true;
        QTest::newRow("bottom and right edges") << false;
    }
    void grabKeepsTheCursorTenPixelsInside()
    {
        QFETCH(bool, fromTopLeft);
        QWidget *view = m_form->videoWidget();
        QVERIFY(QTest::qWaitForWindowExposed(m_form));
        const QRect picture(view->mapToGlobal(QPoint(0, 0)), view->size());
        const qreal ratio = view->devicePixelRatioF();
        const QRect devicePicture(QPoint(qRound(picture.left() * ratio), qRound(picture.top() * ratio)),
                                  QPoint(qRound(picture.right() * ratio), qRound(picture.bottom() * ratio)));
        const QRect desk(QPoint(0, 0), xpointer::screenSize());
        QVERIFY(desk.contains(devicePicture));
        auto release = qScopeGuard([this] { m_form->onGrabCursor(false); });

        const QPoint start = fromTopLeft ? desk.topLeft() : desk.bottomRight();
        xpointer::warpTo(start);
        QTRY_COMPARE(xpointer::position(), start);
        m_form->onGrabCursor(true);
        const QRect allowed = devicePicture.adjusted(10, 10, -10, -10);
        QTRY_COMPARE(xpointer::position(), fromTopLeft ? allowed.topLeft() : allowed.bottomRight());
    }

    // Cursor confinement takes native pixels. A scaled screen keeps its
    // native top-left, and its contents scale about it: on a 150 % monitor
    // right of a 1920-wide primary one, logical x 2020 is native 1920 + 150.
    void nativeScreenRectCases_data()
    {
        QTest::addColumn<QRect>("logical");
        QTest::addColumn<QPoint>("origin");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QRect>("native");
        QTest::newRow("primary, unscaled") << QRect(100, 50, 400, 300) << QPoint(0, 0) << 1.0
                                           << QRect(100, 50, 400, 300);
        QTest::newRow("primary, 200 %") << QRect(100, 50, 400, 300) << QPoint(0, 0) << 2.0
                                        << QRect(QPoint(200, 100), QPoint(998, 698));
        QTest::newRow("secondary right, 150 %") << QRect(2020, 100, 400, 200) << QPoint(1920, 0) << 1.5
                                                << QRect(QPoint(2070, 150), QPoint(2669, 449));
        QTest::newRow("secondary left, 125 %") << QRect(-1500, 200, 800, 400) << QPoint(-2400, 0) << 1.25
                                               << QRect(QPoint(-1275, 250), QPoint(-276, 749));
    }

    void nativeScreenRectCases()
    {
        QFETCH(QRect, logical);
        QFETCH(QPoint, origin);
        QFETCH(qreal, ratio);
        QFETCH(QRect, native);
        QCOMPARE(VideoForm::nativeScreenRect(logical, origin, ratio), native);
    }

    void drops()
    {
        QTemporaryDir dir;
        QFile apk(dir.path() + "/tool.apk");
        QVERIFY(apk.open(QIODevice::WriteOnly));
        apk.write(QByteArray("PK\x03\x04", 4) + QByteArray(64, 'x'));
        apk.close();
        QFile upper(dir.path() + "/Game.APK");
        QVERIFY(upper.open(QIODevice::WriteOnly));
        upper.write(QByteArray("PK\x03\x04", 4));
        upper.close();
        QFile text(dir.path() + "/notes.txt");
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("hello phone");
        text.close();

        QString boxText;
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&]() {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                boxText = box->text();
                box->accept();
            }
        });
        closer.start(50);

        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(dir.path() + "/missing.bin"), QUrl::fromLocalFile(apk.fileName()),
                      QUrl::fromLocalFile(upper.fileName()), QUrl::fromLocalFile(text.fileName())});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_form, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_form, &drop);
        closer.stop();
        // Taken, so the program the files came from hears that they were.
        QVERIFY(drop.isAccepted());
        QCOMPARE(drop.dropAction(), Qt::CopyAction);
        QCOMPARE(boxText, QStringLiteral("file does not exist"));

        QTRY_VERIFY_WITH_TIMEOUT(m_sim->installedPackages(m_serial).contains(apk.fileName()), kTimeout);
        bool exists = false;
        QTRY_VERIFY_WITH_TIMEOUT((m_sim->pushedFile(m_serial, "/sdcard/notes.txt", &exists), exists), kTimeout);
        QCOMPARE(m_sim->pushedFile(m_serial, "/sdcard/notes.txt"), QByteArray("hello phone"));
        // An upper-case suffix is not an APK: the file is pushed.
        QTRY_VERIFY_WITH_TIMEOUT((m_sim->pushedFile(m_serial, "/sdcard/Game.APK", &exists), exists), kTimeout);
        QVERIFY(!m_sim->installedPackages(m_serial).contains(upper.fileName()));
    }

    void fitToFrameSizeCases_data()
    {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QSize>("window");
        QTest::newRow("portrait, short screen") << QSize(1080, 2400) << QRect(0, 0, 1920, 1040) << QSize(350, 750);
        QTest::newRow("portrait, tall screen") << QSize(1080, 2400) << QRect(0, 0, 2560, 1400) << QSize(540, 1200);
        QTest::newRow("landscape") << QSize(2400, 1080) << QRect(0, 0, 1920, 1040) << QSize(350, 750);
        QTest::newRow("landscape, wide tall screen") << QSize(2400, 2000) << QRect(0, 0, 3000, 2400)
                                                      << QSize(1500, 1250);
        QTest::newRow("small portrait frame") << QSize(360, 640) << QRect(0, 0, 1920, 1080) << QSize(350, 750);
        QTest::newRow("empty frame") << QSize(0, 0) << QRect(0, 0, 1920, 1080) << QSize(350, 750);
    }
    void fitToFrameSizeCases()
    {
        QFETCH(QSize, frame);
        QFETCH(QRect, screen);
        QFETCH(QSize, window);
        QCOMPARE(VideoForm::windowSizeFor(frame, screen, QSize(350, 750)), window);
    }

    // The window itself: sized for the frame and centred on its screen area.
    void fitToFrameSizeCentres()
    {
        ScreenVideoForm form;
        form.screen = QRect(100, 50, 2560, 1400);
        form.fitToFrameSize(QSize(1080, 2400));
        QCOMPARE(form.size(), QSize(540, 1200));
        QCOMPARE(form.geometry().center(), form.screen.center());
        QVERIFY(qAbs(form.widthHeightRatio() - 0.45f) < 1e-6f);
        // The same size again changes nothing.
        form.move(0, 0);
        form.fitToFrameSize(QSize(1080, 2400));
        QCOMPARE(form.pos(), QPoint(0, 0));
        // An empty screen area leaves the window alone, with a warning.
        form.screen = QRect();
        QTest::ignoreMessage(QtWarningMsg, "getScreenRect is empty");
        form.fitToFrameSize(QSize(2400, 1080));
        QCOMPARE(form.size(), QSize(540, 1200));
    }

    void keepRatioLayout_data()
    {
        QTest::addColumn<QSize>("container");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QRect>("content");
        QTest::newRow("landscape") << QSize(400, 400) << 2.0 << QRect(0, 100, 400, 200);
        QTest::newRow("portrait") << QSize(400, 400) << 0.5 << QRect(100, 0, 200, 400);
        QTest::newRow("square") << QSize(300, 200) << 1.0 << QRect(50, 0, 200, 200);
        QTest::newRow("no ratio") << QSize(300, 200) << -1.0 << QRect(0, 0, 300, 200);
        QTest::newRow("too narrow") << QSize(100, 400) << 0.5 << QRect(-50, 0, 200, 400);
    }
    void keepRatioLayout()
    {
        QFETCH(QSize, container);
        QFETCH(double, ratio);
        QFETCH(QRect, content);
        QCOMPARE(KeepRatioWidget::contentRect(container, float(ratio)), content);
        KeepRatioWidget box;
        QWidget *child = new QWidget;
        box.resize(container);
        QVERIFY(!box.contentSize().isValid());
        box.setContent(child);
        box.setAspectRatio(float(ratio));
        QCOMPARE(child->geometry(), content);
        QCOMPARE(box.contentSize().isValid(), ratio >= 0);
    }

    // Closing the window keeps its place for next time and ends the session.
    void closeSavesGeometryAndStops()
    {
        QSignalSpy disconnected(&orvex::IDeviceManage::instance(), &orvex::IDeviceManage::deviceDisconnected);
        m_form->move(40, 30);
        QTRY_COMPARE(m_form->pos(), QPoint(40, 30));
        const QRect geometry = m_form->geometry();
        m_form->close();
        QTRY_VERIFY_WITH_TIMEOUT(disconnected.size() >= 1, kTimeout);
        QCOMPARE(disconnected.first().at(0).toString(), m_serial);
        QCOMPARE(Config::instance().getWindowRect(m_serial), geometry);
        QTRY_VERIFY_WITH_TIMEOUT(!orvex::IDeviceManage::instance().device(m_serial), kTimeout);
    }

    // The window asks its owner for the tool window once, when it first shows
    // it, then places the one it was given at its right edge and shows or
    // hides it with full screen and stay-on-top.
    void toolWindowComesFromTheOwner()
    {
        VideoForm form;
        int asked = 0;
        QPointer<QWidget> tool;
        connect(&form, &VideoForm::toolWindowWanted, &form, [&]() {
            ++asked;
            tool = new QWidget(&form, Qt::Tool | Qt::FramelessWindowHint);
            tool->resize(63, 537);
            form.setToolWindow(tool);
        });
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTRY_VERIFY(tool && tool->isVisible()); // 500 ms after the show
        QCOMPARE(asked, 1);
        QCOMPARE(tool->pos(), QPoint(form.pos().x() + form.width(), form.pos().y() + 30));

        form.toggleFullScreen();
        QTRY_VERIFY(form.isFullScreen());
        QVERIFY(!tool->isVisible());
        form.toggleFullScreen();
        QTRY_VERIFY(!form.isFullScreen());
        QVERIFY(tool->isVisible());
        form.setStayOnTop(true);
        QVERIFY(tool->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(tool->isVisible());
        QCOMPARE(asked, 1);
    }
};

int main(int argc, char *argv[])
{
    Startup::prepareGraphics();
    QApplication app(argc, argv);
    TestVideoForm test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_videoform.moc"
