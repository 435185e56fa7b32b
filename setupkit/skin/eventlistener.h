// The owner of a skinned window: every window class of the setup program and
// the uninstaller implements it and receives the window's events through it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class EventListener
{
public:
    // After the window has been set up (WM_CREATE).
    virtual void OnCreate() = 0;
    // An interactive element was clicked; true keeps it in hover state.
    virtual bool OnClick(int id) = 0;
    // Double click on an interactive element; true sets hover state.
    virtual bool OnDoubleClick(int id) = 0;
    virtual void OnTimer(UINT_PTR timer_id) = 0;
    // The system asked the window to close; true means the owner handled it.
    virtual bool OnClose() = 0;
    // Sees every message first; true stops its processing with `result`.
    virtual bool OnMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) = 0;
    // Files were dropped on the window.
    virtual bool OnDropFiles(const std::vector<std::wstring>& paths) = 0;

protected:
    virtual ~EventListener() = default;
};
