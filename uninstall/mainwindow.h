// The uninstaller window: the start page asks for the removal (after saying
// when the product is still running), the progress page runs the removal
// worker under a time-driven bar, and the finish page thanks the user.
//
// Threads: everything here runs on the UI thread. The removal worker
// (UninstallTask) shares only its done flag, which timer 2 polls every 60 ms.
#pragma once

#include "skin/basewindow.h"
#include "uninstallprogress.h"
#include "uninstalltask.h"

#include <string>
#include <vector>

class MainWindow : public EventListener
{
public:
    static constexpr int kWidth = 1060;
    static constexpr int kHeight = 680;
    static constexpr UINT_PTR kSpareTimer = 1;
    static constexpr UINT_PTR kProgressTimer = 2;
    static constexpr UINT kProgressIntervalMs = 60;

    explicit MainWindow(UninstallTask& task);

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
    void ShowPage(UninstallPage page);
    void StartRemoval();
    int Ask(const std::wstring& text);

    BaseWindow m_window;
    UninstallTask& m_task;
    UninstallProgress m_progress;
};
