/*
 * Passes decoded frames from the decoding thread to the GUI thread through two AVFrame pointers
 * that trade places under one mutex. The decoder fills decodeTarget(), and publishDecodedFrame()
 * swaps it into the render slot and clears the consumed flag. The GUI thread's takeRenderFrame()
 * sets that flag again. Whether the flag was set when the next publish came decides if the
 * FpsCounter counts a frame as shown or dropped, and in wait mode it also decides whether the
 * publisher blocks.
 */
#include "video/videobuffer.h"

#include <QByteArray>

#include "video/avframeconvert.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

VideoBuffer::VideoBuffer(QObject *parent)
    : QObject(parent)
{
    // Re-emits the counter's once-a-second figure as this object's own updateFPS signal.
    connect(&m_fpsCounter, &FpsCounter::updateFPS, this, &VideoBuffer::updateFPS);
}

VideoBuffer::~VideoBuffer()
{
    releaseFrames();
}

bool VideoBuffer::allocateFrames()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // A second call is a no-op and reports success. Allocation is all or nothing: when either
    // frame fails, both are freed (av_frame_free accepts null).
    if (m_decodingFrame || m_renderingFrame) {
        return true;
    }
    m_decodingFrame = av_frame_alloc();
    m_renderingFrame = av_frame_alloc();
    if (!m_decodingFrame || !m_renderingFrame) {
        av_frame_free(&m_decodingFrame);
        av_frame_free(&m_renderingFrame);
        return false;
    }
    // No frame has been offered yet, so none can be dropped.
    m_renderingFrameConsumed = true;
    m_fpsCounter.startCounting();
    return true;
}

void VideoBuffer::releaseFrames()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // The counter stops together with the frames, so no tick reports counts for frames that no
    // longer exist.
    m_fpsCounter.stopCounting();
    av_frame_free(&m_decodingFrame);
    av_frame_free(&m_renderingFrame);
}

void VideoBuffer::lock()
{
    m_mutex.lock();
}

void VideoBuffer::unlock()
{
    m_mutex.unlock();
}

void VideoBuffer::setRenderExpiredFrames(bool renderExpiredFrames)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_renderExpiredFrames = renderExpiredFrames;
}

bool VideoBuffer::renderExpiredFrames() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_renderExpiredFrames;
}

AVFrame *VideoBuffer::decodeTarget()
{
    // Read without the lock: the pointer moves only in publishDecodedFrame, which runs on the same
    // decoding thread.
    return m_decodingFrame;
}

void VideoBuffer::publishDecodedFrame(bool &previousDropped)
{
    std::unique_lock<std::mutex> guard(m_mutex);
    if (m_renderExpiredFrames) {
        // m_interrupted is never cleared, so once interruptWait() has run, no later publish waits
        // at all.
        m_renderingFrameConsumedCond.wait(guard, [this]() {
            return m_renderingFrameConsumed || m_interrupted;
        });
    }
    // Example: frame A is published, the GUI takes nothing, and frame B is published. A is counted
    // as dropped, and previousDropped comes back true.
    if (!m_renderingFrameConsumed && m_fpsCounter.isCounting()) {
        m_fpsCounter.countDropped();
    }
    // After the swap the old render frame becomes the next decode target and is overwritten by the
    // next decode.
    std::swap(m_decodingFrame, m_renderingFrame);
    previousDropped = !m_renderingFrameConsumed;
    m_renderingFrameConsumed = false;
}

const AVFrame *VideoBuffer::takeRenderFrame()
{
    // The caller holds the lock.
    m_renderingFrameConsumed = true;
    if (m_fpsCounter.isCounting()) {
        m_fpsCounter.countShown();
    }
    // Wakes a publisher that may be waiting in wait mode for this frame to be taken.
    if (m_renderExpiredFrames) {
        m_renderingFrameConsumedCond.notify_one();
    }
    return m_renderingFrame;
}

// Returns without calling the callback when there is no render frame. The source is assumed to be
// YUV420P.
void VideoBuffer::copyRenderFrameAsRgb(const RgbFrameCallback &callback)
{
    std::unique_lock<std::mutex> guard(m_mutex);
    if (!m_renderingFrame) {
        return;
    }
    const AVFrame *source = m_renderingFrame;
    const int width = source->width;
    const int height = source->height;
    const qint64 size = qint64(height) * source->linesize[0] * 4;

    // Sized from plane 0's line size, which is never narrower than a row of
    // pixels; the RGB rows themselves are width * 4 bytes apart.
    uint8_t *rgbBuffer = size > 0 ? static_cast<uint8_t *>(av_malloc(size_t(size))) : nullptr;
    AVFrame *rgbFrame = av_frame_alloc();
    bool ok = rgbBuffer && rgbFrame
              && av_image_fill_arrays(rgbFrame->data, rgbFrame->linesize, rgbBuffer,
                                      AV_PIX_FMT_RGB32, width, height, 4) >= 0;
    if (ok) {
        AVFrameConvert convert;
        convert.setSource(width, height, AV_PIX_FMT_YUV420P);
        convert.setTarget(width, height, AV_PIX_FMT_RGB32);
        ok = convert.prepare() && convert.convert(source, rgbFrame);
        convert.release();
    }
    av_frame_free(&rgbFrame);
    // The conversion happens under the lock because the frame may be swapped at any time. The
    // callback runs after the unlock, on the private RGB buffer, which is freed once it returns.
    guard.unlock();

    if (ok && callback) {
        callback(width, height, rgbBuffer);
    }
    av_free(rgbBuffer);
}

void VideoBuffer::interruptWait()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_interrupted = true;
    // notify_all wakes any waiting publisher.
    m_renderingFrameConsumedCond.notify_all();
}
