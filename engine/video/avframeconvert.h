#ifndef AVFRAMECONVERT_H
#define AVFRAMECONVERT_H

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

struct SwsContext;

// Converts (and scales) one FFmpeg frame into another size and pixel format
// with libswscale; used for RGB copies of the current picture.
class AVFrameConvert
{
public:
    AVFrameConvert();
    virtual ~AVFrameConvert();

    void setSource(int width, int height, int pixelFormat);
    void setTarget(int width, int height, int pixelFormat);
    bool prepare();
    bool isPrepared() const { return m_convertCtx != nullptr; }
    void release();
    bool convert(const AVFrame *from, AVFrame *to);

private:
    int m_srcWidth = 0;
    int m_srcHeight = 0;
    int m_srcFormat = AV_PIX_FMT_NONE;
    int m_dstWidth = 0;
    int m_dstHeight = 0;
    int m_dstFormat = AV_PIX_FMT_NONE;
    SwsContext *m_convertCtx = nullptr;
};

#endif // AVFRAMECONVERT_H
