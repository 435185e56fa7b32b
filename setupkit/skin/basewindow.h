// The skinned borderless window of the setup program and the uninstaller.
// Its content is a flat list of elements (skinelement.h) painted with GDI+,
// normally into a per-pixel-alpha layered window. Mouse messages move the
// elements between their states (skinelementlist.h) and reach the owner
// through EventListener. Everything runs on the thread that created it.
#pragma once

#include "skin/eventlistener.h"
#include "skin/skinelementlist.h"

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Gdiplus {
class Bitmap;
class Graphics;
}

// The window class every skinned window uses; a second instance of a
// program finds the first by it.
extern const wchar_t kSkinWindowClass[];

class BaseWindow
{
public:
    BaseWindow(EventListener* listener, bool layered);
    virtual ~BaseWindow();
    BaseWindow(const BaseWindow&) = delete;
    BaseWindow& operator=(const BaseWindow&) = delete;

    // Creates the window (WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX). Set-up
    // sizes it to the first element, centres it and calls OnCreate.
    HWND Create(HWND owner, const wchar_t* title, DWORD style = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX,
                DWORD ex_style = 0);
    HWND hwnd() const { return m_hwnd; }

    int AddElement(const SkinElement& element);
    int AddImage(const wchar_t* resource_name, const SkinRect& rect, int id = -1);
    int AddImageButton(const wchar_t* resource_name, const SkinRect& rect, int frames, int id = -1);
    int AddText(const std::wstring& text, const SkinRect& rect, int font_size, uint32_t text_color,
                uint32_t text_flags, bool interactive, int id = -1);
    int AddLink(const std::wstring& text, const SkinRect& rect, int font_size, uint32_t text_color, int id = -1);
    int AddFill(const SkinRect& rect, uint32_t color, bool interactive, int id = -1);
    int AddIconText(const std::wstring& text, const wchar_t* resource_name, const SkinRect& rect, int font_size,
                    uint32_t text_color, int frames, uint32_t text_flags, int id = -1,
                    const std::wstring& font_name = std::wstring());

    SkinElement* FindElement(int id) { return m_elements.find(id); }
    bool IsElementVisible(int id) const;
    void SetElementVisible(int id, bool visible);
    void SetElementEnabled(int id, bool enabled);
    void SetElementText(int id, const std::wstring& text);
    void SetElementCursor(int id, int index);
    void SetElementRect(int id, const SkinRect& rect);
    void MoveElement(int id, int dx, int dy);
    void ClearHotExcept(int id);

    // Layered: draws the whole window again; otherwise invalidates `rect`.
    void Redraw(const RECT* rect = nullptr);
    // Resizes the window keeping its position.
    void SetSize(int width, int height);
    void Minimize();
    // Ends the message loop the window runs in and destroys the window.
    void Close();
    // Runs the window modally over `parent` until it closes. `parent` is
    // disabled meanwhile and brought back to the front afterwards.
    void RunModal(HWND parent, const wchar_t* title);

    bool draggable() const { return m_draggable; }
    void setDraggable(bool on) { m_draggable = on; }
    int result() const { return m_result; }
    void setResult(int result) { m_result = result; }
    HWND parent() const { return m_parent; }
    const SkinElementList& elements() const { return m_elements; }

    // Draws every element into `graphics` (what the window shows).
    void Render(Gdiplus::Graphics& graphics);

    // SetForegroundWindow, SetActiveWindow twice, then shows the window
    // above the others without moving it.
    static void BringToForeground(HWND hwnd);

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT Dispatch(UINT message, WPARAM wparam, LPARAM lparam, bool& handled);
    void SetUp();
    void CreateEditControls();
    // Draws into the layered window at its client size (or the size given).
    void RenderLayered(int width = 0, int height = 0);
    void PaintClassic();
    void LoadImageFor(int id, const wchar_t* resource_name);

    HWND m_hwnd = nullptr;
    SkinElementList m_elements;
    HCURSOR m_cursors[3] = {};
    std::vector<HWND> m_children;
    bool m_layered;
    EventListener* m_listener;
    bool m_draggable = true;
    std::map<int, std::unique_ptr<Gdiplus::Bitmap>> m_images;
    int m_result = 2;
    HWND m_parent = nullptr;
};
