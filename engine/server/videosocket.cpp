#include "server/videosocket.h"

VideoSocket::VideoSocket(QObject *parent)
    : QTcpSocket(parent)
{
}

VideoSocket::~VideoSocket() = default;

qint32 VideoSocket::readFully(quint8 *buf, qint32 len)
{
    if (!buf) {
        return 0;
    }
    while (bytesAvailable() < len) {
        // No time limit: the stream ends when the server closes the socket.
        if (!waitForReadyRead(-1)) {
            return 0;
        }
    }
    return static_cast<qint32>(read(reinterpret_cast<char *>(buf), len));
}
