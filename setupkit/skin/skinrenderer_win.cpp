/*
 * DrawElement paints an element in layers: background, border, image frame, overlay, then text, so
 * each later layer covers the earlier ones. Rounded or gradient backgrounds and rounded borders
 * are filled or stroked along the path from BuildRoundedPath. Image pieces come from
 * SkinFrameSource and SkinImageBlits. Text is drawn with one font family for the whole process,
 * picked by TextFace through FamilyAvailable and FaceCovers. Each step that changes smoothing,
 * interpolation or pixel offset on the Graphics restores the caller's setting afterwards.
 */
#include "skin/skinrenderer.h"

#include "skin/bkfontpool.h"
#include "skin/skinlayout.h"

using namespace Gdiplus;

namespace {

// What a fallback face must be able to draw: the windows' texts are Chinese
// with Latin product names and digits.
const wchar_t kCoverageProbe[] = L"安装卸载提示已完成Ab0%";

// Layout width used to measure a text on one line.
constexpr REAL kMeasureWidth = 409600.0f;

// Flags of the same group are tested in a fixed order: horizontal centre beats right, vertical
// centre beats bottom, and path ellipsis beats character ellipsis, which beats word ellipsis. With
// no trimming flag the format keeps its default trimming.
void FillStringFormat(StringFormat& format, uint32_t flags)
{
    if (flags & SKIN_TEXT_HCENTER)
        format.SetAlignment(StringAlignmentCenter);
    else if (flags & SKIN_TEXT_RIGHT)
        format.SetAlignment(StringAlignmentFar);
    else
        format.SetAlignment(StringAlignmentNear);
    if (flags & SKIN_TEXT_VCENTER)
        format.SetLineAlignment(StringAlignmentCenter);
    else if (flags & SKIN_TEXT_BOTTOM)
        format.SetLineAlignment(StringAlignmentFar);
    else
        format.SetLineAlignment(StringAlignmentNear);
    if (flags & SKIN_TEXT_PATH_ELLIPSIS)
        format.SetTrimming(StringTrimmingEllipsisPath);
    else if (flags & SKIN_TEXT_CHAR_ELLIPSIS)
        format.SetTrimming(StringTrimmingEllipsisCharacter);
    else if (flags & SKIN_TEXT_WORD_ELLIPSIS)
        format.SetTrimming(StringTrimmingEllipsisWord);
}

// The face from TextFace is used when GDI+ can build a family from it. Otherwise the generic
// sans-serif family is cloned, so the caller owns what it gets. Null when neither is available.
std::unique_ptr<FontFamily> MakeFamily()
{
    const std::wstring& face = SkinRenderer::TextFace();
    if (!face.empty()) {
        auto family = std::make_unique<FontFamily>(face.c_str());
        if (family->GetLastStatus() == Ok)
            return family;
    }
    const FontFamily* generic = FontFamily::GenericSansSerif();
    return generic ? std::unique_ptr<FontFamily>(generic->Clone()) : nullptr;
}

void DrawText(Graphics& g, SkinElement& e)
{
    // Kept for the whole process and never deleted: a static GDI+ object
    // would be destroyed after GDI+ has been shut down.
    static FontFamily* const family = MakeFamily().release();
    // The family is fixed for the process, so a null here means no element ever draws text.
    if (!family)
        return;
    INT style = FontStyleRegular;
    if (e.bold)
        style |= FontStyleBold;
    if (e.italic)
        style |= FontStyleItalic;
    if (e.underline)
        style |= FontStyleUnderline;
    // font_size is an offset from 12 pixels. For example, -2 gives 10 px, and -12 or less gives a
    // size of zero or below, which draws nothing.
    const REAL size = static_cast<REAL>(12 + e.font_size);
    if (size <= 0)
        return;
    Font font(family, size, style, UnitPixel);
    if (font.GetLastStatus() != Ok)
        return;

    StringFormat format;
    FillStringFormat(format, e.text_flags);
    SolidBrush brush(SkinRenderer::ToColor(SkinStateColor(e.text_colors, e.state, 0xFF000000u)));

    // The layout is the element rectangle minus its padding, so large padding can make its width
    // or height negative.
    const RectF layout(static_cast<REAL>(e.rect.x + e.pad_left), static_cast<REAL>(e.rect.y + e.pad_top),
                       static_cast<REAL>(e.rect.width - e.pad_left - e.pad_right),
                       static_cast<REAL>(e.rect.height - e.pad_top - e.pad_bottom));

    // Measures in a very wide box so the text stays on one line, using the same format as drawing.
    // When the layout has no height, twice the font size is used.
    auto measure = [&](std::wstring_view text) {
        RectF bounds;
        const RectF wide(0, 0, kMeasureWidth, layout.Height > 0 ? layout.Height : size * 2);
        g.MeasureString(text.data(), static_cast<INT>(text.size()), &font, wide, &format, &bounds);
        return bounds.Width;
    };
    // A zero means the text has not been measured yet. Once set, the width stays on the element
    // and is reused on later draws.
    if (e.measured_width == 0.0f)
        e.measured_width = measure(e.text);

    // Wrapping happens only when the text is too wide and line_gap is non-zero. Each line moves
    // down by the pixel size plus line_gap. For example, font_size 2 and line_gap 4 give a step of
    // 18 px. Every line keeps the full layout height, so lines may run past the bottom.
    if (e.measured_width > layout.Width && e.line_gap != 0) {
        const REAL step = static_cast<REAL>(e.font_size + e.line_gap + 12);
        RectF line = layout;
        for (const auto& piece : SkinWrapText(e.text, layout.Width, measure)) {
            g.DrawString(piece.c_str(), static_cast<INT>(piece.size()), &font, line, &format, &brush);
            line.Y += step;
        }
        return;
    }
    g.DrawString(e.text.c_str(), static_cast<INT>(e.text.size()), &font, layout, &format, &brush);
}

// The image must not be null; DrawElement checks this before calling.
void DrawImage(Graphics& g, const SkinElement& e, Bitmap* image)
{
    const SkinRect frame = SkinFrameSource(static_cast<int>(image->GetWidth()),
                                           static_cast<int>(image->GetHeight()), e.frames, e.state);
    const auto blits = SkinImageBlits(frame, e.rect, e.slice_left, e.slice_top, e.slice_right, e.slice_bottom);
    // Stretched bands repeat their own pixels: no blur across slices and
    // no transparent seam where a thin band meets the next one.
    ImageAttributes attributes;
    attributes.SetWrapMode(WrapModeTileFlipXY);
    // Saved here and restored after the loop, so the caller's Graphics is left as it was.
    const InterpolationMode oldInterpolation = g.GetInterpolationMode();
    const PixelOffsetMode oldOffset = g.GetPixelOffsetMode();
    g.SetInterpolationMode(InterpolationModeNearestNeighbor);
    g.SetPixelOffsetMode(PixelOffsetModeHalf);
    const int right = e.rect.x + e.rect.width;
    const int bottom = e.rect.y + e.rect.height;
    for (const auto& b : blits) {
        // A stretched piece reaches one pixel into each neighbour: some
        // GDI+ versions leave the first or last row of a stretched band
        // empty, which would show as a seam between the slices.
        const bool stretched = b.target.width != b.source.width || b.target.height != b.source.height;
        // A piece grows only on the sides that face another piece, never past the element's edge,
        // and unscaled pieces never grow. For example, with an element at x 0, width 100 and left
        // and right slices of 10, the top band targets x 10, width 80 and is drawn at x 9, width
        // 82.
        const int growLeft = stretched && b.target.x > e.rect.x ? 1 : 0;
        const int growTop = stretched && b.target.y > e.rect.y ? 1 : 0;
        const int growRight = stretched && b.target.x + b.target.width < right ? 1 : 0;
        const int growBottom = stretched && b.target.y + b.target.height < bottom ? 1 : 0;
        const Rect dst(b.target.x - growLeft, b.target.y - growTop, b.target.width + growLeft + growRight,
                       b.target.height + growTop + growBottom);
        g.DrawImage(image, dst, b.source.x, b.source.y, b.source.width, b.source.height, UnitPixel, &attributes);
    }
    g.SetInterpolationMode(oldInterpolation);
    g.SetPixelOffsetMode(oldOffset);
}

} // namespace

// Corner radii are taken in the order top left, top right, bottom right, bottom left. Each must
// satisfy 0 <= r and 2r <= the smaller side, so a 40x20 rectangle allows radii up to 10. The path
// is left untouched when this returns false. With all radii zero the figure is the plain
// rectangle.
bool SkinRenderer::BuildRoundedPath(GraphicsPath& path, const SkinElement& e)
{
    const int smaller = std::min(e.rect.width, e.rect.height);
    const int radii[4] = {e.radius_top_left, e.radius_top_right, e.radius_bottom_right, e.radius_bottom_left};
    for (int r : radii) {
        if (r < 0 || 2 * r > smaller)
            return false;
    }
    const INT x = e.rect.x;
    const INT y = e.rect.y;
    const INT right = e.rect.x + e.rect.width;
    const INT bottom = e.rect.y + e.rect.height;
    // Corners clockwise from the top left; a corner without radius is a point.
    if (radii[0])
        path.AddArc(x, y, 2 * radii[0], 2 * radii[0], 180.0f, 90.0f);
    else
        path.AddLine(x, y, x, y);
    // GDI+ joins each corner to the previous one with a straight edge, so only the corners are
    // added. CloseFigure then closes the left side.
    if (radii[1])
        path.AddArc(right - 2 * radii[1], y, 2 * radii[1], 2 * radii[1], 270.0f, 90.0f);
    else
        path.AddLine(right, y, right, y);
    if (radii[2])
        path.AddArc(right - 2 * radii[2], bottom - 2 * radii[2], 2 * radii[2], 2 * radii[2], 0.0f, 90.0f);
    else
        path.AddLine(right, bottom, right, bottom);
    if (radii[3])
        path.AddArc(x, bottom - 2 * radii[3], 2 * radii[3], 2 * radii[3], 90.0f, 90.0f);
    else
        path.AddLine(x, bottom, x, bottom);
    path.CloseFigure();
    return true;
}

// The element is not const because DrawText stores measured_width on it.
void SkinRenderer::DrawElement(Graphics& g, SkinElement& e, Bitmap* image)
{
    if (!e.visible)
        return;
    const Rect rect(e.rect.x, e.rect.y, e.rect.width, e.rect.height);

    // 1. Background.
    if (!e.fill_colors.empty()) {
        const Color fill = ToColor(SkinStateColor(e.fill_colors, e.state));
        // A gradient without radii still goes through the path, which is then the plain rectangle.
        // If the radii do not fit, no background is drawn at all; there is no fallback to a plain
        // fill.
        if (e.hasRadius() || e.gradientActive()) {
            GraphicsPath path;
            if (BuildRoundedPath(path, e)) {
                const SmoothingMode old = g.GetSmoothingMode();
                g.SetSmoothingMode(SmoothingModeAntiAlias);
                if (e.gradientActive()) {
                    // The gradient spans the whole element rectangle, and the state fill colour is
                    // not used.
                    LinearGradientBrush brush(rect, ToColor(e.gradient_from), ToColor(e.gradient_to),
                                              e.gradient_angle);
                    g.FillPath(&brush, &path);
                } else {
                    SolidBrush brush(fill);
                    g.FillPath(&brush, &path);
                }
                g.SetSmoothingMode(old);
            }
        } else {
            SolidBrush brush(fill);
            g.FillRectangle(&brush, rect);
        }
    }

    // 2. Border.
    if (!e.border_colors.empty()) {
        Pen pen(ToColor(SkinStateColor(e.border_colors, e.state)), static_cast<REAL>(e.border_width));
        // Only the square border is skipped when border_width is 0; a rounded border is drawn
        // whatever the width.
        if (e.hasRadius()) {
            GraphicsPath path;
            if (BuildRoundedPath(path, e)) {
                const SmoothingMode old = g.GetSmoothingMode();
                g.SetSmoothingMode(SmoothingModeAntiAlias);
                g.DrawPath(&pen, &path);
                g.SetSmoothingMode(old);
            }
        } else if (e.border_width != 0) {
            g.DrawRectangle(&pen, rect);
        }
    }

    // 3. Image.
    if (e.frames > 0 && image)
        DrawImage(g, e, image);

    // 4. Overlay.
    if (!e.overlay_colors.empty()) {
        SolidBrush brush(ToColor(SkinStateColor(e.overlay_colors, e.state)));
        g.FillRectangle(&brush, rect);
    }

    // 5. Text.
    if (!e.text.empty())
        DrawText(g, e);
}

bool SkinRenderer::FamilyAvailable(const std::wstring& name)
{
    if (name.empty())
        return false;
    // A family that cannot be built, or that GDI+ does not report as available, counts as missing.
    FontFamily family(name.c_str());
    return family.GetLastStatus() == Ok && family.IsAvailable();
}

bool SkinRenderer::FaceCovers(const std::wstring& face, const std::wstring& text)
{
    // The face must fit in lfFaceName with its terminator. copy writes no terminator, so the
    // zeroed LOGFONTW supplies it.
    if (face.empty() || face.size() >= LF_FACESIZE)
        return false;
    LOGFONTW lf{};
    lf.lfHeight = -16;
    lf.lfCharSet = DEFAULT_CHARSET;
    face.copy(lf.lfFaceName, face.size());
    HFONT font = CreateFontIndirectW(&lf);
    if (!font)
        return false;
    bool covers = false;
    if (HDC dc = CreateCompatibleDC(nullptr)) {
        HGDIOBJ old = SelectObject(dc, font);
        wchar_t selected[LF_FACESIZE] = {};
        GetTextFaceW(dc, LF_FACESIZE, selected);
        // GDI substitutes unknown faces; only the face itself counts.
        if (lstrcmpiW(selected, face.c_str()) == 0) {
            // One glyph index is produced per UTF-16 unit, and GGI_MARK_NONEXISTING_GLYPHS sets
            // missing ones to 0xFFFF. A single missing glyph rejects the face.
            std::vector<WORD> glyphs(text.size());
            if (GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                                 GGI_MARK_NONEXISTING_GLYPHS)
                != GDI_ERROR) {
                covers = std::none_of(glyphs.begin(), glyphs.end(), [](WORD g) { return g == 0xFFFF; });
            }
        }
        // The old font is put back before the DC is deleted, and the font itself is deleted only
        // after that.
        SelectObject(dc, old);
        DeleteDC(dc);
    }
    DeleteObject(font);
    return covers;
}

// Preferred faces are tried in list order, then installed families in collection order. An empty
// result makes MakeFamily fall back to the generic sans-serif family.
std::wstring SkinRenderer::ChooseTextFace(const std::vector<std::wstring>& candidates)
{
    for (const auto& face : candidates) {
        if (FamilyAvailable(face))
            return face;
    }
    // None of the preferred faces: take an installed family that can draw
    // the windows' texts.
    InstalledFontCollection installed;
    const INT count = installed.GetFamilyCount();
    if (count > 0) {
        // GetFamilies may return fewer families than were asked for, so only the first `found`
        // entries are read.
        std::vector<FontFamily> families(static_cast<size_t>(count));
        INT found = 0;
        installed.GetFamilies(count, families.data(), &found);
        for (INT i = 0; i < found; ++i) {
            wchar_t name[LF_FACESIZE] = {};
            // Names starting with '@' are the vertical-writing variants of a family, so they are
            // skipped.
            if (families[static_cast<size_t>(i)].GetFamilyName(name) != Ok || name[0] == L'@')
                continue;
            if (FaceCovers(name, kCoverageProbe))
                return name;
        }
    }
    return std::wstring();
}

const std::wstring& SkinRenderer::TextFace()
{
    // A function-local static is initialised once, even with several threads. Fonts installed
    // later do not change the choice.
    static const std::wstring face = ChooseTextFace(SkinPreferredFaces());
    return face;
}
