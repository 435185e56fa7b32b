// The tool window of a video window with a simulated phone behind it: what
// each button makes the phone do (read from the simulator), the widget tree
// and its grip, docking to the video window, and buttons without a session.

#include <QDir>
#include <QVBoxLayout>
#include <QtTest>

#include "mainwindowfixture.h"

namespace {
const QString kSerial = QStringLiteral("TOOL1");

// The exact order of widgets in the tool card's layout, also used to click every button in the
// session-less test; the layout check compares object names against this list, so a reordered or
// renamed button fails it.
const QStringList kButtonOrder = {
    QStringLiteral("groupControlBtn"), QStringLiteral("fullScreenBtn"), QStringLiteral("expandNotifyBtn"),
    QStringLiteral("touchBtn"),        QStringLiteral("openScreenBtn"), QStringLiteral("closeScreenBtn"),
    QStringLiteral("powerBtn"),        QStringLiteral("volumeUpBtn"),   QStringLiteral("volumeDownBtn"),
    QStringLiteral("appSwitchBtn"),    QStringLiteral("menuBtn"),       QStringLiteral("homeBtn"),
    QStringLiteral("returnBtn"),       QStringLiteral("screenShotBtn")};
} // namespace

class TestToolForm : public QObject
{
    Q_OBJECT

private:
    // One fixture for the whole run, built in initTestCase and dropped in cleanupTestCase, so each
    // test function sees the phone and windows that the earlier ones left behind.
    QScopedPointer<MainWindowFixture> m_fx;

    ToolForm *tool() { return MainWindowFixture::toolForm(kSerial); }
    VideoForm *video() { return Dialog::videoFormOf(kSerial); }
    // Counts every control message the simulator logged for the phone, of any kind; tests take it
    // before and after an action to show that nothing else was sent.
    int controlCount() { return m_fx->sim().controlMessages(kSerial).size(); }

    void sendMouse(QWidget *w, QEvent::Type type, const QPoint &global, Qt::MouseButton button,
                   Qt::MouseButtons buttons)
    {
        // The event needs both positions, so the local one is derived from the global point and
        // the widget sees the press where the pointer is on screen.
        QMouseEvent e(type, w->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }

    // Drags the tool window by its grip so that its top-left ends at `to`.
    void dragToolTo(const QPoint &to)
    {
        ToolForm *t = tool();
        const QPoint grab(30, 10);
        // The grab point (30, 10) from the frame's top-left lies inside the grip band that the
        // grip test checks.
        const QPoint start = t->frameGeometry().topLeft() + grab;
        sendMouse(t, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        // Two moves, halfway then final: with the top-left at (400, 200) and `to` at (430, 240),
        // the press is at (430, 210), the first move at (445, 230) and the last at (460, 250), so
        // the top-left ends at (430, 240) if the window follows the pointer's delta.
        sendMouse(t, QEvent::MouseMove, start + (to + grab - start) / 2, Qt::NoButton, Qt::LeftButton);
        sendMouse(t, QEvent::MouseMove, to + grab, Qt::NoButton, Qt::LeftButton);
        sendMouse(t, QEvent::MouseButtonRelease, to + grab, Qt::LeftButton, Qt::NoButton);
    }

private slots:
    void initTestCase()
    {
        // One simulated phone with a 360 by 640 picture; every later test assumes connectAll
        // opened its session and its video window.
        m_fx.reset(new MainWindowFixture({sessionfixture::phone(kSerial, {}, 360, 640)}));
        QVERIFY(m_fx->connectAll());
    }

    void cleanupTestCase() { m_fx.reset(); }

    void widgetTree()
    {
        ToolForm *t = tool();
        QCOMPARE(t->windowTitle(), QStringLiteral("Tool"));
        QCOMPARE(t->size(), QSize(63, 537));
        QVERIFY(t->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(t->windowType(), Qt::Tool);
        QVERIFY(t->testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(t->parentWidget(), video());
        // Docking is allowed only on the outside right edge of the video window.
        QCOMPARE(t->allowedSides(), MagneticWidget::DockSides(MagneticWidget::DS_OUTSIDE_RIGHT));
        QVERIFY(!t->isGroupControlOn());

        auto *card = t->findChild<QWidget *>(QStringLiteral("widget"));
        QVERIFY(card);
        auto *layout = qobject_cast<QVBoxLayout *>(card->layout());
        QVERIFY(layout);
        QCOMPARE(layout->contentsMargins(), QMargins(14, 40, 14, 20));
        QStringList order;
        int spacerAt = -1;
        for (int i = 0; i < layout->count(); ++i) {
            if (QWidget *w = layout->itemAt(i)->widget()) {
                order << w->objectName();
            } else if (layout->itemAt(i)->spacerItem()) {
                // Records how many widgets came before the spacer; a second spacer would overwrite
                // it, so the check below expects one spacer after the first two buttons.
                spacerAt = order.size();
            }
        }
        QCOMPARE(order, kButtonOrder);
        QCOMPARE(spacerAt, 2); // between full screen and the phone actions
        for (const QString &name : kButtonOrder) {
            auto *b = t->findChild<QPushButton *>(name);
            QVERIFY2(b, qPrintable(name));
            // Every button is icon-only: no text, but a tooltip and an icon.
            QVERIFY2(b->text().isEmpty(), qPrintable(name));
            QVERIFY2(!b->toolTip().isEmpty(), qPrintable(name));
            QVERIFY2(!b->icon().isNull(), qPrintable(name));
            QCOMPARE(b->iconSize(), QSize(24, 24));
            QCOMPARE(b->size(), QSize(32, 32));
        }
        // Untranslated tooltips are expected, because this test installs no translator.
        QCOMPARE(t->findChild<QPushButton *>(QStringLiteral("homeBtn"))->toolTip(), QStringLiteral("home"));
        QCOMPARE(t->findChild<QPushButton *>(QStringLiteral("screenShotBtn"))->toolTip(),
                 QStringLiteral("screen shot"));
    }

    void gripIsDrawnOverTheTop()
    {
        // grab() renders the widget itself, so the pixel checks do not depend on what lies behind
        // the translucent window; setting the screenshot variable also saves the image for
        // inspection.
        const QImage img = tool()->grab().toImage();
        if (qEnvironmentVariableIsSet("MIROVIA_SCREENSHOT_DIR")) {
            img.save(qEnvironmentVariable("MIROVIA_SCREENSHOT_DIR") + QStringLiteral("/toolform.png"));
        }
        auto px = [&](int x, int y) { return QColor(img.pixel(x, y)); };
        QCOMPARE(px(20, 3), QColor(0xED, 0xED, 0xED));
        QCOMPARE(px(50, 17), QColor(0xED, 0xED, 0xED));
        // Rows 7, 10 and 13 are drawn in the grip colour from x 27 through 36, while x 37 and the
        // row between them (y 8) keep the card colour.
        for (int y : {7, 10, 13}) {
            QCOMPARE(px(27, y), QColor(0xC2, 0xC2, 0xC2));
            QCOMPARE(px(36, y), QColor(0xC2, 0xC2, 0xC2));
            QCOMPARE(px(37, y), QColor(0xED, 0xED, 0xED));
        }
        QCOMPARE(px(31, 8), QColor(0xED, 0xED, 0xED));
        // At row 20, below the grip band, the pixels near both side edges show the 0xCC colour.
        QCOMPARE(px(5, 20), QColor(0xCC, 0xCC, 0xCC));
        QCOMPARE(px(60, 20), QColor(0xCC, 0xCC, 0xCC));
        QVERIFY(px(0, 0) != QColor(0xED, 0xED, 0xED)); // rounded corner
    }

    void buttonsReachThePhone_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("messages");
        // An empty field makes the match use the kind alone; the key buttons expect two matching
        // messages, the others one.
        QTest::newRow("expand notify") << "expandNotifyBtn" << "CM_EXPAND_NOTIFICATION_PANEL" << "" << 0 << 1;
        QTest::newRow("open screen") << "openScreenBtn" << "CM_SET_SCREEN_POWER_MODE" << "mode" << 2 << 1;
        QTest::newRow("close screen") << "closeScreenBtn" << "CM_SET_SCREEN_POWER_MODE" << "mode" << 0 << 1;
        QTest::newRow("power") << "powerBtn" << "CM_KEYCODE" << "keycode" << 26 << 2;
        QTest::newRow("volume up") << "volumeUpBtn" << "CM_KEYCODE" << "keycode" << 24 << 2;
        QTest::newRow("volume down") << "volumeDownBtn" << "CM_KEYCODE" << "keycode" << 25 << 2;
        QTest::newRow("app switch") << "appSwitchBtn" << "CM_KEYCODE" << "keycode" << 187 << 2;
        QTest::newRow("menu") << "menuBtn" << "CM_KEYCODE" << "keycode" << 82 << 2;
        QTest::newRow("home") << "homeBtn" << "CM_KEYCODE" << "keycode" << 3 << 2;
        QTest::newRow("return") << "returnBtn" << "CM_KEYCODE" << "keycode" << 4 << 2;
    }

    void buttonsReachThePhone()
    {
        QFETCH(QString, button);
        QFETCH(QString, kind);
        QFETCH(QString, field);
        QFETCH(int, value);
        QFETCH(int, messages);
        auto matching = [&]() {
            // Counts logged messages of this row's kind, passing a null value when the row names
            // no field and the row's value otherwise.
            return m_fx->messages(kSerial, kind, field, field.isEmpty() ? QJsonValue() : QJsonValue(value)).size();
        };
        const int before = matching();
        const int allBefore = controlCount();
        QTest::mouseClick(MainWindowFixture::toolButton(kSerial, button), Qt::LeftButton);
        // Compared as a difference from before the click, since earlier tests already sent
        // messages of the same kind; waits up to 10 s.
        QTRY_COMPARE_WITH_TIMEOUT(matching() - before, messages, 10000);
        // Sent after the click's messages; once it is logged, everything the click produced is
        // logged too, so the total below is final.
        QVERIFY(m_fx->sentinel(kSerial));
        QCOMPARE(controlCount() - allBefore, messages + 1); // nothing else but the sentinel
    }

    void touchSwitchShowsThenHides()
    {
        QPushButton *touch = MainWindowFixture::toolButton(kSerial, QStringLiteral("touchBtn"));
        QTest::mouseClick(touch, Qt::LeftButton);
        // The simulator reports the show-touches setting as the string "1" or "0"; two clicks must
        // turn it on and then off again.
        QTRY_COMPARE_WITH_TIMEOUT(m_fx->sim().showTouches(kSerial), QStringLiteral("1"), 10000);
        QTest::mouseClick(touch, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_fx->sim().showTouches(kSerial), QStringLiteral("0"), 10000);
    }

    void screenshotLandsInTheRecordFolder()
    {
        QDir dir(m_fx->recordDir());
        const QStringList filter = {kSerial + QStringLiteral("_*.png")};
        const int before = dir.entryList(filter, QDir::Files).size();
        QTest::mouseClick(MainWindowFixture::toolButton(kSerial, QStringLiteral("screenShotBtn")), Qt::LeftButton);
        // Only files named with the serial and a png suffix count, so other files in the record
        // folder are ignored; exactly one new file is expected.
        QTRY_COMPARE_WITH_TIMEOUT(dir.entryList(filter, QDir::Files).size(), before + 1, 10000);
        // QDir::Time sorts newest first, so first() is the file just written.
        const QString file = dir.filePath(dir.entryList(filter, QDir::Files, QDir::Time).first());
        // Retried because the file can appear before its contents are complete.
        QTRY_VERIFY(!QImage(file).isNull());
        // The screenshot keeps the phone's 360 by 640 frame size.
        QCOMPARE(QImage(file).size(), QSize(360, 640));
    }

    void fullScreenTogglesTheVideoWindow()
    {
        QPushButton *full = MainWindowFixture::toolButton(kSerial, QStringLiteral("fullScreenBtn"));
        QTest::mouseClick(full, Qt::LeftButton);
        QTRY_VERIFY(video()->isFullScreen());
        QTRY_VERIFY(!tool()->isVisible()); // hidden while full screen
        // Clicked programmatically, because the tool window is hidden while the video window is
        // full screen.
        full->click();
        QTRY_VERIFY(!video()->isFullScreen());
        QTRY_VERIFY(tool()->isVisible());
    }

    void docksToTheVideoWindowAndFollowsIt()
    {
        VideoForm *v = video();
        ToolForm *t = tool();
        QTRY_VERIFY(t->isDocked());
        const int edge = v->pos().x() + v->width();
        // Docked means the tool's left edge sits exactly on the video window's right edge.
        QTRY_COMPARE(t->pos().x(), edge);

        // Dragged away 30 px: stays where dropped, and no longer follows.
        const QPoint away(edge + 30, v->pos().y() + 40);
        dragToolTo(away);
        QTRY_COMPARE(t->pos(), away);
        QVERIFY(!t->isDocked());
        v->move(v->pos() + QPoint(10, 10));
        // Waits until the video window's move has taken effect before checking that the tool did
        // not follow.
        QTRY_COMPARE(v->pos().x(), edge - v->width() + 10);
        // The video window's move has been handled; a wrong follow would be
        // queued before this sentinel.
        QVERIFY(flushPostedEvents());
        QCOMPARE(t->pos(), away);

        // Dragged to 29 px of the (moved) edge: snaps to it and follows again.
        const int edge2 = v->pos().x() + v->width();
        // 29 px from the moved edge, one less than the 30 px that undocked it: with edge2 at 500
        // the tool is dropped at x 529 and must end at x 500, keeping the y where it was dropped.
        dragToolTo(QPoint(edge2 + 29, v->pos().y() + 40));
        QTRY_COMPARE(t->pos(), QPoint(edge2, v->pos().y() + 40));
        QVERIFY(t->isDocked());
        // The offset from the video window while docked; after the video window moves by (-25, 15)
        // the tool must keep this exact offset.
        const QPoint rel = t->pos() - v->pos();
        v->move(v->pos() + QPoint(-25, 15));
        QTRY_COMPARE(t->pos(), v->pos() + rel);
    }

    void buttonsWithoutASessionDoNothing()
    {
        QWidget host;
        host.resize(200, 400);
        // A plain host and a serial for which the fixture opened no session, so no button has a
        // device to act on.
        ToolForm orphan(&host, MagneticWidget::DS_OUTSIDE_RIGHT);
        orphan.setDeviceSerial(QStringLiteral("GONE"));
        const int before = controlCount();
        const QString touches = m_fx->sim().showTouches(kSerial);
        for (const QString &name : kButtonOrder) {
            // Each button is clicked once, full screen and screen shot included.
            orphan.findChild<QPushButton *>(name)->click();
        }
        // The group-control switch toggles in any case.
        QVERIFY(orphan.isGroupControlOn());
        QVERIFY(m_fx->sentinel(kSerial));
        // Only the sentinel reached the simulated phone; its touch setting and the real video
        // window's full-screen state are unchanged as well.
        QCOMPARE(controlCount(), before + 1); // the sentinel alone
        QCOMPARE(m_fx->sim().showTouches(kSerial), touches);
        QVERIFY(!video()->isFullScreen());
    }
};

QTEST_MAIN(TestToolForm)
#include "tst_toolform.moc"
