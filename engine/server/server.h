#ifndef SERVER_H
#define SERVER_H

#include <QObject>
#include <QPointer>
#include <QSize>

#include <functional>

#include "adb/adbprocess.h"
#include "server/serverlaunchparams.h"
#include "server/tcpserver.h"
#include "server/tunnelqueue.h"

class QTcpSocket;
class VideoSocket;

// Brings the device-side server up for one phone: pushes the server file,
// sets up an adb tunnel (reverse first, forward as the fallback), starts the
// server through an adb shell, accepts or connects the video and control
// sockets, reads the device information and removes the tunnel once both
// sockets stand. The outcome is reported through serverStarted.
//
// Threads: everything runs on the GUI thread. The forward-mode connection
// attempts and the device-information read block it for up to a few seconds.
// After a successful start the video socket is taken by the session and
// belongs to the demuxer's thread from then on.
class Server : public QObject
{
    Q_OBJECT
public:
    enum SERVER_START_STEP {
        SSS_NULL = 0,
        SSS_PUSH,
        SSS_ENABLE_TUNNEL_REVERSE,
        SSS_ENABLE_TUNNEL_FORWARD,
        SSS_EXECUTE_SERVER,
        SSS_RUNNING,
    };

    static constexpr int DEVICE_NAME_FIELD_LENGTH = 64;
    static constexpr int DEVICE_INFO_LENGTH = DEVICE_NAME_FIELD_LENGTH + 12;

    explicit Server(QObject *parent = nullptr);
    ~Server() override;

    bool start(const ServerLaunchParams &params);
    void stop();
    QTcpSocket *controlSocket();
    VideoSocket *takeVideoSocket();
    // The PC port of the tunnel: the chosen one, or the one moved to when it was taken.
    quint16 localPort() const { return m_params.localPort; }

    // Name of the device-side socket for a session id: "scrcpy_" and the id
    // as eight lower-case hexadecimal digits; "scrcpy" for no id (-1).
    static QString socketName(int scid);
    // Decodes the device information that heads the video socket: the
    // NUL-padded name and the big-endian width and height. data must hold at
    // least DEVICE_INFO_LENGTH bytes.
    static bool parseDeviceInfo(const QByteArray &data, QString &deviceName, QSize &size);

signals:
    void serverStarted(bool success, const QString &deviceName = "", const QSize &size = QSize());
    void serverStoped();

private slots:
    void onWorkProcessResult(orvex::AdbProcess::ADB_EXEC_RESULT processResult);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    orvex::AdbProcess *createRunner();
    void ensureIdle(orvex::AdbProcess *&runner);
    void replaceRunner(orvex::AdbProcess *&runner);
    bool startServerByStep();
    void startNextStep();
    void pushServer();
    void enableTunnelReverse();
    void removeTunnelReverse(TunnelQueue::Start start = TunnelQueue::Start::Now);
    void enableTunnelForward();
    void removeTunnelForward(TunnelQueue::Start start = TunnelQueue::Start::Now);
    void whenTunnelsIdle(const std::function<void()> &fn);
    // Goes on with the next free port above the current one; false when the
    // tries are used up or none is free.
    bool moveToNextPort();
    void releasePortClaim();
    void reportStarted(bool success, const QString &deviceName = QString(), const QSize &size = QSize());
    void execute();
    QStringList serverArguments() const;
    void onNewConnection();
    void onConnectTimer();
    bool readInfo(VideoSocket *videoSocket, QString &deviceName, QSize &size);
    void startAcceptTimeoutTimer();
    void stopAcceptTimeoutTimer();
    void startConnectTimeoutTimer();
    void stopConnectTimeoutTimer();

    orvex::AdbProcess *m_workProcess = nullptr;
    orvex::AdbProcess *m_serverProcess = nullptr;
    TcpServer m_serverSocket;
    QPointer<VideoSocket> m_videoSocket;
    QPointer<QTcpSocket> m_controlSocket;
    bool m_tunnelEnabled = false;
    bool m_tunnelForward = false;
    int m_acceptTimeoutTimer = 0;
    int m_connectTimeoutTimer = 0;
    int m_connectCount = 0;
    int m_restartCount = 0;
    QString m_deviceName;
    QSize m_deviceSize;
    ServerLaunchParams m_params;
    SERVER_START_STEP m_serverStartStep = SSS_NULL;
    // Both sockets stood and success was reported for the current start.
    bool m_startCompleted = false;
    // The current start has been given up (stopped, or its wait ran out).
    bool m_startAbandoned = false;
    // Changes with every start and stop: a step deferred until the tunnel
    // removals have ended runs only for the start that asked for it.
    quint64 m_generation = 0;
    // A port this launcher moved to, claimed until the start is over.
    quint16 m_portClaim = 0;
    int m_portMoves = 0;
};

#endif // SERVER_H
