/*
 * Checks ControlMsg serialization byte for byte against hand-written big-endian hex tables.
 * wireBytes_data builds each message kind through its setter and serialize(), pairing the result
 * with the literal it must equal, and wireBytes compares the two. textLimits_data and textLimits
 * check how text and clipboard strings are cut to a UTF-16 unit count and a UTF-8 byte budget, and
 * verify the length prefix. The rest pins the event type number, the debug line for unknown kinds
 * and the length field of long Chinese text. No QApplication is created, since nothing here needs
 * one.
 */
#include <QtTest>

#include "control/controlmsg.h"
#include "control/keycodes.h"

// Wire bytes of every control-message kind, checked against literal tables.
class TestControlMsg : public QObject
{
    Q_OBJECT

    static QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

private slots:
    // ControlMsg is a QEvent, and its type must be exactly QEvent::User + 2, which is 1000 + 2 =
    // 1002; both comparisons pin the number and how it is derived.
    void eventType()
    {
        ControlMsg msg(ControlMsg::CM_TOUCH);
        QCOMPARE(int(msg.type()), 1002);
        QCOMPARE(int(msg.type()), int(QEvent::User) + 2);
    }

    void wireBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("expected");

        // Keycode layout as the table expects: kind byte 00, action byte, then keycode, repeat and
        // meta state as 32-bit values, 14 bytes in all.
        auto keycode = [](int action, int code, quint32 repeat, int meta) {
            ControlMsg m(ControlMsg::CM_KEYCODE);
            m.setKeycode(action, code, repeat, meta);
            return m.serialize();
        };
        auto touch = [](quint64 id, int action, int actionButton, int buttons, QRect pos, float pressure) {
            ControlMsg m(ControlMsg::CM_TOUCH);
            m.setTouch(id, action, actionButton, buttons, pos, pressure);
            return m.serialize();
        };
        auto scroll = [](QRect pos, qint32 h, qint32 v, int buttons) {
            ControlMsg m(ControlMsg::CM_SCROLL);
            m.setScroll(pos, h, v, buttons);
            return m.serialize();
        };
        auto text = [](const QString &t) {
            ControlMsg m(ControlMsg::CM_TEXT);
            m.setText(t);
            return m.serialize();
        };
        auto clipboard = [](const QString &t, bool paste) {
            ControlMsg m(ControlMsg::CM_SET_CLIPBOARD);
            m.setClipboard(t, paste);
            return m.serialize();
        };
        auto bare = [](ControlMsg::ControlMsgKind kind) { return ControlMsg(kind).serialize(); };

        QTest::newRow("keycode home down") << keycode(0, 3, 0, 0) << hex("00 00 00000003 00000000 00000000");
        // 278 is 0x116, and the repeat and meta values use distinct bytes so a swapped or
        // misplaced field shows up.
        QTest::newRow("keycode fields") << keycode(1, 278, 0x01020304, 0x11003)
                                        << hex("00 01 00000116 01020304 00011003");
        // Only the low byte of the action goes on the wire: 0x1FF becomes FF.
        QTest::newRow("keycode action low byte") << keycode(0x1FF, 4, 0, 0) << hex("00 FF 00000004 00000000 00000000");
        // Text layout: kind byte 01, a 32-bit UTF-8 byte length, then the bytes themselves with no
        // terminator.
        QTest::newRow("text abc") << text("abc") << hex("01 00000003 616263");
        QTest::newRow("text empty") << text("") << hex("01 00000000");
        // The length counts bytes, not characters: é is C3 A9 and 中 is E4 B8 AD, so two characters
        // give length 5.
        QTest::newRow("text utf8") << text(QString::fromUtf8("é中")) << hex("01 00000005 C3A9 E4B8AD");
        // Touch layout: 02, action byte, 64-bit pointer id, x and y as 32-bit, frame width and
        // height as 16-bit, 16-bit pressure, then action button and buttons as 32-bit, 32 bytes in
        // all. Here 200 is C8, 100 is 64, 1080 is 0438, 1920 is 0780, and pressure 1.0 is FFFF.
        QTest::newRow("touch mouse down")
            << touch(POINTER_ID_MOUSE, 0, 1, 1, QRect(QPoint(200, 100), QSize(1080, 1920)), 1.0f)
            << hex("02 00 FFFFFFFFFFFFFFFE 000000C8 00000064 0438 0780 FFFF 00000001 00000001");
        QTest::newRow("touch up pressure 0")
            << touch(3, 1, 2, 0, QRect(QPoint(1, 2), QSize(720, 1280)), 0.0f)
            << hex("02 01 0000000000000003 00000001 00000002 02D0 0500 0000 00000002 00000000");
        // Negative coordinates go out as two's complement (-5 is FFFFFFFB), and pressure 0.5 is
        // 8000.
        QTest::newRow("touch negative position")
            << touch(0, 2, 0, 0, QRect(QPoint(-5, -1), QSize(100, 200)), 0.5f)
            << hex("02 02 0000000000000000 FFFFFFFB FFFFFFFF 0064 00C8 8000 00000000 00000000");
        // A width of 0x10001 keeps only its low 16 bits, 0001.
        QTest::newRow("touch frame size low 16 bits")
            << touch(0, 2, 0, 0, QRect(QPoint(0, 0), QSize(0x10001, 2)), 0.0f)
            << hex("02 02 0000000000000000 00000000 00000000 0001 0002 0000 00000000 00000000");
        // Pressure above 1 saturates at FFFF instead of wrapping.
        QTest::newRow("touch pressure above 1") << touch(0, 0, 0, 0, QRect(0, 0, 1, 1), 2.0f)
                                                << hex("02 00 0000000000000000 00000000 00000000 0001 0001 FFFF 00000000 00000000");
        QTest::newRow("touch pressure negative") << touch(0, 0, 0, 0, QRect(0, 0, 1, 1), -0.5f)
                                                 << hex("02 00 0000000000000000 00000000 00000000 0001 0001 FFFF 00000000 00000000");
        // A value just below 1 must not be rounded up to full scale: 0.99998 encodes as FFFE.
        QTest::newRow("touch pressure just under 1")
            << touch(0, 0, 0, 0, QRect(0, 0, 1, 1), 0.99998f)
            << hex("02 00 0000000000000000 00000000 00000000 0001 0001 FFFE 00000000 00000000");
        // Scroll layout: 03, x and y as 32-bit, width and height as 16-bit, horizontal and
        // vertical amounts as 16-bit, buttons as 32-bit, 21 bytes. A step of -1 is 8000 and +1 is
        // 7FFF.
        QTest::newRow("scroll down") << scroll(QRect(QPoint(10, 20), QSize(1080, 1920)), 0, -1, 0)
                                     << hex("03 0000000A 00000014 0438 0780 0000 8000 00000000");
        QTest::newRow("scroll up right with buttons") << scroll(QRect(QPoint(0, 0), QSize(4, 4)), 1, 1, 5)
                                                      << hex("03 00000000 00000000 0004 0004 7FFF 7FFF 00000005");
        // Amounts outside -1..1 saturate, so 2 gives 7FFF and -5 gives 8000.
        QTest::newRow("scroll clamps 2 and -5") << scroll(QRect(QPoint(0, 0), QSize(4, 4)), 2, -5, 0)
                                                << hex("03 00000000 00000000 0004 0004 7FFF 8000 00000000");
        // true means the down action and encodes as 00; false, the up action, is 01.
        QTest::newRow("back or screen on down") << [] {
            ControlMsg m(ControlMsg::CM_BACK_OR_SCREEN_ON);
            m.setBackOrScreenOn(true);
            return m.serialize();
        }() << hex("04 00");
        QTest::newRow("back or screen on up") << [] {
            ControlMsg m(ControlMsg::CM_BACK_OR_SCREEN_ON);
            m.setBackOrScreenOn(false);
            return m.serialize();
        }() << hex("04 01");
        // The panel and rotate kinds carry no fields, only their kind byte.
        QTest::newRow("expand notification panel") << bare(ControlMsg::CM_EXPAND_NOTIFICATION_PANEL) << hex("05");
        QTest::newRow("expand settings panel") << bare(ControlMsg::CM_EXPAND_SETTINGS_PANEL) << hex("06");
        QTest::newRow("collapse panels") << bare(ControlMsg::CM_COLLAPSE_PANELS) << hex("07");
        QTest::newRow("rotate device") << bare(ControlMsg::CM_ROTATE_DEVICE) << hex("0B");
        // A plain request: no copy or cut key is pressed before the clipboard is read.
        QTest::newRow("get clipboard") << bare(ControlMsg::CM_GET_CLIPBOARD) << hex("08 00");
        // Clipboard layout: 09, a 64-bit sequence (zero here), a paste byte, a 32-bit UTF-8
        // length, then the text, 14 header bytes.
        QTest::newRow("set clipboard abc paste") << clipboard("abc", true) << hex("09 0000000000000000 01 00000003 616263");
        QTest::newRow("set clipboard no paste") << clipboard("x", false) << hex("09 0000000000000000 00 00000001 78");
        // An empty clipboard serializes to nothing at all, so no message reaches the device.
        QTest::newRow("set clipboard empty is not sent") << clipboard("", true) << QByteArray();
        // A clipboard message whose text was never set is treated the same as an empty one.
        QTest::newRow("set clipboard never set is not sent") << bare(ControlMsg::CM_SET_CLIPBOARD) << QByteArray();
        // Power mode is the kind byte 0A followed by one mode byte: normal is 02, off is 00.
        QTest::newRow("power mode normal") << [] {
            ControlMsg m(ControlMsg::CM_SET_SCREEN_POWER_MODE);
            m.setPowerMode(SCREEN_POWER_MODE_NORMAL);
            return m.serialize();
        }() << hex("0A 02");
        QTest::newRow("power mode off") << [] {
            ControlMsg m(ControlMsg::CM_SET_SCREEN_POWER_MODE);
            m.setPowerMode(SCREEN_POWER_MODE_OFF);
            return m.serialize();
        }() << hex("0A 00");
        // A kind past the known ones still serializes as its own kind byte.
        QTest::newRow("unknown kind is its byte alone") << bare(static_cast<ControlMsg::ControlMsgKind>(12)) << hex("0C");
        // As with actions, only the low byte of the kind is written: 0x1FF becomes FF.
        QTest::newRow("unknown kind low byte") << bare(static_cast<ControlMsg::ControlMsgKind>(0x1FF)) << hex("FF");
    }

    void wireBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, expected);
        // Comparing spaced hex strings makes a failure print both messages as readable byte dumps.
        QCOMPARE(bytes.toHex(' '), expected.toHex(' '));
    }

    // Text limits count UTF-16 code units; the byte length follows from UTF-8.
    void textLimits_data()
    {
        QTest::addColumn<bool>("clipboard");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("sent");

        // 301 ASCII characters, one past the 300-unit limit for typed text.
        const QString a301(301, QChar('a'));
        const QString han300(300, QChar(0x4E2D));
        QTest::newRow("text 301 ascii") << false << a301 << a301.left(300);
        QTest::newRow("text 300 exactly") << false << a301.left(300) << a301.left(300);
        // For typed text the cut is by units only: 300 three-byte characters (900 bytes) pass
        // whole and the trailing x is dropped.
        QTest::newRow("text 300 chinese") << false << han300 + "x" << han300;
        // A surrogate pair straddling the limit is left out whole rather than split.
        const QString emojiAtEdge = QString(299, QChar('b')) + QString::fromUtf8("😀");
        // Keeping the emoji would take 301 units, so only the 299 b's remain.
        QTest::newRow("text pair at limit") << false << emojiAtEdge << QString(299, QChar('b'));
        // The clipboard limit is 262130 UTF-16 units; for ASCII the byte count equals the unit
        // count, so one character is dropped.
        const QString big(262131, QChar('c'));
        QTest::newRow("clipboard 262131") << true << big << big.left(262130);
        // The encoded text must also fit the device's 256 KiB message limit:
        // 262130 bytes hold 87376 three-byte characters.
        const QString bigHan(262131, QChar(0x6587));
        QTest::newRow("clipboard chinese fits in bytes") << true << bigHan << bigHan.left(87376);
        // 262129 one-byte characters plus é (2 bytes) is 262131 bytes, one over the byte budget,
        // so é is dropped even though the unit count is within the limit.
        const QString mixed = QString(262129, QChar('d')) + QString::fromUtf8("é");
        QTest::newRow("clipboard character at byte limit") << true << mixed << mixed.left(262129);
        // 262126 bytes plus the 4-byte emoji is exactly 262130 bytes and 262128 units, so
        // everything is kept.
        const QString emoji = QString(262126, QChar('e')) + QString::fromUtf8("😀");
        QTest::newRow("clipboard emoji ends exactly at limit") << true << emoji << emoji;
        // One more leading character makes 262131 bytes, so the emoji is dropped whole.
        const QString emoji2 = QString(262127, QChar('e')) + QString::fromUtf8("😀");
        QTest::newRow("clipboard emoji past byte limit") << true << emoji2 << emoji2.left(262127);
    }

    void textLimits()
    {
        QFETCH(bool, clipboard);
        QFETCH(QString, input);
        QFETCH(QString, sent);

        ControlMsg msg(clipboard ? ControlMsg::CM_SET_CLIPBOARD : ControlMsg::CM_TEXT);
        if (clipboard) {
            msg.setClipboard(input, false);
        } else {
            msg.setText(input);
        }
        const QByteArray bytes = msg.serialize();
        // Header sizes: text is kind plus length (1 + 4); clipboard is kind, sequence, paste and
        // length (1 + 8 + 1 + 4).
        const int headerSize = clipboard ? 14 : 5;
        const QByteArray utf8 = sent.toUtf8();
        QCOMPARE(bytes.size(), headerSize + utf8.size());
        // The length field is always the last four bytes of the header.
        const QByteArray lenField = bytes.mid(headerSize - 4, 4);
        // Builds the expected big-endian field from the size's hex digits padded to eight, e.g.
        // 900 becomes "00000384".
        QCOMPARE(lenField, QByteArray::fromHex(QByteArray::number(utf8.size(), 16).rightJustified(8, '0')));
        QVERIFY(bytes.mid(headerSize) == utf8);
    }

    // A kind past the last known one is named in the debug log, with its number.
    void unknownKindLogged()
    {
        // ignoreMessage also makes the test fail if this exact debug line is not printed during
        // serialize().
        QTest::ignoreMessage(QtDebugMsg, "Unknown event type: 12");
        QCOMPARE(ControlMsg(static_cast<ControlMsg::ControlMsgKind>(12)).serialize(), QByteArray(1, '\x0C'));
    }

    void chineseTextLength()
    {
        ControlMsg msg(ControlMsg::CM_TEXT);
        msg.setText(QString(300, QChar(0x4E2D)));
        const QByteArray bytes = msg.serialize();
        // 300 characters of 3 bytes each give 900, which is 0x384.
        QCOMPARE(bytes.mid(1, 4), QByteArray::fromHex("00000384")); // n = 900
        // 5 header bytes plus 900 text bytes.
        QCOMPARE(bytes.size(), 905);
    }
};

// No application object is created, since serialization needs no event loop or GUI.
QTEST_APPLESS_MAIN(TestControlMsg)
#include "tst_controlmsg.moc"
