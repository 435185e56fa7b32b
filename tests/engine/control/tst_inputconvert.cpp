/*
 * Checks how Qt mouse, wheel and key events become control messages. Each test feeds events to a
 * Controller whose send function only records bytes. It then flushes the events the controller
 * posted to itself and compares what was recorded with byte strings built by the touch, scroll and
 * keycode helpers. Recorder owns the controller and the list of sent messages, and its feed method
 * dispatches each event by type, deletes it and then calls sendPostedEvents, so messages appear
 * only after that flush. The data functions pair event lists with their expected bytes, and the
 * last test uses an application-wide event filter to count the control messages delivered.
 */
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QtTest>

#include "control/controller.h"
#include "control/inputconvertnormal.h"
#include "control/orvexevent.h"

// Registers the list type so QTest::addColumn and QFETCH can store event lists in data rows.
Q_DECLARE_METATYPE(QList<QEvent *>)

namespace {

// Writes the low `bytes` bytes of v, most significant first: be(0x1234, 2) gives 0x12 0x34,
// be(0x1234, 1) gives only 0x34, and a count of 0 gives an empty array. Higher bytes are dropped,
// so a negative int cast to quint32 comes out in two's complement.
QByteArray be(quint64 v, int bytes)
{
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i) {
        out.append(char((v >> (8 * i)) & 0xFF));
    }
    return out;
}

// Expected wire bytes, written field by field as in the protocol table.
QByteArray touch(int action, int x, int y, int w, int h, quint16 pressure, int actionButton, int buttons)
{
    // A touch message is 32 bytes: type 2, action, a fixed 8-byte field, x and y as 4 bytes each,
    // width, height and pressure as 2 bytes each, then action button and button mask as 4 bytes
    // each. A negative x such as -20 becomes FF FF FF EC.
    return be(2, 1) + be(quint64(action), 1) + be(0xFFFFFFFFFFFFFFFEull, 8) + be(quint32(x), 4) + be(quint32(y), 4)
        + be(quint64(w), 2) + be(quint64(h), 2) + be(pressure, 2) + be(quint32(actionButton), 4)
        + be(quint32(buttons), 4);
}

QByteArray scroll(int x, int y, int w, int h, quint16 hs, quint16 vs, int buttons)
{
    // A scroll message is 21 bytes with type 3 and no action byte. The two scroll amounts sit
    // between the frame size and the button mask.
    return be(3, 1) + be(quint32(x), 4) + be(quint32(y), 4) + be(quint64(w), 2) + be(quint64(h), 2) + be(hs, 2)
        + be(vs, 2) + be(quint32(buttons), 4);
}

QByteArray keycode(int action, int code, quint32 repeat, int meta)
{
    // A key message is 14 bytes with type 0. In these tests action 0 is a press and 1 is a
    // release.
    return be(0, 1) + be(quint64(action), 1) + be(quint32(code), 4) + be(repeat, 4) + be(quint32(meta), 4);
}

QMouseEvent *mouseEv(QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    // Uses the same point as the local, scene and global position.
    return new QMouseEvent(type, pos, pos, pos, button, buttons, Qt::NoModifier);
}

QKeyEvent *keyEv(QEvent::Type type, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool autoRep = false)
{
    // The text is empty. Only the key, the modifiers and the autoRep flag vary between tests.
    return new QKeyEvent(type, key, mods, QString(), autoRep);
}

// Counts the control messages delivered to any receiver while it exists.
struct ControlEventCounter : QObject
{
    int delivered = 0;
    // Installing the filter on the application lets it see events delivered to every object. This
    // needs the QCoreApplication that QTEST_MAIN creates. The destructor removes the filter so
    // later deliveries are not counted.
    ControlEventCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~ControlEventCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Counts only events of the OrvexEvent::Control type. Returning false lets each event go
        // on to its receiver.
        delivered += event->type() == static_cast<QEvent::Type>(OrvexEvent::Control) ? 1 : 0;
        return false;
    }
};

// A controller whose send function records every message it is given.
struct Recorder
{
    QList<QByteArray> sent;
    // Appends each message and returns its full size, reporting the whole message as written. The
    // lambda captures this Recorder, so `sent` is the list of the object that built the
    // controller.
    Controller controller{[this](const QByteArray &b) -> qint64 {
        sent << b;
        return b.size();
    }};

    // Feeds events to the controller, then lets the event loop deliver what
    // they posted.
    QList<QByteArray> feed(const QList<QEvent *> &events, QSize frame, QSize shown)
    {
        // Every event must be heap-allocated because each one is deleted right after it is handed
        // over.
        for (QEvent *e : events) {
            switch (e->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
                controller.sendMouseEvent(static_cast<QMouseEvent *>(e), frame, shown);
                break;
            case QEvent::Wheel:
                controller.sendWheelEvent(static_cast<QWheelEvent *>(e), frame, shown);
                break;
            // Any other type, ShortcutOverride included, takes the key path and is cast to
            // QKeyEvent.
            default:
                controller.sendKeyEvent(static_cast<QKeyEvent *>(e), frame, shown);
                break;
            }
            delete e;
        }
        // Messages reach `sent` only when the posted events are delivered. This call flushes only
        // the events posted to the controller.
        QCoreApplication::sendPostedEvents(&controller);
        // Returns the whole list, including any messages recorded before this call.
        return sent;
    }
};

// The shown area is half the frame on each axis, so coordinates double: (100,50) becomes
// (200,100).
const QSize kFrame(1080, 1920);
const QSize kShown(540, 960);

} // namespace

class TestInputConvert : public QObject
{
    Q_OBJECT

private slots:
    void mouse_data()
    {
        QTest::addColumn<QList<QEvent *>>("events");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<QList<QByteArray>>("expected");

        using QE = QEvent;
        // A press sends action 0 with pressure 0xFFFF and a release sends action 1 with pressure
        // 0. Left is bit 1 in both the action button and the button mask.
        QTest::newRow("left click at (100,50)")
            << QList<QEvent *>{mouseEv(QE::MouseButtonPress, {100, 50}, Qt::LeftButton, Qt::LeftButton),
                               mouseEv(QE::MouseButtonRelease, {100, 50}, Qt::LeftButton, Qt::NoButton)}
            << kFrame << kShown
            << QList<QByteArray>{touch(0, 200, 100, 1080, 1920, 0xFFFF, 1, 1),
                                 touch(1, 200, 100, 1080, 1920, 0, 1, 0)};
        // A move without the left button held sends nothing, as this row and the next one show.
        QTest::newRow("move without button sends nothing")
            << QList<QEvent *>{mouseEv(QE::MouseMove, {10, 10}, Qt::NoButton, Qt::NoButton)} << kFrame << kShown
            << QList<QByteArray>{};
        QTest::newRow("move with right button sends nothing")
            << QList<QEvent *>{mouseEv(QE::MouseMove, {10, 10}, Qt::NoButton, Qt::RightButton)} << kFrame << kShown
            << QList<QByteArray>{};
        // 10.5 * 2 = 21 and 20 * 2 = 40. A drag sends action 2 with action button 0, and the mask
        // reports every held button: left | right = 3.
        QTest::newRow("drag with left button")
            << QList<QEvent *>{mouseEv(QE::MouseMove, {10.5, 20}, Qt::NoButton, Qt::LeftButton | Qt::RightButton)}
            << kFrame << kShown << QList<QByteArray>{touch(2, 21, 40, 1080, 1920, 0, 0, 3)};
        // Right is bit 2 and middle is bit 4.
        QTest::newRow("right press")
            << QList<QEvent *>{mouseEv(QE::MouseButtonPress, {0, 0}, Qt::RightButton, Qt::RightButton)} << kFrame
            << kShown << QList<QByteArray>{touch(0, 0, 0, 1080, 1920, 0xFFFF, 2, 2)};
        QTest::newRow("middle press")
            << QList<QEvent *>{mouseEv(QE::MouseButtonPress, {1, 1}, Qt::MiddleButton, Qt::MiddleButton)} << kFrame
            << kShown << QList<QByteArray>{touch(0, 2, 2, 1080, 1920, 0xFFFF, 4, 4)};
        // Back is bit 8 and forward is bit 16. The second press reports both held, so its mask is
        // 8 | 16 = 24.
        QTest::newRow("back and forward buttons")
            << QList<QEvent *>{mouseEv(QE::MouseButtonPress, {1, 1}, Qt::BackButton, Qt::BackButton),
                               mouseEv(QE::MouseButtonPress, {1, 1}, Qt::ForwardButton,
                                     Qt::BackButton | Qt::ForwardButton)}
            << kFrame << kShown
            << QList<QByteArray>{touch(0, 2, 2, 1080, 1920, 0xFFFF, 8, 8),
                                 touch(0, 2, 2, 1080, 1920, 0xFFFF, 16, 24)};
        // The task button has no bit: the action button becomes 0, while the held left button
        // still sets bit 1.
        QTest::newRow("other buttons are masked out")
            << QList<QEvent *>{mouseEv(QE::MouseButtonPress, {1, 1}, Qt::TaskButton, Qt::TaskButton | Qt::LeftButton)}
            << kFrame << kShown << QList<QByteArray>{touch(0, 2, 2, 1080, 1920, 0xFFFF, 0, 1)};
        // A release's mask lists only the buttons still held, here right (2).
        QTest::newRow("left release keeps other buttons")
            << QList<QEvent *>{mouseEv(QE::MouseButtonRelease, {1, 1}, Qt::LeftButton, Qt::RightButton)} << kFrame
            << kShown << QList<QByteArray>{touch(1, 2, 2, 1080, 1920, 0, 1, 2)};
        // The double-click event sends nothing, so the second click adds only its release.
        QTest::newRow("double click: down up, then only up")
            << QList<QEvent *>{mouseEv(QE::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton),
                               mouseEv(QE::MouseButtonRelease, {5, 5}, Qt::LeftButton, Qt::NoButton),
                               mouseEv(QE::MouseButtonDblClick, {5, 5}, Qt::LeftButton, Qt::LeftButton),
                               mouseEv(QE::MouseButtonRelease, {5, 5}, Qt::LeftButton, Qt::NoButton)}
            << kFrame << kShown
            << QList<QByteArray>{touch(0, 10, 10, 1080, 1920, 0xFFFF, 1, 1), touch(1, 10, 10, 1080, 1920, 0, 1, 0),
                                 touch(1, 10, 10, 1080, 1920, 0, 1, 0)};
        // 2 * 0.75 / 3 = 0.5 rounds up; 2 * 0.74 / 3 rounds down.
        QTest::newRow("rounding to nearest")
            << QList<QEvent *>{mouseEv(QE::MouseButtonPress, {0.75, 0.74}, Qt::LeftButton, Qt::LeftButton)}
            << QSize(2, 2) << QSize(3, 3) << QList<QByteArray>{touch(0, 1, 0, 2, 2, 0xFFFF, 1, 1)};
        // Positions are not clamped to the shown area: -10 becomes -20 and 1000 becomes 2000.
        QTest::newRow("outside the shown area")
            << QList<QEvent *>{mouseEv(QE::MouseButtonRelease, {-10, 1000}, Qt::LeftButton, Qt::NoButton)} << kFrame
            << kShown << QList<QByteArray>{touch(1, -20, 2000, 1080, 1920, 0, 1, 0)};
        // Each axis is scaled and rounded on its own: 333 * 1920 / 1000 = 639.36 becomes 639, and
        // 111 * 1080 / 563 ≈ 212.93 becomes 213.
        QTest::newRow("landscape scale")
            << QList<QEvent *>{mouseEv(QE::MouseButtonPress, {333, 111}, Qt::LeftButton, Qt::LeftButton)}
            << QSize(1920, 1080) << QSize(1000, 563) << QList<QByteArray>{touch(0, 639, 213, 1920, 1080, 0xFFFF, 1, 1)};
        // A shown size of zero produces no message.
        QTest::newRow("empty shown area is ignored")
            << QList<QEvent *>{mouseEv(QE::MouseButtonPress, {1, 1}, Qt::LeftButton, Qt::LeftButton)} << kFrame
            << QSize(0, 0) << QList<QByteArray>{};
    }

    void mouse()
    {
        QFETCH(QList<QEvent *>, events);
        QFETCH(QSize, frame);
        QFETCH(QSize, shown);
        QFETCH(QList<QByteArray>, expected);
        // A fresh Recorder per row makes `sent` start empty.
        Recorder r;
        QCOMPARE(r.feed(events, frame, shown), expected);
    }

    void wheel_data()
    {
        QTest::addColumn<QPoint>("angle");
        QTest::addColumn<QPointF>("pos");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QList<QByteArray>>("expected");

        // Only the sign of the angle delta counts. Any negative value gives 0x8000, any positive
        // value gives 0x7FFF and zero gives 0, so -360 still yields a single message. The position
        // is scaled as for mice: (100,50) becomes (200,100).
        QTest::newRow("(0,-360) is one step down") << QPoint(0, -360) << QPointF(100, 50) << 0
                                                   << QList<QByteArray>{scroll(200, 100, 1080, 1920, 0, 0x8000, 0)};
        QTest::newRow("(0,120) up") << QPoint(0, 120) << QPointF(0, 0) << 0
                                    << QList<QByteArray>{scroll(0, 0, 1080, 1920, 0, 0x7FFF, 0)};
        QTest::newRow("(0,1) tiny up") << QPoint(0, 1) << QPointF(0, 0) << 0
                                       << QList<QByteArray>{scroll(0, 0, 1080, 1920, 0, 0x7FFF, 0)};
        // A negative x delta fills only the horizontal field.
        QTest::newRow("horizontal left") << QPoint(-15, 0) << QPointF(1, 2) << 0
                                         << QList<QByteArray>{scroll(2, 4, 1080, 1920, 0x8000, 0, 0)};
        // Both axes are set at once, and the task button is dropped from the mask, leaving 1.
        QTest::newRow("diagonal with buttons") << QPoint(240, -8) << QPointF(1, 2) << int(Qt::LeftButton | Qt::TaskButton)
                                               << QList<QByteArray>{scroll(2, 4, 1080, 1920, 0x7FFF, 0x8000, 1)};
        // With both deltas zero, no message is sent.
        QTest::newRow("no delta sends nothing") << QPoint(0, 0) << QPointF(1, 2) << 0 << QList<QByteArray>{};
    }

    void wheel()
    {
        QFETCH(QPoint, angle);
        QFETCH(QPointF, pos);
        QFETCH(int, buttons);
        QFETCH(QList<QByteArray>, expected);
        Recorder r;
        // The pixel delta is empty, so only the angle delta carries the scroll. The buttons column
        // is stored as int and cast back here.
        auto *ev = new QWheelEvent(pos, pos, QPoint(), angle, Qt::MouseButtons(buttons), Qt::NoModifier,
                                   Qt::NoScrollPhase, false);
        QCOMPARE(r.feed({ev}, kFrame, kShown), expected);
    }

    void keys_data()
    {
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<int>("mods");
        QTest::addColumn<int>("androidKey"); // 0: nothing is sent
        QTest::addColumn<int>("meta");

        // The rows show these meta bits: Shift 0x1, Alt 0x2, Ctrl 0x1000 and Meta 0x10000. All
        // four on Tab give 0x11003.
        const int S = Qt::ShiftModifier, A = Qt::AltModifier, C = Qt::ControlModifier, M = Qt::MetaModifier;
        // Shift+1 reaches the converter as Key_Exclam and becomes code 8 with the Shift bit.
        QTest::newRow("Shift+1") << int(Qt::Key_Exclam) << S << 8 << 0x1;
        // A letter with Alt or Meta sends nothing, while a fixed key such as Left keeps Alt as
        // meta 0x2.
        QTest::newRow("Alt+A") << int(Qt::Key_A) << A << 0 << 0;
        QTest::newRow("Alt+Left") << int(Qt::Key_Left) << A << 21 << 0x2;
        QTest::newRow("Meta+B") << int(Qt::Key_B) << M << 0 << 0;
        QTest::newRow("Ctrl+C") << int(Qt::Key_C) << C << 31 << 0x1000;
        QTest::newRow("all four on Tab") << int(Qt::Key_Tab) << (S | A | C | M) << 61 << 0x11003;
        // The keypad modifier sets no meta bit, and Key_5 gives 12, the same code as digit 5 in
        // the loop below.
        QTest::newRow("keypad modifier adds nothing") << int(Qt::Key_5) << int(Qt::KeypadModifier) << 12 << 0;
        QTest::newRow("F1") << int(Qt::Key_F1) << 0 << 0 << 0;
        QTest::newRow("Backtab") << int(Qt::Key_Backtab) << S << 0 << 0;
        // Qt letter keys use upper-case values, so the value of 'a' matches no key and sends
        // nothing.
        QTest::newRow("lower-case a value is not a key") << int('a') << 0 << 0 << 0;

        const QList<QPair<int, int>> fixed = {
            {Qt::Key_Escape, 111}, {Qt::Key_Tab, 61}, {Qt::Key_Backspace, 67}, {Qt::Key_Return, 66},
            {Qt::Key_Enter, 160}, {Qt::Key_Delete, 112}, {Qt::Key_Home, 122}, {Qt::Key_End, 123},
            {Qt::Key_Left, 21}, {Qt::Key_Up, 19}, {Qt::Key_Right, 22}, {Qt::Key_Down, 20},
            {Qt::Key_PageUp, 92}, {Qt::Key_PageDown, 93}};
        for (const auto &k : fixed) {
            // Each row is named by the key code in hex. Every fixed key is tested bare and with
            // Meta, which adds 0x10000 and keeps the code.
            QTest::addRow("fixed %x", k.first) << k.first << 0 << k.second << 0;
            QTest::addRow("fixed %x with Meta", k.first) << k.first << M << k.second << 0x10000;
        }
        for (int i = 0; i < 26; ++i) {
            // Key_A to Key_Z map in order to 29 to 54.
            QTest::addRow("letter %c", 'A' + i) << int(Qt::Key_A) + i << 0 << 29 + i << 0;
        }
        for (int i = 0; i < 10; ++i) {
            // Key_0 to Key_9 map in order to 7 to 16.
            QTest::addRow("digit %d", i) << int(Qt::Key_0) + i << 0 << 7 + i << 0;
        }
        // A shifted symbol shares its code with its unshifted partner, for example Minus and
        // Underscore both give 69.
        const QList<QPair<int, int>> symbols = {
            {Qt::Key_Space, 62}, {Qt::Key_Exclam, 8}, {Qt::Key_At, 77}, {Qt::Key_NumberSign, 18},
            {Qt::Key_Dollar, 11}, {Qt::Key_Percent, 12}, {Qt::Key_AsciiCircum, 13}, {Qt::Key_Ampersand, 14},
            {Qt::Key_Asterisk, 17}, {Qt::Key_ParenLeft, 162}, {Qt::Key_ParenRight, 163}, {Qt::Key_Minus, 69},
            {Qt::Key_Underscore, 69}, {Qt::Key_Equal, 70}, {Qt::Key_Plus, 81}, {Qt::Key_BracketLeft, 71},
            {Qt::Key_BraceLeft, 71}, {Qt::Key_BracketRight, 72}, {Qt::Key_BraceRight, 72},
            {Qt::Key_Backslash, 73}, {Qt::Key_Bar, 73}, {Qt::Key_Semicolon, 74}, {Qt::Key_Colon, 74},
            {Qt::Key_Apostrophe, 75}, {Qt::Key_QuoteDbl, 75}, {Qt::Key_Comma, 55}, {Qt::Key_Less, 55},
            {Qt::Key_Period, 56}, {Qt::Key_Greater, 56}, {Qt::Key_Slash, 76}, {Qt::Key_Question, 76},
            {Qt::Key_QuoteLeft, 68}, {Qt::Key_AsciiTilde, 68}};
        for (const auto &k : symbols) {
            // With Shift each symbol sends its code and meta 0x1, and adding Alt makes it send
            // nothing. %c names the row by the symbol's character.
            QTest::addRow("symbol %c", char(k.first)) << k.first << S << k.second << 0x1;
            QTest::addRow("symbol %c with Alt", char(k.first)) << k.first << (S | A) << 0 << 0;
        }
    }

    void keys()
    {
        QFETCH(int, qtKey);
        QFETCH(int, mods);
        QFETCH(int, androidKey);
        QFETCH(int, meta);
        Recorder r;
        const auto m = Qt::KeyboardModifiers(mods);
        // Press and release carry the same modifiers. Neither is auto-repeated, so both expected
        // messages carry repeat 0.
        const QList<QByteArray> sent = r.feed({keyEv(QEvent::KeyPress, qtKey, m), keyEv(QEvent::KeyRelease, qtKey, m)},
                                              kFrame, kShown);
        if (androidKey == 0) {
            QCOMPARE(sent, QList<QByteArray>{});
        } else {
            QCOMPARE(sent, (QList<QByteArray>{keycode(0, androidKey, 0, meta), keycode(1, androidKey, 0, meta)}));
        }
    }

    // Holding a key counts its automatic repeats (releases included); a key
    // that converts to nothing leaves the counter alone.
    void repeatCounter()
    {
        Recorder r;
        const int A = Qt::Key_A;
        // Trace: the first press gives 0. Each auto-repeated press or release adds one (1, 2, 3).
        // F1 sends nothing, and the next repeat gives 4. The release that is not a repeat resets
        // the count to 0, and ShortcutOverride sends nothing through the key path. B's auto-repeat
        // then gives 1 although the key changed, and C, which is not a repeat, gives 0.
        const QList<QByteArray> sent = r.feed(
            {keyEv(QEvent::KeyPress, A), keyEv(QEvent::KeyRelease, A, {}, true), keyEv(QEvent::KeyPress, A, {}, true),
             keyEv(QEvent::KeyRelease, A, {}, true), keyEv(QEvent::KeyPress, Qt::Key_F1, {}, true),
             keyEv(QEvent::KeyPress, A, {}, true), keyEv(QEvent::KeyRelease, A),
             keyEv(QEvent::ShortcutOverride, A), keyEv(QEvent::KeyPress, Qt::Key_B, {}, true),
             keyEv(QEvent::KeyPress, Qt::Key_C)},
            kFrame, kShown);
        QCOMPARE(sent, (QList<QByteArray>{keycode(0, 29, 0, 0), keycode(1, 29, 1, 0), keycode(0, 29, 2, 0),
                                          keycode(1, 29, 3, 0), keycode(0, 29, 4, 0), keycode(1, 29, 0, 0),
                                          keycode(0, 30, 1, 0), keycode(0, 31, 0, 0)}));
    }

    void nullEventsAndNoController()
    {
        Recorder r;
        // None of the three send methods records or posts anything for a null event.
        r.controller.sendMouseEvent(nullptr, kFrame, kShown);
        r.controller.sendWheelEvent(nullptr, kFrame, kShown);
        r.controller.sendKeyEvent(nullptr, kFrame, kShown);
        // A real key afterwards: its message is all that arrives.
        QKeyEvent real(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
        r.controller.sendKeyEvent(&real, kFrame, kShown);
        QCoreApplication::sendPostedEvents(&r.controller);
        QCOMPARE(r.sent, QList<QByteArray>{keycode(0, 29, 0, 0)});

        // Without a controller the messages are discarded: nothing is posted
        // anywhere. A key sent through a real controller afterwards is the
        // sentinel: its message is the only control message delivered.
        r.sent.clear();
        ControlEventCounter counter;
        // A converter given a null controller for the second half of the test.
        InputConvertNormal orphan(nullptr);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
        QMouseEvent click(QEvent::MouseButtonPress, QPointF(10, 10), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        orphan.handleKeyEvent(&press, kFrame, kShown);
        orphan.handleMouseEvent(&click, kFrame, kShown);
        orphan.handleWheelEvent(&wheel, kFrame, kShown);
        // No custom key map is active on a freshly built converter.
        QVERIFY(!orphan.isCustomKeyMapActive());
        QKeyEvent sentinel(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier);
        r.controller.sendKeyEvent(&sentinel, kFrame, kShown);
        // With no receiver, this flushes posted events for every object in the thread. Anything
        // the converter had posted would therefore be delivered now and counted by the filter.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(r.sent, QList<QByteArray>{keycode(0, 30, 0, 0)});
        // One delivery means the sentinel's message was the only control event.
        QCOMPARE(counter.delivered, 1);
    }
};

// Creates the application object that the filter and event posting rely on, then runs each private
// slot with its data rows.
QTEST_MAIN(TestInputConvert)
#include "tst_inputconvert.moc"
