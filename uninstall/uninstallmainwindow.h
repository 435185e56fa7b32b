// The uninstaller window: the start page asks before anything is removed,
// the progress page shows a time-driven bar until the removal worker is
// done, the finish page thanks the user.
//
// Threads: the UI thread owns the window; the removal worker shares only its
// done flag, polled by timer 2 every 60 ms.
#pragma once

#include "common/basewindow.h"
#include "uninstalltask.h"

#include <string>
#include <vector>

class UninstallMainWindow : public EventListener
{
public:
    enum : int
    {
        ID_BACKGROUND = 0,
        ID_THANKS = 2,
        ID_TITLE = 3,
        ID_START_IMAGE = 4,
        ID_UNINSTALL = 5,
        ID_CANCEL = 6,
        ID_MINIMIZE = 7,
        ID_CLOSE = 8,
        ID_PANEL_BACKGROUND = 9,
        ID_PROGRESS_TRACK = 10,
        ID_PROGRESS_BAR = 11,
        ID_LOGO = 12,
        ID_PRODUCT = 13,
        ID_PROGRESS_TEXT = 14,
        ID_FINISH_IMAGE = 15,
    };
    static constexpr int kWidth = 1060;
    static constexpr int kHeight = 680;
    static constexpr int kFinishHeight = 792;
    static constexpr UINT_PTR kProgressTimer = 2;

    explicit UninstallMainWindow(UninstallTask& task);

    HWND Create();
    BaseWindow& window() { return m_window; }

    void OnCreate() override;
    bool OnClick(int id) override;
    bool OnDoubleClick(int) override { return false; }
    void OnTimer(UINT_PTR timer_id) override;
    bool OnClose() override;
    bool OnMessage(UINT, WPARAM, LPARAM, LRESULT&) override { return false; }
    bool OnDropFiles(const std::vector<std::wstring>&) override { return true; }

private:
    void ShowPage(const std::vector<int>& visible);
    void StartRemoval();
    int Ask(const std::wstring& text);

    BaseWindow m_window;
    UninstallTask& m_task;
    int m_progressTicks = 0;
    int m_finishTicks = 0;
};
