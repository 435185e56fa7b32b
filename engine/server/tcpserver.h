#ifndef TCPSERVER_H
#define TCPSERVER_H

#include <QTcpServer>

// Accepts the two connections the device-side server opens through a reverse
// tunnel: the first becomes a VideoSocket (without a parent, so that it can be
// handed to the demuxer's thread), every later one a plain QTcpSocket.
class TcpServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit TcpServer(QObject *parent = nullptr);
    ~TcpServer() override;

    // The next connection accepted is the video socket again: each start-up
    // of the launcher has its own pair of connections.
    void expectVideoSocket() { m_isVideoSocket = true; }

protected:
    void incomingConnection(qintptr handle) override;

private:
    bool m_isVideoSocket = true;
};

#endif // TCPSERVER_H
