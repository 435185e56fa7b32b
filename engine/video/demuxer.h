#ifndef DEMUXER_H
#define DEMUXER_H

#include <QPointer>
#include <QSize>
#include <QThread>

#include <atomic>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "video/videostreamparser.h"

class VideoSocket;

// Reads the video socket of one session on its own thread and hands every
// packet on through getFrame / getConfigFrame. The framing itself (12-byte
// headers, configuration packets joined to the media packet that follows,
// key frames flagged by the H.264 parser) is VideoStreamParser's.
//
// Threads: run() and the direct-connected handlers of getFrame and
// getConfigFrame execute on the demuxer thread; the packet passed to them is
// released as soon as the signal returns. attachSocket, setVideoSize,
// startReading, interrupt and waitForEnd are called from the GUI thread. The socket
// belongs to the demuxer thread from attachSocket until run() deletes it.
class Demuxer : public QThread
{
    Q_OBJECT
public:
    static constexpr quint32 MAX_PACKET_SIZE = VideoStreamParser::MAX_PACKET_SIZE;
    static constexpr quint32 MAX_CONFIG_SIZE = VideoStreamParser::MAX_CONFIG_SIZE;

    explicit Demuxer(QObject *parent = nullptr);
    ~Demuxer() override;

    // Process-wide FFmpeg set-up: network initialisation and the log bridge.
    static bool initFfmpeg();
    static void deinitFfmpeg();

    void attachSocket(VideoSocket *videoSocket);
    void setVideoSize(const QSize &frameSize);
    bool startReading();
    // Ends a read that is blocked on the socket (GUI thread). Teardown calls
    // it before waitForEnd so that the wait never depends on the far end
    // closing the connection.
    void interrupt();
    void waitForEnd();

signals:
    void getFrame(AVPacket *packet);
    void getConfigFrame(AVPacket *packet);
    void onStreamStop();

protected:
    void run() override;
    // Reads exactly len bytes of the stream; returns how many arrived (fewer
    // means the stream is over).
    virtual qint32 readExact(quint8 *buf, qint32 len);

private:
    bool recvPacket(AVPacket *packet);
    void releaseDescriptor();

    QPointer<VideoSocket> m_videoSocket;
    QSize m_frameSize;
    VideoStreamParser m_streamParser;
    // Set as the last step of run(); waitForEnd() reads it after the wait,
    // which makes everything run() did visible to the waiting thread.
    std::atomic<bool> m_ended{false};
    // Our own duplicate of the socket's descriptor from attachSocket until
    // run() ends, else -1. Guarded: interrupt() uses it from the GUI thread.
    std::mutex m_descriptorMutex;
    qintptr m_descriptor = -1;
};

#endif // DEMUXER_H
