/*
 * Tests how clipboard messages sent from the device are framed and decoded. Each message is one
 * kind byte, a four-byte big-endian length, then that many text bytes. A data-driven table checks
 * what DeviceMsg::deserialize consumes from a buffer: the bytes used, 0 when the message is
 * incomplete, or -1 for an unknown kind. The reader tests write bytes through a real loopback
 * socket pair and call DeviceMsgReader::readFrom on the client side. They check how many messages
 * reach the callback, how many bytes stay in the socket, and the reader's skip and stop state.
 */
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "sessionfixture.h"

#include "control/devicemsg.h"
#include "control/devicemsgreader.h"

namespace {

// Builds a clipboard message of 5 + text.size() bytes, so "abc" gives 00 00000003 616263, 8 bytes
// in all.
QByteArray clipboardMsg(const QByteArray &text)
{
    QByteArray out(1, '\0');
    const quint32 n = static_cast<quint32>(text.size());
    // Shifting and truncating to char writes the length most significant byte first; 70000 gives
    // 00 01 11 70.
    out.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    return out + text;
}

// A connected pair of real TCP sockets on the loopback interface.
struct SocketPair
{
    QTcpServer server;
    QTcpSocket client;
    QTcpSocket *peer = nullptr;

    bool open()
    {
        // Port 0 lets the system choose a free port, which is read back through serverPort().
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            return false;
        }
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!client.waitForConnected(10000) || !server.waitForNewConnection(10000)) {
            return false;
        }
        // The accepted socket plays the device; the test writes into it and the code under test
        // reads from client.
        peer = server.nextPendingConnection();
        return peer != nullptr;
    }

    // Writes from the device side and waits until the client has buffered
    // at least `expectTotal` bytes.
    bool deviceWrites(const QByteArray &bytes, qint64 expectTotal)
    {
        peer->write(bytes);
        peer->flush();
        // expectTotal counts every byte still unread in client, not just this write, because
        // readFrom may leave earlier bytes in place.
        return QTest::qWaitFor([&] { return client.bytesAvailable() >= expectTotal; }, 10000);
    }
};

} // namespace

class TestDeviceMsg : public QObject
{
    Q_OBJECT

private slots:
    void deserialize_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("result");
        QTest::addColumn<QString>("text");

        // Fewer than five bytes cannot hold a header, so nothing is consumed; "empty text" is a
        // whole five-byte header with length 0.
        QTest::newRow("empty") << QByteArray() << qint64(0) << QString();
        QTest::newRow("4 bytes") << QByteArray::fromHex("00000000") << qint64(0) << QString();
        QTest::newRow("empty text") << QByteArray::fromHex("0000000000") << qint64(5) << QString();
        QTest::newRow("abc") << clipboardMsg("abc") << qint64(8) << QString("abc");
        QTest::newRow("abc with trailing bytes") << clipboardMsg("abc") + clipboardMsg("zz") << qint64(8)
                                                 << QString("abc");
        // The header announces 6 text bytes but only 4 follow (9 = 5 + 4), so the message is
        // treated as incomplete.
        QTest::newRow("text cut short") << clipboardMsg("abcdef").left(9) << qint64(0) << QString();
        QTest::newRow("utf8") << clipboardMsg("\xe4\xb8\xad\xe6\x96\x87") << qint64(11)
                              << QString::fromUtf8("中文");
        // The high bit of the length is set; the expected result is 0 even though 16 bytes follow.
        QTest::newRow("length above 2^31") << QByteArray::fromHex("0080000000") + QByteArray(16, 'x') << qint64(0)
                                           << QString();
        QTest::newRow("length 0xFFFFFFFF") << QByteArray::fromHex("00FFFFFFFF") << qint64(0) << QString();
        // Consumes all 10 bytes (5 + 5) but keeps only the text before the NUL.
        QTest::newRow("text stops at NUL") << clipboardMsg(QByteArray("ab\0cd", 5)) << qint64(10) << QString("ab");
        QTest::newRow("kind 1 unsupported") << QByteArray::fromHex("0100000000") << qint64(-1) << QString();
        // Kind byte 0xFF is expected to be read as signed, -1, which the warning pattern allows
        // with its optional minus sign.
        QTest::newRow("kind -1 unsupported") << QByteArray::fromHex("FF00000003616263") << qint64(-1) << QString();
    }

    void deserialize()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, result);
        QFETCH(QString, text);

        DeviceMsg msg;
        // A fresh message reports kind -1 until deserialize succeeds.
        QCOMPARE(msg.kind(), qint32(-1));
        if (result == -1) {
            // The warning must be declared before the call, or QtTest fails on an unexpected
            // message.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Unsupported device msg type: -?\\d+$"));
        }
        QCOMPARE(msg.deserialize(bytes), result);
        if (result > 0) {
            QCOMPARE(msg.kind(), qint32(DeviceMsg::DM_CLIPBOARD));
            QCOMPARE(msg.clipboardText(), text);
        }
    }

    void largeClipboard()
    {
        const QByteArray text(70000, 'q');
        DeviceMsg msg;
        // A length above 65535 needs the third byte of the length field: 70000 + 5 header bytes =
        // 70005.
        QCOMPARE(msg.deserialize(clipboardMsg(text)), qint64(70005));
        QCOMPARE(msg.clipboardText().size(), 70000);
    }

    // The reading loop over a real socket: messages split, joined and broken.
    void readerTwoMessagesInOneRead()
    {
        SocketPair s;
        QVERIFY(s.open());
        const QByteArray both = clipboardMsg("first") + clipboardMsg("second one");
        QVERIFY(s.deviceWrites(both, both.size()));

        DeviceMsgReader reader;
        QStringList seen;
        QCOMPARE(reader.readFrom(&s.client, [&](DeviceMsg *m) { seen << m->clipboardText(); }), 2);
        QCOMPARE(seen, QStringList({"first", "second one"}));
        // Both messages are taken from the socket in one call, with no remainder.
        QCOMPARE(s.client.bytesAvailable(), qint64(0));
    }

    void readerKeepsIncompleteMessage()
    {
        SocketPair s;
        QVERIFY(s.open());
        const QByteArray msg = clipboardMsg("hello");
        DeviceMsgReader reader;
        QStringList seen;
        auto collect = [&](DeviceMsg *m) { seen << m->clipboardText(); };

        // Four bytes are one short of a header, so readFrom must leave them all in the socket
        // rather than buffer them itself.
        QVERIFY(s.deviceWrites(msg.left(4), 4));
        QCOMPARE(reader.readFrom(&s.client, collect), 0);
        QCOMPARE(s.client.bytesAvailable(), qint64(4)); // left in the socket

        // Seven bytes hold the header and two text bytes; the total in the socket grows from 4 to
        // 7.
        QVERIFY(s.deviceWrites(msg.mid(4, 3), 7));
        QCOMPARE(reader.readFrom(&s.client, collect), 0);
        QCOMPARE(s.client.bytesAvailable(), qint64(7));

        // The last three text bytes complete "hello" (10 bytes), and two bytes of the next header
        // follow; after reading, exactly those 2 remain.
        QVERIFY(s.deviceWrites(msg.mid(7) + clipboardMsg("x").left(2), msg.size() + 2));
        QCOMPARE(reader.readFrom(&s.client, collect), 1);
        QCOMPARE(seen, QStringList({"hello"}));
        QCOMPARE(s.client.bytesAvailable(), qint64(2));
    }

    void readerLargeClipboardInPieces()
    {
        SocketPair s;
        QVERIFY(s.open());
        QByteArray text(70000, 'z');
        text[0] = 'A';
        text[69999] = 'Z';
        const QByteArray msg = clipboardMsg(text);
        DeviceMsgReader reader;
        QStringList seen;
        auto collect = [&](DeviceMsg *m) { seen << m->clipboardText(); };
        qint64 sent = 0;
        while (sent < msg.size()) {
            // 16384-byte pieces split the 70005 bytes into four full pieces and one of 4469.
            const QByteArray piece = msg.mid(sent, 16384);
            sent += piece.size();
            QVERIFY(s.deviceWrites(piece, sent));
            reader.readFrom(&s.client, collect);
            if (sent < msg.size()) {
                // Nothing is taken until the message is whole.
                QVERIFY(seen.isEmpty());
                // sent equals the bytes written so far, so this shows nothing has been drawn from
                // the socket yet.
                QCOMPARE(s.client.bytesAvailable(), sent);
            }
        }
        QCOMPARE(seen.size(), 1);
        // Distinct first and last characters show the text arrives whole and in order.
        QCOMPARE(seen.first(), QString::fromLatin1(text));
    }

    // An unknown kind cannot be measured, so nothing after it can be framed:
    // one warning, and device messages are not read any more (every byte is
    // still taken off the socket). Reading on would take the middle of the
    // unknown message for a header when it arrives in two pieces.
    void readerStopsAtUnsupportedKind_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        // The second piece starts like a clipboard header announcing 0x12345678 bytes.
        QTest::newRow("split unknown message") << QByteArray::fromHex("01 AABB")
                                              << QByteArray::fromHex("00 12345678 99");
        QTest::newRow("kind 2 short") << QByteArray::fromHex("02") << QByteArray();
        QTest::newRow("kind 0x7f then valid looking bytes") << QByteArray::fromHex("7F") + clipboardMsg("lost")
                                                            << QByteArray();
        QTest::newRow("kind -1") << QByteArray::fromHex("FF 00000003") << QByteArray("abc");
    }

    void readerStopsAtUnsupportedKind()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        SocketPair s;
        QVERIFY(s.open());
        DeviceMsgReader reader;
        QStringList seen;
        auto collect = [&](DeviceMsg *m) { seen << m->clipboardText(); };
        sessionfixture::MessageLog log;

        // "before" is 5 + 6 = 11 bytes, written in the same write as the first piece of the
        // unknown message.
        QVERIFY(s.deviceWrites(clipboardMsg("before") + first, 11 + first.size()));
        QCOMPARE(reader.readFrom(&s.client, collect), 1);
        QCOMPARE(s.client.bytesAvailable(), qint64(0));

        const QByteArray rest = second + clipboardMsg("after") + clipboardMsg("later");
        QVERIFY(s.deviceWrites(rest, rest.size()));
        // After the stop, the later valid messages are read off the socket but never delivered.
        QCOMPARE(reader.readFrom(&s.client, collect), 0);
        QCOMPARE(s.client.bytesAvailable(), qint64(0));
        QCOMPARE(reader.pendingSkip(), quint64(0));
        QCOMPARE(seen, QStringList({"before"}));
        // Only the first unknown kind warns; further reads after the stop log nothing.
        QCOMPARE(log.texts(QtWarningMsg).size(), 1);
        QVERIFY(log.texts(QtWarningMsg).first().startsWith("Unsupported device msg type: "));
        QVERIFY(reader.hasStopped());
    }

    // A declared length beyond the limit is skipped as it streams in and never
    // buffered whole; the message after it is read.
    void readerSkipsOversizedMessage()
    {
        SocketPair s;
        QVERIFY(s.open());
        DeviceMsgReader reader;
        QStringList seen;
        auto collect = [&](DeviceMsg *m) { seen << m->clipboardText(); };

        // One byte over the limit is enough for the reader to skip the message instead of
        // buffering it.
        const quint32 huge = DeviceMsgReader::MAX_TEXT_SIZE + 1;
        QByteArray header(1, '\0');
        header.append(char(huge >> 24)).append(char(huge >> 16)).append(char(huge >> 8)).append(char(huge));
        QVERIFY(s.deviceWrites(header, 5));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("too large"));
        QCOMPARE(reader.readFrom(&s.client, collect), 0);
        // The reader has taken the five-byte header and now owes the whole declared length as
        // bytes to discard.
        QCOMPARE(reader.pendingSkip(), quint64(huge));

        const QByteArray chunk(1 << 20, 'j');
        quint64 remaining = huge;
        while (remaining > 0) {
            // Pieces of at most 1 MiB; the last piece is whatever is left of huge.
            const QByteArray piece = chunk.left(int(qMin<quint64>(remaining, chunk.size())));
            remaining -= quint64(piece.size());
            QByteArray payload = piece;
            if (remaining == 0) {
                payload += clipboardMsg("next");
            }
            s.peer->write(payload);
            s.peer->flush();
            QVERIFY(QTest::qWaitFor([&] {
                // readFrom runs inside the poll so the skip can advance as data arrives; when the
                // last piece lands, "next" must also be delivered.
                reader.readFrom(&s.client, collect);
                return reader.pendingSkip() == remaining && (remaining > 0 || !seen.isEmpty());
            }, 10000));
            // The bound shows the skipped bytes were drained as they came, not collected; 16 gives
            // slack for the trailing "next" message (9 bytes).
            QVERIFY(s.client.bytesAvailable() <= chunk.size() + 16);
        }
        QCOMPARE(seen, QStringList({"next"}));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestDeviceMsg)
#include "tst_devicemsg.moc"
