// One device session against the simulated phone when something goes wrong:
// its tunnel port is taken by someone else, the stream or the decoder cannot
// start, the phone sends a corrupt packet or announces an absurd length.

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <memory>

#include "sessionfixture.h"
#include "server/server.h"
#include "server/videosocket.h"
#include "session/device.h"
#include "video/decoder.h"
#include "video/demuxer.h"

using namespace sessionfixture;

namespace {

const int kTimeout = 20000;

// The local ports of the tunnel commands (not removals) the log shows, in order.
QList<quint16> tunnelPorts(const MessageLog &log)
{
    QList<quint16> ports;
    const QRegularExpression re(" (?:reverse localabstract:\\S+|forward) tcp:(\\d+)");
    for (const QString &line : log.texts(QtDebugMsg)) {
        const QRegularExpressionMatch m = re.match(line);
        if (m.hasMatch() && !line.contains("--remove")) {
            ports << quint16(m.captured(1).toUInt());
        }
    }
    return ports;
}

QStringList ownCriticals(const MessageLog &log)
{
    QStringList list;
    for (const QString &t : log.texts(QtCriticalMsg)) {
        if (!t.startsWith("[FFmpeg] ")) {
            list << t;
        }
    }
    return list;
}

// Takes the tunnel port for itself the moment the session asks adb for the
// tunnel: after the session chose the port, before it (or adb) listens.
class PortGrabber
{
public:
    PortGrabber()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&PortGrabber::handler);
    }
    ~PortGrabber()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    quint16 grabbed() const { return m_server ? m_server->serverPort() : 0; }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        PortGrabber *self = s_current;
        if (!self) {
            return;
        }
        if (self->m_previous) {
            self->m_previous(type, context, text);
        }
        static const QRegularExpression re(" (?:reverse localabstract:\\S+ tcp:(\\d+)$|forward tcp:(\\d+) )");
        const QRegularExpressionMatch m = re.match(text);
        if (type == QtDebugMsg && !self->m_server && m.hasMatch() && !text.contains("--remove")) {
            const QString port = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
            self->m_server.reset(new QTcpServer);
            self->m_server->listen(QHostAddress::LocalHost, quint16(port.toUInt()));
        }
    }

    static inline PortGrabber *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    std::unique_ptr<QTcpServer> m_server;
};

} // namespace

class SessionFaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void takenPort_data();
    void takenPort();
    void streamCannotStart();
    void decoderCannotOpen();
    void corruptPacketMidStream();
    void oversizedLength_data();
    void oversizedLength();
};

void SessionFaultsTest::initTestCase()
{
    QVERIFY2(QFileInfo(DeviceSim::adbPath()).isExecutable(), qPrintable(DeviceSim::adbPath()));
    useAdb(DeviceSim::adbPath());
}

void SessionFaultsTest::takenPort_data()
{
    QTest::addColumn<bool>("useReverse");
    QTest::addColumn<bool>("grabInBetween");
    QTest::newRow("reverse, 27183 held by another program") << true << false;
    QTest::newRow("forward, 27183 held by another program") << false << false;
    QTest::newRow("reverse, port taken after it was chosen") << true << true;
    QTest::newRow("forward, port taken after it was chosen") << false << true;
}

void SessionFaultsTest::takenPort()
{
    QFETCH(bool, useReverse);
    QFETCH(bool, grabInBetween);
    DeviceSim sim({phone("PORT1")});
    MessageLog log;

    SessionParams p = params("PORT1");
    p.useReverse = useReverse;
    // Someone else holds the product's first choice. When another program
    // on this machine already has it, that is the same situation.
    QTcpServer holder;
    std::unique_ptr<PortGrabber> grabber;
    if (grabInBetween) {
        grabber.reset(new PortGrabber);
    } else {
        p.localPort = 27183;
        holder.listen(QHostAddress::LocalHost, 27183);
        QTcpServer probe;
        QVERIFY(!probe.listen(QHostAddress::LocalHost, 27183));
    }

    RecordingObserver observer;
    orvex::Device device(p);
    device.addObserver(&observer);
    QSignalSpy connected(&device, &orvex::IDevice::deviceConnected);
    QVERIFY(device.startSession());
    QVERIFY(connected.wait(kTimeout));
    QCOMPARE(connected.size(), 1);
    QCOMPARE(connected[0][0].toBool(), true);
    QTRY_VERIFY_WITH_TIMEOUT(observer.frames >= 3, kTimeout);

    const QList<quint16> ports = tunnelPorts(log);
    QVERIFY(!ports.isEmpty());
    // The session reports the port its tunnel really uses.
    QCOMPARE(device.localPort(), ports.last());
    if (grabInBetween) {
        QVERIFY(grabber->grabbed() != 0);
        QCOMPARE(ports.first(), grabber->grabbed());
        QVERIFY(ports.last() != grabber->grabbed());
        QVERIFY(log.texts(QtInfoMsg).contains(
            QString("PORT1 local port %1 is in use, using %2").arg(grabber->grabbed()).arg(ports.last())));
    } else {
        QVERIFY(!ports.contains(27183));
    }
    QCOMPARE(ownCriticals(log), QStringList());
    device.removeObserver(&observer);
    grabber.reset();
}

void SessionFaultsTest::streamCannotStart()
{
    // The video socket is not there when the stream is to start: the
    // session must end, once, rather than stay "connected" with no picture.
    DeviceSim sim({phone("STRM1")});
    MessageLog log;
    orvex::Device device(params("STRM1"));
    QSignalSpy connected(&device, &orvex::IDevice::deviceConnected);
    QSignalSpy disconnected(&device, &orvex::IDevice::deviceDisconnected);
    // Taken away but kept open, so that the phone sees nothing wrong.
    std::unique_ptr<VideoSocket> taken;
    connect(&device, &orvex::IDevice::deviceConnected, this, [&device, &taken](bool success) {
        if (success) {
            for (Server *server : device.findChildren<Server *>()) {
                taken.reset(server->takeVideoSocket());
            }
        }
    });
    QVERIFY(device.startSession());
    QVERIFY(connected.wait(kTimeout));
    QCOMPARE(connected[0][0].toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 1, kTimeout);
    QCOMPARE(disconnected[0][0].toString(), QString("STRM1"));
    // The server command's end and the stream's end, each of which ends a
    // session, have both been handled by now.
    QVERIFY(nothingMoreToCome(&device, false));
    QCOMPARE(disconnected.size(), 1);
    QCOMPARE(ownCriticals(log), QStringList{"Could not start stream"});
}

void SessionFaultsTest::decoderCannotOpen()
{
    // The decoder refuses to open (here: it is open already, and a second
    // open would leak the first). One message, and the session ends at once
    // instead of failing again for every packet.
    DeviceSim sim({phone("DEC1")});
    MessageLog log;
    orvex::Device device(params("DEC1"));
    QSignalSpy connected(&device, &orvex::IDevice::deviceConnected);
    QSignalSpy disconnected(&device, &orvex::IDevice::deviceDisconnected);
    connect(&device, &orvex::IDevice::deviceConnected, this, [&device](bool success) {
        if (success) {
            for (Decoder *decoder : device.findChildren<Decoder *>()) {
                decoder->openCodec();
            }
        }
    });
    QVERIFY(device.startSession());
    QVERIFY(connected.wait(kTimeout));
    QCOMPARE(connected[0][0].toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 1, kTimeout);
    // The server command's end and the stream's end, each of which ends a
    // session, have both been handled by now.
    QVERIFY(nothingMoreToCome(&device, false));
    QCOMPARE(disconnected.size(), 1);
    QCOMPARE(ownCriticals(log), QStringList{"Could not open H.264 codec"});
}

void SessionFaultsTest::corruptPacketMidStream()
{
    // A packet whose payload is noise: the decoder rejects it, the session
    // goes on and the frames after it are shown.
    DeviceSim sim({phone("CORR1", {{"corruptPacketAtFrame", 5}})});
    MessageLog log;
    RecordingObserver observer;
    orvex::Device device(params("CORR1"));
    device.addObserver(&observer);
    QSignalSpy connected(&device, &orvex::IDevice::deviceConnected);
    QSignalSpy disconnected(&device, &orvex::IDevice::deviceDisconnected);
    QVERIFY(device.startSession());
    QVERIFY(connected.wait(kTimeout));
    QCOMPARE(connected[0][0].toBool(), true);
    QTRY_VERIFY_WITH_TIMEOUT(!observer.stamps.isEmpty() && observer.stamps.last() >= 15, kTimeout);
    QVERIFY(disconnected.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!sim.serverLog("CORR1").isEmpty(), kTimeout);
    bool corruptSent = false;
    for (const QJsonObject &o : sim.serverLog("CORR1")) {
        corruptSent = corruptSent || o["event"].toString() == "corruptPacket";
    }
    QVERIFY(corruptSent);
    // At most the one bad packet is complained about, not the stream after it.
    QVERIFY(ownCriticals(log).count("Could not send packet to decoder") <= 1);
    device.removeObserver(&observer);
}

void SessionFaultsTest::oversizedLength_data()
{
    QTest::addColumn<qint64>("length");
    QTest::newRow("1 GiB") << (qint64(1) << 30);
    QTest::newRow("largest") << qint64(0xffffffffu);
}

void SessionFaultsTest::oversizedLength()
{
    // A header announcing more than any frame could be: the session ends at
    // once and cleanly (nothing allocated for it, no wait for bytes that
    // never come), with one message.
    QFETCH(qint64, length);
    DeviceSim sim({phone("BIG1", {{"oversizedPacketAtFrame", 5}, {"oversizedPacketLength", length}})});
    MessageLog log;
    RecordingObserver observer;
    orvex::Device device(params("BIG1"));
    device.addObserver(&observer);
    QSignalSpy connected(&device, &orvex::IDevice::deviceConnected);
    QSignalSpy disconnected(&device, &orvex::IDevice::deviceDisconnected);
    QVERIFY(device.startSession());
    QVERIFY(connected.wait(kTimeout));
    QCOMPARE(connected[0][0].toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 1, kTimeout);
    // The server command's end and the stream's end, each of which ends a
    // session, have both been handled by now.
    QVERIFY(nothingMoreToCome(&device, false));
    QCOMPARE(disconnected.size(), 1);
    QCOMPARE(ownCriticals(log), QStringList{QString("Packet of %1 bytes is over the limit of %2 bytes")
                                                .arg(length)
                                                .arg(Demuxer::MAX_PACKET_SIZE)});
    QVERIFY(observer.frames <= 4);
    device.removeObserver(&observer);
}

QTEST_MAIN(SessionFaultsTest)
#include "tst_sessionfaults.moc"
