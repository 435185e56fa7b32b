// Control messages: decoding of every kind from literal bytes, the same bytes
// sent to a running server and found in its log, clipboard answers and
// device messages, and bad input (logged, connection closed, video goes on).

#include "controlparser.h"
#include "simclient.h"

#include <QtTest>

using sim::ControlParse;

namespace {

// One control message of the table. hex holds the bytes as adjacent string literals joined into
// one hex string. fields holds the decoded values the parser must report, and only those keys are
// checked.
struct Case
{
    const char *tag;
    const char *hex;
    QJsonObject fields;
};

// Every kind, with the field values the bytes stand for.
QList<Case> cases()
{
    // The first row of each kind lists kind and name. Rows after it list only the fields they
    // vary.
    return {
        {"keycode home down", "00" "00" "00000003" "00000000" "00000000",
         {{"kind", 0}, {"name", "CM_KEYCODE"}, {"action", 0}, {"keycode", 3}, {"repeat", 0}, {"metaState", 0}}},
        {"keycode ctrl repeat", "00" "01" "0000001d" "00000005" "00001000",
         {{"action", 1}, {"keycode", 29}, {"repeat", 5}, {"metaState", 4096}}},
        {"empty text", "01" "00000000", {{"kind", 1}, {"name", "CM_TEXT"}, {"length", 0}, {"text", ""}}},
        {"utf8 text", "01" "00000007" "68c3a96ce282ac",
         {{"length", 7}, {"text", QString::fromUtf8("h\xc3\xa9l\xe2\x82\xac")}}},
        {"touch mouse full pressure",
         "02" "00" "fffffffffffffffe" "00000064" "000000c8" "0168" "0280" "ffff" "00000001" "00000001",
         {{"kind", 2}, {"name", "CM_TOUCH"}, {"action", 0}, {"pointerId", -2}, {"pointerIdHex", "fffffffffffffffe"},
          {"x", 100}, {"y", 200}, {"width", 360}, {"height", 640}, {"pressureRaw", 65535}, {"pressure", 1.0},
          {"actionButton", 1}, {"buttons", 1}}},
        {"touch finger up no pressure",
         "02" "01" "0000000000000003" "fffffffb" "00000000" "0438" "0960" "0000" "00000000" "00000000",
         {{"action", 1}, {"pointerId", 3}, {"x", -5}, {"y", 0}, {"width", 1080}, {"height", 2400}, {"pressure", 0.0}}},
        {"scroll down", "03" "0000000a" "00000014" "0168" "0280" "0000" "8000" "00000000",
         {{"kind", 3}, {"name", "CM_SCROLL"}, {"x", 10}, {"y", 20}, {"width", 360}, {"height", 640},
          {"hScrollRaw", 0}, {"vScrollRaw", -32768}, {"hScroll", 0.0}, {"vScroll", -1.0}, {"buttons", 0}}},
        {"scroll right", "03" "00000000" "00000000" "0168" "0280" "7fff" "0000" "00000002",
         {{"hScrollRaw", 32767}, {"hScroll", 1.0}, {"vScroll", 0.0}, {"buttons", 2}}},
        {"back or screen on up", "04" "01", {{"kind", 4}, {"name", "CM_BACK_OR_SCREEN_ON"}, {"action", 1}}},
        {"expand notifications", "05", {{"kind", 5}, {"name", "CM_EXPAND_NOTIFICATION_PANEL"}, {"size", 1}}},
        {"expand settings", "06", {{"kind", 6}, {"name", "CM_EXPAND_SETTINGS_PANEL"}}},
        {"collapse panels", "07", {{"kind", 7}, {"name", "CM_COLLAPSE_PANELS"}}},
        {"get clipboard", "08" "00", {{"kind", 8}, {"name", "CM_GET_CLIPBOARD"}, {"copyKey", 0}}},
        {"set clipboard paste", "09" "0000000000000000" "01" "00000003" "616263",
         {{"kind", 9}, {"name", "CM_SET_CLIPBOARD"}, {"sequence", 0}, {"paste", true}, {"length", 3}, {"text", "abc"}}},
        {"screen power normal", "0a" "02", {{"kind", 10}, {"name", "CM_SET_SCREEN_POWER_MODE"}, {"mode", 2}}},
        {"rotate", "0b", {{"kind", 11}, {"name", "CM_ROTATE_DEVICE"}}},
    };
}

// Checks only the keys in want, so extra keys the parser adds are ignored. Numbers are compared as
// doubles, so 1 and 1.0 match. A failed QCOMPARE returns from this helper, and the failure is
// recorded for the calling test.
void compareFields(const QJsonObject &got, const QJsonObject &want)
{
    for (auto it = want.begin(); it != want.end(); ++it) {
        QVERIFY2(got.contains(it.key()), qPrintable(QStringLiteral("missing %1").arg(it.key())));
        if (it.value().isDouble()) {
            QCOMPARE(got.value(it.key()).toDouble(), it.value().toDouble());
        } else {
            QCOMPARE(got.value(it.key()), it.value());
        }
    }
}

// Every test phone here uses server version 2.4.
DeviceSim::Device phone(const QString &serial)
{
    DeviceSim::Device d;
    d.serial = serial;
    d.serverVersion = QStringLiteral("2.4");
    return d;
}

} // namespace

class TestControl : public QObject
{
    Q_OBJECT

private slots:
    void decodesEveryKind_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QJsonObject>("fields");
        for (const Case &c : cases()) {
            QTest::newRow(c.tag) << QByteArray::fromHex(c.hex) << c.fields;
        }
    }
    // Decodes each row's bytes, checks every listed field, and checks that no shorter prefix is
    // ever reported as an error.
    void decodesEveryKind()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QJsonObject, fields);
        // Trailing bytes of a following message are not consumed.
        const QByteArray withNext = bytes + QByteArray::fromHex("05");
        const ControlParse r = sim::parseControlMessage(withNext.constData(), withNext.size());
        QCOMPARE(r.status, ControlParse::Message);
        QCOMPARE(r.consumed, bytes.size());
        // The hex field echoes exactly the bytes consumed, in lower case as QByteArray::toHex
        // gives.
        QCOMPARE(r.message.value(QStringLiteral("hex")).toString(), QString::fromLatin1(bytes.toHex()));
        compareFields(r.message, fields);
        // Every proper prefix is incomplete, never an error.
        for (int n = 0; n < bytes.size(); ++n) {
            QCOMPARE(sim::parseControlMessage(bytes.constData(), n).status, ControlParse::NeedMore);
        }
    }

    void rejectsBadInput_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        // 12 is one past the highest kind in the table. The error comes from the first byte alone,
        // so the trailing bytes are never read.
        QTest::newRow("kind 12") << QByteArray::fromHex("0c0000") << QStringLiteral("unknown control message kind 12");
        QTest::newRow("kind 255") << QByteArray::fromHex("ff") << QStringLiteral("unknown control message kind 255");
        // The declared length is rejected from the header alone, before any text arrives. That
        // makes it Error and not NeedMore.
        QTest::newRow("text too long") << QByteArray::fromHex("01" "7fffffff")
                                       << QStringLiteral("CM_TEXT text length 2147483647 exceeds");
        // The header is 14 bytes: kind, 8-byte sequence, paste flag and 4-byte length. With a
        // length of 262131 the message would be 262145 bytes, one more than the largest accepted
        // in largestClipboardIsAccepted.
        QTest::newRow("clipboard over 256 KiB") << QByteArray::fromHex("09" "0000000000000000" "00" "0003fff3")
                                                << QStringLiteral("CM_SET_CLIPBOARD text length 262131 exceeds");
    }
    void rejectsBadInput()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        const ControlParse r = sim::parseControlMessage(bytes.constData(), bytes.size());
        QCOMPARE(r.status, ControlParse::Error);
        QVERIFY2(r.error.startsWith(error), qPrintable(r.error));
    }

    // A 14-byte header plus 262130 bytes of text makes 262144 bytes (256 KiB). That exactly
    // reaches kControlMessageMax and is still accepted.
    void largestClipboardIsAccepted()
    {
        QByteArray m = QByteArray::fromHex("09" "0000000000000000" "00" "0003fff2");
        m.append(QByteArray(262130, 'x'));
        QCOMPARE(m.size(), sim::kControlMessageMax);
        const ControlParse r = sim::parseControlMessage(m.constData(), m.size());
        QCOMPARE(r.status, ControlParse::Message);
        QCOMPARE(r.message.value(QStringLiteral("length")).toInt(), 262130);
    }

    void clipboardDeviceMessageBytes()
    {
        // The text bytes follow a five-byte prefix. For empty text only the prefix is sent, the
        // same five bytes the running server answers with below.
        QCOMPARE(sim::clipboardDeviceMessage(QStringLiteral("abc")), QByteArray::fromHex("0000000003616263"));
        QCOMPARE(sim::clipboardDeviceMessage(QString()), QByteArray::fromHex("0000000000"));
    }

    // The whole table in one write to a running server: each message is
    // logged, in order, with the same decoded fields, and applied.
    void runningServerLogsEveryKind()
    {
        // Starts a server on the simulated phone and sends the whole table in one write. The
        // server has to split the stream into messages by itself.
        DeviceSim sim({phone(QStringLiteral("CTL"))});
        SimClient client(sim);
        StartOptions o;
        o.serial = QStringLiteral("CTL");
        QString name, error;
        QSize size;
        // startAndConnect fills name, size and error. Only error is used, to explain a failure.
        QVERIFY2(client.startAndConnect(o, &name, &size, &error), qPrintable(error));
        QByteArray all;
        const QList<Case> table = cases();
        for (const Case &c : table) {
            all.append(QByteArray::fromHex(c.hex));
        }
        QCOMPARE(client.control()->write(all), qint64(all.size()));
        QVERIFY(client.control()->waitForBytesWritten(5000));
        // Waits until one log entry per table row has arrived, then checks each entry in order
        // against its row.
        QTRY_COMPARE_WITH_TIMEOUT(sim.controlMessages(QStringLiteral("CTL")).size(), table.size(), 10000);
        const QList<QJsonObject> log = sim.controlMessages(QStringLiteral("CTL"));
        for (int i = 0; i < table.size(); ++i) {
            compareFields(log.at(i), table.at(i).fields);
            // index counts messages from 0 in arrival order on the connection.
            QCOMPARE(log.at(i).value(QStringLiteral("index")).toInt(), i);
            QCOMPARE(log.at(i).value(QStringLiteral("serial")).toString(), QStringLiteral("CTL"));
            QCOMPARE(log.at(i).value(QStringLiteral("scid")).toString(), QStringLiteral("0000002a"));
        }
        QVERIFY(sim.controlErrors(QStringLiteral("CTL")).isEmpty());
        // Applied: typed text (CM_TEXT and the paste), clipboard, panels, rotation.
        QCOMPARE(sim.typedText(QStringLiteral("CTL")), QString::fromUtf8("h\xc3\xa9l\xe2\x82\xac") + QStringLiteral("abc"));
        QCOMPARE(sim.phoneClipboard(QStringLiteral("CTL")), QStringLiteral("abc"));
        const QJsonObject display = sim.display(QStringLiteral("CTL"));
        // The two expand rows are followed by collapse, so no panel is open. The single rotate
        // leaves orientation 1, and power mode 2 comes from the power-mode row.
        QCOMPARE(display.value(QStringLiteral("panel")).toString(), QStringLiteral("none"));
        QCOMPARE(display.value(QStringLiteral("orientation")).toInt(), 1);
        QCOMPARE(display.value(QStringLiteral("powerMode")).toInt(), 2);
        // CM_GET_CLIPBOARD came before the clipboard was set: its answer is empty.
        QTRY_VERIFY_WITH_TIMEOUT(client.control()->bytesAvailable() >= 5, 10000);
        QCOMPARE(client.control()->read(5), QByteArray::fromHex("0000000000"));
    }

    void screenOffIsRecorded()
    {
        DeviceSim sim({phone(QStringLiteral("PWR"))});
        SimClient client(sim);
        StartOptions o;
        o.serial = QStringLiteral("PWR");
        QString name, error;
        QSize size;
        QVERIFY2(client.startAndConnect(o, &name, &size, &error), qPrintable(error));
        // Power mode message with mode 0. The mode is applied after the write, so the test polls
        // until the display shows it.
        client.control()->write(QByteArray::fromHex("0a00"));
        QTRY_COMPARE_WITH_TIMEOUT(sim.display(QStringLiteral("PWR")).value(QStringLiteral("powerMode")).toInt(), 0, 10000);
    }

    // Clipboard both ways: a request is answered with the phone's text, and a
    // change on the phone is pushed unasked, exactly once; the client's own
    // set is not echoed back.
    void clipboardExchange()
    {
        // Checks three things in order: set without paste, request and answer, and an unasked push
        // of a change made on the phone.
        DeviceSim sim({phone(QStringLiteral("CLIP"))});
        SimClient client(sim);
        StartOptions o;
        o.serial = QStringLiteral("CLIP");
        QString name, error;
        QSize size;
        QVERIFY2(client.startAndConnect(o, &name, &size, &error), qPrintable(error));
        QTcpSocket *c = client.control();

        // Sequence 0, paste flag 0, length 5, then "hello". The clipboard changes but nothing is
        // typed.
        c->write(QByteArray::fromHex("09" "0000000000000000" "00" "00000005") + QByteArray("hello"));
        QTRY_COMPARE_WITH_TIMEOUT(sim.phoneClipboard(QStringLiteral("CLIP")), QStringLiteral("hello"), 10000);
        QVERIFY(sim.typedText(QStringLiteral("CLIP")).isEmpty()); // no paste asked

        c->write(QByteArray::fromHex("0800"));
        // waitForReadyRead lets the socket take in data while QTRY polls. 10 bytes are the
        // five-byte prefix plus "hello".
        QTRY_VERIFY_WITH_TIMEOUT((c->waitForReadyRead(100), c->bytesAvailable() >= 10), 10000);
        QCOMPARE(c->read(10), QByteArray::fromHex("0000000005") + QByteArray("hello"));

        const QString phoneText = QString::fromUtf8("copied on the phone \xe2\x9c\x93");
        // The change is made on the phone side. The server must push it without a request.
        QVERIFY(sim.setPhoneClipboard(QStringLiteral("CLIP"), phoneText));
        const QByteArray expected = sim::clipboardDeviceMessage(phoneText);
        QTRY_VERIFY_WITH_TIMEOUT((c->waitForReadyRead(100), c->bytesAvailable() >= expected.size()), 10000);
        QCOMPARE(c->read(expected.size()), expected);
        // Nothing more arrives (no echo of the earlier set, no repeat): the
        // answer to a request sent now is the next thing on the connection.
        c->write(QByteArray::fromHex("0800"));
        // The next thing read must be the answer to this new request, with the phone's text. Any
        // echo or repeated push would arrive first and fail the comparison.
        QTRY_VERIFY_WITH_TIMEOUT((c->waitForReadyRead(100), c->bytesAvailable() >= expected.size()), 10000);
        QCOMPARE(c->read(expected.size()), expected);
        // Nothing more than that answer has arrived.
        QCOMPARE(c->bytesAvailable(), qint64(0));
    }

    // Bad input: an error line in the log, the control connection closed,
    // the video stream unaffected.
    void badInputClosesControl_data()
    {
        // halfClose rows end the client side after writing. The other rows leave the connection
        // open so the test can see the server close it.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("halfClose"); // the client ends its side after writing
        QTest::addColumn<QString>("error");
        // A complete power-mode message followed by a byte of unknown kind. The error concerns the
        // second message, so the first is decoded before the failure.
        QTest::newRow("unknown kind") << QByteArray::fromHex("0a02" "2a0102") << false
                                      << QStringLiteral("unknown control message kind 42");
        QTest::newRow("oversized text") << QByteArray::fromHex("01" "ffffffff" "41") << false
                                        << QStringLiteral("CM_TEXT text length");
        // The first byte gives kind 222, which is unknown, as the expected error shows.
        QTest::newRow("garbage") << QByteArray::fromHex("deadbeef") << false
                                 << QStringLiteral("unknown control message kind 222");
        // A partial touch message is only an error once the client ends its side. Until then the
        // server would just wait for more bytes.
        QTest::newRow("truncated at end") << QByteArray::fromHex("02000000") << true
                                          << QStringLiteral("control socket ended inside a message");
    }
    // Exactly one error entry with the offending bytes must appear. Unless the client closed its
    // side itself, the server must close control while video frames keep coming and the shell
    // process keeps running.
    void badInputClosesControl()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, halfClose);
        QFETCH(QString, error);
        DeviceSim sim({phone(QStringLiteral("BAD"))});
        SimClient client(sim);
        StartOptions o;
        o.serial = QStringLiteral("BAD");
        QString name, err;
        QSize size;
        QVERIFY2(client.startAndConnect(o, &name, &size, &err), qPrintable(err));
        client.control()->write(bytes);
        client.control()->flush();
        if (halfClose) {
            client.control()->disconnectFromHost();
        }
        // The count must settle at exactly one error, not one per bad byte.
        QTRY_COMPARE_WITH_TIMEOUT(sim.controlErrors(QStringLiteral("BAD")).size(), 1, 10000);
        const QJsonObject e = sim.controlErrors(QStringLiteral("BAD")).first();
        QVERIFY2(e.value(QStringLiteral("error")).toString().startsWith(error),
                 qPrintable(e.value(QStringLiteral("error")).toString()));
        QVERIFY(!e.value(QStringLiteral("hex")).toString().isEmpty());
        if (!halfClose) {
            // waitForReadyRead lets the socket notice the server's close while QTRY polls its
            // state.
            QTRY_COMPARE_WITH_TIMEOUT((client.control()->waitForReadyRead(100), client.control()->state()),
                                      QAbstractSocket::UnconnectedState, 10000);
            // The video stream goes on.
            QByteArray stream;
            // Five more frames must arrive after the control connection is gone.
            QVERIFY(client.readFrames(5, &stream));
            QVERIFY(client.shell()->state() == QProcess::Running);
        }
    }
};

QTEST_GUILESS_MAIN(TestControl)
#include "tst_control.moc"
