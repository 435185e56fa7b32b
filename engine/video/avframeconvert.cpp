/*
 * Wraps one libswscale context: setSource and setTarget record sizes and formats, prepare builds
 * the context from them, convert scales whole frames through it, and release frees it.
 */
#include "video/avframeconvert.h"

#include <QDebug>

extern "C" {
#include <libswscale/swscale.h>
}

AVFrameConvert::AVFrameConvert() = default;

AVFrameConvert::~AVFrameConvert()
{
    release();
}

void AVFrameConvert::setSource(int width, int height, int pixelFormat)
{
    m_srcWidth = width;
    m_srcHeight = height;
    m_srcFormat = pixelFormat;
    qDebug() << "Convert::src frame info" << width << "x" << height;
}

void AVFrameConvert::setTarget(int width, int height, int pixelFormat)
{
    m_dstWidth = width;
    m_dstHeight = height;
    m_dstFormat = pixelFormat;
}

bool AVFrameConvert::prepare()
{
    // Once built, the context is reused, so new source or target settings take effect only after
    // release() and then prepare().
    if (m_convertCtx) {
        return true;
    }
    m_convertCtx = sws_getContext(m_srcWidth, m_srcHeight, static_cast<AVPixelFormat>(m_srcFormat),
                                  m_dstWidth, m_dstHeight, static_cast<AVPixelFormat>(m_dstFormat),
                                  SWS_BICUBIC, nullptr, nullptr, nullptr);
    return m_convertCtx != nullptr;
}

void AVFrameConvert::release()
{
    if (m_convertCtx) {
        sws_freeContext(m_convertCtx);
        m_convertCtx = nullptr;
    }
}

bool AVFrameConvert::convert(const AVFrame *from, AVFrame *to)
{
    if (!m_convertCtx || !from || !to) {
        return false;
    }
    // The whole source height is converted as one slice starting at row 0; the result is the
    // number of output rows written.
    const int rows = sws_scale(m_convertCtx, from->data, from->linesize, 0, m_srcHeight,
                               to->data, to->linesize);
    return rows > 0;
}
