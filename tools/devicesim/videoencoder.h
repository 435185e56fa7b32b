#ifndef DEVICESIM_VIDEOENCODER_H
#define DEVICESIM_VIDEOENCODER_H

// H.264 encoding with libavcodec's libx264: baseline profile, low-latency
// settings (no B-frames, no look-ahead), one thread. The parameter sets come
// out separately (config()) so they can be sent as the configuration packet
// ahead of the frames; the frames carry none.

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace sim {

class VideoEncoder
{
public:
    struct Packet
    {
        QByteArray data;  // Annex B
        qint64 index = 0; // frame index it encodes
        bool key = false;
    };

    VideoEncoder() = default;
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder &) = delete;
    VideoEncoder &operator=(const VideoEncoder &) = delete;

    bool open(const QSize &size, double fps, qint64 bitRate, int gopFrames, QString *error);
    void close();
    bool isOpen() const { return m_ctx != nullptr; }
    QSize size() const { return m_size; }

    // SPS and PPS, Annex B.
    QByteArray config() const { return m_config; }
    // The picture to draw the next frame into (YUV 4:2:0 planar).
    AVFrame *frame();
    // Encodes the drawn picture as frame `index`; appends finished packets.
    bool encode(qint64 index, QList<Packet> *out, QString *error);

private:
    bool drain(QList<Packet> *out, QString *error);

    AVCodecContext *m_ctx = nullptr;
    AVFrame *m_frame = nullptr;
    AVPacket *m_packet = nullptr;
    QByteArray m_config;
    QSize m_size;
};

} // namespace sim

#endif
