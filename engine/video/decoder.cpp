#include "video/decoder.h"

#include <QDebug>

#include "session/startuptrace.h"
#include "video/videobuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

Decoder::Decoder(FrameCallback onFrame, QObject *parent)
    : QObject(parent)
    , m_vb(new VideoBuffer())
    , m_onFrame(std::move(onFrame))
{
    m_vb->allocateFrames();
    connect(this, &Decoder::newFrame, this, &Decoder::onNewFrame, Qt::QueuedConnection);
    connect(m_vb, &VideoBuffer::updateFPS, this, &Decoder::updateFPS);
}

Decoder::~Decoder()
{
    if (m_codecCtx) {
        closeCodec();
    }
    m_vb->releaseFrames();
    delete m_vb;
}

bool Decoder::openCodec()
{
    if (m_codecCtx) {
        // A second open would leak the context in use.
        qCritical("Could not open H.264 codec");
        return false;
    }
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) {
        qCritical("H.264 decoder not found");
        return false;
    }
    m_codecCtx = avcodec_alloc_context3(codec);
    if (!m_codecCtx) {
        qCritical("Could not allocate decoder context");
        return false;
    }
    m_codecCtx->max_pixels = MAX_FRAME_PIXELS;
    if (avcodec_open2(m_codecCtx, codec, nullptr) < 0) {
        qCritical("Could not open H.264 codec");
        // No half-made context stays behind for packets to be fed into.
        avcodec_free_context(&m_codecCtx);
        return false;
    }
    m_isCodecCtxOpen = true;
    return true;
}

void Decoder::closeCodec()
{
    if (m_vb) {
        m_vb->interruptWait();
    }
    if (m_codecCtx) {
        if (m_isCodecCtxOpen) {
            avcodec_close(m_codecCtx);
        }
        avcodec_free_context(&m_codecCtx);
    }
    m_isCodecCtxOpen = false;
}

void Decoder::stopDecoding()
{
    m_decodingStopped.store(true, std::memory_order_release);
    if (m_vb) {
        m_vb->interruptWait();
    }
}

bool Decoder::decodePacket(const AVPacket *packet)
{
    if (m_decodingStopped.load(std::memory_order_acquire)) {
        // Nobody will see this frame: the session is closing.
        return true;
    }
    if (!m_codecCtx || !m_vb) {
        return false;
    }
    AVFrame *decodingFrame = m_vb->decodeTarget();
    if (!decodingFrame) {
        return false;
    }

    int ret = avcodec_send_packet(m_codecCtx, packet);
    if (ret < 0) {
        char errorBuf[AV_ERROR_MAX_STRING_SIZE] = {0};
        av_strerror(ret, errorBuf, sizeof(errorBuf));
        qCritical("Could not send video packet: %s", errorBuf);
        return false;
    }
    // The server sends exactly one frame per packet, so one receive per send
    // keeps the decoder in step with the stream.
    ret = avcodec_receive_frame(m_codecCtx, decodingFrame);
    if (ret == 0) {
        pushFrame();
    } else if (ret != AVERROR(EAGAIN)) {
        qCritical("Could not receive video frame: %d", ret);
        return false;
    }
    return true;
}

void Decoder::flush()
{
    if (m_codecCtx && m_isCodecCtxOpen) {
        avcodec_flush_buffers(m_codecCtx);
    }
}

void Decoder::pushFrame()
{
    if (!m_firstFrameDecoded) {
        m_firstFrameDecoded = true;
        ORVEX_STARTUP_MARK("first frame decoded");
    }
    bool previousDropped = true;
    m_vb->publishDecodedFrame(previousDropped);
    if (previousDropped) {
        // A newFrame() for the frame just replaced is still queued; it will
        // deliver this one.
        return;
    }
    emit newFrame();
}

void Decoder::onNewFrame()
{
    if (!m_onFrame) {
        return;
    }
    m_vb->lock();
    const AVFrame *frame = m_vb->takeRenderFrame();
    if (!frame) {
        m_vb->unlock();
        return;
    }
    if (!m_firstFrameTaken) {
        m_firstFrameTaken = true;
        ORVEX_STARTUP_MARK("first frame taken");
    }
    // The receiver copies what it needs before it returns; the lock keeps the
    // decoding thread from swapping the frame underneath it.
    m_onFrame(frame->width, frame->height, frame->data[0], frame->data[1], frame->data[2],
              frame->linesize[0], frame->linesize[1], frame->linesize[2]);
    m_vb->unlock();
}

void Decoder::grabRgbFrame(const RgbFrameCallback &callback)
{
    if (!callback || !m_vb) {
        return;
    }
    m_vb->copyRenderFrameAsRgb(callback);
}

void Decoder::setRenderExpiredFrames(bool renderExpiredFrames)
{
    m_vb->setRenderExpiredFrames(renderExpiredFrames);
}
