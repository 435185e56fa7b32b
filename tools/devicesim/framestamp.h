#ifndef DEVICESIM_FRAMESTAMP_H
#define DEVICESIM_FRAMESTAMP_H

// The machine-readable stamp that the simulated phone burns into the top-left
// corner of every video frame, and its reader. Header-only and free of Qt so
// that the simulator, the tests and the benchmarks share one definition.
//
// Layout (luma only; the chroma under the stamp is neutral grey):
//   cell size c = stampCellSize(width) pixels (even, 4..16)
//   a black block of 34c x 5c pixels at the frame's top-left corner
//   three rows of 32 square cells starting at (c, c), most significant bit on
//   the left, a set bit is a white cell:
//     row 0: frame number (0 for the first frame of a stream, +1 per frame)
//     row 1: encode time, low 32 bits of milliseconds since the Unix epoch
//     row 2: check word = row0 ^ row1 ^ 0x5A5A5A5A
// A reader samples the centre of every cell, compares against mid-grey and
// accepts the stamp only if the check word matches.

#include <cstdint>

namespace devicesim {

struct FrameStamp
{
    uint32_t frame = 0;
    uint32_t msLow = 0; // low 32 bits of ms since the epoch when the frame was made
};

constexpr uint32_t kStampCheckXor = 0x5A5A5A5Au;
constexpr int kStampBits = 32;
constexpr int kStampRows = 3;

inline int stampCellSize(int width)
{
    int c = (width / 48) & ~1;
    if (c < 4) {
        c = 4;
    }
    if (c > 16) {
        c = 16;
    }
    return c;
}

// Width and height in pixels of the black block the stamp occupies.
inline int stampBlockWidth(int width) { return (kStampBits + 2) * stampCellSize(width); }
inline int stampBlockHeight(int width) { return (kStampRows + 2) * stampCellSize(width); }

// Draws the stamp into a luma plane (values 16 black / 235 white, video range).
inline void drawFrameStamp(uint8_t *y, int stride, int width, int height, uint32_t frame, uint32_t msLow)
{
    const int c = stampCellSize(width);
    const int bw = stampBlockWidth(width) < width ? stampBlockWidth(width) : width;
    const int bh = stampBlockHeight(width) < height ? stampBlockHeight(width) : height;
    for (int row = 0; row < bh; ++row) {
        uint8_t *line = y + static_cast<long>(row) * stride;
        for (int x = 0; x < bw; ++x) {
            line[x] = 16;
        }
    }
    const uint32_t words[kStampRows] = {frame, msLow, frame ^ msLow ^ kStampCheckXor};
    for (int r = 0; r < kStampRows; ++r) {
        const int top = c + r * c;
        for (int b = 0; b < kStampBits; ++b) {
            if (!((words[r] >> (31 - b)) & 1u)) {
                continue;
            }
            const int left = c + b * c;
            for (int row = top; row < top + c && row < height; ++row) {
                uint8_t *line = y + static_cast<long>(row) * stride;
                for (int x = left; x < left + c && x < width; ++x) {
                    line[x] = 235;
                }
            }
        }
    }
}

// Reads the stamp from any 8-bit grey picture: `pixel(x, y)` returns the
// brightness (0..255) of one pixel. Returns false when the picture is too small
// or the check word does not match.
template <typename PixelFn>
inline bool readFrameStampWith(int width, int height, PixelFn pixel, FrameStamp *out)
{
    const int c = stampCellSize(width);
    if (stampBlockWidth(width) > width || stampBlockHeight(width) > height) {
        return false;
    }
    const int half = c / 4 > 0 ? c / 4 : 1;
    uint32_t words[kStampRows] = {0, 0, 0};
    for (int r = 0; r < kStampRows; ++r) {
        const int cy = c + r * c + c / 2;
        for (int b = 0; b < kStampBits; ++b) {
            const int cx = c + b * c + c / 2;
            int sum = 0;
            int n = 0;
            for (int yy = cy - half; yy < cy + half; ++yy) {
                for (int xx = cx - half; xx < cx + half; ++xx) {
                    sum += pixel(xx, yy);
                    ++n;
                }
            }
            words[r] = (words[r] << 1) | (sum / n >= 128 ? 1u : 0u);
        }
    }
    if ((words[0] ^ words[1] ^ kStampCheckXor) != words[2]) {
        return false;
    }
    if (out) {
        out->frame = words[0];
        out->msLow = words[1];
    }
    return true;
}

// Reads the stamp from a luma (Y) plane, e.g. plane 0 of a decoded YUV 4:2:0 frame.
inline bool readFrameStamp(const uint8_t *y, int stride, int width, int height, FrameStamp *out)
{
    return readFrameStampWith(width, height,
                              [&](int x, int yy) { return static_cast<int>(y[static_cast<long>(yy) * stride + x]); },
                              out);
}

// Milliseconds between the stamp's encode time and `nowMsSinceEpoch`, robust to
// the 32-bit wrap of the stamp.
inline uint32_t stampAgeMs(const FrameStamp &stamp, int64_t nowMsSinceEpoch)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(nowMsSinceEpoch) & 0xffffffffu) - stamp.msLow;
}

} // namespace devicesim

#endif
