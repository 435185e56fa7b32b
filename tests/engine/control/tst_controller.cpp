/*
 * Tests the Controller, which turns input calls into binary control messages and hands each one to
 * a send function, and which reads device messages back to update the computer clipboard. Wire
 * connects a controller to a real loopback TCP pair, recording every send call and every byte that
 * reaches the far end. The helpers key, click and clipboardDeviceMsg build the expected byte
 * layouts. Messages are posted as events and written later from the event loop, one write per
 * message in posting order. Other tests cover converter selection from a key map script, dropping
 * messages when there is no send function, and clipboard messages that arrive in pieces.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>

#include "control/controller.h"
#include "control/controlmsg.h"
#include "control/orvexevent.h"
#include "control/devicemsg.h"
#include "control/inputconvertbase.h"
#include "control/inputconvertgame.h"
#include "control/inputconvertnormal.h"
#include "control/keycodes.h"

namespace {

QByteArray hex(const char *text)
{
    // Spaces are removed, so expectations can be written grouped by field.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QByteArray key(int action, int code)
{
    // A key message is 14 bytes: type 0, the action, a four-byte big-endian keycode and eight zero
    // bytes. For example, key(1, 3) is 00 01 00000003 followed by eight zero bytes.
    QByteArray out = hex("00");
    out.append(char(action));
    out.append(char(code >> 24)).append(char(code >> 16)).append(char(code >> 8)).append(char(code));
    return out + QByteArray(8, '\0');
}

QByteArray click(int code)
{
    // Action 0 followed by action 1, the pair each press operation writes, 28 bytes in all.
    return key(0, code) + key(1, code);
}

QByteArray clipboardDeviceMsg(const QByteArray &text)
{
    // Type byte 0, a four-byte big-endian length in bytes, then the raw text. "first" gives 1 + 4
    // + 5 = 10 bytes.
    QByteArray out(1, '\0');
    const quint32 n = quint32(text.size());
    out.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    return out + text;
}

// A controller wired to one end of a real loopback connection, the way the
// device session wires it to the control socket; the other end plays the
// device. Every call of the send function is recorded too.
struct Wire
{
    QTcpServer server;
    // A QPointer, so once the socket is deleted the send function sees null and writes nothing.
    QPointer<QTcpSocket> control; // PC side
    // The accepted socket is a child of server and is freed with it.
    QTcpSocket *device = nullptr;
    QList<QByteArray> writes;     // one entry per sendData call
    QByteArray received;          // what the device side has read
    // Created in open; the destructor deletes it before the socket, because its send function uses
    // control.
    Controller *controller = nullptr;

    bool open()
    {
        // Port 0 lets the system choose a free port, which is read back with serverPort.
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            return false;
        }
        control = new QTcpSocket();
        control->connectToHost(QHostAddress::LocalHost, server.serverPort());
        // Both sides must be connected before the device end can be accepted.
        if (!control->waitForConnected(10000) || !server.waitForNewConnection(10000)) {
            return false;
        }
        device = server.nextPendingConnection();
        QObject::connect(device, &QTcpSocket::readyRead, [this] { received += device->readAll(); });
        // Records every call, even when nothing is written, and returns 0 bytes once the socket is
        // gone.
        controller = new Controller([this](const QByteArray &bytes) -> qint64 {
            writes << bytes;
            return control ? control->write(bytes) : 0;
        });
        return true;
    }

    ~Wire()
    {
        delete controller;
        delete control;
    }

    // Waits up to 10 s for at least size bytes on the device side; more than that is allowed.
    bool waitReceived(int size) { return QTest::qWaitFor([&] { return received.size() >= size; }, 10000); }
};

} // namespace

class TestController : public QObject
{
    Q_OBJECT

private slots:
    // Each test starts with an empty clipboard; the empty-clipboard rows and the check in
    // deviceClipboardInPiecesAndLarge depend on it.
    void init() { QGuiApplication::clipboard()->clear(); }

    void pressHomeBytes()
    {
        Wire w;
        QVERIFY(w.open());
        w.controller->pressHome();
        // Both halves of the click are posted before either is written.
        QVERIFY(w.writes.isEmpty());
        // 28 bytes is two 14-byte key messages.
        QVERIFY(w.waitReceived(28));
        QCOMPARE(w.writes.size(), 2);
        QCOMPARE(w.writes[0].toHex(' '), hex("00 00 00000003 00000000 00000000").toHex(' '));
        QCOMPARE(w.writes[1].toHex(' '), hex("00 01 00000003 00000000 00000000").toHex(' '));
        QCOMPARE(w.received, w.writes[0] + w.writes[1]);
    }

    // Each row lists the writes its operation must make, one entry per write. For example, 0x12345
    // fills the keycode field as 00 01 23 45, and power mode NORMAL gives 0A 02 while OFF gives 0A
    // 00.
    void operations_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QList<QByteArray>>("expected");

        QTest::newRow("pressBack") << "pressBack" << QList<QByteArray>{key(0, 4), key(1, 4)};
        QTest::newRow("pressHome") << "pressHome" << QList<QByteArray>{key(0, 3), key(1, 3)};
        QTest::newRow("pressMenu") << "pressMenu" << QList<QByteArray>{key(0, 82), key(1, 82)};
        QTest::newRow("pressAppSwitch") << "pressAppSwitch" << QList<QByteArray>{key(0, 187), key(1, 187)};
        QTest::newRow("pressPower") << "pressPower" << QList<QByteArray>{key(0, 26), key(1, 26)};
        QTest::newRow("pressVolumeUp") << "pressVolumeUp" << QList<QByteArray>{key(0, 24), key(1, 24)};
        QTest::newRow("pressVolumeDown") << "pressVolumeDown" << QList<QByteArray>{key(0, 25), key(1, 25)};
        QTest::newRow("pressCopy") << "pressCopy" << QList<QByteArray>{key(0, 278), key(1, 278)};
        QTest::newRow("pressCut") << "pressCut" << QList<QByteArray>{key(0, 277), key(1, 277)};
        QTest::newRow("clickKeycode") << "clickKeycode" << QList<QByteArray>{key(0, 0x12345), key(1, 0x12345)};
        QTest::newRow("screen on") << "screenOn" << QList<QByteArray>{hex("0A 02")};
        QTest::newRow("screen off") << "screenOff" << QList<QByteArray>{hex("0A 00")};
        QTest::newRow("expandNotifications") << "expandNotifications" << QList<QByteArray>{hex("05")};
        QTest::newRow("collapsePanels") << "collapsePanels" << QList<QByteArray>{hex("07")};
        QTest::newRow("backOrScreenOn down") << "backDown" << QList<QByteArray>{hex("04 00")};
        QTest::newRow("backOrScreenOn up") << "backUp" << QList<QByteArray>{hex("04 01")};
        // A text message is 01, a four-byte length of 2, then the two bytes of the text.
        QTest::newRow("sendText") << "sendText" << QList<QByteArray>{hex("01 00000002 6869")};
        QTest::newRow("requestClipboard") << "requestClipboard" << QList<QByteArray>{hex("08 00")};
        // 09, eight zero bytes, a paste flag of 01 or 00, a length of 4, then the clipboard text
        // that is set below.
        QTest::newRow("sendClipboard paste") << "sendClipboardPaste"
                                             << QList<QByteArray>{hex("09 0000000000000000 01 00000004 636C6970")};
        QTest::newRow("sendClipboard") << "sendClipboard"
                                       << QList<QByteArray>{hex("09 0000000000000000 00 00000004 636C6970")};
        QTest::newRow("pasteClipboardAsText") << "pasteClipboardAsText"
                                              << QList<QByteArray>{hex("01 00000004 636C6970")};
        // Nothing to copy: the device clipboard is left as it is.
        QTest::newRow("sendClipboard empty") << "sendClipboardEmpty" << QList<QByteArray>{};
        // An empty clipboard still sends a text message, with length 0 and no payload.
        QTest::newRow("pasteClipboardAsText empty") << "pasteEmpty" << QList<QByteArray>{hex("01 00000000")};
    }

    void operations()
    {
        QFETCH(QString, op);
        QFETCH(QList<QByteArray>, expected);
        Wire w;
        QVERIFY(w.open());
        Controller *c = w.controller;
        // Only the rows with a non-empty clipboard set it; the Empty rows keep the clipboard init
        // cleared.
        if (op.startsWith("sendClipboard") && !op.endsWith("Empty")) {
            QGuiApplication::clipboard()->setText("clip");
        }
        if (op == "pasteClipboardAsText") {
            QGuiApplication::clipboard()->setText("clip");
        }
        const QMap<QString, std::function<void()>> ops = {
            {"pressBack", [c] { c->pressBack(); }},
            {"pressHome", [c] { c->pressHome(); }},
            {"pressMenu", [c] { c->pressMenu(); }},
            {"pressAppSwitch", [c] { c->pressAppSwitch(); }},
            {"pressPower", [c] { c->pressPower(); }},
            {"pressVolumeUp", [c] { c->pressVolumeUp(); }},
            {"pressVolumeDown", [c] { c->pressVolumeDown(); }},
            {"pressCopy", [c] { c->pressCopy(); }},
            {"pressCut", [c] { c->pressCut(); }},
            {"clickKeycode", [c] { c->clickKeycode(0x12345); }},
            {"screenOn", [c] { c->sendScreenPowerMode(SCREEN_POWER_MODE_NORMAL); }},
            {"screenOff", [c] { c->sendScreenPowerMode(SCREEN_POWER_MODE_OFF); }},
            {"expandNotifications", [c] { c->expandNotifications(); }},
            {"collapsePanels", [c] { c->collapsePanels(); }},
            {"backDown", [c] { c->sendBackOrScreenOn(true); }},
            {"backUp", [c] { c->sendBackOrScreenOn(false); }},
            {"sendText", [c] { c->sendText("hi"); }},
            {"requestClipboard", [c] { c->requestClipboard(); }},
            {"sendClipboardPaste", [c] { c->sendClipboard(true); }},
            {"sendClipboard", [c] { c->sendClipboard(false); }},
            {"pasteClipboardAsText", [c] { c->pasteClipboardAsText(); }},
            {"sendClipboardEmpty", [c] { c->sendClipboard(true); }},
            {"pasteEmpty", [c] { c->pasteClipboardAsText(); }},
        };
        QVERIFY(ops.contains(op));
        ops[op]();
        // A marker after the operation proves that everything before it has gone out.
        c->expandNotifications();
        QByteArray all;
        for (const QByteArray &b : expected) {
            all += b;
        }
        // The marker's single byte, 05, is what the device side waits for last.
        all += hex("05");
        QVERIFY(w.waitReceived(all.size()));
        // Writes must equal the expected list plus the marker, so each message is exactly one
        // write and nothing extra is sent.
        QCOMPARE(w.writes, expected + QList<QByteArray>{hex("05")});
        QCOMPARE(w.received.toHex(' '), all.toHex(' '));
    }

    // Messages leave in posting order, one write each, whatever their mix.
    void orderAndOneWriteEach()
    {
        Wire w;
        QVERIFY(w.open());
        QList<QByteArray> expected;
        // 125 iterations of each case give 250 key writes plus 375 others, 625 writes in all.
        for (int i = 0; i < 500; ++i) {
            switch (i % 4) {
            case 0:
                w.controller->clickKeycode(i);
                expected << key(0, i) << key(1, i);
                break;
            case 1:
                w.controller->sendText(QString::number(i));
                // Numbers below 500 have at most three digits, so only the last length byte is
                // non-zero. For example, i = 1 gives 01 00 00 00 01 followed by "1".
                expected << hex("01 000000") + QByteArray(1, char(QString::number(i).size())) + QByteArray::number(i);
                break;
            case 2:
                // Only the low byte is kept, so i = 258 and i = 2 both give 0A 02.
                w.controller->sendScreenPowerMode(i & 0xFF);
                expected << hex("0A") + QByteArray(1, char(i & 0xFF));
                break;
            default:
                w.controller->collapsePanels();
                expected << hex("07");
                break;
            }
        }
        QByteArray all;
        for (const QByteArray &b : expected) {
            all += b;
        }
        QVERIFY(w.waitReceived(all.size()));
        QCOMPARE(w.writes.size(), expected.size());
        QCOMPARE(w.writes, expected);
        QCOMPARE(w.received, all);
    }

    // With the control socket gone the send function writes nothing; every
    // operation still succeeds silently.
    void socketGone()
    {
        Wire w;
        QVERIFY(w.open());
        // The PC end is deleted, which nulls the QPointer in the send function.
        delete w.control;
        QGuiApplication::clipboard()->setText("x");
        w.controller->pressHome();
        w.controller->sendText("abc");
        w.controller->sendClipboard(true);
        w.controller->requestClipboard();
        // Five calls: home down, home up, text, clipboard and the clipboard request. The send
        // function is still called for each.
        QTRY_COMPARE_WITH_TIMEOUT(w.writes.size(), 5, 10000);
        // The phone's end sees the connection end, with nothing on it.
        QTRY_COMPARE_WITH_TIMEOUT(w.device->state(), QAbstractSocket::UnconnectedState, 10000);
        QCOMPARE(w.received, QByteArray());

        // Without a send function the messages are taken and dropped: each
        // one is delivered to the controller once, and none is left queued.
        Controller noSend(Controller::SendData{});
        // Counts Control events as they reach the controller and returns false, so the controller
        // still handles each one.
        struct Counter : QObject
        {
            int control = 0;
            bool eventFilter(QObject *, QEvent *e) override
            {
                control += e->type() == static_cast<QEvent::Type>(OrvexEvent::Control) ? 1 : 0;
                return false;
            }
        } counter;
        noSend.installEventFilter(&counter);
        noSend.pressBack();
        noSend.sendText("abc");
        // Delivers the queued events now, without spinning the event loop.
        QCoreApplication::sendPostedEvents(&noSend);
        QCOMPARE(counter.control, 3); // back down, back up, text
        // A second delivery adds nothing, so no message was put back in the queue.
        QCoreApplication::sendPostedEvents(&noSend);
        QCOMPARE(counter.control, 3);
    }

    void eventHandling()
    {
        // Without a send function, events can be sent directly and nothing gets written.
        Controller c(Controller::SendData{});
        OrvexEvent plain(OrvexEvent::Control);
        QVERIFY(QCoreApplication::sendEvent(&c, &plain)); // type 1002 always counts as handled
        QEvent other(QEvent::Hide);
        QVERIFY(!QCoreApplication::sendEvent(&c, &other)); // others get the plain QObject handling
    }

    // Which converter a script selects; a key map starts in normal mode and
    // its switch key turns the custom mode on and off.
    void keyMapSelection_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("game");
        QTest::newRow("no script: plain input") << QString() << false;
        // A script with a switch key and no nodes is enough to select the game converter.
        QTest::newRow("key map") << QStringLiteral("{\"switchKey\": \"Key_QuoteLeft\", \"keyMapNodes\": []}") << true;
    }
    void keyMapSelection()
    {
        QFETCH(QString, script);
        QFETCH(bool, game);
        Controller c(Controller::SendData{});
        // A new controller already has exactly one converter.
        InputConvertBase *before = c.findChild<InputConvertBase *>();
        QVERIFY(before);
        // A QPointer detects whether the old converter is deleted.
        QPointer<InputConvertBase> old(before);
        c.setKeyMapScript(script);
        const QList<InputConvertBase *> converters = c.findChildren<InputConvertBase *>();
        QCOMPARE(converters.size(), 1);
        QVERIFY(!old); // the previous converter is replaced, not kept beside
        QCOMPARE(qobject_cast<InputConvertGame *>(converters.first()) != nullptr, game);
        QVERIFY(!c.isCustomKeyMapActive());

        // The frame is three times the shown size; the key events here do not depend on that
        // scaling.
        const QSize frame(1080, 2400), shown(360, 800);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_QuoteLeft, Qt::NoModifier, QStringLiteral("`"));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_QuoteLeft, Qt::NoModifier, QStringLiteral("`"));
        // One press and release of the switch key turns the custom mode on, but only with the game
        // converter; a second press and release turns it off again.
        c.sendKeyEvent(&press, frame, shown);
        c.sendKeyEvent(&release, frame, shown);
        QCOMPARE(c.isCustomKeyMapActive(), game);
        c.sendKeyEvent(&press, frame, shown);
        c.sendKeyEvent(&release, frame, shown);
        QVERIFY(!c.isCustomKeyMapActive());

        // An empty script afterwards returns to plain input.
        c.setKeyMapScript(QString());
        QVERIFY(!c.isCustomKeyMapActive());
        InputConvertBase *after = c.findChild<InputConvertBase *>();
        QVERIFY(qobject_cast<InputConvertNormal *>(after) && !qobject_cast<InputConvertGame *>(after));
    }

    void converterLifecycle()
    {
        QList<QByteArray> sent;
        // Records every message and reports it as fully written.
        Controller c([&sent](const QByteArray &b) -> qint64 {
            sent << b;
            return b.size();
        });
        QCOMPARE(c.findChildren<InputConvertBase *>().size(), 1);
        QVERIFY(!c.isCustomKeyMapActive());

        // The controller repeats its converter's cursor requests.
        QSignalSpy spy(&c, &Controller::grabCursor);
        InputConvertBase *convert = c.findChild<InputConvertBase *>();
        // The signals are emitted by hand from the converter to check that the controller passes
        // them on.
        emit convert->grabCursor(true);
        emit convert->grabCursor(false);
        QCOMPARE(spy.size(), 2);
        QCOMPARE(spy[0][0].toBool(), true);
        QCOMPARE(spy[1][0].toBool(), false);

        // A converter that is gone leaves the input handlers inert: the
        // click sends nothing, while a button pressed after it still works
        // (and shows that anything the click had posted would be in by then).
        delete convert;
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // With no converter, the mouse press produces nothing to send.
        c.sendMouseEvent(&press, QSize(10, 10), QSize(10, 10));
        QVERIFY(!c.isCustomKeyMapActive());
        c.pressHome();
        QTRY_VERIFY_WITH_TIMEOUT(sent.size() >= 2, 5000);
        // Exactly two messages, both from pressHome, so the mouse press added none.
        QCOMPARE(sent.size(), 2);
        for (const QByteArray &m : qAsConst(sent)) {
            QCOMPARE(m.size(), 14);
            QCOMPARE(int(m.at(0)), 0);                                                    // a key, not a touch
            QCOMPARE(qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(m.constData()) + 2), quint32(3)); // HOME
        }
    }

    // Device messages over the socket reach the computer clipboard in order.
    void deviceClipboardTwoInOneRead()
    {
        Wire w;
        QVERIFY(w.open());
        QStringList changes;
        QClipboard *board = QGuiApplication::clipboard();
        QObject guard;
        connect(board, &QClipboard::dataChanged, &guard, [&] {
            // The X server may echo an earlier change; keep one entry per text change.
            if (changes.isEmpty() || changes.last() != board->text()) {
                changes << board->text();
            }
        });
        // The controller reads device messages whenever the PC end has data, the way a session
        // would connect it.
        connect(w.control, &QTcpSocket::readyRead, w.controller, [&] { w.controller->readDeviceMsgs(w.control); });

        // Both messages go in one write, so one read may hold both and both must be parsed. The
        // length of the second counts UTF-8 bytes, not characters.
        w.device->write(clipboardDeviceMsg("first") + clipboardDeviceMsg(QString::fromUtf8("second 第二").toUtf8()));
        const QStringList expected{"first", QString::fromUtf8("second 第二")};
        QTRY_VERIFY_WITH_TIMEOUT(changes.endsWith(expected.last()), 10000);
        // From "first" onwards the changes must be exactly the two texts, in order; any earlier
        // echo is ignored.
        QCOMPARE(changes.mid(changes.indexOf("first")), expected);
        QCOMPARE(board->text(), QString::fromUtf8("second 第二"));
    }

    void deviceClipboardInPiecesAndLarge()
    {
        Wire w;
        QVERIFY(w.open());
        connect(w.control, &QTcpSocket::readyRead, w.controller, [&] { w.controller->readDeviceMsgs(w.control); });
        // 70000 bytes needs more than two bytes of length (0x00011170), and the markers at both
        // ends show whether the text was cut.
        QByteArray text(70000, 'k');
        text[0] = '<';
        text[69999] = '>';
        const QByteArray msg = clipboardDeviceMsg(text);
        // Four bytes are less than the five-byte header, so nothing can be parsed yet.
        w.device->write(msg.left(4));
        w.device->flush();
        // The four bytes stay unread in the socket while the header is incomplete, and the
        // clipboard stays empty.
        QTRY_COMPARE_WITH_TIMEOUT(w.control->bytesAvailable(), qint64(4), 10000);
        QVERIFY(QGuiApplication::clipboard()->text().isEmpty());
        w.device->write(msg.mid(4));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), QString::fromLatin1(text), 10000);
        // Once the whole message has arrived, it is taken out of the socket completely.
        QCOMPARE(w.control->bytesAvailable(), qint64(0));
    }

    void deviceClipboardUnchanged()
    {
        Controller c(Controller::SendData{});
        QClipboard *board = QGuiApplication::clipboard();
        board->setText("same");
        QSignalSpy spy(board, &QClipboard::dataChanged);
        DeviceMsg msg;
        // deserialize returns a positive number when a whole message was read.
        QVERIFY(msg.deserialize(clipboardDeviceMsg("same")) > 0);
        QTest::ignoreMessage(QtInfoMsg, "Device clipboard copied");
        QTest::ignoreMessage(QtDebugMsg, "Computer clipboard unchanged");
        // The text matches what the clipboard already holds, so the clipboard is not set and no
        // dataChanged fires.
        c.handleDeviceMsg(&msg);
        QCOMPARE(spy.size(), 0);

        DeviceMsg other;
        QVERIFY(other.deserialize(clipboardDeviceMsg("new")) > 0);
        // Different text is set, and exactly one change is signalled.
        c.handleDeviceMsg(&other);
        QCOMPARE(board->text(), QString("new"));
        QCOMPARE(spy.size(), 1);
    }
};

QTEST_MAIN(TestController)
#include "tst_controller.moc"
