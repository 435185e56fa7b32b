#ifndef DECODER_H
#define DECODER_H

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>

struct AVCodecContext;
struct AVPacket;
class VideoBuffer;

// Decodes the H.264 packets of one session and hands the newest frame to the
// GUI thread.
//
// Threads: decodePacket() runs on the demuxer thread and never waits for the
// screen (unless render-expired-frames is switched on); it publishes through
// the VideoBuffer and queues at most one newFrame(). onNewFrame(), the frame
// callback, grabRgbFrame(), openCodec(), closeCodec() and updateFPS belong to
// the GUI thread. openCodec()/closeCodec() must not overlap decodePacket().
class Decoder : public QObject
{
    Q_OBJECT
public:
    using FrameCallback = std::function<void(int width, int height, uint8_t *dataY, uint8_t *dataU,
                                             uint8_t *dataV, int linesizeY, int linesizeU,
                                             int linesizeV)>;
    using RgbFrameCallback = std::function<void(int width, int height, uint8_t *dataRGB32)>;

    // The largest picture the decoder accepts (width times height). Real
    // screens are far smaller (a 4K display is 8.3 million pixels); a stream
    // announcing more is refused instead of making the decoder allocate
    // gigabytes for it.
    static constexpr int MAX_FRAME_PIXELS = 4096 * 4096;

    explicit Decoder(FrameCallback onFrame, QObject *parent = nullptr);
    ~Decoder() override;

    bool openCodec();
    void closeCodec();
    bool decodePacket(const AVPacket *packet);
    // Drops the frames and references the open codec holds, as after a seek:
    // what comes next is decoded from its next key frame.
    void flush();
    // Session tear-down (GUI thread): from now on decodePacket() takes packets
    // without decoding them, and a publish waiting for the screen is let go.
    // When decoding has fallen behind, the demuxer then gets through what is
    // still buffered (handing it to the recorder) at reading speed instead of
    // keeping the caller waiting for all of it to be decoded.
    void stopDecoding();
    void grabRgbFrame(const RgbFrameCallback &callback);

    // Wait-for-the-screen mode of the frame buffer (off by default): every
    // decoded frame is shown, at the price of holding up the decoding thread.
    void setRenderExpiredFrames(bool renderExpiredFrames);

    VideoBuffer *videoBuffer() const { return m_vb; }

signals:
    void updateFPS(uint fps);
    void newFrame();

public slots:
    void onNewFrame();

private:
    void pushFrame();

    VideoBuffer *m_vb = nullptr;
    AVCodecContext *m_codecCtx = nullptr;
    bool m_isCodecCtxOpen = false;
    std::atomic<bool> m_decodingStopped{false};
    FrameCallback m_onFrame;
    // Start-up marks: the first frame decoded (decoding thread) and the first
    // one taken on the GUI thread.
    bool m_firstFrameDecoded = false;
    bool m_firstFrameTaken = false;
};

#endif // DECODER_H
