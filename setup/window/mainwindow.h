// The installer window: welcome page with the install button, the agreement
// line and a fold-out options panel (install folder, autostart box), the
// progress page and the finish page, all drawn by one skinned window.
//
// Threads: everything here runs on the UI thread. The installation worker
// (InstallTask) shares only its done flag and extraction fraction, which
// timer 1 polls every 40 ms.
#pragma once

#include "skin/basewindow.h"
#include "install/installtask.h"

#include <string>
#include <vector>

class MainWindow : public EventListener
{
public:
    // Element ids.
    enum : int
    {
        ID_BACKGROUND = 0,
        ID_LOGO = 1,
        ID_FINISH_IMAGE = 2,
        ID_FINISH_TEXT = 3,
        ID_CAPTION = 4,
        ID_INSTALL = 5,
        ID_MINIMIZE = 6,
        ID_CLOSE = 7,
        ID_PRODUCT = 8,
        ID_OPTIONS_LINK = 9,
        ID_OPTIONS_ARROW = 10,
        ID_AUTOSTART_TEXT = 11,
        ID_OPTIONS_CLOSE_LINK = 12,
        ID_OPTIONS_CLOSE_ARROW = 13,
        ID_AUTOSTART_OFF = 14,
        ID_AUTOSTART_ON = 15,
        ID_AGREE_OFF = 16,
        ID_AGREE_ON = 17,
        ID_AGREE_TEXT = 18,
        ID_USER_AGREEMENT = 19,
        ID_PRIVACY = 20,
        ID_PROGRESS_TRACK = 21,
        ID_PROGRESS_BAR = 22,
        ID_PROGRESS_TEXT = 23,
        ID_PATH_BOX = 24,
        ID_PATH_TEXT = 25,
        ID_BROWSE = 26,
        ID_PANEL_BACKGROUND = 27,
    };
    static constexpr int kWidth = 1076;
    static constexpr int kHeight = 696;
    static constexpr int kOpenHeight = 756;
    static constexpr UINT_PTR kProgressTimer = 1;

    MainWindow(InstallTask& task, const std::wstring& proposed_dir);

    // The install folder for a folder picked in the folder choice: the
    // picked folder with the product folder joined to it.
    static std::wstring InstallDirForChosenFolder(const std::wstring& folder);

    HWND Create();
    BaseWindow& window() { return m_window; }

    void OpenOptions();
    void CloseOptions();

    void OnCreate() override;
    bool OnClick(int id) override;
    bool OnDoubleClick(int) override { return false; }
    void OnTimer(UINT_PTR timer_id) override;
    bool OnClose() override;
    bool OnMessage(UINT, WPARAM, LPARAM, LRESULT&) override { return false; }
    bool OnDropFiles(const std::vector<std::wstring>&) override { return true; }

private:
    void ShowPage(const std::vector<int>& visible);
    void ShowProgressPage();
    void ShowFinishPage();
    void ShowFailurePage(InstallOutcome outcome);
    void RunInstallSequence();
    void ChooseFolder();
    int Ask(const std::wstring& text);
    bool AutostartChecked() const;
    bool DownloadFollows() const;

    BaseWindow m_window;
    InstallTask& m_task;
    int m_finishTicks = 0;
    bool m_autostart = true;
    std::wstring m_installDir;
    bool m_optionsOpen = false;
    bool m_timerRunning = false;
};
