// Group control with three simulated phones of different screen sizes, driven
// from the main window: the host/target combinations, and input on the host
// landing on the same relative place of every target's screen (read from each
// simulator's control log).

#include <QtTest>

#include "group/groupcontroller.h"
#include "mainwindowfixture.h"

namespace {
const QString A = QStringLiteral("GRPA");
const QString B = QStringLiteral("GRPB");
const QString C = QStringLiteral("GRPC");
const int AKEYCODE_HOME = 3;
} // namespace

class TestGroupController : public QObject
{
    Q_OBJECT

private:
    QScopedPointer<MainWindowFixture> m_fx;

    int homePresses(const QString &serial)
    {
        return m_fx->messages(serial, QStringLiteral("CM_KEYCODE"), QStringLiteral("keycode"), AKEYCODE_HOME).size();
    }
    QList<QJsonObject> touches(const QString &serial)
    {
        return m_fx->messages(serial, QStringLiteral("CM_TOUCH"));
    }

    void setHost(const QString &serial, bool on)
    {
        ToolForm *t = MainWindowFixture::toolForm(serial);
        QVERIFY(t);
        if (t->isGroupControlOn() != on) {
            QTest::mouseClick(MainWindowFixture::toolButton(serial, QStringLiteral("groupControlBtn")), Qt::LeftButton);
        }
        QCOMPARE(t->isGroupControlOn(), on);
        QCOMPARE(GroupController::instance().isHostDevice(serial), on);
    }

    // Presses Home on `on`'s tool window and checks which phones got it, each once.
    void pressHomeExpect(const QString &on, const QStringList &reached)
    {
        QMap<QString, int> before;
        for (const QString &s : m_fx->serials()) {
            before[s] = homePresses(s);
        }
        QTest::mouseClick(MainWindowFixture::toolButton(on, QStringLiteral("homeBtn")), Qt::LeftButton);
        for (const QString &s : reached) {
            // Down and up: two key messages per press.
            QTRY_COMPARE_WITH_TIMEOUT(homePresses(s) - before[s], 2, 10000);
        }
        // Anything that should not come would be in before each connected
        // phone's sentinel (a phone without a session gets nothing at all).
        for (const QString &s : m_fx->serials()) {
            QVERIFY(!orvex::IDeviceManage::instance().device(s) || m_fx->sentinel(s));
        }
        for (const QString &s : m_fx->serials()) {
            QCOMPARE(homePresses(s) - before[s], reached.contains(s) ? 2 : 0);
        }
    }

    // Presses, moves and releases the left button on the host's picture at
    // relative positions, through the video window as a user would.
    void dragOnHost(const QString &serial, const QList<QPointF> &path)
    {
        VideoForm *w = Dialog::videoFormOf(serial);
        QVERIFY(w);
        QWidget *view = w->videoWidget();
        auto at = [&](const QPointF &rel) {
            return view->mapTo(w, QPoint(int(rel.x() * view->width()), int(rel.y() * view->height())));
        };
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, at(path.first()));
        for (int i = 1; i < path.size(); ++i) {
            QMouseEvent move(QEvent::MouseMove, at(path.at(i)), w->mapToGlobal(at(path.at(i))), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(w, &move);
        }
        QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, at(path.last()));
    }

    // The touch positions a phone got since `from`, checked against the
    // expected relative places of its own screen.
    void expectTouches(const QString &serial, int from, const QList<QPair<int, QPointF>> &expected)
    {
        QTRY_VERIFY_WITH_TIMEOUT(touches(serial).size() - from >= expected.size(), 10000);
        const QList<QJsonObject> got = touches(serial).mid(from);
        const VideoForm *w = Dialog::videoFormOf(serial);
        const QSize frame = w->videoWidget()->frameSize();
        QCOMPARE(got.size(), expected.size());
        // Tolerance: one pixel of the host's picture scaled to this screen, plus rounding.
        const QWidget *hostView = Dialog::videoFormOf(A)->videoWidget();
        const double tolX = 1.0 + double(frame.width()) / hostView->width();
        const double tolY = 1.0 + double(frame.height()) / hostView->height();
        for (int i = 0; i < expected.size(); ++i) {
            const QJsonObject &t = got.at(i);
            const QString where = QStringLiteral("%1 touch %2: %3").arg(serial).arg(i).arg(
                QString::fromUtf8(QJsonDocument(t).toJson(QJsonDocument::Compact)));
            QVERIFY2(t.value("action").toInt() == expected.at(i).first, qPrintable(where));
            QVERIFY2(t.value("width").toInt() == frame.width() && t.value("height").toInt() == frame.height(),
                     qPrintable(where));
            QVERIFY2(!t.value("ignored").toBool(), qPrintable(where));
            const double x = t.value("x").toDouble();
            const double y = t.value("y").toDouble();
            QVERIFY2(std::abs(x - expected.at(i).second.x() * frame.width()) <= tolX, qPrintable(where));
            QVERIFY2(std::abs(y - expected.at(i).second.y() * frame.height()) <= tolY, qPrintable(where));
        }
    }

private slots:
    void initTestCase()
    {
        using sessionfixture::phone;
        m_fx.reset(new MainWindowFixture({phone(A, {}, 360, 640), phone(B, {}, 480, 1040), phone(C, {}, 600, 800)}));
        QVERIFY(m_fx->connectAll());
        QCOMPARE(Dialog::videoFormOf(A)->videoWidget()->frameSize(), QSize(360, 640));
        QCOMPARE(Dialog::videoFormOf(B)->videoWidget()->frameSize(), QSize(480, 1040));
        QCOMPARE(Dialog::videoFormOf(C)->videoWidget()->frameSize(), QSize(600, 800));
        // The main window put every phone in the group, in the order they came.
        QTRY_COMPARE(GroupController::instance().group().size(), 3);
        for (const QString &s : {A, B, C}) {
            QVERIFY(GroupController::instance().group().contains(s));
        }
    }

    void cleanupTestCase() { m_fx.reset(); }

    void noHostNothingReplayed()
    {
        for (const QString &s : {A, B, C}) {
            QVERIFY(!GroupController::instance().isHostDevice(s));
        }
        pressHomeExpect(A, {A});
        pressHomeExpect(C, {C});
    }

    void hostHomeReachesEveryPhoneOnce()
    {
        setHost(A, true);
        pressHomeExpect(A, {A, B, C});
        // A target's own buttons stay on the target.
        pressHomeExpect(B, {B});
    }

    void clickInTheMiddleLandsInTheMiddleEverywhere()
    {
        setHost(A, true);
        QMap<QString, int> from;
        for (const QString &s : {A, B, C}) {
            from[s] = touches(s).size();
        }
        dragOnHost(A, {QPointF(0.5, 0.5)});
        for (const QString &s : {A, B, C}) {
            expectTouches(s, from[s], {{0, QPointF(0.5, 0.5)}, {1, QPointF(0.5, 0.5)}});
        }
    }

    void swipeReachesEveryPhone()
    {
        setHost(A, true);
        QMap<QString, int> from;
        for (const QString &s : {A, B, C}) {
            from[s] = touches(s).size();
        }
        dragOnHost(A, {QPointF(0.25, 0.75), QPointF(0.5, 0.5), QPointF(0.75, 0.25)});
        for (const QString &s : {A, B, C}) {
            expectTouches(s, from[s],
                          {{0, QPointF(0.25, 0.75)}, {2, QPointF(0.5, 0.5)}, {2, QPointF(0.75, 0.25)},
                           {1, QPointF(0.75, 0.25)}});
        }
    }

    void twoHostsReachOnlyTheRest()
    {
        setHost(A, true);
        setHost(B, true);
        pressHomeExpect(A, {A, C});
        pressHomeExpect(B, {B, C});
        pressHomeExpect(C, {C});
        setHost(B, false);
        pressHomeExpect(A, {A, B, C});
    }

    void showTouchesFollowsTheHost()
    {
        setHost(A, true);
        QPushButton *touch = MainWindowFixture::toolButton(A, QStringLiteral("touchBtn"));
        QTest::mouseClick(touch, Qt::LeftButton);
        for (const QString &s : {A, B, C}) {
            QTRY_COMPARE_WITH_TIMEOUT(m_fx->sim().showTouches(s), QStringLiteral("1"), 10000);
        }
        QTest::mouseClick(touch, Qt::LeftButton);
        for (const QString &s : {A, B, C}) {
            QTRY_COMPARE_WITH_TIMEOUT(m_fx->sim().showTouches(s), QStringLiteral("0"), 10000);
        }
    }

    void unmarkedHostStaysAlone()
    {
        setHost(A, true);
        setHost(A, false);
        pressHomeExpect(A, {A});
        QMap<QString, int> from;
        for (const QString &s : {A, B, C}) {
            from[s] = touches(s).size();
        }
        dragOnHost(A, {QPointF(0.5, 0.5)});
        expectTouches(A, from[A], {{0, QPointF(0.5, 0.5)}, {1, QPointF(0.5, 0.5)}});
        QVERIFY(m_fx->sentinel(B));
        QVERIFY(m_fx->sentinel(C));
        QCOMPARE(touches(B).size(), from[B]);
        QCOMPARE(touches(C).size(), from[C]);
    }

    void joiningTwiceListsOnce()
    {
        GroupController::instance().joinGroup(B);
        QCOMPARE(GroupController::instance().group().count(B), 1);
        QCOMPARE(GroupController::instance().group().size(), 3);
    }

    void phoneWithoutWindowIsNeverTargeted()
    {
        setHost(A, true);
        // C's window is taken away from its session (as when it is being closed).
        QPointer<orvex::IDevice> c = orvex::IDeviceManage::instance().device(C);
        QVERIFY(c);
        void *window = c->userData();
        c->setUserData(nullptr);
        QVERIFY(GroupController::instance().isHostDevice(C));
        pressHomeExpect(A, {A, B});
        c->setUserData(window);
        pressHomeExpect(A, {A, B, C});
    }

    // The key map's switch key and the cursor belong to the window the user
    // is in: the host's switch key switches the host alone (and types
    // nothing elsewhere), and input replayed on a target in mouse-look mode
    // never takes the cursor into the target's window.
    void switchKeyAndCursorStayWithTheWindow()
    {
        QFile file(QStringLiteral(MIROVIA_SOURCE_DIR "/tests/engine/data/keymap/shooter.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString map = QString::fromUtf8(file.readAll());
        QPointer<orvex::IDevice> a = orvex::IDeviceManage::instance().device(A);
        QPointer<orvex::IDevice> b = orvex::IDeviceManage::instance().device(B);
        QVERIFY(a && b);
        VideoForm *windowA = Dialog::videoFormOf(A);
        VideoForm *windowB = Dialog::videoFormOf(B);
        sessionfixture::RecordingObserver onB;
        a->setKeyMapScript(map);
        b->setKeyMapScript(map);
        b->addObserver(&onB);
        auto restore = qScopeGuard([&] {
            if (b) {
                b->removeObserver(&onB);
                b->setKeyMapScript(QString());
            }
            if (a) {
                a->setKeyMapScript(QString());
            }
        });
        setHost(A, true);
        auto grabsOnB = [&] { return onB.calls.filter(QStringLiteral("onGrabCursor")); };

        const int keysOnB = m_fx->messages(B, QStringLiteral("CM_KEYCODE")).size();
        QTest::keyClick(windowA, Qt::Key_QuoteLeft);
        QVERIFY(a->isCustomKeyMapActive());
        QVERIFY(!b->isCustomKeyMapActive());
        QVERIFY(m_fx->sentinel(B));
        QCOMPARE(m_fx->messages(B, QStringLiteral("CM_KEYCODE")).size(), keysOnB);
        QCOMPARE(grabsOnB(), QStringList());

        // B goes into mouse-look in its own window; then the user works in A's.
        QTest::keyClick(windowB, Qt::Key_QuoteLeft);
        QVERIFY(b->isCustomKeyMapActive());
        QCOMPARE(grabsOnB(), QStringList{QStringLiteral("onGrabCursor(1)")});
        QWidget *view = windowA->videoWidget();
        const QPoint at = view->mapTo(windowA, QPoint(view->width() / 2, view->height() / 2));
        for (const QPoint &p : {at, at + QPoint(6, 3)}) {
            QMouseEvent move(QEvent::MouseMove, p, windowA->mapToGlobal(p), Qt::NoButton, Qt::NoButton,
                             Qt::NoModifier);
            QApplication::sendEvent(windowA, &move);
        }
        QTest::keyClick(windowA, Qt::Key_R);
        QWheelEvent wheel(QPointF(at), QPointF(windowA->mapToGlobal(at)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(windowA, &wheel);
        QVERIFY(m_fx->sentinel(B));
        QCOMPARE(grabsOnB(), QStringList{QStringLiteral("onGrabCursor(1)")});
        QVERIFY(a->isCustomKeyMapActive());
        QVERIFY(b->isCustomKeyMapActive());
    }

    void disconnectedPhoneLeavesTheGroup()
    {
        setHost(A, true);
        QVERIFY(orvex::IDeviceManage::instance().closeDevice(B));
        QTRY_VERIFY_WITH_TIMEOUT(!GroupController::instance().group().contains(B), 10000);
        QTRY_VERIFY(!orvex::IDeviceManage::instance().device(B));
        pressHomeExpect(A, {A, C});
        setHost(A, false);
    }
};

QTEST_MAIN(TestGroupController)
#include "tst_groupcontroller.moc"
