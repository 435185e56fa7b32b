// One element of a skinned window: an image, a text, a link, a coloured or
// rounded rectangle, an image button or an edit box. A window's content is a
// flat list of these, drawn in insertion order. Colours are 0xAARRGGBB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Text alignment and trimming bits of SkinElement::text_flags.
enum SkinTextFlag : uint32_t
{
    SKIN_TEXT_HCENTER = 0x1,
    SKIN_TEXT_RIGHT = 0x2,
    SKIN_TEXT_VCENTER = 0x4,
    SKIN_TEXT_BOTTOM = 0x8,
    SKIN_TEXT_PATH_ELLIPSIS = 0x4000,
    SKIN_TEXT_CHAR_ELLIPSIS = 0x8000,
    SKIN_TEXT_WORD_ELLIPSIS = 0x40000,
};

// Element states; per-state lists (colours, image frames) are indexed by them.
enum SkinState : uint8_t
{
    SKIN_STATE_NORMAL = 0,
    SKIN_STATE_HOVER = 1,
    SKIN_STATE_PRESSED = 2,
    SKIN_STATE_DISABLED = 3,
};

// Indices into a window's cursors.
enum SkinCursor : int32_t
{
    SKIN_CURSOR_ARROW = 0,
    SKIN_CURSOR_HAND = 1,
    SKIN_CURSOR_IBEAM = 2,
};

struct SkinRect
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    // Right and bottom edges are exclusive.
    bool contains(int32_t px, int32_t py) const
    {
        return px >= x && py >= y && px < x + width && py < y + height;
    }
    bool operator==(const SkinRect& o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

struct SkinElement
{
    int32_t id = -1;  // -1 at insertion becomes the element count
    std::wstring text;
    std::wstring font_name;  // kept; drawn text always uses the default family
    int32_t font_size = 0;   // added to 12 to give the size in pixels
    int32_t line_gap = 0;    // extra pixels between wrapped lines; non-zero wraps
    bool bold = false;
    bool underline = false;
    bool italic = false;
    float measured_width = 0.0f;  // one-line width, measured on first draw
    uint32_t text_flags = 0;
    bool visible = true;
    std::vector<uint32_t> text_colors;
    std::vector<uint32_t> overlay_colors;
    std::vector<uint32_t> fill_colors;
    float gradient_angle = 0.0f;
    uint32_t gradient_from = 0;
    uint32_t gradient_to = 0;
    std::vector<uint32_t> border_colors;
    int32_t border_width = 0;
    int32_t frames = 0;  // state frames side by side in the image; 0: no image
    bool interactive = false;
    int32_t cursor = SKIN_CURSOR_HAND;
    void* child_window = nullptr;  // the EDIT control of an edit element
    uint32_t kind = 0;             // 1: edit element
    uint32_t edit_style = 0;
    int32_t slice_left = 0;
    int32_t slice_top = 0;
    int32_t slice_bottom = 0;
    int32_t slice_right = 0;
    int32_t radius_top_left = 0;
    int32_t radius_top_right = 0;
    int32_t radius_bottom_right = 0;
    int32_t radius_bottom_left = 0;
    int32_t pad_left = 0;
    int32_t pad_right = 0;
    int32_t pad_top = 0;
    int32_t pad_bottom = 0;
    int32_t image_padding_left = 0;
    int32_t image_width = 0;
    SkinRect rect;
    uint8_t state = SKIN_STATE_NORMAL;

    static constexpr uint32_t KIND_EDIT = 1;

    bool hasRadius() const
    {
        return radius_top_left || radius_top_right || radius_bottom_right || radius_bottom_left;
    }
    bool gradientActive() const { return (gradient_from >> 24) != 0; }
};

// The entry of a per-state list for `state`: the first one when the list is
// shorter. `fallback` when the list is empty.
uint32_t SkinStateColor(const std::vector<uint32_t>& colors, uint8_t state, uint32_t fallback = 0);
