#include "server/tcpserver.h"

#include "server/videosocket.h"

TcpServer::TcpServer(QObject *parent)
    : QTcpServer(parent)
{
}

TcpServer::~TcpServer() = default;

void TcpServer::incomingConnection(qintptr handle)
{
    QTcpSocket *socket = nullptr;
    if (m_isVideoSocket) {
        socket = new VideoSocket();
        m_isVideoSocket = false;
    } else {
        socket = new QTcpSocket(this);
    }
    // A handle that cannot be taken over leaves the socket invalid; the
    // server launcher checks validity before it uses the socket.
    socket->setSocketDescriptor(handle, QAbstractSocket::ConnectedState, QIODevice::ReadWrite);
    addPendingConnection(socket);
}
