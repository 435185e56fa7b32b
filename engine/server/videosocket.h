#ifndef VIDEOSOCKET_H
#define VIDEOSOCKET_H

#include <QTcpSocket>

// The socket that carries the video stream. After the start-up it belongs to
// the demuxer's thread, which reads it with blocking calls only.
class VideoSocket : public QTcpSocket
{
    Q_OBJECT
public:
    explicit VideoSocket(QObject *parent = nullptr);
    ~VideoSocket() override;

    // Blocks until len bytes are buffered, then reads them. Returns the number
    // of bytes read: 0 when buf is null or the socket ended before len bytes.
    qint32 readFully(quint8 *buf, qint32 len);
};

#endif // VIDEOSOCKET_H
