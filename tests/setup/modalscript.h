// Driving skinned windows from inside a test program: GDI+ for the length of
// the program, clicks posted to client positions, and a script that runs
// while a modal window pumps messages.
#pragma once

#include "skin/basewindow.h"

#include <gdiplus.h>

#include <functional>
#include <string>

namespace testutil {

// GDI+ once for the whole test program.
inline void EnsureGdiplus()
{
    struct Session
    {
        Session()
        {
            Gdiplus::GdiplusStartupInput input;
            Gdiplus::GdiplusStartup(&token, &input, nullptr);
        }
        ~Session() { Gdiplus::GdiplusShutdown(token); }
        ULONG_PTR token = 0;
    };
    static Session session;
}

inline LPARAM Point(int x, int y)
{
    return MAKELPARAM(x, y);
}

inline void Click(HWND hwnd, int x, int y)
{
    PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, Point(x, y));
    PostMessageW(hwnd, WM_LBUTTONUP, 0, Point(x, y));
}

// Runs `step` from a thread timer each 50 ms while a modal loop pumps
// messages, until it returns true or `limit` ticks pass (then the skinned
// window titled `fallbackTitle` is closed so that the test ends).
struct ModalScript
{
    static std::function<bool()>& step()
    {
        static std::function<bool()> s;
        return s;
    }
    static int& ticks()
    {
        static int t = 0;
        return t;
    }
    static int& limit()
    {
        static int l = 200;
        return l;
    }
    static std::wstring& fallbackTitle()
    {
        static std::wstring title;
        return title;
    }
    static void CALLBACK Tick(HWND, UINT, UINT_PTR id, DWORD)
    {
        if (++ticks() > limit() || step()()) {
            KillTimer(nullptr, id);
            if (ticks() > limit()) {
                if (HWND box = FindWindowW(kSkinWindowClass, fallbackTitle().c_str()))
                    PostMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0);
            }
        }
    }
    explicit ModalScript(std::function<bool()> s, const std::wstring& title = L"提示", int maxTicks = 200)
    {
        step() = std::move(s);
        ticks() = 0;
        limit() = maxTicks;
        fallbackTitle() = title;
        SetTimer(nullptr, 0, 50, &Tick);
    }
};

} // namespace testutil
