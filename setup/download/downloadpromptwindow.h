// The window that follows the installation of the product with the local AI
// model: it offers the download of the model and its components, then runs
// the product's download program, shows its progress line and, when the
// program has ended, moves the model into place and closes.
//
// Threads: everything runs on the UI thread. Timer 1 reads what the download
// program has written so far; it never waits for the program, so the window
// stays responsive while the program is silent.
#pragma once

#include "skin/basewindow.h"
#include "download/resourcedownloader.h"

#include <string>

class DownloadPromptWindow : public EventListener
{
public:
    // Element ids.
    enum : int
    {
        ID_QUESTION_BACKGROUND = 0,
        ID_DOWNLOAD_BACKGROUND = 1,
        ID_LOGO = 2,
        ID_TITLE = 3,
        ID_DESCRIPTION = 4,
        ID_SIZE_LABEL = 5,
        ID_SIZE = 6,
        ID_PROGRESS_LINE = 7,
        ID_STEP_DOWNLOAD = 8,
        ID_STEP_DEPLOY = 9,
        ID_STEP_INSTALL = 10,
        ID_BACKGROUND_DOWNLOAD = 11,
        ID_LATER = 12,
        ID_DOWNLOAD_NOW = 13,
    };
    // Results.
    enum : int
    {
        RESULT_DOWNLOAD = 1,
        RESULT_CLOSED = 2,
    };
    static constexpr int kWidth = 408;
    static constexpr int kHeight = 466;
    static constexpr UINT_PTR kPollTimer = 1;
    // Posted by the poll when the download has ended.
    static constexpr UINT kFinishedMessage = 3048;
    // Bytes the model and its components take.
    static constexpr unsigned long long kDownloadBytes = 2882742341ull;

    DownloadPromptWindow(HWND parent, const std::wstring& install_dir);

    // Runs the window modally over the parent; RESULT_DOWNLOAD once the
    // download was started, RESULT_CLOSED when declined or finished.
    int Run();

    BaseWindow& window() { return m_window; }
    int result() const { return m_result; }

    void OnCreate() override;
    bool OnClick(int id) override;
    bool OnDoubleClick(int) override { return false; }
    void OnTimer(UINT_PTR timer_id) override;
    bool OnClose() override { return false; }
    bool OnMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) override;
    bool OnDropFiles(const std::vector<std::wstring>&) override { return true; }

private:
    void ShowDownloadPage();

    BaseWindow m_window;
    HWND m_parent;
    int m_result = RESULT_CLOSED;
    ResourceDownloader m_downloader;
    bool m_polling = false;
};

// Shows the download window for the installation in `install_dir`, modal
// over `parent`, and returns its result.
int RunDownloadWindow(HWND parent, const std::wstring& install_dir);
