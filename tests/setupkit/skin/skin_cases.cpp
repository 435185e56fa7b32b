// The rules of skinned windows that need no Win32: hit testing, element
// state transitions, image frames and slices, and text wrapping.
#include "skin/skinelementlist.h"
#include "skin/skinlayout.h"

#include <doctest/doctest.h>

namespace {

// Builds an interactive element, because hit testing and the state changes only consider
// interactive elements; four frames by default give every state its own image.
SkinElement Button(int id, SkinRect rect, int frames = 4)
{
    SkinElement e;
    e.id = id;
    e.rect = rect;
    e.frames = frames;
    e.interactive = true;
    return e;
}

// Dereferences the lookup result without a check, so the id must already exist in the list.
uint8_t StateOf(const SkinElementList& list, int id)
{
    return list.find(id)->state;
}

} // namespace

TEST_CASE("Element ids and lookup")
{
    SkinElementList list;
    SkinElement e;
    CHECK(list.add(e) == 0);     // -1 becomes the count
    e.id = 7;
    CHECK(list.add(e) == 7);
    e.id = -1;
    // Two elements are already in the list at this point, so the id that stands for "none" becomes
    // 2.
    CHECK(list.add(e) == 2);
    e.id = 7;
    e.text = L"second";
    // A duplicate id is still added; lookup returns the earlier element, as the next check shows.
    list.add(e);
    REQUIRE(list.find(7));
    CHECK(list.find(7)->text.empty());  // first match wins
    CHECK(list.find(99) == nullptr);
}

TEST_CASE("Hit testing")
{
    SkinElementList list;
    SkinElement background;
    background.rect = {0, 0, 100, 100};  // not interactive: never hit
    list.add(background);
    list.add(Button(1, {10, 10, 50, 50}));
    list.add(Button(2, {30, 30, 50, 50}));  // overlaps 1
    SkinElement hidden = Button(3, {0, 80, 20, 20});
    hidden.visible = false;
    list.add(hidden);

    struct Case
    {
        int x, y;
        int index;  // -1: nothing
    };
    // Rects are x, y, width, height with the far edges excluded: element 1 covers 10..59 on both
    // axes and element 2 covers 30..79, so 59 is inside 1 and 60 is only inside 2. The expected
    // value is the list index, and the background occupies index 0.
    const Case cases[] = {
        {10, 10, 1},   // top-left corner is inside
        {59, 59, 1},   // overlap: the element added first wins
        {60, 60, 2},   // right and bottom edges of 1 are outside
        {60, 40, 2},
        {40, 60, 2},
        {79, 79, 2},
        {80, 80, -1},  // past the bottom-right of 2
        {5, 5, -1},    // background only
        {5, 85, -1},   // invisible element
    };
    for (const Case& c : cases) {
        CAPTURE(c.x);
        CAPTURE(c.y);
        CHECK(list.hitTest(c.x, c.y) == c.index);
    }
}

TEST_CASE("Element state transitions")
{
    SkinElementList list;
    list.add(Button(1, {0, 0, 10, 10}));
    // Element 1 covers x 0..9, element 2 covers 5..14 and element 3 covers 20..29, all with y
    // 0..9.
    list.add(Button(2, {5, 0, 10, 10}));  // overlaps 1 on x 5..9
    list.add(Button(3, {20, 0, 10, 10}));

    SUBCASE("hover goes to the first element and clears the others")
    {
        // The point (7, 5) lies in both 1 and 2; the element added first takes the hover.
        auto out = list.hover(7, 5);
        CHECK(out.id == 1);
        CHECK(out.redraw);
        CHECK(StateOf(list, 1) == SKIN_STATE_HOVER);
        CHECK(StateOf(list, 2) == SKIN_STATE_NORMAL);
        out = list.hover(22, 5);
        CHECK(out.id == 3);
        CHECK(StateOf(list, 1) == SKIN_STATE_NORMAL);
        CHECK(StateOf(list, 3) == SKIN_STATE_HOVER);
        // Leaving every element still asks for a redraw, because element 3 returned from hover to
        // normal.
        out = list.hover(50, 50);
        CHECK(out.id == -1);
        CHECK(out.redraw);
        CHECK(StateOf(list, 3) == SKIN_STATE_NORMAL);
    }
    SUBCASE("press then release on the same element clicks it")
    {
        list.hover(2, 2);
        auto out = list.press(2, 2);
        CHECK(out.id == 1);
        CHECK(StateOf(list, 1) == SKIN_STATE_PRESSED);
        // The release point differs from the press point but is still inside element 1, which is
        // enough to report a click; the state only changes when clickHandled answers.
        out = list.release(3, 3);
        CHECK(out.id == 1);
        CHECK(list.clickHandled(1, true).redraw);
        CHECK(StateOf(list, 1) == SKIN_STATE_HOVER);
    }
    SUBCASE("a click handler that declines hover leaves the element pressed")
    {
        list.press(2, 2);
        CHECK(list.release(2, 2).id == 1);
        // With false the element keeps its pressed state and no repaint is requested.
        CHECK_FALSE(list.clickHandled(1, false).redraw);
        CHECK(StateOf(list, 1) == SKIN_STATE_PRESSED);
    }
    SUBCASE("release outside the pressed element clicks nothing and clears all")
    {
        list.press(2, 2);
        // The state is set directly to show that release clears hover on elements other than the
        // pressed one.
        list.find(3)->state = SKIN_STATE_HOVER;
        auto out = list.release(22, 2);  // over 3, which is not pressed
        CHECK(out.id == -1);
        CHECK(out.redraw);
        CHECK(StateOf(list, 1) == SKIN_STATE_NORMAL);
        CHECK(StateOf(list, 3) == SKIN_STATE_NORMAL);
    }
    SUBCASE("press on empty area clears all and reports nothing (window drag)")
    {
        list.find(2)->state = SKIN_STATE_HOVER;
        auto out = list.press(50, 50);
        CHECK(out.id == -1);
        CHECK(StateOf(list, 2) == SKIN_STATE_NORMAL);
    }
    SUBCASE("disabled elements are not hovered or pressed")
    {
        list.find(3)->state = SKIN_STATE_DISABLED;
        CHECK(list.hover(22, 2).id == -1);
        CHECK(list.press(22, 2).id == -1);
        CHECK(StateOf(list, 3) == SKIN_STATE_DISABLED);
        // An id of -1 matches no element, so every hover or pressed state is cleared, while
        // disabled states stay.
        list.clearHotExcept(-1);
        CHECK(StateOf(list, 3) == SKIN_STATE_DISABLED);  // only hot states clear
    }
    SUBCASE("a disabled first element lets the one below take the press")
    {
        list.find(1)->state = SKIN_STATE_DISABLED;
        // The point (7, 2) lies in both 1 and 2, and the disabled element is passed over rather
        // than blocking the press.
        CHECK(list.press(7, 2).id == 2);
    }
    SUBCASE("double click reports the first hit element")
    {
        CHECK(list.doubleClick(7, 2).id == 1);
        CHECK(list.doubleClick(50, 50).id == -1);
    }
}

TEST_CASE("Redraw only when the element shows the state")
{
    struct Case
    {
        const char* name;
        int frames;
        size_t textColors;
        size_t fillColors;
        bool hoverRedraw;
        bool pressRedraw;
    };
    // In these cases a hover repaints once the element has a second frame or colour, and a press
    // repaints only once it has a third, where each state can look different.
    const Case cases[] = {
        {"one frame, one colour", 1, 1, 1, false, false},
        {"two frames", 2, 0, 0, true, false},
        {"two text colours", 0, 2, 0, true, false},
        {"three fill colours", 0, 0, 3, true, true},
        {"four frames", 4, 0, 0, true, true},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        SkinElementList list;
        SkinElement e = Button(1, {0, 0, 10, 10}, c.frames);
        e.text_colors.assign(c.textColors, 0xFF000000u);
        e.fill_colors.assign(c.fillColors, 0xFFFFFFFFu);
        list.add(e);
        CHECK(list.hover(1, 1).redraw == c.hoverRedraw);
        CHECK(StateOf(list, 1) == SKIN_STATE_HOVER);  // the state changes either way
        CHECK(list.press(1, 1).redraw == c.pressRedraw);
    }
}

TEST_CASE("Per-state colour lists")
{
    const std::vector<uint32_t> one = {0xFF112233u};
    const std::vector<uint32_t> four = {1, 2, 3, 4};
    // States 0 to 3 are checked; a one-entry list gives that entry in every state and a four-entry
    // list gives entry number state.
    for (uint8_t state = 0; state < 4; ++state) {
        CAPTURE(int(state));
        CHECK(SkinStateColor(one, state) == 0xFF112233u);
        CHECK(SkinStateColor(four, state) == state + 1u);
    }
    // An empty list yields the default passed as the third argument.
    CHECK(SkinStateColor({}, 2, 0xFF000000u) == 0xFF000000u);
    // State 3 is past the end of a two-entry list and falls back to the first entry, 5, not the
    // last.
    CHECK(SkinStateColor({5, 6}, 3) == 5u);
}

TEST_CASE("Image state frames")
{
    // A 96-pixel strip with four frames gives 24-pixel frames, so state 2 starts at x 48 and state
    // 3 at x 72.
    CHECK(SkinFrameSource(96, 24, 4, 0) == SkinRect{0, 0, 24, 24});
    CHECK(SkinFrameSource(96, 24, 4, 2) == SkinRect{48, 0, 24, 24});
    CHECK(SkinFrameSource(96, 24, 4, 3) == SkinRect{72, 0, 24, 24});
    CHECK(SkinFrameSource(80, 20, 1, 2) == SkinRect{0, 0, 80, 20});  // no frame of its own: first
}

TEST_CASE("Image slices")
{
    SUBCASE("without margins the frame is copied 1:1 and cropped")
    {
        // The margin arguments are left, top, right, bottom. With all of them zero nothing is
        // stretched: the 24 by 24 frame into a 20 by 30 target is cut to the smaller size on each
        // axis, 20 by 24.
        auto blits = SkinImageBlits({24, 0, 24, 24}, {100, 50, 20, 30}, 0, 0, 0, 0);
        REQUIRE(blits.size() == 1);
        CHECK(blits[0].source == SkinRect{24, 0, 20, 24});
        CHECK(blits[0].target == SkinRect{100, 50, 20, 24});
    }
    SUBCASE("nine slices keep corners and stretch the rest")
    {
        // Source 220 by 60 at x 220 with 16-pixel margins: the centre source starts at 220+16 =
        // 236 and is 220-32 = 188 wide and 60-32 = 28 high; the centre target starts at 10+16 =
        // 26, 20+16 = 36 and is 300-32 = 268 by 80-32 = 48. The bottom-right corner starts at
        // 220+220-16 = 424 in the source and at 10+300-16 = 294, 20+80-16 = 84 in the target.
        auto blits = SkinImageBlits({220, 0, 220, 60}, {10, 20, 300, 80}, 16, 16, 16, 16);
        REQUIRE(blits.size() == 9);
        CHECK(blits[0].source == SkinRect{220, 0, 16, 16});       // top-left corner
        CHECK(blits[0].target == SkinRect{10, 20, 16, 16});
        CHECK(blits[4].source == SkinRect{236, 16, 188, 28});     // centre
        CHECK(blits[4].target == SkinRect{26, 36, 268, 48});
        CHECK(blits[8].source == SkinRect{424, 44, 16, 16});      // bottom-right corner
        CHECK(blits[8].target == SkinRect{294, 84, 16, 16});
    }
    SUBCASE("without top and bottom margins three slices span the full height")
    {
        // With no top or bottom margin only the left, middle and right columns remain; the middle
        // target is 500-10-10 = 480 wide.
        auto blits = SkinImageBlits({0, 0, 100, 40}, {0, 0, 500, 60}, 10, 0, 10, 0);
        REQUIRE(blits.size() == 3);
        for (const auto& b : blits) {
            CHECK(b.source.height == 40);
            CHECK(b.target.height == 60);
        }
        CHECK(blits[1].target == SkinRect{10, 0, 480, 60});
    }
    SUBCASE("the tall background grows only in its middle band")
    {
        // Margins 537, 655, 537 and 40 leave a 696-655-40 = 1 pixel middle band that takes all of
        // the 60 extra target pixels.
        auto blits = SkinImageBlits({0, 0, 1076, 696}, {0, 0, 1076, 756}, 537, 655, 537, 40);
        int bottomRows = 0;
        for (const auto& b : blits) {
            // The bottom band is placed at 756-40 = 716 in the target.
            if (b.target.y == 716)
                bottomRows = b.target.height;
        }
        CHECK(bottomRows == 40);  // the bottom band keeps its height, moved down
    }
}

TEST_CASE("Text wrapping")
{
    // Every character is 10 pixels wide, "W" 30.
    auto measure = [](std::wstring_view t) {
        float w = 0;
        for (wchar_t c : t)
            w += c == L'W' ? 30.0f : 10.0f;
        return w;
    };
    struct Case
    {
        const wchar_t* text;
        float width;
        std::vector<std::wstring> lines;
    };
    // With 10-pixel characters, width 35 fits three (30) but not four (40); width 30 fits exactly
    // three, so a line may reach the width. The "W" is 30 pixels, wider than 20, yet it still gets
    // a line of its own, and empty text gives no lines.
    const Case cases[] = {
        {L"abcdefgh", 35, {L"abc", L"def", L"gh"}},
        {L"abcdef", 30, {L"abc", L"def"}},
        {L"abc", 100, {L"abc"}},
        {L"aWb", 20, {L"a", L"W", L"b"}},  // a character wider than the layout still moves on
        {L"", 20, {}},
    };
    for (const Case& c : cases) {
        // Narrowing each character to char is enough here because the case texts are ASCII.
        CAPTURE(std::string(c.text, c.text + wcslen(c.text)));
        CHECK(SkinWrapText(c.text, c.width, measure) == c.lines);
    }
}
