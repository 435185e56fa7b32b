// A realistic key map applied to a running session through the session's own
// interface, driven the way the video window drives it, against the
// simulated phone: every touch the map produces reaches the phone, and
// switching back to normal mode and applying another map leave no finger down.

#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QtTest>

#include "session/device.h"
#include "sessionfixture.h"

using namespace sessionfixture;

namespace {

QString exampleMap(const QString &name)
{
    QFile f(QStringLiteral(MIROVIA_TEST_DATA_DIR "/keymap/") + name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

struct TouchLog
{
    QList<QJsonObject> touches;
    // Pointer ids with a down and no up after it.
    QSet<int> held() const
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
    int count(int action) const
    {
        int n = 0;
        for (const QJsonObject &t : touches) {
            n += t.value("action").toInt() == action;
        }
        return n;
    }
};

} // namespace

class KeyMapSessionTest : public QObject
{
    Q_OBJECT

    QSize m_frame;
    orvex::Device *m_device = nullptr;

    void key(QEvent::Type type, int k)
    {
        QKeyEvent e(type, k, Qt::NoModifier);
        m_device->sendKeyEvent(&e, m_frame, m_frame);
    }
    void tap(int k)
    {
        key(QEvent::KeyPress, k);
        key(QEvent::KeyRelease, k);
    }
    void move(QPointF p)
    {
        QMouseEvent e(QEvent::MouseMove, p, p, p + QPointF(50, 50), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        m_device->sendMouseEvent(&e, m_frame, m_frame);
    }

private slots:
    void appliedMapLeavesNoFingerDown()
    {
        const QString serial = "KEYMAP01";
        DeviceSim sim({phone(serial)});
        useAdb(DeviceSim::adbPath());
        MessageLog log;

        orvex::Device device(params(serial));
        m_device = &device;
        RecordingObserver obs;
        device.addObserver(&obs);
        QSignalSpy connectedSpy(&device, &orvex::IDevice::deviceConnected);
        QVERIFY(device.startSession());
        QTRY_COMPARE_WITH_TIMEOUT(connectedSpy.count(), 1, 30000);
        QVERIFY(connectedSpy.first().at(0).toBool());
        m_frame = connectedSpy.first().at(3).toSize();
        QVERIFY(m_frame.width() > 200 && m_frame.height() > 200);
        auto touches = [&] { return TouchLog{sim.controlMessages(serial, "CM_TOUCH")}; };

        // Apply the shooter map and enter custom mode.
        device.setKeyMapScript(exampleMap("shooter.json"));
        QCOMPARE(log.count(QtInfoMsg, "Script updated, current keymap mode:normal, Press ~ key to switch keymap mode"), 1);
        tap(Qt::Key_QuoteLeft);
        QVERIFY(device.isCustomKeyMapActive());
        QVERIFY(obs.calls.contains("onGrabCursor(1)"));

        // Steering held on W, the view finger moved by the mouse, a fire
        // button, a timed double tap, a drag, an Android key.
        key(QEvent::KeyPress, Qt::Key_W);
        const int cx = m_frame.width() / 2, cy = m_frame.height() / 2;
        move(QPointF(cx, cy));
        move(QPointF(cx + 8, cy + 4));
        QMouseEvent fire(QEvent::MouseButtonPress, QPointF(cx, cy), QPointF(cx, cy), QPointF(cx, cy), Qt::LeftButton,
                         Qt::LeftButton, Qt::NoModifier);
        device.sendMouseEvent(&fire, m_frame, m_frame);
        tap(Qt::Key_Q);
        tap(Qt::Key_F);
        tap(Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(touches().count(1) >= 3, 15000); // the timed taps and the drag are done
        QTRY_VERIFY_WITH_TIMEOUT(sim.controlMessages(serial, "CM_KEYCODE").size() >= 2, 15000);
        const QList<QJsonObject> keys = sim.controlMessages(serial, "CM_KEYCODE");
        QCOMPARE(keys[0].value("keycode").toInt(), 4);
        QCOMPARE(keys[1].value("action").toInt(), 1);

        // Fingers still down now: the steering one, the fire button (and the
        // view finger until it rests for 500 ms).
        QTRY_VERIFY_WITH_TIMEOUT(touches().held().size() >= 2, 15000);

        // The switch-map click frees the mouse and takes it back.
        tap(Qt::Key_Tab);
        QVERIFY(!QGuiApplication::overrideCursor());
        tap(Qt::Key_Tab);
        QVERIFY(QGuiApplication::overrideCursor());

        // Back to normal mode: nothing stays pressed, the cursor is free.
        tap(Qt::Key_QuoteLeft);
        QVERIFY(!device.isCustomKeyMapActive());
        QVERIFY(!QGuiApplication::overrideCursor());
        QVERIFY(obs.calls.contains("onGrabCursor(0)"));
        QTRY_VERIFY_WITH_TIMEOUT(touches().held().isEmpty(), 15000);
        const int afterNormal = touches().touches.size();

        // Another map, a held key, another map again.
        device.setKeyMapScript(exampleMap("driving.json"));
        tap(Qt::Key_QuoteLeft);
        key(QEvent::KeyPress, Qt::Key_Space);
        key(QEvent::KeyPress, Qt::Key_D);
        QTRY_COMPARE_WITH_TIMEOUT(touches().held().size(), 2, 15000);
        device.setKeyMapScript(exampleMap("shooter.json"));
        QTRY_VERIFY_WITH_TIMEOUT(touches().held().isEmpty(), 15000);
        QVERIFY(touches().touches.size() > afterNormal);

        // A finger still down when the session closes is lifted first too,
        // but whether that last message is read races the simulated server's
        // own shutdown, so it is checked at the controller level instead
        // (engine_gameinput, noFingerLeftDown).
        QCOMPARE(sim.controlErrors(serial), QList<QJsonObject>{});
        device.stopSession();
        m_device = nullptr;
    }

    // A session that ends while mouse-look holds the cursor gives it back
    // while its observers (the video window) still hear of it: the cursor is
    // freed and shown before the session reports that it is gone.
    void sessionEndGivesTheCursorBack()
    {
        const QString serial = "KEYMAP02";
        DeviceSim sim({phone(serial)});
        useAdb(DeviceSim::adbPath());

        orvex::Device device(params(serial));
        m_device = &device;
        RecordingObserver obs;
        device.addObserver(&obs);
        QSignalSpy connectedSpy(&device, &orvex::IDevice::deviceConnected);
        QVERIFY(device.startSession());
        QTRY_COMPARE_WITH_TIMEOUT(connectedSpy.count(), 1, 30000);
        QVERIFY(connectedSpy.first().at(0).toBool());
        m_frame = connectedSpy.first().at(3).toSize();

        device.setKeyMapScript(exampleMap("shooter.json"));
        tap(Qt::Key_QuoteLeft);
        QVERIFY(device.isCustomKeyMapActive());
        QCOMPARE(obs.calls.filter("onGrabCursor"), QStringList{"onGrabCursor(1)"});
        QVERIFY(QGuiApplication::overrideCursor());

        // The observer hears the grab given back before the disconnection.
        QStringList grabsAtDisconnect;
        connect(&device, &orvex::IDevice::deviceDisconnected, this,
                [&] { grabsAtDisconnect = obs.calls.filter("onGrabCursor"); });
        device.stopSession();
        m_device = nullptr;
        QCOMPARE(grabsAtDisconnect, (QStringList{"onGrabCursor(1)", "onGrabCursor(0)"}));
        QVERIFY(!QGuiApplication::overrideCursor());
        settledHoldings(); // the tunnel is taken down while the phone is still there
    }
};

QTEST_MAIN(KeyMapSessionTest)
#include "tst_keymapsession.moc"
