// The skinned window toolkit on real Win32 and GDI+: mouse messages reach
// the owner, the message box returns what the user chose, and text is drawn
// even where the preferred face is missing.
#include "skin/basewindow.h"
#include "skin/bkfontpool.h"
#include "skin/msgbox2.h"
#include "skin/skinrenderer.h"
#include "modalscript.h"

#include <shlobj.h>

#include <doctest/doctest.h>

#include <functional>

using namespace testutil;

namespace {

// Finds the message box as the top-level window of the skin class whose title is the one these
// tests pass to ShowMessageBox.
HWND FindBox()
{
    return FindWindowW(kSkinWindowClass, L"提示");
}

// Records what the window reports to its owner; OnClick returns keepHover, which the window uses
// to decide whether a clicked element goes back to hover.
class RecordingListener : public EventListener
{
public:
    std::vector<int> clicks;
    std::vector<int> doubleClicks;
    int creates = 0;
    bool keepHover = true;
    void OnCreate() override { ++creates; }
    bool OnClick(int id) override
    {
        clicks.push_back(id);
        return keepHover;
    }
    bool OnDoubleClick(int id) override
    {
        doubleClicks.push_back(id);
        return false;
    }
    void OnTimer(UINT_PTR) override {}
    // Returning true from OnClose is what keeps the window alive in the close subcase.
    bool OnClose() override { return true; }
    // Returning false leaves every message to the window's own handling.
    bool OnMessage(UINT, WPARAM, LPARAM, LRESULT&) override { return false; }
    bool OnDropFiles(const std::vector<std::wstring>& paths) override
    {
        dropped = paths;
        return true;
    }
    std::vector<std::wstring> dropped;
};

// A drop of `files` as the shell hands it to a window.
HDROP MakeDrop(const std::vector<std::wstring>& files)
{
    // The shell format is a list of paths, each ending in a null, with one more null at the end of
    // the list.
    std::wstring list;
    for (const auto& f : files) {
        list += f;
        list.push_back(L'\0');
    }
    list.push_back(L'\0');
    const size_t bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
    // GHND gives movable, zero-filled memory, so the drop point and non-client flag in the header
    // stay zero.
    HGLOBAL block = GlobalAlloc(GHND, bytes);
    auto* header = static_cast<DROPFILES*>(GlobalLock(block));
    // pFiles is the offset of the path list from the start of the header, and fWide marks the
    // paths as UTF-16.
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    memcpy(reinterpret_cast<char*>(header) + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
    GlobalUnlock(block);
    return static_cast<HDROP>(block);
}

// Counts pixels of `bitmap` inside `area` that differ from `background`.
int InkPixels(Gdiplus::Bitmap& bitmap, const SkinRect& area, Gdiplus::ARGB background)
{
    // Compares whole ARGB values, so anti-aliased edge pixels also count as ink.
    int ink = 0;
    for (int y = area.y; y < area.y + area.height; ++y) {
        for (int x = area.x; x < area.x + area.width; ++x) {
            Gdiplus::Color c;
            bitmap.GetPixel(x, y, &c);
            if (c.GetValue() != background)
                ++ink;
        }
    }
    return ink;
}

} // namespace

TEST_CASE("Skinned window: mouse messages reach the owner")
{
    // GDI+ must be started before the window creates or draws anything with it.
    EnsureGdiplus();
    RecordingListener listener;
    BaseWindow window(&listener, true);
    window.AddFill({0, 0, 200, 100}, 0xFFFFFFFFu, false);
    SkinElement a;
    a.id = 5;
    a.rect = {10, 10, 40, 20};
    a.interactive = true;
    // Three fill colours give the normal, hover and pressed states different looks.
    a.fill_colors = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
    window.AddElement(a);
    // The copy keeps the same colours and flags, so the two buttons differ only in id and place.
    SkinElement b = a;
    b.id = 6;
    b.rect = {100, 10, 40, 20};
    window.AddElement(b);
    REQUIRE(window.Create(nullptr, L"skin-test"));
    CHECK(listener.creates == 1);
    RECT wr;
    GetWindowRect(window.hwnd(), &wr);
    CHECK(wr.right - wr.left == 200);  // sized to the first element
    CHECK(wr.bottom - wr.top == 100);
    CHECK((GetWindowLongW(window.hwnd(), GWL_EXSTYLE) & WS_EX_LAYERED) != 0);
    wchar_t className[64] = {};
    GetClassNameW(window.hwnd(), className, 64);
    CHECK(std::wstring(className) == L"vokrin_widget_window");

    SUBCASE("press and release on one element clicks it and keeps it hovered")
    {
        // SendMessage is handled before it returns, so the state can be checked straight after
        // each message.
        SendMessageW(window.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, Point(15, 15));
        CHECK(window.FindElement(5)->state == SKIN_STATE_PRESSED);
        // The point (20, 20) is still inside element 5, which covers x 10..49 and y 10..29.
        SendMessageW(window.hwnd(), WM_LBUTTONUP, 0, Point(20, 20));
        CHECK(listener.clicks == std::vector<int>{5});
        CHECK(window.FindElement(5)->state == SKIN_STATE_HOVER);
    }
    SUBCASE("release over another element clicks nothing and clears all")
    {
        SendMessageW(window.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, Point(15, 15));
        // The point (110, 15) is inside element 6, not element 5.
        SendMessageW(window.hwnd(), WM_LBUTTONUP, 0, Point(110, 15));
        CHECK(listener.clicks.empty());
        CHECK(window.FindElement(5)->state == SKIN_STATE_NORMAL);
    }
    SUBCASE("a disabled element takes no click")
    {
        window.SetElementEnabled(6, false);
        SendMessageW(window.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, Point(110, 15));
        SendMessageW(window.hwnd(), WM_LBUTTONUP, 0, Point(110, 15));
        CHECK(listener.clicks.empty());
        CHECK(window.FindElement(6)->state == SKIN_STATE_DISABLED);
        // After enabling again, the same press and release now give a click.
        window.SetElementEnabled(6, true);
        SendMessageW(window.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, Point(110, 15));
        SendMessageW(window.hwnd(), WM_LBUTTONUP, 0, Point(110, 15));
        CHECK(listener.clicks == std::vector<int>{6});
    }
    SUBCASE("double click goes to the owner")
    {
        SendMessageW(window.hwnd(), WM_LBUTTONDBLCLK, MK_LBUTTON, Point(15, 15));
        CHECK(listener.doubleClicks == std::vector<int>{5});
    }
    SUBCASE("dropping several files reports only the first")
    {
        SendMessageW(window.hwnd(), WM_DROPFILES,
                     reinterpret_cast<WPARAM>(MakeDrop({L"C:\\first file.txt", L"C:\\second.txt"})), 0);
        CHECK(listener.dropped == std::vector<std::wstring>{L"C:\\first file.txt"});
    }
    SUBCASE("the owner that handles close keeps the window")
    {
        // A close request goes through OnClose, and this listener answers that it handled it.
        SendMessageW(window.hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
        CHECK(IsWindow(window.hwnd()));
    }
}

TEST_CASE("Message box results")
{
    EnsureGdiplus();
    // An owner well inside the screen and larger than the box, so that the
    // box can be centred on it without being moved back onto the screen.
    HWND parent = CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP | WS_VISIBLE, 310, 220, 640, 420, nullptr, nullptr,
                                  nullptr, nullptr);
    REQUIRE(parent);
    bool parentDisabledMeanwhile = false;
    bool boxCentredOnOwner = false;
    RECT boxRect{}, ownerRect{};
    // Client coordinates on the box's confirm and cancel buttons, shared by the subcases below.
    const int confirmX = 236 + 60, cancelX = 106 + 60, buttonY = 115 + 18;

    SUBCASE("confirm gives 1")
    {
        // ModalScript runs the lambda while ShowMessageBox is inside its modal loop; returning
        // false, as when the box is not yet open, lets it run again later.
        ModalScript script([&] {
            HWND box = FindBox();
            if (!box)
                return false;
            // Read while the box is open, since the owner is expected to be enabled again once
            // ShowMessageBox returns.
            parentDisabledMeanwhile = !IsWindowEnabled(parent);
            RECT br, pr;
            GetWindowRect(box, &br);
            GetWindowRect(parent, &pr);
            boxRect = br;
            ownerRect = pr;
            // Its size, and its place: the middle of the owner.
            boxCentredOnOwner = br.right - br.left == Msgbox2::kWidth && br.bottom - br.top == Msgbox2::kHeight
                             && br.left == pr.left + (pr.right - pr.left - Msgbox2::kWidth) / 2
                             && br.top == pr.top + (pr.bottom - pr.top - Msgbox2::kHeight) / 2;
            Click(box, confirmX, buttonY);
            return true;
        });
        // After it returns the owner must be enabled again and the box gone, as the checks below
        // require.
        CHECK(ShowMessageBox(parent, L"是否退出安装", L"提示") == 1);
        CHECK(parentDisabledMeanwhile);
        CAPTURE(boxRect.left);
        CAPTURE(boxRect.top);
        CAPTURE(ownerRect.left);
        CAPTURE(ownerRect.top);
        CHECK(boxCentredOnOwner);
        CHECK(IsWindowEnabled(parent));
        CHECK(FindBox() == nullptr);
    }
    SUBCASE("cancel gives 2")
    {
        ModalScript script([&] {
            HWND box = FindBox();
            if (!box)
                return false;
            Click(box, cancelX, buttonY);
            return true;
        });
        CHECK(ShowMessageBox(parent, L"是否退出安装", L"提示") == 2);
    }
    SUBCASE("closing the box another way gives 2")
    {
        ModalScript script([&] {
            HWND box = FindBox();
            if (!box)
                return false;
            // The close request is posted rather than sent, so the box handles it in its own
            // message loop.
            PostMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0);
            return true;
        });
        CHECK(ShowMessageBox(parent, L"是否退出安装", L"提示") == 2);
    }
    SUBCASE("a press on confirm released over cancel chooses nothing")
    {
        int step = 0;
        bool stillOpen = false;
        ModalScript script([&] {
            HWND box = FindBox();
            if (!box)
                return false;
            // On the first run the press on confirm and the release on cancel are queued and false
            // is returned so the script runs again; the second run records whether the box is
            // still open and closes it.
            if (step++ == 0) {
                PostMessageW(box, WM_LBUTTONDOWN, MK_LBUTTON, Point(confirmX, buttonY));
                PostMessageW(box, WM_LBUTTONUP, 0, Point(cancelX, buttonY));
                return false;
            }
            stillOpen = IsWindowVisible(box);
            PostMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0);
            return true;
        });
        CHECK(ShowMessageBox(parent, L"text", L"提示") == 2);
        CHECK(stillOpen);
    }
    // doctest runs the whole case once per subcase, so each subcase gets a fresh owner and this
    // line runs each time.
    DestroyWindow(parent);
}

TEST_CASE("Message box texts")
{
    EnsureGdiplus();
    Msgbox2 box;
    box.Setup(L"磁盘剩余空间不足，请重新选择安装路径", L"提示", L"好", std::wstring(), 12, 4);
    BaseWindow& w = box.window();
    CHECK(w.FindElement(Msgbox2::ID_TITLE)->text == L"提示");
    CHECK(w.FindElement(Msgbox2::ID_MESSAGE)->text == L"磁盘剩余空间不足，请重新选择安装路径");
    CHECK(w.FindElement(Msgbox2::ID_MESSAGE)->font_size == 2);
    CHECK(w.FindElement(Msgbox2::ID_MESSAGE)->text_flags == 4u);
    CHECK(w.FindElement(Msgbox2::ID_CONFIRM)->text == L"好");
    CHECK(w.FindElement(Msgbox2::ID_CANCEL)->text == L"取消");  // empty label keeps the default
}

TEST_CASE("Font face from the installed-font names")
{
    struct Case
    {
        std::vector<std::wstring> names;
        const wchar_t* face;
    };
    // In these cases the first matching name in list order wins, the part before " & " and a
    // trailing "Bold" are dropped, and the fallback is returned when no name matches or the list
    // is empty.
    const Case cases[] = {
        {{L"Tahoma (TrueType)", L"微软雅黑 & Microsoft YaHei UI (TrueType)"}, L"微软雅黑"},
        {{L"Arial (TrueType)", L"Microsoft YaHei (TrueType)"}, L"Arial"},  // registry order decides
        {{L"SimSun-ExtB (TrueType)", L"Segoe UI Bold (TrueType)"}, L"Segoe UI"},
        {{L"Arial", L"DejaVu Sans (TrueType)"}, L"宋体"},  // a face needs its trailing space
        {{}, L"宋体"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.names.size());
        CHECK(BkFontPool::FaceFromFontNames(c.names, L"宋体") == c.face);
    }
}

TEST_CASE("Text is drawn where the preferred face is missing")
{
    EnsureGdiplus();
    // TextFace gives the face picked for skin text, which must be present on this machine.
    const std::wstring face = SkinRenderer::TextFace();
    CAPTURE(std::string(face.begin(), face.end()));
    REQUIRE_FALSE(face.empty());
    CHECK(SkinRenderer::FamilyAvailable(face));
    // A machine without the first choices still finds a face for Chinese.
    const std::wstring fallback = SkinRenderer::ChooseTextFace({L"NoSuchFace Mirovia"});
    REQUIRE_FALSE(fallback.empty());
    CHECK(SkinRenderer::FaceCovers(fallback, L"安装完成"));
    CHECK_FALSE(SkinRenderer::FaceCovers(L"NoSuchFace Mirovia", L"A"));

    const Gdiplus::ARGB white = 0xFFFFFFFFu;
    // White background, so any pixel that differs from white is ink from the text.
    Gdiplus::Bitmap canvas(300, 60, PixelFormat32bppARGB);
    Gdiplus::Graphics g(&canvas);
    g.Clear(Gdiplus::Color(white));
    SkinElement text;
    text.text = L"安装完成";
    text.rect = {0, 0, 300, 60};
    text.font_size = 20;
    text.text_colors = {0xFF0A0A0Au};
    text.text_flags = SKIN_TEXT_VCENTER;
    SkinRenderer::DrawElement(g, text, nullptr);
    // A synchronous flush makes the drawing land in the bitmap before GetPixel reads it.
    g.Flush(Gdiplus::FlushIntentionSync);
    // Four 32-pixel glyphs leave plenty of ink left of x 140 and none beyond.
    CHECK(InkPixels(canvas, {0, 0, 140, 60}, white) > 200);
    CHECK(InkPixels(canvas, {160, 0, 140, 60}, white) == 0);
    // DrawElement records the text's measured width on the element as it draws.
    CHECK(text.measured_width > 60.0f);
}

TEST_CASE("Rounded backgrounds")
{
    EnsureGdiplus();
    const Gdiplus::ARGB clear = 0x00000000u;
    struct Case
    {
        const char* name;
        SkinRect rect;
        int radius;
        bool filled;
    };
    // The rect is 40 by 20, so half the smaller side is 10: a radius of 10 still fills the centre,
    // while 11 leaves the centre pixel unfilled.
    const Case cases[] = {
        {"radius fits", {10, 10, 40, 20}, 4, true},
        {"radius of half the smaller side", {10, 10, 40, 20}, 10, true},
        {"radius over half the smaller side", {10, 10, 40, 20}, 11, false},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        Gdiplus::Bitmap canvas(60, 40, PixelFormat32bppARGB);
        Gdiplus::Graphics g(&canvas);
        g.Clear(Gdiplus::Color(clear));
        SkinElement e;
        e.rect = c.rect;
        e.fill_colors = {0xFF007AFFu};
        e.radius_top_left = e.radius_top_right = e.radius_bottom_right = e.radius_bottom_left = c.radius;
        SkinRenderer::DrawElement(g, e, nullptr);
        Gdiplus::Color centre, corner;
        // (30, 20) lies inside the 40 by 20 rect starting at (10, 10); (10, 10) is its top-left
        // corner pixel.
        canvas.GetPixel(30, 20, &centre);
        canvas.GetPixel(10, 10, &corner);
        CHECK((centre.GetValue() == 0xFF007AFFu) == c.filled);
        CHECK(corner.GetAlpha() < 128);  // the corner itself stays clear
    }
    // A single-entry colour list is used in every state.
    Gdiplus::Bitmap canvas(20, 20, PixelFormat32bppARGB);
    Gdiplus::Graphics g(&canvas);
    SkinElement e;
    e.rect = {0, 0, 20, 20};
    e.fill_colors = {0xFF123456u};
    // A pressed element with a one-entry colour list still fills with that entry.
    e.state = SKIN_STATE_PRESSED;
    SkinRenderer::DrawElement(g, e, nullptr);
    Gdiplus::Color c;
    canvas.GetPixel(10, 10, &c);
    CHECK(c.GetValue() == 0xFF123456u);
}
