// Geometry of skinned drawing that does not need Win32: which part of an
// image a state shows, how an image is cut into nine slices, and how a text
// is broken into lines. The renderer draws what these functions return.
#pragma once

#include "skin/skinelement.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// One piece of an image copied into a piece of an element.
struct SkinBlit
{
    SkinRect source;
    SkinRect target;
};

// The source rectangle of the state frame of an image `imageWidth` x
// `imageHeight` cut into `frames` frames side by side; a state without a
// frame of its own shows the first.
SkinRect SkinFrameSource(int imageWidth, int imageHeight, int frames, uint8_t state);

// How the frame `frame` is drawn into `target`. Without slice margins the
// frame is copied 1:1, cropped to the smaller of the two sizes. With margins
// the corners are copied unscaled, the edge bands stretched along their edge
// and the centre stretched both ways; empty pieces are left out.
std::vector<SkinBlit> SkinImageBlits(const SkinRect& frame, const SkinRect& target, int sliceLeft,
                                     int sliceTop, int sliceRight, int sliceBottom);

// Breaks `text` for a layout `layoutWidth` pixels wide: a line grows one
// character at a time and ends before the character that makes it wider
// than the layout. A character wider than the layout on its own forms a
// line by itself. `measure` returns the one-line width of a text.
std::vector<std::wstring> SkinWrapText(std::wstring_view text, float layoutWidth,
                                       const std::function<float(std::wstring_view)>& measure);
