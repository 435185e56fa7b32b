/*
 * Win32-free geometry for drawing elements. SkinFrameSource picks a state's frame out of a
 * horizontal strip. SkinImageBlits maps that frame onto the target, either as one clipped copy or
 * as nine slices. SkinWrapText breaks text into lines using a measure function the caller
 * supplies.
 */
#include "skin/skinlayout.h"

#include <algorithm>

SkinRect SkinFrameSource(int imageWidth, int imageHeight, int frames, uint8_t state)
{
    SkinRect r;
    if (frames <= 0)
        return r;
    r.width = imageWidth / frames;
    r.height = imageHeight;
    // A 90x20 strip of 3 frames gives 30-wide frames: state 2 starts at x 60, and state 3 falls
    // back to x 0. Columns left over from the division are never used.
    r.x = state < frames ? r.width * state : 0;
    return r;
}

std::vector<SkinBlit> SkinImageBlits(const SkinRect& frame, const SkinRect& target, int sliceLeft,
                                     int sliceTop, int sliceRight, int sliceBottom)
{
    std::vector<SkinBlit> blits;
    if (sliceLeft == 0 && sliceTop == 0 && sliceRight == 0 && sliceBottom == 0) {
        // Without slices the image is copied unscaled and clipped to the smaller of frame and
        // target.
        const int w = std::min(frame.width, target.width);
        const int h = std::min(frame.height, target.height);
        if (w > 0 && h > 0)
            blits.push_back({{frame.x, frame.y, w, h}, {target.x, target.y, w, h}});
        return blits;
    }

    // Column and row bands of source and target: margin, middle, margin.
    const int srcCols[3] = {sliceLeft, frame.width - sliceLeft - sliceRight, sliceRight};
    const int srcRows[3] = {sliceTop, frame.height - sliceTop - sliceBottom, sliceBottom};
    // The margins keep their size and the middle band stretches: frame width 30, target 100 and
    // margins of 4 give source columns {4,22,4} and target columns {4,92,4}.
    const int dstCols[3] = {sliceLeft, target.width - sliceLeft - sliceRight, sliceRight};
    const int dstRows[3] = {sliceTop, target.height - sliceTop - sliceBottom, sliceBottom};

    int sy = frame.y;
    int dy = target.y;
    for (int row = 0; row < 3; ++row) {
        int sx = frame.x;
        int dx = target.x;
        for (int col = 0; col < 3; ++col) {
            const SkinRect src{sx, sy, srcCols[col], srcRows[row]};
            const SkinRect dst{dx, dy, dstCols[col], dstRows[row]};
            // Bands of zero or negative size, such as a middle band when the margins exceed the
            // target, produce no blit.
            if (src.width > 0 && src.height > 0 && dst.width > 0 && dst.height > 0)
                blits.push_back({src, dst});
            sx += srcCols[col];
            dx += dstCols[col];
        }
        sy += srcRows[row];
        dy += dstRows[row];
    }
    return blits;
}

std::vector<std::wstring> SkinWrapText(std::wstring_view text, float layoutWidth,
                                       const std::function<float(std::wstring_view)>& measure)
{
    std::vector<std::wstring> lines;
    size_t start = 0;
    size_t length = 1;
    while (start + length <= text.size()) {
        // Each step measures a prefix one character longer. With width 20 and 8 pixels per
        // character, "abcde" gives "ab" and "cd", and the code after the loop adds the last "e".
        if (measure(text.substr(start, length)) > layoutWidth) {
            // Without the last character the prefix fits; a single character
            // that does not fit at all still takes a line so that the text
            // moves on.
            const size_t take = length > 1 ? length - 1 : 1;
            lines.emplace_back(text.substr(start, take));
            start += take;
            length = 1;
            continue;
        }
        ++length;
    }
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}
