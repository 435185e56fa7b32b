// The server launcher against the simulated phone (tools/devicesim): a real
// adb stand-in run as a child process, the device-side server behind real
// reverse and forward tunnels, and real TCP sockets.

#include <QJsonArray>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "adb/adbprocessimpl.h"
#include "devicesim.h"
#include "server/localportchooser.h"
#include "sessionfixture.h"
#include "server/server.h"
#include "server/tunnelqueue.h"
#include "server/videosocket.h"
#include "videofixture/h264stream.h"

using videofixture::MessageLog;

Q_DECLARE_METATYPE(ServerLaunchParams)

namespace {

const QString kSerial = QStringLiteral("SIM0001");

// A tunnel port claimed through the product's own chooser, starting from one
// the system hands out (never the shared 27183).
quint16 freePort()
{
    quint16 base = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        base = probe.serverPort();
    }
    return LocalPortChooser::acquire(base);
}

ServerLaunchParams launchParams(bool useReverse)
{
    ServerLaunchParams p;
    p.serial = kSerial;
    p.serverLocalPath = DeviceSim::toolDir() + "/scrcpy-server";
    p.localPort = freePort();
    p.useReverse = useReverse;
    p.serverVersion = "2.4";
    p.scid = 1;
    return p;
}

DeviceSim::Device phone(const QJsonObject &scenario = QJsonObject())
{
    DeviceSim::Device d;
    d.serial = kSerial;
    d.width = 360;
    d.height = 640;
    d.serverVersion = "2.4";
    d.scenario = scenario;
    return d;
}

QStringList criticals(const MessageLog &log)
{
    QStringList list;
    for (const QString &t : log.texts(QtCriticalMsg)) {
        if (!t.startsWith("[FFmpeg] ") && !t.startsWith("qprocess")) {
            list << t;
        }
    }
    return list;
}

// Lines of "adb reverse --list" and "adb forward --list".
QStringList tunnels(const DeviceSim &sim)
{
    QByteArray reverse;
    QByteArray forward;
    sim.adb({"-s", kSerial, "reverse", "--list"}, &reverse);
    sim.adb({"forward", "--list"}, &forward);
    return QString::fromUtf8(reverse + forward).split('\n', Qt::SkipEmptyParts);
}

QList<QJsonObject> serverEvents(const DeviceSim &sim, const QString &name)
{
    QList<QJsonObject> list;
    for (const QJsonObject &o : sim.serverLog(kSerial)) {
        if (o["event"].toString() == name) {
            list << o;
        }
    }
    return list;
}

// Stops the launcher and waits until the server process has gone.
bool stopAndWait(Server &server, QSignalSpy &stopped)
{
    server.stop();
    return !stopped.isEmpty() || stopped.wait(10000);
}

// An adb in front of the simulator's: a shell snippet runs first with the
// arguments in $@ ("-s" SERIAL COMMAND...), then the simulator's adb, unless
// the snippet exits itself.
class WrappedAdb
{
public:
    explicit WrappedAdb(const QByteArray &snippet)
    {
        QFile script(m_dir.filePath("adb"));
        if (script.open(QIODevice::WriteOnly)) {
            script.write("#!/bin/sh\n" + snippet + "\nexec '" + QFile::encodeName(DeviceSim::adbPath())
                         + "' \"$@\"\n");
            script.close();
            script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        }
        m_path = script.fileName();
        qputenv("ORVEX_ADB_PATH", QFile::encodeName(m_path));
        AdbProcessImpl::resetResolvedAdbPath();
    }
    ~WrappedAdb()
    {
        qputenv("ORVEX_ADB_PATH", QFile::encodeName(DeviceSim::adbPath()));
        AdbProcessImpl::resetResolvedAdbPath();
    }
    QString path() const { return m_path; }
    QString dir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// The local port each "reverse"/"forward" command line the log shows asked for.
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

// Holds the GUI thread up for a moment right after the server command has
// been launched, as a busy PC does: by the time the event loop runs again
// the phone may have connected back before the command's start is heard.
class StallAfterServerCommand
{
public:
    explicit StallAfterServerCommand(int ms)
    {
        s_stallMs = ms;
        QLoggingCategory::setFilterRules(QStringLiteral("orvex.startup.debug=true"));
        s_previous = qInstallMessageHandler(&StallAfterServerCommand::handler);
    }
    ~StallAfterServerCommand()
    {
        qInstallMessageHandler(s_previous);
        QLoggingCategory::setFilterRules(QStringLiteral("orvex.startup.debug=false"));
    }
    static int stalls() { return s_stalls; }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (text == QLatin1String("startup: server command")) {
            // The mark comes just before the command starts; the stall runs
            // on the next pass of the event loop, after it has started.
            QTimer::singleShot(0, []() {
                QThread::msleep(static_cast<unsigned long>(s_stallMs));
                ++s_stalls;
            });
        }
        if (s_previous) {
            s_previous(type, context, text);
        }
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline int s_stallMs = 0;
    static inline int s_stalls = 0;
};

} // namespace

class ServerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void socketNames_data();
    void socketNames();
    void deviceInfo_data();
    void deviceInfo();
    void startsAndStops_data();
    void startsAndStops();
    void serverArguments_data();
    void serverArguments();
    void pushFails();
    void takenPortMovesOn_data();
    void takenPortMovesOn();
    void slowServerReverseConnects();
    void serverEndsBeforeConnecting();
    void startStepFails_data();
    void startStepFails();
    void removalBeforeRestartIsWaitedFor();
    void removalsFinishedAtExit_data();
    void removalsFinishedAtExit();
    void removalLaterHoldsTheLane_data();
    void removalLaterHoldsTheLane();
    void reverseCrashFallsBack();
    void acceptTimesOut();
    void connectedBeforeCommandStartHeard();
    void slowServerForwardRetries();
    void shortDeviceInfoReverseFails();
    void shortDeviceInfoForwardRetries();
    void forwardRestartsOnce();
    void laterStartInReverseMode_data();
    void laterStartInReverseMode();

private:
    std::unique_ptr<MessageLog> m_log;
};

void ServerTest::init()
{
    m_log.reset(new MessageLog);
}

void ServerTest::cleanup()
{
    // Tunnel removals still queued (some start a moment later) end within this
    // test, so that their results are not counted in the next test's log.
    spinEventsUntil([]() { return TunnelQueue::instance().busyCount() == 0 && sessionfixture::childProcesses().isEmpty(); },
                    20000);
    const bool ended = waitForAdbCommandsToEnd(*m_log);
    const QString commands = m_log->texts(QtDebugMsg).join('\n');
    // Released whatever the outcome: the next test's log must be the only one.
    m_log.reset();
    QVERIFY2(ended, qPrintable(commands));
}

// A forward start whose phone answers late on a loaded machine gives up and
// starts over once by design; the server then logs two starts.
static int startsWithRestart(const MessageLog &log)
{
    return log.contains(QtWarningMsg, "restart server auto") ? 2 : 1;
}

void ServerTest::initTestCase()
{
    QVERIFY2(QFileInfo(DeviceSim::adbPath()).isExecutable(), qPrintable(DeviceSim::adbPath()));
    qputenv("ORVEX_ADB_PATH", QFile::encodeName(DeviceSim::adbPath()));
    qRegisterMetaType<QSize>();
}

void ServerTest::socketNames_data()
{
    QTest::addColumn<int>("scid");
    QTest::addColumn<QString>("name");
    QTest::newRow("1") << 1 << "scrcpy_00000001";
    QTest::newRow("9999") << 9999 << "scrcpy_0000270f";
    QTest::newRow("largest") << 0x7fffffff << "scrcpy_7fffffff";
    QTest::newRow("none") << -1 << "scrcpy";
}

void ServerTest::socketNames()
{
    QFETCH(int, scid);
    QFETCH(QString, name);
    QCOMPARE(Server::socketName(scid), name);
}

void ServerTest::deviceInfo_data()
{
    QTest::addColumn<QByteArray>("nameField");
    QTest::addColumn<QByteArray>("sizeField");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");

    QTest::newRow("plain") << QByteArray("Pixel 7") << QByteArray::fromHex("6832363400000438" "00000960")
                           << "Pixel 7" << QSize(1080, 2400);
    QTest::newRow("64 bytes without NUL") << QByteArray(64, 'n') << QByteArray::fromHex("0000000000000168" "00000280")
                                          << QString(63, 'n') << QSize(360, 640);
    QTest::newRow("UTF-8") << QString("Téléphone 电话").toUtf8() << QByteArray::fromHex("0000000000000001" "00000002")
                           << "Téléphone 电话" << QSize(1, 2);
    QTest::newRow("empty") << QByteArray() << QByteArray::fromHex("00000000000000000000" "0000")
                           << "" << QSize(0, 0);
}

void ServerTest::deviceInfo()
{
    QFETCH(QByteArray, nameField);
    QFETCH(QByteArray, sizeField);
    QFETCH(QString, name);
    QFETCH(QSize, size);

    QByteArray info = nameField.left(64);
    info.append(QByteArray(64 - info.size(), '\0'));
    info.append(sizeField);
    QString parsedName;
    QSize parsedSize;
    QVERIFY(Server::parseDeviceInfo(info, parsedName, parsedSize));
    QCOMPARE(parsedName, name);
    QCOMPARE(parsedSize, size);
    QVERIFY(!Server::parseDeviceInfo(info.left(75), parsedName, parsedSize));
}

void ServerTest::startsAndStops_data()
{
    QTest::addColumn<bool>("useReverse");
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("criticals");

    QTest::newRow("reverse") << true << QJsonObject() << "reverse" << QStringList();
    QTest::newRow("forward") << false << QJsonObject() << "forward" << QStringList();
    QTest::newRow("reverse refused, forward used")
        << true << QJsonObject{{"reverseRefused", true}} << "forward" << QStringList{"adb reverse failed"};
}

void ServerTest::startsAndStops()
{
    QFETCH(bool, useReverse);
    QFETCH(QJsonObject, scenario);
    QFETCH(QString, mode);
    QFETCH(QStringList, criticals);

    DeviceSim::Device device = phone(scenario);
    device.model = QString(70, 'm'); // longer than the 63 bytes the name field holds
    DeviceSim sim({device});
    QVERIFY(sim.isValid());
    MessageLog &log = *m_log;

    Server server;
    QSignalSpy started(&server, &Server::serverStarted);
    QSignalSpy stopped(&server, &Server::serverStoped);
    const ServerLaunchParams params = launchParams(useReverse);
    QVERIFY(server.start(params));
    QVERIFY(started.wait(20000));
    QCOMPARE(started.size(), 1);
    QCOMPARE(started[0][0].toBool(), true);
    QCOMPARE(started[0][1].toString(), QString(63, 'm'));
    QCOMPARE(started[0][2].toSize(), QSize(360, 640));
    QCOMPARE(::criticals(log), criticals);

    QVERIFY(server.controlSocket());
    QCOMPARE(server.controlSocket()->state(), QAbstractSocket::ConnectedState);
    std::unique_ptr<VideoSocket> video(server.takeVideoSocket());
    QVERIFY(video);
    QVERIFY(!server.takeVideoSocket());

    // The stream follows the device information: a configuration packet first.
    quint8 header[12];
    QCOMPARE(video->readFully(header, 12), 12);
    QVERIFY(header[0] & 0x80);

    const QList<QJsonObject> starts = serverEvents(sim, "start");
    QCOMPARE(starts.size(), startsWithRestart(log));
    QCOMPARE(starts.last()["mode"].toString(), mode);
    QCOMPARE(starts.last()["socket"].toString(), QString("scrcpy_00000001"));

    // Both sockets stand, so no tunnel is left behind.
    QTRY_COMPARE_WITH_TIMEOUT(tunnels(sim), QStringList(), 10000);

    QVERIFY(stopAndWait(server, stopped));
    QCOMPARE(stopped.size(), 1);
    QVERIFY(!server.controlSocket() || server.controlSocket()->state() != QAbstractSocket::ConnectedState);
    // Killing the server closed the video socket too.
    while (video->waitForReadyRead(10000)) {
        video->readAll();
    }
    QCOMPARE(video->state(), QAbstractSocket::UnconnectedState);
}

void ServerTest::serverArguments_data()
{
    QTest::addColumn<ServerLaunchParams>("params");
    QTest::addColumn<QString>("expected");

    ServerLaunchParams minimal = launchParams(true);
    minimal.maxSize = 0;
    minimal.logLevel = "";
    QTest::newRow("omitted options")
        << minimal
        << "shell CLASSPATH=/data/local/tmp/scrcpy-server.jar app_process / com.genymobile.scrcpy.Server 2.4 "
           "video_bit_rate=8000000 audio=false scid=00000001";

    ServerLaunchParams all = launchParams(true);
    all.serverRemotePath = "/data/local/tmp/other.jar";
    all.bitRate = 4000000;
    all.logLevel = "info";
    all.maxSize = 480;
    all.maxFps = 30;
    all.lockVideoOrientation = 0;
    all.crop = "200:300:0:0";
    all.stayAwake = 1;
    all.codecOptions = "i-frame-interval=2";
    all.codecName = "OMX.google.h264.encoder";
    all.scid = 9999;
    QTest::newRow("every option")
        << all
        << "shell CLASSPATH=/data/local/tmp/other.jar app_process / com.genymobile.scrcpy.Server 2.4 "
           "video_bit_rate=4000000 log_level=info max_size=480 max_fps=30 lock_video_orientation=0 "
           "crop=200:300:0:0 stay_awake=true codec_options=i-frame-interval=2 "
           "encoder_name=OMX.google.h264.encoder audio=false scid=0000270f";

    ServerLaunchParams forward = launchParams(false);
    QTest::newRow("forward")
        << forward
        << "shell CLASSPATH=/data/local/tmp/scrcpy-server.jar app_process / com.genymobile.scrcpy.Server 2.4 "
           "video_bit_rate=8000000 log_level=debug max_size=720 tunnel_forward=true audio=false scid=00000001";

    ServerLaunchParams noScid = launchParams(false);
    noScid.scid = -1;
    noScid.control = false;
    QTest::newRow("no session id, no control")
        << noScid
        << "shell CLASSPATH=/data/local/tmp/scrcpy-server.jar app_process / com.genymobile.scrcpy.Server 2.4 "
           "video_bit_rate=8000000 log_level=debug max_size=720 tunnel_forward=true control=false audio=false";
}

void ServerTest::serverArguments()
{
    QFETCH(ServerLaunchParams, params);
    QFETCH(QString, expected);

    DeviceSim sim({phone()});
    MessageLog &log = *m_log;
    Server server;
    QSignalSpy started(&server, &Server::serverStarted);
    QSignalSpy stopped(&server, &Server::serverStoped);
    QVERIFY(server.start(params));
    QVERIFY(started.wait(20000));

    // The runner logs each command line it starts.
    QString commandLine;
    for (const QString &t : log.texts(QtDebugMsg)) {
        if (t.contains("app_process")) {
            commandLine = t;
        }
    }
    // Whether or not the runner quotes the program and the argument list.
    commandLine.remove('"');
    QVERIFY2(commandLine.endsWith(" -s " + kSerial + " " + expected), qPrintable(commandLine));
    // The simulated server accepted every option (it refuses unknown ones).
    QVERIFY(serverEvents(sim, "refused").isEmpty());
    QCOMPARE(serverEvents(sim, "start").size(), startsWithRestart(log));
    stopAndWait(server, stopped);
}

void ServerTest::pushFails()
{
    DeviceSim sim({phone({{"pushFails", true}})});
    MessageLog &log = *m_log;
    Server server;
    QSignalSpy started(&server, &Server::serverStarted);
    QVERIFY(server.start(launchParams(true)));
    QVERIFY(started.wait(20000));
    QCOMPARE(started[0][0].toBool(), false);
    QCOMPARE(started[0][1].toString(), QString());
    QVERIFY(!started[0][2].toSize().isValid());
    QCOMPARE(::criticals(log), QStringList{"adb push failed"});
    QVERIFY(serverEvents(sim, "start").isEmpty());
}

void ServerTest::takenPortMovesOn_data()
{
    QTest::addColumn<bool>("useReverse");
    QTest::newRow("reverse: listen finds the port taken") << true;
    QTest::newRow("forward: adb finds the port taken") << false;
}

void ServerTest::takenPortMovesOn()
{
    // Another program holds the port the start was given: the start goes on
    // with the next free port instead of failing.
    QFETCH(bool, useReverse);
    DeviceSim sim({phone()});
    QTcpServer occupier;
    QVERIFY(occupier.listen(QHostAddress::LocalHost, 0));
    ServerLaunchParams params = launchParams(useReverse);
    params.localPort = occupier.serverPort();

    MessageLog &log = *m_log;
    Server server;
    QSignalSpy started(&server, &Server::serverStarted);
    QSignalSpy stopped(&server, &Server::serverStoped);
    QVERIFY(server.start(params));
    QVERIFY(started.wait(20000));
    QCOMPARE(started.size(), 1);
    QCOMPARE(started[0][0].toBool(), true);
    QCOMPARE(::criticals(log), QStringList());
    const QList<quint16> ports = tunnelPorts(log);
    QVERIFY2(ports.size() >= 2, qPrintable(QStringList(log.texts(QtDebugMsg)).join('\n')));
    QCOMPARE(ports.first(), params.localPort);
    QVERIFY(ports.last() != params.localPort);
    QVERIFY(log.contains(QtInfoMsg, QString("%1 local port %2 is in use, using %3")
                                        .arg(kSerial).arg(params.localPort).arg(ports.last())));
    const QList<QJsonObject> starts = serverEvents(sim, "start");
    QCOMPARE(starts.size(), startsWithRestart(log));
    QCOMPARE(starts.last()["mode"].toString(), QString(useReverse ? "reverse" : "forward"));

    std::unique_ptr<VideoSocket> video(server.takeVideoSocket());
    QVERIFY(video);
    QVERIFY(stopAndWait(server, stopped));
    QTRY_COMPARE_WITH_TIMEOUT(tunnels(sim), QStringList(), 10000);
}

void ServerTest::slowServerReverseConnects()
{
    // A server that needs well over a second to connect still makes it.
    DeviceSim sim({phone({{"serverStartDelayMs", 2500}})});
    MessageLog &log = *m_log;
    Server server;
    QSignalSpy started(&server, &Server::serverStarted);
    QSignalSpy stopped(&server, &Server::serverStoped);
    QVERIFY(server.start(launchParams(true)));
    QVERIFY(started.wait(20000));
    QCOMPARE(started.size(), 1);
    QCOMPARE(started[0][0].toBool(), true);
    QCOMPARE(started[0][2].toSize(), QSize(360, 640));
    QCOMPARE(::criticals(log), QStringList());
    std::unique_ptr<VideoSocket> video(server.takeVideoSocket());
    QVERIFY(stopAndWait(server, stopped));
    QTRY_COMPARE_WITH_TIMEOUT(tunnels(sim), QStringList(), 10000);
}

void ServerTest::serverEndsBeforeConnecting()
{
    // The phone refuses the server version: the server command ends at once.
    // The start fails then, once, without waiting out the connection window.
    const bool useReverse = true;
    DeviceSim sim({phone()});
    MessageLog &log = *m_log;
    Server server;
    QSignalSpy started(&server, &Server::serverStarted);
    QSignalSpy stopped(&server, &Server::serverStoped);
    ServerLaunchParams params = launchParams(useReverse);
    params.serverVersion = "0.0-refused";
    QElapsedTimer timer;
    timer.start();
    QVERIFY(server.start(params));
    QVERIFY(started.wait(20000));
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(started.size(), 1);
    QCOMPARE(started[0][0].toBool(), false);
    QVERIFY2(elapsed < 4000, qPrintable(QString::number(elapsed)));
    QCOMPARE(::criticals(log), QStringList{"server process ended before connecting"});
    // Its command has ended and no timer is left: nothing can report again.
    QVERIFY(sessionfixture::nothingMoreToCome(&server, true));
    QCOMPARE(started.size(), 1);
    QCOMPARE(stopped.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(tunnels(sim), QStringList(), 10000);
    // Nothing listens on the port any more.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, params.localPort));
}

void ServerTest::startStepFails_data()
{
    QTest::addColumn<bool>("useReverse");
    QTest::newRow("reverse") << true;
    QTest::newRow("forward") << false;
}

void ServerTest::startStepFails()
{
    // adb cannot be started any more for the server command: right after
    // the tunnel was made, the adb program loses its execute permission.
    QFETCH(bool, useReverse);
    DeviceSim sim({phone()});
    WrappedAdb adb("case \"$3 $4\" in\n"
                   "  \"reverse localabstract:\"*|\"forward tcp:\"*)\n"
                   "    '" + QFile::encodeName(DeviceSim::adbPath()) + "' \"$@\"; rc=$?; chmod a-x \"$0\"; exit $rc;;\n"
                   "esac");
    MessageLog &log = *m_log;
    Server server;
    QSignalSpy started(&server, &Server::serverStarted);
    QSignalSpy stopped(&server, &Server::serverStoped);
    const ServerLaunchParams params = launchParams(useReverse);
    QVERIFY(server.start(params));
    QVERIFY(started.wait(20000));
    // Its command has ended and no timer is left: nothing can report again.
    QVERIFY(sessionfixture::nothingMoreToCome(&server, true));
    QCOMPARE(started.size(), 1);
    QCOMPARE(started[0][0].toBool(), false);
    QCOMPARE(stopped.size(), 0);
    QCOMPARE(::criticals(log), QStringList{"adb shell start server failed"});
    QVERIFY(serverEvents(sim, "start").isEmpty());
    // The removal of the tunnel was asked for ...
    const QString removal = useReverse ? QString(" -s %1 reverse --remove localabstract:scrcpy_00000001").arg(kSerial)
                                       : QString(" -s %1 forward --remove tcp:%2").arg(kSerial).arg(params.localPort);
    QTRY_VERIFY_WITH_TIMEOUT(!log.texts(QtDebugMsg).filter(removal).isEmpty(), 10000);
    // ... and in reverse mode our own listener is closed again (in forward
    // mode the listener is adb's).
    if (useReverse) {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, params.localPort));
    }
    // With a working adb again the tunnel can be cleaned up as adb itself would.
    QFile::setPermissions(adb.path(), QFile::permissions(adb.path()) | QFileDevice::ExeOwner);
    sim.adb({"-s", kSerial, useReverse ? "reverse" : "forward", "--remove-all"});
    // Commands that could not start report no end: the check made after
    // each test starts afresh, once what is still running has ended (a late
    // end would otherwise land in the fresh log without its start).
    spinEventsUntil([]() { return TunnelQueue::instance().busyCount() == 0 && sessionfixture::childProcesses().isEmpty(); },
                    20000);
    flushPostedEvents();
    m_log.reset();
    m_log.reset(new MessageLog);
}

void ServerTest::removalBeforeRestartIsWaitedFor()
{
    // The first start's tunnel removal is slow. A second start of the same
    // phone right after must not have its fresh tunnel undone by it.
    DeviceSim sim({phone({{"serverStartDelayMs", 2000}})});
    WrappedAdb adb("[ \"$3 $4\" = \"reverse --remove\" ] && sleep 1.2");
    MessageLog &log = *m_log;

    auto first = std::make_unique<Server>();
    QSignalSpy firstStarted(first.get(), &Server::serverStarted);
    const ServerLaunchParams params = launchParams(true);
    QVERIFY(first->start(params));
    QVERIFY(firstStarted.wait(20000));
    QCOMPARE(firstStarted[0][0].toBool(), true);
    // Its removal is on its way; the session ends and another begins.
    delete first->takeVideoSocket();
    first->stop();
    first.reset();

    Server second;
    QSignalSpy started(&second, &Server::serverStarted);
    QSignalSpy stopped(&second, &Server::serverStoped);
    QVERIFY(second.start(params));
    QVERIFY(started.wait(20000));
    QCOMPARE(started.size(), 1);
    QCOMPARE(started[0][0].toBool(), true);
    QCOMPARE(::criticals(log), QStringList());
    std::unique_ptr<VideoSocket> video(second.takeVideoSocket());
    QVERIFY(stopAndWait(second, stopped));
    QTRY_COMPARE_WITH_TIMEOUT(tunnels(sim), QStringList(), 10000);
}

void ServerTest::removalsFinishedAtExit_data()
{
    QTest::addColumn<int>("budgetMs");
    QTest::addColumn<bool>("completes");
    QTest::addColumn<bool>("later");
    QTest::newRow("time enough: the removal completes") << 10000 << true << false;
    QTest::newRow("out of time: the removal is ended") << 200 << false << false;
    // Queued to start a moment later, which never came.
    QTest::newRow("not started yet, time enough") << 10000 << true << true;
    QTest::newRow("not started yet, out of time") << 200 << false << true;
}

void ServerTest::removalsFinishedAtExit()
{
    // At the end of the program a removal still running is waited for, at
    // most the given time, and leaves neither its runner nor its adb child.
    QFETCH(int, budgetMs);
    QFETCH(bool, completes);
    QFETCH(bool, later);
    DeviceSim sim({phone()});
    QCOMPARE(sim.adb({"-s", kSerial, "reverse", "localabstract:scrcpy_00000009", "tcp:1"}), 0);
    QCOMPARE(tunnels(sim).size(), 1);
    WrappedAdb adb("[ \"$3 $4\" = \"reverse --remove\" ] && sleep 1.5");
    const int childrenBefore = sessionfixture::childProcesses().size();

    TunnelQueue::instance().removeReverse(kSerial, "scrcpy_00000009",
                                          later ? TunnelQueue::Start::Later : TunnelQueue::Start::Now);
    QVERIFY(TunnelQueue::instance().isBusy(kSerial));
    QElapsedTimer timer;
    timer.start();
    TunnelQueue::instance().finish(budgetMs);
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(TunnelQueue::instance().busyCount(), 0);
    QVERIFY(!TunnelQueue::instance().isBusy(kSerial));
    QCOMPARE(sessionfixture::childProcesses().size(), childrenBefore);
    if (completes) {
        QVERIFY(elapsed >= 1000);
        QCOMPARE(tunnels(sim), QStringList());
    } else {
        QVERIFY2(elapsed < 1200, qPrintable(QString::number(elapsed)));
        QCOMPARE(tunnels(sim).size(), 1);
    }
    QCOMPARE(sim.adb({"-s", kSerial, "reverse", "--remove-all"}), 0);
}

void ServerTest::removalLaterHoldsTheLane_data()
{
    QTest::addColumn<bool>("waiter");
    QTest::newRow("nobody waits: it starts by itself") << false;
    QTest::newRow("a new tunnel waits: it starts at once") << true;
}

void ServerTest::removalLaterHoldsTheLane()
{
    // A removal put off for a moment starts no process before that, yet the
    // phone's lane is busy from the moment it is queued. A new tunnel that
    // waits for the lane has it start at once (and is called once it ended).
    QFETCH(bool, waiter);
    DeviceSim sim({phone()});
    QCOMPARE(sim.adb({"-s", kSerial, "reverse", "localabstract:scrcpy_0000000a", "tcp:1"}), 0);
    const int childrenBefore = sessionfixture::childProcesses().size();
    QObject context;
    bool idle = false;

    TunnelQueue::instance().removeReverse(kSerial, "scrcpy_0000000a", TunnelQueue::Start::Later);
    QVERIFY(TunnelQueue::instance().isBusy(kSerial));
    QCOMPARE(sessionfixture::childProcesses().size(), childrenBefore);
    if (waiter) {
        TunnelQueue::instance().whenIdle(kSerial, &context, [&idle]() { idle = true; });
        QVERIFY(!idle);
        QCOMPARE(sessionfixture::childProcesses().size(), childrenBefore + 1);
        QTRY_VERIFY_WITH_TIMEOUT(idle, 10000);
    } else {
        QCOMPARE(tunnels(sim).size(), 1);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!TunnelQueue::instance().isBusy(kSerial), 10000);
    QCOMPARE(tunnels(sim), QStringList());
}

void ServerTest::reverseCrashFallsBack()
{
    // An adb that dies of a signal when asked for a reverse tunnel: the
    // runner reports the crash and then, separately, the crashed command's
    // exit. Everything else goes to the simulator's adb.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile script(dir.filePath("adb"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n"
                 "if [ \"$3\" = reverse ] && [ \"$4\" != --remove ] && [ \"$4\" != --list ]; then\n"
                 "  kill -SEGV $$\n"
                 "fi\n"
                 "exec '" + QFile::encodeName(DeviceSim::adbPath()) + "' \"$@\"\n");
    script.close();
    QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
    qputenv("ORVEX_ADB_PATH", QFile::encodeName(script.fileName()));
    AdbProcessImpl::resetResolvedAdbPath();
    struct RestoreAdb
    {
        ~RestoreAdb()
        {
            qputenv("ORVEX_ADB_PATH", QFile::encodeName(DeviceSim::adbPath()));
            AdbProcessImpl::resetResolvedAdbPath();
        }
    } restore;

    DeviceSim sim({phone()});
    MessageLog &log = *m_log;
    Server server;
    QSignalSpy started(&server, &Server::serverStarted);
    QSignalSpy stopped(&server, &Server::serverStoped);
    QVERIFY(server.start(launchParams(true)));
    QVERIFY(started.wait(20000));
    QCOMPARE(started.size(), 1);
    QCOMPARE(::criticals(log), QStringList{"adb reverse failed"});
    QCOMPARE(started[0][0].toBool(), true);
    const QList<QJsonObject> starts = serverEvents(sim, "start");
    QCOMPARE(starts.size(), startsWithRestart(log));
    QCOMPARE(starts.last()["mode"].toString(), QString("forward"));
    std::unique_ptr<VideoSocket> video(server.takeVideoSocket());
    QVERIFY(stopAndWait(server, stopped));
    QVERIFY(waitForAdbCommandsToEnd(log));
}

void ServerTest::acceptTimesOut()
{
    // The server opens its sockets only after the launcher's five-second wait.
    DeviceSim sim({phone({{"serverStartDelayMs", 9000}})});
    MessageLog &log = *m_log;
    Server server;
    QSignalSpy started(&server, &Server::serverStarted);
    QSignalSpy stopped(&server, &Server::serverStoped);
    QVERIFY(server.start(launchParams(true)));
    QVERIFY(started.wait(20000));
    QCOMPARE(started.size(), 1);
    QCOMPARE(started[0][0].toBool(), false);
    QCOMPARE(::criticals(log), QStringList());
    QVERIFY(stopAndWait(server, stopped));
    QCOMPARE(started.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(tunnels(sim), QStringList(), 10000);
}

void ServerTest::connectedBeforeCommandStartHeard()
{
    // On a loaded PC the phone's server can connect back, and both sockets
    // be accepted, before the event loop hears that the server command has
    // started. The start is done then: the connection window must not open
    // afterwards and fail a session that is already streaming.
    DeviceSim sim({phone({{"serverStartDelayMs", 0}})});
    Server server;
    QSignalSpy started(&server, &Server::serverStarted);
    QSignalSpy stopped(&server, &Server::serverStoped);
    {
        StallAfterServerCommand stall(2000);
        QVERIFY(server.start(launchParams(true)));
        QVERIFY(started.wait(20000));
        QCOMPARE(StallAfterServerCommand::stalls(), 1);
    }
    QCOMPARE(started.size(), 1);
    QCOMPARE(started[0][0].toBool(), true);
    // Well past the five-second connection window, counted from the moment
    // the command's start was heard: no second report.
    QVERIFY(!started.wait(7000));
    QCOMPARE(started.size(), 1);
    QCOMPARE(stopped.size(), 0);
    // The stream still flows.
    std::unique_ptr<VideoSocket> video(server.takeVideoSocket());
    QVERIFY(video);
    video->readAll();
    QVERIFY(video->waitForReadyRead(5000));
    QVERIFY(stopAndWait(server, stopped));
    QTRY_COMPARE_WITH_TIMEOUT(tunnels(sim), QStringList(), 10000);
}

void ServerTest::slowServerForwardRetries()
{
    DeviceSim sim({phone({{"serverStartDelayMs", 1500}})});
    MessageLog &log = *m_log;
    Server server;
    QSignalSpy started(&server, &Server::serverStarted);
    QSignalSpy stopped(&server, &Server::serverStoped);
    QVERIFY(server.start(launchParams(false)));
    QVERIFY(started.wait(30000));
    QCOMPARE(started.size(), 1);
    QCOMPARE(started[0][0].toBool(), true);
    QCOMPARE(started[0][2].toSize(), QSize(360, 640));
    // adb accepted at once but nothing was behind it yet.
    QVERIFY(log.contains(QtWarningMsg, "video socket connect to server read device info failed, try again"));
    QVERIFY(!log.contains(QtWarningMsg, "restart server auto"));
    QCOMPARE(serverEvents(sim, "start").size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(tunnels(sim), QStringList(), 10000);
    std::unique_ptr<VideoSocket> video(server.takeVideoSocket());
    QVERIFY(stopAndWait(server, stopped));
}

void ServerTest::shortDeviceInfoReverseFails()
{
    DeviceSim sim({phone({{"deviceInfo", "short"}, {"deviceInfoBytes", 40}})});
    MessageLog &log = *m_log;
    Server server;
    QSignalSpy started(&server, &Server::serverStarted);
    QSignalSpy stopped(&server, &Server::serverStoped);
    QVERIFY(server.start(launchParams(true)));
    QVERIFY(started.wait(20000));
    QCOMPARE(started.size(), 1);
    QCOMPARE(started[0][0].toBool(), false);
    QVERIFY(log.contains(QtInfoMsg, "readInfo timeout"));
    // The launcher stopped itself: the server process ends.
    QVERIFY(stopped.wait(10000));
    QTRY_COMPARE_WITH_TIMEOUT(tunnels(sim), QStringList(), 10000);
}

void ServerTest::shortDeviceInfoForwardRetries()
{
    DeviceSim sim({phone({{"deviceInfo", "short"}, {"deviceInfoBytes", 40}})});
    MessageLog &log = *m_log;
    Server server;
    QSignalSpy started(&server, &Server::serverStarted);
    QSignalSpy stopped(&server, &Server::serverStoped);
    QVERIFY(server.start(launchParams(false)));
    const QString retry = "video socket connect to server read device info failed, try again";
    // Attempts made before the slow server listens fail the same way; what
    // counts is the attempt after the information came short.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QtInfoMsg, "readInfo timeout"), 20000);
    const int before = log.texts(QtWarningMsg).count(retry);
    QVERIFY(before >= 1);
    QTRY_VERIFY_WITH_TIMEOUT(log.texts(QtWarningMsg).count(retry) > before, 20000);
    QVERIFY(started.isEmpty());
    server.stop();
    QTRY_COMPARE_WITH_TIMEOUT(tunnels(sim), QStringList(), 10000);
}

void ServerTest::forwardRestartsOnce()
{
    // The server never listens: every attempt reaches only adb's listener.
    DeviceSim sim({phone({{"serverStartDelayMs", 600000}})});
    MessageLog &log = *m_log;
    Server server;
    QSignalSpy started(&server, &Server::serverStarted);
    QVERIFY(server.start(launchParams(false)));
    QVERIFY(started.wait(60000));
    QCOMPARE(started.size(), 1);
    QCOMPARE(started[0][0].toBool(), false);
    QCOMPARE(log.texts(QtWarningMsg).count("restart server auto"), 1);
    // Two full start-ups, each with its own server process.
    QCOMPARE(serverEvents(sim, "start").size(), 2);
    QCOMPARE(log.texts(QtDebugMsg).filter(QRegularExpression("^(?!qprocess ).*app_process")).size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(tunnels(sim), QStringList(), 10000);
}

void ServerTest::laterStartInReverseMode_data()
{
    QTest::addColumn<bool>("firstUseReverse");
    QTest::newRow("forward first") << false;
    QTest::newRow("reverse first") << true;
}

void ServerTest::laterStartInReverseMode()
{
    // One launcher started twice, the second time through a reverse tunnel:
    // the second start carries nothing of the first one's mode or sockets.
    QFETCH(bool, firstUseReverse);
    DeviceSim sim({phone()});
    MessageLog &log = *m_log;
    Server server;
    QSignalSpy started(&server, &Server::serverStarted);
    QSignalSpy stopped(&server, &Server::serverStoped);
    QVERIFY(server.start(launchParams(firstUseReverse)));
    QVERIFY(started.wait(20000));
    QCOMPARE(started.last()[0].toBool(), true);
    delete server.takeVideoSocket();
    QVERIFY(stopAndWait(server, stopped));
    // A forward start on a loaded machine may have needed its one automatic
    // restart: only the starts after this point belong to the second start.
    const int earlierStarts = serverEvents(sim, "start").size();

    started.clear();
    stopped.clear();
    QVERIFY(server.start(launchParams(true)));
    QVERIFY(started.wait(20000));
    QCOMPARE(started.size(), 1);
    QCOMPARE(started[0][0].toBool(), true);
    QCOMPARE(started[0][2].toSize(), QSize(360, 640));
    const QList<QJsonObject> starts = serverEvents(sim, "start");
    QCOMPARE(starts.size(), earlierStarts + 1);
    QCOMPARE(starts.last()["mode"].toString(), QString("reverse"));
    QCOMPARE(::criticals(log), QStringList());
    // The video socket is the stream's, beginning with a configuration packet.
    std::unique_ptr<VideoSocket> video(server.takeVideoSocket());
    QVERIFY(video);
    quint8 header[12];
    QCOMPARE(video->readFully(header, 12), 12);
    QVERIFY(header[0] & 0x80);
    QVERIFY(server.controlSocket());
    QVERIFY(!qobject_cast<VideoSocket *>(server.controlSocket()));
    QVERIFY(stopAndWait(server, stopped));
    QTRY_COMPARE_WITH_TIMEOUT(tunnels(sim), QStringList(), 10000);
}

QTEST_GUILESS_MAIN(ServerTest)
#include "tst_server.moc"
