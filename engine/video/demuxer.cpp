#include "video/demuxer.h"

#include <QDebug>
#include <QtEndian>

#include <climits>
#include <cstring>

#include "server/socketshutdown.h"
#include "server/videosocket.h"
#include "session/startuptrace.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace {

constexpr int HEADER_SIZE = 12;
constexpr quint64 PACKET_FLAG_CONFIG = quint64(1) << 63;
constexpr quint64 PACKET_FLAG_KEY_FRAME = quint64(1) << 62;
constexpr quint64 PACKET_PTS_MASK = PACKET_FLAG_KEY_FRAME - 1;

// FFmpeg's messages join the application's log. Only the format string is
// logged; its arguments are not filled in.
void avLogCallback(void *avcl, int level, const char *fmt, va_list vl)
{
    Q_UNUSED(avcl)
    Q_UNUSED(vl)
    const QString text = QStringLiteral("[FFmpeg] ") + QString::fromUtf8(fmt ? fmt : "");
    switch (level) {
    case AV_LOG_PANIC:
    case AV_LOG_FATAL:
        qFatal("%s", text.toUtf8().constData());
        break;
    case AV_LOG_ERROR:
        qCritical("%s", text.toUtf8().constData());
        break;
    case AV_LOG_WARNING:
        qWarning("%s", text.toUtf8().constData());
        break;
    case AV_LOG_INFO:
        qInfo("%s", text.toUtf8().constData());
        break;
    default:
        break;
    }
}

} // namespace

Demuxer::Demuxer(QObject *parent)
    : QThread(parent)
{
}

Demuxer::~Demuxer()
{
    // The owner waits for the end of the stream first; this only keeps a
    // forgotten wait from destroying a running thread.
    if (isRunning()) {
        wait();
    }
    releaseDescriptor();
}

void Demuxer::releaseDescriptor()
{
    std::lock_guard<std::mutex> guard(m_descriptorMutex);
    closeSocketDescriptor(m_descriptor);
    m_descriptor = -1;
}

bool Demuxer::initFfmpeg()
{
    if (avformat_network_init() < 0) {
        return false;
    }
    av_log_set_callback(avLogCallback);
    return true;
}

void Demuxer::deinitFfmpeg()
{
    avformat_network_deinit();
}

void Demuxer::attachSocket(VideoSocket *videoSocket)
{
    if (videoSocket) {
        videoSocket->moveToThread(this);
    }
    m_videoSocket = videoSocket;
    // Qt closes its own descriptor as soon as it sees the far end close, and
    // the number may then be reused at once for another socket of this
    // process. interrupt() therefore works on a duplicate of our own, which
    // keeps its number (and the socket) until run() has finished with it.
    releaseDescriptor();
    std::lock_guard<std::mutex> guard(m_descriptorMutex);
    m_descriptor = videoSocket ? duplicateSocketDescriptor(videoSocket->socketDescriptor()) : -1;
}

void Demuxer::interrupt()
{
    std::lock_guard<std::mutex> guard(m_descriptorMutex);
    if (m_descriptor != -1) {
        shutdownSocketDescriptor(m_descriptor);
    }
}

void Demuxer::setVideoSize(const QSize &frameSize)
{
    m_frameSize = frameSize;
}

bool Demuxer::startReading()
{
    if (!m_videoSocket) {
        return false;
    }
    start();
    return true;
}

void Demuxer::waitForEnd()
{
    // No time limit: the stream ends when the server process is killed, which
    // closes the socket.
    wait();
    m_ended.load(std::memory_order_acquire);
}

qint32 Demuxer::readExact(quint8 *buf, qint32 len)
{
    if (!m_videoSocket) {
        return 0;
    }
    return m_videoSocket->readFully(buf, len);
}

void Demuxer::run()
{
    ORVEX_STARTUP_MARK("reading");
    AVPacket *packet = nullptr;
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) {
        qCritical("H.264 decoder not found");
    } else if (!(m_codecCtx = avcodec_alloc_context3(codec))) {
        qCritical("Could not allocate codec context");
    } else {
        m_codecCtx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        m_codecCtx->width = m_frameSize.width();
        m_codecCtx->height = m_frameSize.height();
        m_codecCtx->pix_fmt = AV_PIX_FMT_YUV420P;

        if (!(m_parser = av_parser_init(AV_CODEC_ID_H264))) {
            qCritical("Could not initialize parser");
        } else {
            // Every payload is a whole frame: the parser need not look ahead.
            m_parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
            if (!(packet = av_packet_alloc())) {
                qCritical("OOM");
            } else {
                bool sawPacket = false;
                bool sawMedia = false;
                for (;;) {
                    if (!recvPacket(packet)) {
                        break;
                    }
                    if (!sawMedia) {
                        if (!sawPacket) {
                            sawPacket = true;
                            ORVEX_STARTUP_MARK("first packet");
                        }
                        if (packet->pts != AV_NOPTS_VALUE) {
                            sawMedia = true;
                            ORVEX_STARTUP_MARK("first media packet");
                        }
                    }
                    const bool ok = pushPacket(packet);
                    av_packet_unref(packet);
                    if (!ok) {
                        break;
                    }
                }
                qDebug("End of frames");
                av_packet_free(&m_pending);
                av_packet_free(&packet);
            }
            av_parser_close(m_parser);
            m_parser = nullptr;
        }
    }
    if (m_codecCtx) {
        avcodec_free_context(&m_codecCtx);
    }
    releaseDescriptor();
    if (m_videoSocket) {
        m_videoSocket->close();
        delete m_videoSocket;
        m_videoSocket = nullptr;
    }
    emit onStreamStop();
    m_ended.store(true, std::memory_order_release);
}

bool Demuxer::recvPacket(AVPacket *packet)
{
    quint8 header[HEADER_SIZE];
    if (readExact(header, HEADER_SIZE) < HEADER_SIZE) {
        return false;
    }
    const quint64 ptsFlags = qFromBigEndian<quint64>(header);
    const quint32 len = qFromBigEndian<quint32>(header + 8);

    // A length no real frame comes near is a broken or hostile stream: it
    // ends the session instead of allocating whatever the header asks for.
    if (len > MAX_PACKET_SIZE) {
        qCritical("Packet of %u bytes is over the limit of %u bytes", len, MAX_PACKET_SIZE);
        return false;
    }
    if (av_new_packet(packet, static_cast<int>(len)) < 0) {
        qCritical("Could not allocate packet");
        return false;
    }
    const qint32 r = readExact(packet->data, static_cast<qint32>(len));
    if (r < 0 || quint32(r) < len) {
        av_packet_unref(packet);
        return false;
    }

    if (ptsFlags & PACKET_FLAG_CONFIG) {
        packet->pts = AV_NOPTS_VALUE;
    } else {
        packet->pts = static_cast<int64_t>(ptsFlags & PACKET_PTS_MASK);
    }
    if (ptsFlags & PACKET_FLAG_KEY_FRAME) {
        packet->flags |= AV_PKT_FLAG_KEY;
    }
    packet->dts = packet->pts;
    return true;
}

bool Demuxer::pushPacket(AVPacket *packet)
{
    const bool isConfig = packet->pts == AV_NOPTS_VALUE;

    if (isConfig && quint64(m_pending ? m_pending->size : 0) + quint64(packet->size) > MAX_CONFIG_SIZE) {
        // Parameter sets are a few hundred bytes; a stream of configuration
        // packets that never ends in a frame would otherwise pile up.
        qCritical("Configuration data over the limit of %u bytes", MAX_CONFIG_SIZE);
        return false;
    }
    if (m_pending) {
        const int offset = m_pending->size;
        if (av_grow_packet(m_pending, packet->size) < 0) {
            qCritical("Could not grow packet");
            return false;
        }
        if (packet->size > 0) {
            memcpy(m_pending->data + offset, packet->data, size_t(packet->size));
        }
    } else if (isConfig) {
        m_pending = av_packet_alloc();
        if (!m_pending || av_new_packet(m_pending, packet->size) < 0) {
            av_packet_free(&m_pending);
            qCritical("Could not create packet");
            return false;
        }
        if (packet->size > 0) {
            memcpy(m_pending->data, packet->data, size_t(packet->size));
        }
    }

    if (isConfig) {
        // The recorder sees each configuration packet once, on its own; the
        // data stays pending for the next media packet.
        emit getConfigFrame(packet);
        return true;
    }

    AVPacket *out = packet;
    if (m_pending) {
        m_pending->pts = packet->pts;
        m_pending->dts = packet->dts;
        m_pending->flags = packet->flags;
        out = m_pending;
    }

    parse(out);
    emit getFrame(out);

    if (m_pending) {
        av_packet_free(&m_pending);
    }
    return true;
}

bool Demuxer::parse(AVPacket *packet)
{
    quint8 *outData = nullptr;
    int outLen = 0;
    // Only the parser's verdict on key frames is wanted, not its output.
    av_parser_parse2(m_parser, m_codecCtx, &outData, &outLen, packet->data, packet->size,
                     AV_NOPTS_VALUE, AV_NOPTS_VALUE, -1);
    if (m_parser->key_frame == 1) {
        packet->flags |= AV_PKT_FLAG_KEY;
    }
    packet->dts = packet->pts;
    return true;
}
