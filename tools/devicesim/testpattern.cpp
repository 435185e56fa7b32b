/*
 * Draws one synthetic frame into an AVFrame laid out as a luma plane with two chroma planes at
 * half width and half height. The layers are painted in a fixed order, each over the last:
 * scrolling colour bars, a bouncing box, touch markers, then a frame stamp. Every shape goes
 * through fillRect, which clips it to the frame and fills the chroma samples it touches. Positions
 * depend only on the frame number, so the same number always gives the same picture.
 */
#include "testpattern.h"

#include "framestamp.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <cstring>

namespace sim {

namespace {

// One colour as luma and the two chroma values.
struct Yuv
{
    uint8_t y, u, v;
};

// BT.601 video-range values of the usual bar colours.
const Yuv kBars[8] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                      {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};
const Yuv kRed = {81, 90, 240};
const Yuv kGreen = {145, 54, 34};
const Yuv kBlue = {41, 240, 110};
const Yuv kYellow = {210, 16, 146};

// Clipped to the frame, so shapes partly or fully outside are safe to pass; a rectangle left empty
// by clipping draws nothing.
void fillRect(AVFrame *f, int x0, int y0, int w, int h, const Yuv &c)
{
    // x1 and y1 are exclusive ends.
    const int x1 = qMin(f->width, x0 + w);
    const int y1 = qMin(f->height, y0 + h);
    x0 = qMax(0, x0);
    y0 = qMax(0, y0);
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    for (int y = y0; y < y1; ++y) {
        std::memset(f->data[0] + static_cast<long>(y) * f->linesize[0] + x0, c.y, static_cast<size_t>(x1 - x0));
    }
    // Covers every chroma sample that shares a 2x2 block with the rectangle: x0 = 3 and x1 = 6
    // fill chroma columns 1 and 2. Odd edges therefore colour half a pixel beyond the rectangle.
    const int cx0 = x0 / 2;
    const int cx1 = (x1 + 1) / 2;
    for (int y = y0 / 2; y < (y1 + 1) / 2; ++y) {
        std::memset(f->data[1] + static_cast<long>(y) * f->linesize[1] + cx0, c.u, static_cast<size_t>(cx1 - cx0));
        std::memset(f->data[2] + static_cast<long>(y) * f->linesize[2] + cx0, c.v, static_cast<size_t>(cx1 - cx0));
    }
}

} // namespace

// One twentieth of the shorter side, rounded down to even, never below 8: a 1080x2400 frame gives
// 54.
int touchMarkSize(int width, int height)
{
    const int m = qMin(width, height) / 20;
    return qMax(8, m & ~1);
}

// msLow is passed to the frame stamp only.
void drawTestPattern(AVFrame *f, quint32 frameNumber, quint32 msLow, const QList<TouchMark> &marks)
{
    const int w = f->width;
    const int h = f->height;
    // Eight vertical bars scrolling to the left, two pixels per frame.
    const int barW = qMax(2, (w / 8) & ~1);
    // The scroll repeats every barW * 4 frames, since the shift advances two pixels per frame over
    // eight bars of barW pixels.
    const int shift = static_cast<int>((frameNumber * 2u) % static_cast<quint32>(barW * 8));
    // The bars wrap modulo eight, so a width that is not a multiple of barW * 8 still fills to the
    // right edge: 1080 gives 134-pixel bars.
    for (int x = 0; x < w;) {
        const int pos = x + shift;
        const int bar = (pos / barW) % 8;
        // Each run stops at the next bar edge or the frame's right edge.
        const int run = qMin(w - x, barW - pos % barW);
        fillRect(f, x, 0, run, h, kBars[bar]);
        x += run;
    }
    // A box bouncing vertically and horizontally.
    const int box = qMax(16, (qMin(w, h) / 6) & ~1);
    // At least 1, so the modulo below never divides by zero when the box is as large as the frame.
    const int spanX = qMax(1, w - box);
    const int spanY = qMax(1, h - box);
    // A triangle wave: px runs 0 to 2*spanX-1 and is folded back, so the box moves 3 pixels per
    // frame horizontally and 5 vertically, bouncing at the edges.
    const int px = static_cast<int>((frameNumber * 3u) % static_cast<quint32>(2 * spanX));
    const int py = static_cast<int>((frameNumber * 5u) % static_cast<quint32>(2 * spanY));
    // Neutral chroma makes the box a plain light grey.
    fillRect(f, px < spanX ? px : 2 * spanX - px, py < spanY ? py : 2 * spanY - py, box, box, {200, 128, 128});
    // Touch markers.
    const int ms = touchMarkSize(w, h);
    // Painted over bars and box, in list order, so later marks cover earlier ones.
    for (const TouchMark &m : marks) {
        // Action 0 is red, 1 blue, 2 green; any other value is yellow.
        const Yuv &c = m.action == 0 ? kRed : m.action == 1 ? kBlue : m.action == 2 ? kGreen : kYellow;
        // Centred on the touch, with the corner rounded down to even so the mark lines up with
        // whole chroma samples.
        fillRect(f, (m.pos.x() - ms / 2) & ~1, (m.pos.y() - ms / 2) & ~1, ms, ms, c);
    }
    // The stamp last, on neutral chroma, so nothing covers it.
    fillRect(f, 0, 0, devicesim::stampBlockWidth(w), devicesim::stampBlockHeight(w), {16, 128, 128});
    // drawFrameStamp receives only the luma plane and its stride, so the block's chroma is left as
    // the fill above set it.
    devicesim::drawFrameStamp(f->data[0], f->linesize[0], w, h, frameNumber, msLow);
}

} // namespace sim
