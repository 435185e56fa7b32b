// Draws skin elements with GDI+: background (plain, rounded or gradient),
// border, state frame of the image (copied or nine-sliced), overlay and
// text (aligned, trimmed or wrapped).
#pragma once

#include "skin/skinelement.h"

#include <windows.h>
// GDI+ needs min/max from windows.h, which NOMINMAX removes.
#include <algorithm>
namespace Gdiplus {
using std::max;
using std::min;
}
#include <gdiplus.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class SkinRenderer
{
public:
    // Draws one element (nothing when it is invisible). `image` may be null.
    static void DrawElement(Gdiplus::Graphics& graphics, SkinElement& element, Gdiplus::Bitmap* image);

    // The family drawn text uses: the first preferred face that is
    // installed; else the first installed family that has glyphs for
    // Chinese and Latin text; else the generic sans-serif family. Chosen
    // once per process.
    static const std::wstring& TextFace();
    // The choice itself, from an explicit candidate list (for tests).
    static std::wstring ChooseTextFace(const std::vector<std::wstring>& candidates);
    // True when GDI+ knows a family of that name.
    static bool FamilyAvailable(const std::wstring& name);
    // True when the installed font named `face` has glyphs for every
    // character of `text`.
    static bool FaceCovers(const std::wstring& face, const std::wstring& text);

    // The background path of a rectangle with corner radii; false when a
    // corner does not fit (its arc would be wider or taller than the side).
    static bool BuildRoundedPath(Gdiplus::GraphicsPath& path, const SkinElement& element);

    static Gdiplus::Color ToColor(uint32_t argb) { return Gdiplus::Color(static_cast<Gdiplus::ARGB>(argb)); }
};
