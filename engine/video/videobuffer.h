#ifndef VIDEOBUFFER_H
#define VIDEOBUFFER_H

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "video/fpscounter.h"

struct AVFrame;

// The two-frame exchange between the decoding thread and the GUI thread.
//
// Threads: the decoding (demuxer) thread owns the decode target and calls
// decodeTarget() and publishDecodedFrame(); the GUI thread takes the render
// frame with takeRenderFrame() while holding lock(). The mutex guards both
// frame pointers, the consumed flag, the wait state and the counters; the
// decode target's content is touched by the decoding thread only. Nothing is
// ever copied here: a publish swaps the two frames.
class VideoBuffer : public QObject
{
    Q_OBJECT
public:
    using RgbFrameCallback = std::function<void(int width, int height, uint8_t *dataRGB32)>;

    explicit VideoBuffer(QObject *parent = nullptr);
    ~VideoBuffer() override;

    bool allocateFrames();
    void releaseFrames();

    void lock();
    void unlock();

    // When on, publishing waits until the GUI thread has taken the previous
    // frame (or the wait is interrupted) instead of replacing it.
    void setRenderExpiredFrames(bool renderExpiredFrames);
    bool renderExpiredFrames() const;

    AVFrame *decodeTarget();
    // Decoding thread: makes the decode target the new render frame.
    // previousDropped comes back true when the frame it replaced was never
    // taken (a newFrame notification is then already on its way).
    void publishDecodedFrame(bool &previousDropped);
    // GUI thread, with the lock held.
    const AVFrame *takeRenderFrame();
    // GUI thread: converts the render frame to 32-bit RGB and hands it to the
    // callback (not called when the conversion fails).
    void copyRenderFrameAsRgb(const RgbFrameCallback &callback);
    // Releases a publisher waiting for the screen, for good.
    void interruptWait();

    FpsCounter &fpsCounter() { return m_fpsCounter; }

signals:
    void updateFPS(uint fps);

private:
    AVFrame *m_decodingFrame = nullptr;
    AVFrame *m_renderingFrame = nullptr;
    mutable std::mutex m_mutex;
    bool m_renderingFrameConsumed = true;
    FpsCounter m_fpsCounter;

    bool m_renderExpiredFrames = false;
    std::condition_variable m_renderingFrameConsumedCond;
    bool m_interrupted = false;
};

#endif // VIDEOBUFFER_H
