#include "server/server.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimerEvent>
#include <QtEndian>

#include "server/localportchooser.h"
#include "server/tunnelqueue.h"
#include "server/videosocket.h"
#include "session/startuptrace.h"

namespace {
constexpr int MAX_CONNECT_COUNT = 50;
// A phone whose server is slow to start (an older phone, a busy PC, several
// phones starting together) still gets to connect.
constexpr int ACCEPT_TIMEOUT_MS = 5000;
// How many times a start goes on with the next free port when the one it has
// is taken by someone else before the listen or the forward.
constexpr int MAX_PORT_MOVES = 10;
constexpr int CONNECT_INTERVAL_MS = 100;
constexpr int CONNECT_WAIT_MS = 1000;
constexpr int READ_INFO_WAIT_MS = 300;
constexpr int READ_INFO_TIMEOUT_MS = 3000;

QString scidText(int scid)
{
    return QString("%1").arg(quint32(scid), 8, 16, QChar('0'));
}
} // namespace

Server::Server(QObject *parent)
    : QObject(parent)
{
    m_workProcess = createRunner();
    m_serverProcess = createRunner();
    connect(&m_serverSocket, &QTcpServer::newConnection, this, &Server::onNewConnection);
}

Server::~Server()
{
    releasePortClaim();
    // A video socket nobody took (a failed start) has no parent to delete it.
    delete m_videoSocket.data();
}

orvex::AdbProcess *Server::createRunner()
{
    auto *runner = new orvex::AdbProcess(this);
    connect(runner, &orvex::AdbProcess::adbProcessResult, this, &Server::onWorkProcessResult);
    return runner;
}

void Server::ensureIdle(orvex::AdbProcess *&runner)
{
    // A killed command reports its end only later, and a busy runner cannot
    // start the next one: it is replaced.
    if (runner->isRunning()) {
        replaceRunner(runner);
    }
}

void Server::replaceRunner(orvex::AdbProcess *&runner)
{
    // Whatever the old runner still reports is no longer heard.
    runner->disconnect(this);
    if (runner->isRunning()) {
        runner->kill();
    }
    runner->deleteLater();
    runner = createRunner();
}

QString Server::socketName(int scid)
{
    // Without a session id the server listens under its plain default name.
    if (scid == -1) {
        return QStringLiteral("scrcpy");
    }
    return QString("scrcpy_%1").arg(scidText(scid));
}

bool Server::parseDeviceInfo(const QByteArray &data, QString &deviceName, QSize &size)
{
    if (data.size() < DEVICE_INFO_LENGTH) {
        return false;
    }
    char name[DEVICE_NAME_FIELD_LENGTH];
    memcpy(name, data.constData(), DEVICE_NAME_FIELD_LENGTH);
    name[DEVICE_NAME_FIELD_LENGTH - 1] = '\0';
    deviceName = QString::fromUtf8(name);
    // Bytes 64-67 name the codec; only H.264 is ever asked for.
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    const quint32 width = qFromBigEndian<quint32>(bytes + DEVICE_NAME_FIELD_LENGTH + 4);
    const quint32 height = qFromBigEndian<quint32>(bytes + DEVICE_NAME_FIELD_LENGTH + 8);
    size = QSize(int(width), int(height));
    return true;
}

bool Server::start(const ServerLaunchParams &params)
{
    m_params = params;
    m_serverStartStep = SSS_PUSH;
    m_startCompleted = false;
    m_startAbandoned = false;
    m_portMoves = 0;
    ++m_generation;
    return startServerByStep();
}

QTcpSocket *Server::controlSocket()
{
    return m_controlSocket;
}

VideoSocket *Server::takeVideoSocket()
{
    VideoSocket *socket = m_videoSocket;
    m_videoSocket = nullptr;
    return socket;
}

bool Server::startServerByStep()
{
    switch (m_serverStartStep) {
    case SSS_PUSH:
        pushServer();
        break;
    case SSS_ENABLE_TUNNEL_REVERSE:
        enableTunnelReverse();
        break;
    case SSS_ENABLE_TUNNEL_FORWARD:
        enableTunnelForward();
        break;
    case SSS_EXECUTE_SERVER:
        execute();
        break;
    default:
        reportStarted(false);
        return false;
    }
    return true;
}

void Server::startNextStep()
{
    // The next command runs from the event loop, not from inside the previous
    // runner's result: a runner that failed to start is still being cleaned up
    // by QProcess there and would take the next command's pipes down with it.
    // A stop() in between cancels the step.
    const SERVER_START_STEP step = m_serverStartStep;
    QMetaObject::invokeMethod(
        this,
        [this, step]() {
            if (m_serverStartStep == step) {
                startServerByStep();
            }
        },
        Qt::QueuedConnection);
}

void Server::pushServer()
{
    ensureIdle(m_workProcess);
    ORVEX_STARTUP_MARK("push");
    m_workProcess->push(m_params.serial, m_params.serverLocalPath, m_params.serverRemotePath);
}

// A new tunnel waits until every removal of this phone's tunnels has ended:
// a removal still on its way (a restart, or a session just closed) would
// otherwise undo it.
void Server::whenTunnelsIdle(const std::function<void()> &fn)
{
    const SERVER_START_STEP step = m_serverStartStep;
    const quint64 generation = m_generation;
    TunnelQueue::instance().whenIdle(m_params.serial, this, [this, step, generation, fn]() {
        if (m_serverStartStep == step && m_generation == generation) {
            fn();
        }
    });
}

void Server::enableTunnelReverse()
{
    whenTunnelsIdle([this]() {
        ensureIdle(m_workProcess);
        ORVEX_STARTUP_MARK("tunnel");
        m_workProcess->addReverse(m_params.serial, socketName(m_params.scid), m_params.localPort);
    });
}

void Server::enableTunnelForward()
{
    whenTunnelsIdle([this]() {
        ensureIdle(m_workProcess);
        ORVEX_STARTUP_MARK("tunnel");
        m_workProcess->addForward(m_params.serial, m_params.localPort, socketName(m_params.scid));
    });
}

// Removals run in order per phone (see TunnelQueue), and outlive this
// launcher when it is deleted right after.
void Server::removeTunnelReverse(TunnelQueue::Start start)
{
    TunnelQueue::instance().removeReverse(m_params.serial, socketName(m_params.scid), start);
}

void Server::removeTunnelForward(TunnelQueue::Start start)
{
    TunnelQueue::instance().removeForward(m_params.serial, m_params.localPort, start);
}

bool Server::moveToNextPort()
{
    const quint16 from = m_params.localPort;
    if (m_portMoves >= MAX_PORT_MOVES || from == 0xffff) {
        return false;
    }
    const quint16 next = LocalPortChooser::acquire(quint16(from + 1));
    if (next == 0) {
        return false;
    }
    releasePortClaim();
    m_portClaim = next;
    ++m_portMoves;
    m_params.localPort = next;
    qInfo("%s", QString("%1 local port %2 is in use, using %3")
                    .arg(m_params.serial)
                    .arg(from)
                    .arg(next)
                    .toUtf8()
                    .constData());
    return true;
}

void Server::releasePortClaim()
{
    if (m_portClaim != 0) {
        LocalPortChooser::release(m_portClaim);
        m_portClaim = 0;
    }
}

void Server::reportStarted(bool success, const QString &deviceName, const QSize &size)
{
    // Once the sockets stand, or the start is over, nothing listens on the
    // port any more on our behalf.
    releasePortClaim();
    if (success) {
        m_startCompleted = true;
    }
    emit serverStarted(success, deviceName, size);
}

QStringList Server::serverArguments() const
{
    QStringList args;
    args << "shell";
    args << QString("CLASSPATH=%1").arg(m_params.serverRemotePath);
    args << "app_process";
    args << "/";
    args << "com.genymobile.scrcpy.Server";
    args << m_params.serverVersion;
    args << QString("video_bit_rate=%1").arg(m_params.bitRate);
    if (!m_params.logLevel.isEmpty()) {
        args << QString("log_level=%1").arg(m_params.logLevel);
    }
    if (m_params.maxSize != 0) {
        args << QString("max_size=%1").arg(m_params.maxSize);
    }
    if (m_params.maxFps != 0) {
        args << QString("max_fps=%1").arg(m_params.maxFps);
    }
    if (m_params.lockVideoOrientation != -1) {
        args << QString("lock_video_orientation=%1").arg(m_params.lockVideoOrientation);
    }
    if (m_tunnelForward) {
        args << "tunnel_forward=true";
    }
    if (!m_params.crop.isEmpty()) {
        args << QString("crop=%1").arg(m_params.crop);
    }
    if (!m_params.control) {
        args << "control=false";
    }
    if (m_params.stayAwake) {
        args << "stay_awake=true";
    }
    if (!m_params.codecOptions.isEmpty()) {
        args << QString("codec_options=%1").arg(m_params.codecOptions);
    }
    if (!m_params.codecName.isEmpty()) {
        args << QString("encoder_name=%1").arg(m_params.codecName);
    }
    args << "audio=false";
    if (m_params.scid != -1) {
        args << QString("scid=%1").arg(scidText(m_params.scid));
    }
    return args;
}

void Server::execute()
{
    ensureIdle(m_serverProcess);
    ORVEX_STARTUP_MARK("server command");
    m_serverProcess->runAdb(m_params.serial, serverArguments());
}

void Server::onWorkProcessResult(orvex::AdbProcess::ADB_EXEC_RESULT processResult)
{
    if (sender() == m_workProcess) {
        if (processResult == orvex::AdbProcess::ADB_STARTED) {
            ORVEX_STARTUP_MARK(m_serverStartStep == SSS_PUSH ? "push running" : "tunnel running");
            return;
        }
        ORVEX_STARTUP_MARK(m_serverStartStep == SSS_PUSH ? "push done" : "tunnel done");
        const bool ok = processResult == orvex::AdbProcess::ADB_FINISHED_OK;
        switch (m_serverStartStep) {
        case SSS_PUSH:
            if (ok) {
                if (m_params.useReverse) {
                    // An earlier start of this launcher may have left the
                    // forward mode set.
                    m_tunnelForward = false;
                    m_serverStartStep = SSS_ENABLE_TUNNEL_REVERSE;
                } else {
                    m_tunnelForward = true;
                    m_serverStartStep = SSS_ENABLE_TUNNEL_FORWARD;
                }
                startNextStep();
            } else {
                qCritical("adb push failed");
                m_serverStartStep = SSS_NULL;
                reportStarted(false);
            }
            break;
        case SSS_ENABLE_TUNNEL_REVERSE:
            if (ok) {
                // At most the video and the control connection are ever pending.
                m_serverSocket.setMaxPendingConnections(2);
                m_serverSocket.expectVideoSocket();
                if (!m_serverSocket.listen(QHostAddress::LocalHost, m_params.localPort)) {
                    if (m_serverSocket.serverError() == QAbstractSocket::AddressInUseError && moveToNextPort()) {
                        // Someone took the port since it was chosen: the
                        // reverse tunnel is made again for the next one (adb
                        // replaces the old target of the same name).
                        startNextStep();
                        break;
                    }
                    qCritical("%s", QString("Could not listen on port %1").arg(m_params.localPort).toUtf8().constData());
                    m_serverStartStep = SSS_NULL;
                    removeTunnelReverse();
                    reportStarted(false);
                    break;
                }
                m_serverStartStep = SSS_EXECUTE_SERVER;
                startNextStep();
            } else {
                // Some devices and adb versions refuse reverse tunnels.
                qCritical("adb reverse failed");
                // A crashed reverse command still reports its exit right
                // after this; the forward command gets a fresh runner so
                // that report is not taken for the forward result.
                replaceRunner(m_workProcess);
                m_tunnelForward = true;
                m_serverStartStep = SSS_ENABLE_TUNNEL_FORWARD;
                startNextStep();
            }
            break;
        case SSS_ENABLE_TUNNEL_FORWARD:
            if (ok) {
                m_serverStartStep = SSS_EXECUTE_SERVER;
                startNextStep();
            } else if (!LocalPortChooser::isFree(m_params.localPort) && moveToNextPort()) {
                // adb could not listen on a port someone else holds.
                startNextStep();
            } else {
                qCritical("adb forward failed");
                m_serverStartStep = SSS_NULL;
                reportStarted(false);
            }
            break;
        default:
            break;
        }
        return;
    }

    if (sender() == m_serverProcess) {
        if (m_serverStartStep == SSS_EXECUTE_SERVER) {
            if (processResult == orvex::AdbProcess::ADB_STARTED) {
                ORVEX_STARTUP_MARK("server command running");
                m_serverStartStep = SSS_RUNNING;
                if (m_startCompleted) {
                    // On a busy PC the phone may have connected back, and both
                    // sockets been accepted, before this result was heard: the
                    // start is already done and its tunnel on its way out. A
                    // connection window opened now would fail a running session.
                    return;
                }
                m_tunnelEnabled = true;
                if (m_tunnelForward) {
                    m_connectCount = 0;
                    startConnectTimeoutTimer();
                } else {
                    startAcceptTimeoutTimer();
                }
            } else if (processResult == orvex::AdbProcess::ADB_START_FAILED
                       || processResult == orvex::AdbProcess::ADB_MISSING) {
                // Crashed at once, or adb vanished since the previous step.
                if (m_tunnelForward) {
                    removeTunnelForward();
                } else {
                    m_serverSocket.close();
                    removeTunnelReverse();
                }
                qCritical("adb shell start server failed");
                m_serverStartStep = SSS_NULL;
                reportStarted(false);
            }
        } else if (m_serverStartStep == SSS_RUNNING) {
            // The server process has ended.
            m_serverStartStep = SSS_NULL;
            if (!m_startCompleted && !m_startAbandoned && !m_tunnelForward) {
                // Before both sockets stood: nothing will connect any more,
                // so the start fails now rather than when the wait runs out.
                // (In forward mode the connection attempts find that out and
                // restart the server once.)
                qCritical("server process ended before connecting");
                stop();
                reportStarted(false);
                return;
            }
            emit serverStoped();
        }
    }
}

void Server::onNewConnection()
{
    QTcpSocket *socket = m_serverSocket.nextPendingConnection();
    if (auto *videoSocket = qobject_cast<VideoSocket *>(socket)) {
        ORVEX_STARTUP_MARK("video connection");
        m_videoSocket = videoSocket;
        if (!m_videoSocket->isValid() || !readInfo(m_videoSocket, m_deviceName, m_deviceSize)) {
            stop();
            reportStarted(false);
        }
        // Otherwise wait for the control socket.
        return;
    }

    ORVEX_STARTUP_MARK("control connection");
    stopAcceptTimeoutTimer();
    m_controlSocket = socket;
    if (m_controlSocket && m_controlSocket->isValid()) {
        // Both sockets stand: the tunnel is no longer needed. Its removal
        // starts a moment later, once the stream is on its way (a process
        // start now would delay the first frame).
        m_serverSocket.close();
        removeTunnelReverse(TunnelQueue::Start::Later);
        m_tunnelEnabled = false;
        reportStarted(true, m_deviceName, m_deviceSize);
    } else {
        stop();
        reportStarted(false);
    }
}

void Server::onConnectTimer()
{
    QString deviceName;
    QSize deviceSize;
    bool success = false;

    auto *videoSocket = new VideoSocket();
    auto *controlSocket = new QTcpSocket(this);

    videoSocket->connectToHost(QHostAddress::LocalHost, m_params.localPort);
    if (!videoSocket->waitForConnected(CONNECT_WAIT_MS)) {
        m_connectCount = MAX_CONNECT_COUNT;
        qWarning("video socket connect to server failed");
    } else {
        controlSocket->connectToHost(QHostAddress::LocalHost, m_params.localPort);
        if (!controlSocket->waitForConnected(CONNECT_WAIT_MS)) {
            m_connectCount = MAX_CONNECT_COUNT;
            qWarning("control socket connect to server failed");
        } else if (videoSocket->state() != QAbstractSocket::ConnectedState) {
            m_connectCount = MAX_CONNECT_COUNT;
            qWarning("connect to server failed");
        } else {
            // adb accepts at once, even before the server listens; only the
            // server's dummy byte proves the connection reached it.
            QByteArray dummy;
            if (videoSocket->bytesAvailable() > 0 || videoSocket->waitForReadyRead(CONNECT_WAIT_MS)) {
                dummy = videoSocket->read(1);
            }
            if (dummy.size() == 1 && readInfo(videoSocket, deviceName, deviceSize)) {
                stopConnectTimeoutTimer();
                m_connectCount = 0;
                m_videoSocket = videoSocket;
                m_controlSocket = controlSocket;
                m_deviceName = deviceName;
                m_deviceSize = deviceSize;
                controlSocket->read(1);
                removeTunnelForward(TunnelQueue::Start::Later);
                m_tunnelEnabled = false;
                m_restartCount = 0;
                success = true;
                reportStarted(true, deviceName, deviceSize);
            } else {
                qWarning("video socket connect to server read device info failed, try again");
            }
        }
    }
    if (success) {
        return;
    }

    videoSocket->deleteLater();
    controlSocket->deleteLater();
    if (m_connectCount++ >= MAX_CONNECT_COUNT) {
        stopConnectTimeoutTimer();
        m_connectCount = 0;
        stop();
        if (m_restartCount++ == 0) {
            qWarning("restart server auto");
            start(m_params);
        } else {
            m_restartCount = 0;
            reportStarted(false);
        }
    }
}

bool Server::readInfo(VideoSocket *videoSocket, QString &deviceName, QSize &size)
{
    QElapsedTimer timer;
    timer.start();
    while (videoSocket->bytesAvailable() < DEVICE_INFO_LENGTH) {
        if (!videoSocket->waitForReadyRead(READ_INFO_WAIT_MS)
            && videoSocket->state() != QAbstractSocket::ConnectedState) {
            // The server closed the socket: what is buffered is all there is.
            break;
        }
        if (timer.elapsed() > READ_INFO_TIMEOUT_MS) {
            qInfo("readInfo timeout");
            return false;
        }
    }
    qDebug() << "readInfo wait time:" << timer.elapsed();
    ORVEX_STARTUP_MARK("device information");

    const QByteArray info = videoSocket->read(DEVICE_INFO_LENGTH);
    if (info.size() < DEVICE_INFO_LENGTH) {
        qInfo("Could not retrieve device information");
        return false;
    }
    return parseDeviceInfo(info, deviceName, size);
}

void Server::stop()
{
    // A start still in progress is cancelled: its pending step never runs and
    // its command's result is no longer heard, so a stopped launcher cannot
    // start the server behind its owner's back. A tunnel that the cancelled
    // start may already have made is removed.
    const SERVER_START_STEP step = m_serverStartStep;
    if (step >= SSS_PUSH && step <= SSS_EXECUTE_SERVER) {
        m_serverStartStep = SSS_NULL;
        ensureIdle(m_workProcess);
        if (step != SSS_PUSH && !m_tunnelEnabled) {
            if (m_tunnelForward) {
                removeTunnelForward();
            } else {
                removeTunnelReverse();
            }
            m_tunnelForward = false;
        }
    }

    if (step == SSS_RUNNING && !m_startCompleted) {
        // The start is over: the end of the server command that the kill
        // below brings is no failure of it.
        m_startAbandoned = true;
    }
    ++m_generation;
    releasePortClaim();

    if (m_tunnelForward) {
        stopConnectTimeoutTimer();
        m_connectCount = 0;
    } else {
        stopAcceptTimeoutTimer();
    }

    if (m_controlSocket) {
        m_controlSocket->close();
        m_controlSocket->deleteLater();
    }
    // Ends the server; its runner reports that later (serverStoped).
    m_serverProcess->kill();
    if (m_tunnelEnabled) {
        if (m_tunnelForward) {
            removeTunnelForward();
        } else {
            removeTunnelReverse();
        }
        m_tunnelForward = false;
        m_tunnelEnabled = false;
    }
    m_serverSocket.close();
}

void Server::timerEvent(QTimerEvent *event)
{
    if (!event) {
        return;
    }
    if (m_acceptTimeoutTimer && event->timerId() == m_acceptTimeoutTimer) {
        stopAcceptTimeoutTimer();
        // The start is over; the owner's stop() ends the server command.
        m_startAbandoned = true;
        reportStarted(false);
    } else if (m_connectTimeoutTimer && event->timerId() == m_connectTimeoutTimer) {
        onConnectTimer();
    }
}

void Server::startAcceptTimeoutTimer()
{
    stopAcceptTimeoutTimer();
    m_acceptTimeoutTimer = startTimer(ACCEPT_TIMEOUT_MS, Qt::CoarseTimer);
}

void Server::stopAcceptTimeoutTimer()
{
    if (m_acceptTimeoutTimer) {
        killTimer(m_acceptTimeoutTimer);
        m_acceptTimeoutTimer = 0;
    }
}

void Server::startConnectTimeoutTimer()
{
    stopConnectTimeoutTimer();
    m_connectTimeoutTimer = startTimer(CONNECT_INTERVAL_MS, Qt::CoarseTimer);
}

void Server::stopConnectTimeoutTimer()
{
    if (m_connectTimeoutTimer) {
        killTimer(m_connectTimeoutTimer);
        m_connectTimeoutTimer = 0;
    }
}
