/*
 * Implements BaseWindow on Win32 and GDI+: class registration, message handling, element creation
 * and drawing. WindowProc ties each window handle to its BaseWindow through GWLP_USERDATA and
 * passes messages to Dispatch. Dispatch first offers each message to the listener, then turns
 * mouse input into SkinElementList hover, press and release calls, redrawing when those report a
 * change. Both drawing paths go through Render: RenderLayered draws into a top-down premultiplied
 * DIB and pushes it with UpdateLayeredWindow, and PaintClassic double-buffers WM_PAINT. PNG
 * resources are decoded once per element into premultiplied bitmaps kept in m_images.
 */
#include "skin/basewindow.h"

#include "skin/bkfontpool.h"
#include "description/setupresource.h"
#include "skin/skinrenderer.h"

#include <shellapi.h>
#include <windowsx.h>

#include <objidl.h>

const wchar_t kSkinWindowClass[] = L"vokrin_widget_window";

namespace {


// Registers the class once per process. `registered` stays false when registration fails for any
// other reason, so the next call tries again. CS_DBLCLKS lets WM_LBUTTONDBLCLK reach Dispatch.
void RegisterSkinClass(WNDPROC proc)
{
    static bool registered = false;
    if (registered)
        return;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.hInstance = SetupModule();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kSkinWindowClass;
    registered = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

COLORREF ToColorRef(uint32_t argb)
{
    // Drops the alpha byte and reorders the channels to GDI's layout: 0xFF336699 gives RGB(0x33,
    // 0x66, 0x99).
    return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}

// Keeps a window inside a work area, moving it rather than resizing it.
void ClampInto(RECT& r, const RECT& area)
{
    // Example: with an area 1920 wide, a window at left 1800 and 400 wide ends at 2200, so left
    // becomes 1520. A window larger than the area ends up at the area's left or top edge, because
    // those checks run last.
    const LONG w = r.right - r.left;
    const LONG h = r.bottom - r.top;
    if (r.right > area.right)
        r.left = area.right - w;
    if (r.bottom > area.bottom)
        r.top = area.bottom - h;
    if (r.left < area.left)
        r.left = area.left;
    if (r.top < area.top)
        r.top = area.top;
    r.right = r.left + w;
    r.bottom = r.top + h;
}

} // namespace

BaseWindow::BaseWindow(EventListener* listener, bool layered) : m_layered(layered), m_listener(listener)
{
    // Indexed by the SKIN_CURSOR_* values; WM_SETCURSOR uses only indexes 0 to 2.
    m_cursors[SKIN_CURSOR_ARROW] = LoadCursorW(nullptr, IDC_ARROW);
    m_cursors[SKIN_CURSOR_HAND] = LoadCursorW(nullptr, IDC_HAND);
    m_cursors[SKIN_CURSOR_IBEAM] = LoadCursorW(nullptr, IDC_IBEAM);
}

BaseWindow::~BaseWindow()
{
    if (m_hwnd) {
        // Detaching first sends the messages of the destruction to DefWindowProcW instead of to
        // this object, which is being destroyed.
        SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
        DestroyWindow(m_hwnd);
    }
}

HWND BaseWindow::Create(HWND owner, const wchar_t* title, DWORD style, DWORD ex_style)
{
    RegisterSkinClass(&BaseWindow::WindowProc);
    // `this` travels in the create parameters and WindowProc stores it on WM_NCCREATE. WM_CREATE
    // runs SetUp before CreateWindowExW returns, and the zero size given here is replaced there.
    // The handle comes from m_hwnd, which WindowProc set.
    CreateWindowExW(ex_style, kSkinWindowClass, title, style, 0, 0, 0, 0, owner, nullptr, SetupModule(), this);
    return m_hwnd;
}

LRESULT CALLBACK BaseWindow::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto* self = reinterpret_cast<BaseWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
        self = static_cast<BaseWindow*>(cs->lpCreateParams);
        self->m_hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    // Messages that arrive before WM_NCCREATE find no pointer and go to DefWindowProcW.
    if (!self)
        return DefWindowProcW(hwnd, message, wparam, lparam);
    bool handled = false;
    const LRESULT result = self->Dispatch(message, wparam, lparam, handled);
    // After WM_NCDESTROY the handle is gone; clearing it makes Redraw, SetSize and the destructor
    // skip it.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->m_hwnd = nullptr;
    }
    return handled ? result : DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT BaseWindow::Dispatch(UINT message, WPARAM wparam, LPARAM lparam, bool& handled)
{
    LRESULT result = 0;
    // The listener sees every message first; returning true takes it over with its own result.
    if (m_listener && m_listener->OnMessage(message, wparam, lparam, result)) {
        handled = true;
        return result;
    }
    // Each case that leaves `handled` true skips DefWindowProcW.
    handled = true;
    switch (message) {
    case WM_CREATE:
        SetUp();
        return 0;
    case WM_ERASEBKGND:
        // Returning 1 claims the background as erased; both paint paths fill the whole client area
        // themselves.
        return 1;
    case WM_PAINT:
        // A layered window shows what UpdateLayeredWindow gave it, so WM_PAINT here only validates
        // the region.
        if (m_layered) {
            PAINTSTRUCT ps;
            BeginPaint(m_hwnd, &ps);
            EndPaint(m_hwnd, &ps);
        } else {
            PaintClassic();
        }
        return 0;
    case WM_SETCURSOR: {
        POINT pt;
        GetCursorPos(&pt);
        ScreenToClient(m_hwnd, &pt);
        const auto out = m_elements.hover(pt.x, pt.y);
        if (out.redraw)
            Redraw();
        if (out.id >= 0) {
            const SkinElement* e = m_elements.find(out.id);
            // An element's cursor index outside 0 to 2 falls back to the arrow.
            const int index = e && e->cursor >= 0 && e->cursor < 3 ? e->cursor : SKIN_CURSOR_ARROW;
            SetCursor(m_cursors[index]);
            return TRUE;
        }
        // Over no element, default handling shows the class arrow cursor.
        handled = false;
        return 0;
    }
    case WM_LBUTTONDOWN: {
        const auto out = m_elements.press(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
        if (out.redraw)
            Redraw();
        if (out.id < 0 && m_draggable)
            SendMessageW(m_hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
        return 0;
    }
    case WM_LBUTTONUP: {
        const auto out = m_elements.release(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
        if (out.redraw)
            Redraw();
        if (out.id >= 0 && m_listener) {
            const bool keep = m_listener->OnClick(out.id);
            // OnClick may close the window, so m_hwnd is checked before the list is told whether
            // the click was kept.
            if (m_hwnd && m_elements.clickHandled(out.id, keep).redraw)
                Redraw();
        }
        return 0;
    }
    case WM_LBUTTONDBLCLK: {
        const auto out = m_elements.doubleClick(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
        if (out.redraw)
            Redraw();
        if (out.id >= 0 && m_listener) {
            const bool keep = m_listener->OnDoubleClick(out.id);
            if (m_hwnd && m_elements.clickHandled(out.id, keep).redraw)
                Redraw();
        }
        return 0;
    }
    case WM_TIMER:
        if (m_listener)
            m_listener->OnTimer(wparam);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of the command are system data and are masked off. Only a missing
        // listener or a false OnClose closes the window here.
        if ((wparam & 0xFFF0) == SC_CLOSE) {
            if (!m_listener || !m_listener->OnClose())
                Close();
            return 0;
        }
        handled = false;
        return 0;
    case WM_KEYDOWN:
        // F5 forces a full redraw.
        if (wparam == VK_F5)
            Redraw();
        return 0;
    case WM_SIZE:
        // Invalidates without erasing; the classic path repaints everything.
        InvalidateRect(m_hwnd, nullptr, FALSE);
        return 0;
    case WM_DROPFILES: {
        auto drop = reinterpret_cast<HDROP>(wparam);
        wchar_t path[MAX_PATH] = {};
        // Only the first dropped file is passed on.
        DragQueryFileW(drop, 0, path, MAX_PATH);
        DragFinish(drop);
        if (m_listener)
            m_listener->OnDropFiles({std::wstring(path)});
        return 0;
    }
    case WM_CTLCOLOREDIT: {
        // Edit controls carry their element id as control id (see CreateEditControls), which leads
        // back to the element's colours.
        const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lparam));
        const SkinElement* e = m_elements.find(id);
        if (e && e->kind == SkinElement::KIND_EDIT && (!e->fill_colors.empty() || !e->text_colors.empty())) {
            auto dc = reinterpret_cast<HDC>(wparam);
            if (!e->fill_colors.empty())
                SetBkColor(dc, ToColorRef(e->fill_colors.front()));
            if (!e->text_colors.empty())
                SetTextColor(dc, ToColorRef(e->text_colors.front()));
            // The first fill and text colours set the text cell; the stock white brush paints the
            // rest of the control.
            return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
        }
        handled = false;
        return 0;
    }
    default:
        handled = false;
        return 0;
    }
}

void BaseWindow::SetUp()
{
    HMODULE module = SetupModule();
    // The same icon resource is loaded at both system icon sizes.
    if (auto big = static_cast<HICON>(LoadImageW(module, L"IDI_ICON1", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                                 GetSystemMetrics(SM_CYICON), 0)))
        SendMessageW(m_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    if (auto small = static_cast<HICON>(LoadImageW(module, L"IDI_ICON1", IMAGE_ICON,
                                                   GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0)))
        SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));

    SkinRect first;
    // The first element's rectangle gives the window its size.
    if (!m_elements.elements().empty())
        first = m_elements.elements().front().rect;

    // Centre on a visible owner, else on the work area of the nearest
    // monitor; stay inside that work area.
    HWND owner = GetWindow(m_hwnd, GW_OWNER);
    const bool ownerShown = owner && IsWindowVisible(owner) && !IsIconic(owner);
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    GetMonitorInfoW(MonitorFromWindow(ownerShown ? owner : m_hwnd, MONITOR_DEFAULTTONEAREST), &mi);
    RECT centreOn = mi.rcWork;
    if (ownerShown)
        GetWindowRect(owner, &centreOn);
    RECT r;
    // Example: a work area 1920 wide and a first element 400 wide give left 760.
    r.left = centreOn.left + ((centreOn.right - centreOn.left) - first.width) / 2;
    r.top = centreOn.top + ((centreOn.bottom - centreOn.top) - first.height) / 2;
    r.right = r.left + first.width;
    r.bottom = r.top + first.height;
    ClampInto(r, mi.rcWork);
    SetWindowPos(m_hwnd, nullptr, r.left, r.top, first.width, first.height, SWP_NOZORDER | SWP_NOACTIVATE);

    // Controls are made before OnCreate, so only edit elements added before Create get one, and
    // OnCreate can already use them.
    CreateEditControls();
    if (m_listener)
        m_listener->OnCreate();
    if (m_layered) {
        // The layered style is added after OnCreate has added its elements, and the window is
        // drawn once right away.
        SetWindowLongW(m_hwnd, GWL_EXSTYLE, GetWindowLongW(m_hwnd, GWL_EXSTYLE) | WS_EX_LAYERED);
        RenderLayered();
    }
}

void BaseWindow::CreateEditControls()
{
    for (auto& e : m_elements.elements()) {
        if (e.kind != SkinElement::KIND_EDIT)
            continue;
        // The element's id becomes the control id and edit_style adds to the base styles. Without
        // WS_VISIBLE the control starts hidden until ShowWindow below applies the element's
        // visibility.
        HWND edit = CreateWindowExW(0, L"EDIT", e.text.c_str(), WS_CHILD | ES_AUTOHSCROLL | e.edit_style,
                                    e.rect.x, e.rect.y, e.rect.width, e.rect.height, m_hwnd,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(e.id)), SetupModule(), nullptr);
        // A control that fails to be created leaves child_window unset, and the setters then treat
        // the element as a painted one.
        if (!edit)
            continue;
        e.child_window = edit;
        m_children.push_back(edit);
        // Fonts come from BkFontPool by style and size.
        SendMessageW(edit, WM_SETFONT,
                     reinterpret_cast<WPARAM>(BkFontPool::instance().font(e.bold, e.underline, e.italic, e.font_size)),
                     TRUE);
        ShowWindow(edit, e.visible ? SW_SHOW : SW_HIDE);
    }
}

void BaseWindow::LoadImageFor(int id, const wchar_t* resource_name)
{
    // An id that already has an image keeps its first one; a null name loads nothing.
    if (!resource_name || m_images.count(id))
        return;
    HMODULE module = SetupModule();
    HRSRC info = FindResourceW(module, resource_name, L"PNG");
    if (!info)
        return;
    const DWORD size = SizeofResource(module, info);
    HGLOBAL loaded = LoadResource(module, info);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes || size == 0)
        return;
    // CreateStreamOnHGlobal needs movable global memory, so the resource bytes are copied into a
    // new block. With TRUE the stream frees the block when it is released.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block)
        return;
    if (void* dst = GlobalLock(block)) {
        memcpy(dst, bytes, size);
        GlobalUnlock(block);
    }
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) {
        GlobalFree(block);
        return;
    }
    // GDI+ decodes lazily from the stream; a premultiplied copy outlives it
    // and draws faster.
    std::unique_ptr<Gdiplus::Bitmap> decoded(Gdiplus::Bitmap::FromStream(stream, FALSE));
    // A failed decode leaves the element without an image, and Render then passes a null bitmap
    // for it.
    if (decoded && decoded->GetLastStatus() == Gdiplus::Ok) {
        const UINT w = decoded->GetWidth();
        const UINT h = decoded->GetHeight();
        auto copy = std::make_unique<Gdiplus::Bitmap>(static_cast<INT>(w), static_cast<INT>(h),
                                                      PixelFormat32bppPARGB);
        {
            Gdiplus::Graphics g(copy.get());
            // Source copy takes the decoded pixels and their alpha as they are instead of blending
            // them over the empty copy.
            g.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
            g.DrawImage(decoded.get(), 0, 0, static_cast<INT>(w), static_cast<INT>(h));
        }
        m_images.emplace(id, std::move(copy));
    }
    // The decoded bitmap reads from the stream, so it is dropped before the stream is released.
    decoded.reset();
    stream->Release();
}

int BaseWindow::AddElement(const SkinElement& element)
{
    return m_elements.add(element);
}

int BaseWindow::AddImage(const wchar_t* resource_name, const SkinRect& rect, int id)
{
    SkinElement e;
    e.id = id;
    e.rect = rect;
    e.frames = 1;
    const int added = m_elements.add(e);
    LoadImageFor(added, resource_name);
    return added;
}

int BaseWindow::AddImageButton(const wchar_t* resource_name, const SkinRect& rect, int frames, int id)
{
    SkinElement e;
    e.id = id;
    e.rect = rect;
    e.frames = frames;
    e.interactive = true;
    const int added = m_elements.add(e);
    LoadImageFor(added, resource_name);
    return added;
}

int BaseWindow::AddText(const std::wstring& text, const SkinRect& rect, int font_size, uint32_t text_color,
                        uint32_t text_flags, bool interactive, int id)
{
    SkinElement e;
    e.id = id;
    e.text = text;
    e.rect = rect;
    e.font_size = font_size;
    e.text_colors = {text_color};
    e.text_flags = text_flags;
    e.interactive = interactive;
    return m_elements.add(e);
}

int BaseWindow::AddLink(const std::wstring& text, const SkinRect& rect, int font_size, uint32_t text_color, int id)
{
    // A link is interactive, vertically centred text.
    return AddText(text, rect, font_size, text_color, SKIN_TEXT_VCENTER, true, id);
}

int BaseWindow::AddFill(const SkinRect& rect, uint32_t color, bool interactive, int id)
{
    SkinElement e;
    e.id = id;
    e.rect = rect;
    e.fill_colors = {color};
    e.interactive = interactive;
    return m_elements.add(e);
}

int BaseWindow::AddIconText(const std::wstring& text, const wchar_t* resource_name, const SkinRect& rect,
                            int font_size, uint32_t text_color, int frames, uint32_t text_flags, int id,
                            const std::wstring& font_name)
{
    SkinElement e;
    e.id = id;
    e.text = text;
    e.font_name = font_name;
    e.rect = rect;
    e.font_size = font_size;
    e.text_colors = {text_color};
    e.frames = frames;
    e.text_flags = text_flags;
    e.interactive = true;
    const int added = m_elements.add(e);
    // Writes the new element's image padding and width to the debugger output.
    wchar_t line[96];
    wsprintfW(line, L"icon text %d: image_padding_left %d image_width %d\n", added, e.image_padding_left,
              e.image_width);
    OutputDebugStringW(line);
    LoadImageFor(added, resource_name);
    return added;
}

bool BaseWindow::IsElementVisible(int id) const
{
    const SkinElement* e = m_elements.find(id);
    return e && e->visible;
}

void BaseWindow::SetElementVisible(int id, bool visible)
{
    SkinElement* e = m_elements.find(id);
    if (!e)
        return;
    e->visible = visible;
    // An edit element shows or hides its control and takes the focus when shown; no repaint is
    // issued.
    if (e->kind == SkinElement::KIND_EDIT && e->child_window) {
        auto edit = static_cast<HWND>(e->child_window);
        ShowWindow(edit, visible ? SW_SHOW : SW_HIDE);
        if (visible)
            SetFocus(edit);
        return;
    }
    Redraw();
}

void BaseWindow::SetElementEnabled(int id, bool enabled)
{
    SkinElement* e = m_elements.find(id);
    if (!e)
        return;
    // For an edit control only the window is enabled; the element's state is left as it is.
    if (e->kind == SkinElement::KIND_EDIT && e->child_window) {
        EnableWindow(static_cast<HWND>(e->child_window), enabled);
        return;
    }
    // Enabling sets the normal state, replacing whatever state the element was in.
    e->state = enabled ? SKIN_STATE_NORMAL : SKIN_STATE_DISABLED;
    Redraw();
}

void BaseWindow::SetElementText(int id, const std::wstring& text)
{
    SkinElement* e = m_elements.find(id);
    if (!e)
        return;
    if (e->kind == SkinElement::KIND_EDIT && e->child_window) {
        SetWindowTextW(static_cast<HWND>(e->child_window), text.c_str());
        return;
    }
    e->text = text;
    e->measured_width = 0.0f;  // measured again for the new text
    Redraw();
}

void BaseWindow::SetElementCursor(int id, int index)
{
    // Takes effect at the next WM_SETCURSOR; nothing is redrawn.
    if (SkinElement* e = m_elements.find(id))
        e->cursor = index;
}

void BaseWindow::SetElementRect(int id, const SkinRect& rect)
{
    if (SkinElement* e = m_elements.find(id)) {
        // An edit's control moves with its element. Painted elements are not redrawn here, so a
        // caller needs Redraw to show the change.
        e->rect = rect;
        if (e->child_window)
            MoveWindow(static_cast<HWND>(e->child_window), rect.x, rect.y, rect.width, rect.height, TRUE);
    }
}

void BaseWindow::MoveElement(int id, int dx, int dy)
{
    if (SkinElement* e = m_elements.find(id)) {
        // Goes through SetElementRect so that a child control moves too.
        SkinRect r = e->rect;
        r.x += dx;
        r.y += dy;
        SetElementRect(id, r);
    }
}

void BaseWindow::ClearHotExcept(int id)
{
    // Redraws only when clearHotExcept reports a change.
    if (m_elements.clearHotExcept(id))
        Redraw();
}

void BaseWindow::Redraw(const RECT* rect)
{
    // Does nothing before creation and after destruction.
    if (!m_hwnd)
        return;
    // `rect` applies only to the classic path; a layered window is always drawn whole.
    if (m_layered)
        RenderLayered();
    else
        InvalidateRect(m_hwnd, rect, TRUE);
}

void BaseWindow::SetSize(int width, int height)
{
    if (!m_hwnd)
        return;
    const LONG exStyle = GetWindowLongW(m_hwnd, GWL_EXSTYLE);
    const bool layered = (exStyle & WS_EX_LAYERED) != 0;
    // A layered window takes its new size with a fresh surface: some
    // window systems (Wine's X11 driver) otherwise keep showing the old
    // content in the resized window.
    if (layered)
        SetWindowLongW(m_hwnd, GWL_EXSTYLE, exStyle & ~WS_EX_LAYERED);
    SetWindowPos(m_hwnd, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    if (layered)
        SetWindowLongW(m_hwnd, GWL_EXSTYLE, exStyle);
    Redraw();
}

void BaseWindow::Minimize()
{
    // Hot state is cleared first so that no element is drawn hovered when the window comes back.
    ClearHotExcept(-1);
    ShowWindow(m_hwnd, SW_MINIMIZE);
}

void BaseWindow::Close()
{
    // The quit message ends the GetMessageW loop the thread runs, such as the one in RunModal, and
    // then the window is destroyed.
    PostQuitMessage(0);
    if (m_hwnd)
        DestroyWindow(m_hwnd);
}

void BaseWindow::Render(Gdiplus::Graphics& graphics)
{
    // ClearType with grid fitting applies to all element text.
    graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintClearTypeGridFit);
    for (auto& e : m_elements.elements()) {
        auto it = m_images.find(e.id);
        // Elements are drawn in list order, so later ones paint over earlier ones; an element
        // without an image gets a null bitmap.
        SkinRenderer::DrawElement(graphics, e, it == m_images.end() ? nullptr : it->second.get());
    }
}

void BaseWindow::RenderLayered(int width, int height)
{
    // A zero or negative size falls back to the client size, and an empty window draws nothing.
    if (width <= 0 || height <= 0) {
        RECT client;
        GetClientRect(m_hwnd, &client);
        width = client.right - client.left;
        height = client.bottom - client.top;
    }
    if (width <= 0 || height <= 0)
        return;

    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = width;
    // Row 0 is then the top, matching the GDI+ bitmap built over the same bits with a stride of
    // width * 4.
    bi.bmiHeader.biHeight = -height;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib && bits) {
        HGDIOBJ old = SelectObject(memory, dib);
        {
            // Drawing straight into the section keeps per-pixel alpha,
            // premultiplied as UpdateLayeredWindow wants it.
            Gdiplus::Bitmap canvas(width, height, width * 4, PixelFormat32bppPARGB, static_cast<BYTE*>(bits));
            Gdiplus::Graphics g(&canvas);
            // Starts fully transparent, so pixels that no element touches stay see-through.
            g.Clear(Gdiplus::Color(0, 0, 0, 0));
            Render(g);
        }
        RECT wr;
        GetWindowRect(m_hwnd, &wr);
        POINT position{wr.left, wr.top};
        SIZE size{width, height};
        POINT source{0, 0};
        // Constant alpha 255 with AC_SRC_ALPHA uses each pixel's own alpha.
        BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        // The window stays at its current screen position and takes the drawn size.
        UpdateLayeredWindow(m_hwnd, screen, &position, &size, memory, &source, 0, &blend, ULW_ALPHA);
        SelectObject(memory, old);
    }
    // Cleanup runs whether or not the section was created.
    if (dib)
        DeleteObject(dib);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

void BaseWindow::PaintClassic()
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hwnd, &ps);
    RECT client;
    GetClientRect(m_hwnd, &client);
    HDC memory = CreateCompatibleDC(dc);
    // The client rectangle starts at 0, so right and bottom are the width and height.
    HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // White underlay, then the elements, then one blit to the screen, so the paint appears in one
    // step.
    FillRect(memory, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    {
        Gdiplus::Graphics g(memory);
        Render(g);
    }
    BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    EndPaint(m_hwnd, &ps);
}

void BaseWindow::RunModal(HWND parent, const wchar_t* title)
{
    // m_parent is set before Create so the listener can read it during OnCreate.
    m_parent = parent;
    if (parent)
        BringToForeground(parent);
    // The parent becomes the owner, so SetUp centres the window on it while it is visible.
    if (!Create(parent, title))
        return;
    BringToForeground(m_hwnd);
    // The parent is disabled only once the window exists, so a failed Create leaves it enabled.
    if (parent)
        EnableWindow(parent, FALSE);
    MSG msg;
    // GetMessageW returns 0 on the WM_QUIT that Close posts and -1 on error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (parent) {
        // Re-enabled first so it can be activated again.
        EnableWindow(parent, TRUE);
        BringToForeground(parent);
    }
}

void BaseWindow::BringToForeground(HWND hwnd)
{
    if (!hwnd)
        return;
    SetForegroundWindow(hwnd);
    SetActiveWindow(hwnd);
    SetActiveWindow(hwnd);
    // A null insert-after is HWND_TOP, so this raises and shows the window without moving or
    // resizing it.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
}
