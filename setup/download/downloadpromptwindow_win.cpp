/*
 * Runs a modal two-page window that offers the extra model and component download and then shows
 * it running. The constructor adds every element of both pages, with the download page's elements
 * hidden, and ShowDownloadPage swaps the visible sets in place. A click on the download button
 * starts the ResourceDownloader and a 40 ms timer. Each tick polls the downloader once and shows
 * any new progress line; on Finished it posts kFinishedMessage, whose handler closes the window.
 * Run returns m_result once the modal loop has ended.
 */
#include "download/downloadpromptwindow.h"

#include "download/downloadrules.h"
#include "download/msgbox3.h"
#include "skin/modalbox.h"
#include "system/textconv.h"

namespace {

const wchar_t kWindowTitle[] = L"Tavrel AI 模型和组件下载";

} // namespace

DownloadPromptWindow::DownloadPromptWindow(HWND parent, const std::wstring& install_dir)
    : m_window(this, true), m_parent(parent), m_downloader(install_dir)
{
    BaseWindow& w = m_window;
    w.AddImage(L"IDR_PNG_BG5", {0, 0, 408, 464}, ID_DOWNLOAD_BACKGROUND);
    w.FindElement(ID_DOWNLOAD_BACKGROUND)->visible = false;
    w.AddImage(L"IDR_PNG_BG3", {0, 30, 408, 384}, ID_QUESTION_BACKGROUND);
    w.AddImage(L"IDR_LOGO2", {160, 72, 76, 76}, ID_LOGO);
    w.AddText(L"Tavrel AI 模型和组件下载", {116, 168, 332, 24}, 3, 0xFF424242u, SKIN_TEXT_VCENTER, false, ID_TITLE);
    w.AddText(L"Tavrel AI 语音助手需要下载本地模型和相关插件。若选择稍后下载，可以在设置中继续下载",
              {34, 212, 332, 40}, 2, 0xFF757575u, SKIN_TEXT_VCENTER, false, ID_DESCRIPTION);
    w.AddText(L"所需空间：", {34, 272, 332, 20}, 2, 0xFF757575u, 0, false, ID_SIZE_LABEL);
    // The needed space is FormatByteSize's UTF-8 text converted to wide; for example, 1536 bytes
    // would read "1.5KB".
    w.AddText(Utf8ToWide(FormatByteSize(kDownloadBytes)), {100, 272, 332, 20}, 2, 0xFF007AFFu, 0, false, ID_SIZE);
    w.AddText(L"当前资源正在下载中...", {36, 172, 350, 16}, -1, 0xFF757575u, 0, false, ID_PROGRESS_LINE);
    w.AddText(L"资源下载中...", {30, 224, 116, 20}, 0, 0xFF000000u, 0, false, ID_STEP_DOWNLOAD);
    w.AddText(L"模型部署中...", {30, 274, 116, 20}, 0, 0xFF000000u, 0, false, ID_STEP_DEPLOY);
    w.AddText(L"软件安装中...", {30, 324, 116, 20}, 0, 0xFF000000u, 0, false, ID_STEP_INSTALL);
    w.AddElement(MakeMsgboxButton(ID_LATER, L"稍后下载", {65, 330, 120, 36}, false));
    w.AddElement(MakeMsgboxButton(ID_DOWNLOAD_NOW, L"立即下载", {140, 330, 120, 36}, true));
    w.AddElement(MakeMsgboxButton(ID_BACKGROUND_DOWNLOAD, L"后台下载", {130, 382, 120, 36}, false));
    for (int id : {ID_PROGRESS_LINE, ID_STEP_DOWNLOAD, ID_STEP_DEPLOY, ID_STEP_INSTALL, ID_LATER,
                   ID_BACKGROUND_DOWNLOAD})
        w.FindElement(id)->visible = false;
    // Neither of these is offered.
    w.FindElement(ID_LATER)->interactive = false;
    w.FindElement(ID_BACKGROUND_DOWNLOAD)->interactive = false;
}

int DownloadPromptWindow::Run()
{
    m_window.RunModal(m_parent, kWindowTitle);
    return m_result;
}

void DownloadPromptWindow::OnCreate()
{
    m_window.SetSize(kWidth, kHeight);
}

void DownloadPromptWindow::ShowDownloadPage()
{
    BaseWindow& w = m_window;
    // Shows every id numerically between ID_PROGRESS_LINE and ID_BACKGROUND_DOWNLOAD. ID_LATER is
    // hidden again just below, and the background-download button becomes visible but keeps the
    // non-interactive flag set in the constructor.
    for (int id = ID_PROGRESS_LINE; id <= ID_BACKGROUND_DOWNLOAD; ++id)
        w.FindElement(id)->visible = true;
    for (int id : {ID_DESCRIPTION, ID_SIZE_LABEL, ID_SIZE})
        w.FindElement(id)->visible = false;
    w.FindElement(ID_DOWNLOAD_BACKGROUND)->visible = true;
    for (int id : {ID_QUESTION_BACKGROUND, ID_LATER, ID_DOWNLOAD_NOW})
        w.FindElement(id)->visible = false;
    // The logo and the title both move up 30 pixels together. The title also moves to x 40 and
    // gets the wait text, and its measured width is reset along with the text.
    if (SkinElement* title = w.FindElement(ID_TITLE)) {
        title->rect.y -= 30;
        title->rect.x = 40;
        title->text = L"正在安装Tavrel AI 大模型中，请您耐心等待...";
        title->measured_width = 0.0f;
    }
    w.MoveElement(ID_LOGO, 0, -30);
    w.Redraw();
}

bool DownloadPromptWindow::OnClick(int id)
{
    switch (id) {
    case ID_DOWNLOAD_NOW:
    case ID_LATER:
        // Both buttons first switch to the download page. Only the download button goes on to
        // start the program, while ID_LATER records RESULT_CLOSED and closes at once.
        m_result = id == ID_DOWNLOAD_NOW ? RESULT_DOWNLOAD : RESULT_CLOSED;
        ShowDownloadPage();
        if (m_result == RESULT_CLOSED) {
            m_window.Close();
            return false;
        }
        // A program that cannot be started leaves the page without
        // progress; closing the window ends it.
        if (m_downloader.start()) {
            // m_polling gates OnTimer, so no tick does anything unless start succeeded, and none
            // does after Finished.
            m_polling = true;
            // Each tick makes at most one read through poll, so a busy program is drained over
            // several ticks without holding the UI thread.
            SetTimer(m_window.hwnd(), kPollTimer, 40, nullptr);
        }
        return true;
    case ID_BACKGROUND_DOWNLOAD:
        // The box's answer is not used here, and the page stays as it is either way.
        ShowMsgbox3(m_window.hwnd(), L"选择后台下载，Tavrel会快速安装完成基础功能。同时将在后台继续下载相关模型和组件",
                    L"提示", L"快速安装，后台下载模型和组件", L"取消", L"后台下载");
        return true;
    default:
        return true;
    }
}

void DownloadPromptWindow::OnTimer(UINT_PTR timer_id)
{
    // A WM_TIMER already queued when KillTimer ran can still arrive; m_polling turns it into a
    // no-op.
    if (timer_id != kPollTimer || !m_polling)
        return;
    std::wstring line;
    switch (m_downloader.poll(line)) {
    case ResourceDownloader::PollResult::Progress:
        m_window.SetElementText(ID_PROGRESS_LINE, line);
        break;
    case ResourceDownloader::PollResult::Finished:
        m_polling = false;
        KillTimer(m_window.hwnd(), kPollTimer);
        // Closing happens when this posted message is handled in OnMessage, after the current
        // timer callback has returned.
        PostMessageW(m_window.hwnd(), kFinishedMessage, 0, 0);
        break;
    case ResourceDownloader::PollResult::Running:
        break;
    }
}

bool DownloadPromptWindow::OnMessage(UINT message, WPARAM, LPARAM, LRESULT& result)
{
    if (message != kFinishedMessage)
        return false;
    m_window.Close();
    // After a finished download Run reports RESULT_CLOSED, the same value as for the later button.
    m_result = RESULT_CLOSED;
    result = 0;
    return true;
}

int RunDownloadWindow(HWND parent, const std::wstring& install_dir)
{
    // The window lives on this stack frame for the modal run only; its downloader's destructor
    // closes any pipe handle still open.
    DownloadPromptWindow window(parent, install_dir);
    return window.Run();
}
