/*
 * Wraps libavcodec's libx264 encoder around one reusable picture and one packet. open() configures
 * the context, keeps the parameter sets from extradata and allocates the picture. Each frame is
 * drawn into frame() and passed to encode(), which sends it and lets drain() collect every packet
 * ready so far. open() calls close() first and calls it again on each failure, so a failed open
 * leaves the encoder closed.
 */
#include "videoencoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace sim {

namespace {

QString averr(int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

} // namespace

VideoEncoder::~VideoEncoder()
{
    close();
}

void VideoEncoder::close()
{
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_ctx);
    m_config.clear();
}

bool VideoEncoder::open(const QSize &size, double fps, qint64 bitRate, int gopFrames, QString *error)
{
    close();
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        *error = QStringLiteral("libavcodec has no libx264 encoder");
        return false;
    }
    m_ctx = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_ctx || !m_frame || !m_packet) {
        *error = QStringLiteral("out of memory");
        close();
        return false;
    }
    // The rate is kept in thousandths, so one time-base tick is one frame. For example, fps 29.97
    // gives fpsNum 29970, time_base 1000/29970 and framerate 29970/1000; qMax keeps fps of zero or
    // below from producing a zero denominator.
    const int fpsNum = qMax(1, qRound(fps * 1000));
    m_ctx->width = size.width();
    m_ctx->height = size.height();
    m_ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    m_ctx->time_base = AVRational{1000, fpsNum};
    m_ctx->framerate = AVRational{fpsNum, 1000};
    m_ctx->bit_rate = bitRate;
    m_ctx->rc_max_rate = bitRate;
    // The buffer holds one second of bits at the maximum rate, clamped because the field is an
    // int.
    m_ctx->rc_buffer_size = static_cast<int>(qMin<qint64>(bitRate, INT_MAX));
    m_ctx->gop_size = qMax(1, gopFrames);
    m_ctx->max_b_frames = 0;
    m_ctx->thread_count = 1;
    // With this flag, SPS and PPS land in extradata, where open() reads them into m_config.
    m_ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(m_ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(m_ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(m_ctx->priv_data, "profile", "baseline", 0);
    const int rc = avcodec_open2(m_ctx, codec, nullptr);
    if (rc < 0) {
        *error = QStringLiteral("cannot open the H.264 encoder: %1").arg(averr(rc));
        close();
        return false;
    }
    m_config = QByteArray(reinterpret_cast<const char *>(m_ctx->extradata), m_ctx->extradata_size);
    m_frame->format = AV_PIX_FMT_YUV420P;
    m_frame->width = size.width();
    m_frame->height = size.height();
    if (av_frame_get_buffer(m_frame, 0) < 0) {
        *error = QStringLiteral("cannot allocate a picture");
        close();
        return false;
    }
    m_size = size;
    return true;
}

AVFrame *VideoEncoder::frame()
{
    // The encoder may still reference the previous buffer. Making it writable gives a private one
    // before drawing, and returns null when that fails.
    if (m_frame && av_frame_make_writable(m_frame) < 0) {
        return nullptr;
    }
    return m_frame;
}

bool VideoEncoder::encode(qint64 index, QList<Packet> *out, QString *error)
{
    m_frame->pts = index;
    const int rc = avcodec_send_frame(m_ctx, m_frame);
    if (rc < 0) {
        *error = QStringLiteral("encoding failed: %1").arg(averr(rc));
        return false;
    }
    return drain(out, error);
}

bool VideoEncoder::drain(QList<Packet> *out, QString *error)
{
    while (true) {
        const int rc = avcodec_receive_packet(m_ctx, m_packet);
        // EAGAIN means the encoder wants another frame before giving more output, so this round
        // ends without error.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
            return true;
        }
        if (rc < 0) {
            *error = QStringLiteral("encoding failed: %1").arg(averr(rc));
            return false;
        }
        Packet p;
        p.data = QByteArray(reinterpret_cast<const char *>(m_packet->data), m_packet->size);
        // The pts is the index given to encode(), because the time base counts whole frames.
        p.index = m_packet->pts;
        p.key = (m_packet->flags & AV_PKT_FLAG_KEY) != 0;
        out->append(p);
        av_packet_unref(m_packet);
    }
}

} // namespace sim
