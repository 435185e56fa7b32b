/*
 * Builds the uninstaller's skinned window with its own element ids and keeps its progress counters
 * itself. The constructor adds all elements and hides everything not on the start page.
 * StartRemoval asks its questions, starts the worker, switches to the progress list and starts
 * timer 2. OnTimer advances the bar on each tick, and after three consecutive ticks with the
 * worker done it switches to the finish list and the taller window.
 */
#include "uninstallmainwindow.h"

#include "common/msgbox2.h"

#include <algorithm>

namespace {

// Every id in the order the constructor adds them. ShowPage shows each one only when it is in the
// given list.
const std::vector<int> kAllIds = {0, 12, 13, 4, 3, 15, 2, 5, 6, 7, 8, 9, 10, 11, 14};

} // namespace

UninstallMainWindow::UninstallMainWindow(UninstallTask& task) : m_window(this, true), m_task(task)
{
    const std::wstring& name = SetupConfig::instance().name;
    BaseWindow& w = m_window;
    const uint32_t centred = SKIN_TEXT_HCENTER;

    w.AddImage(L"IDR_PNG_BG", {0, 0, kWidth, kHeight}, ID_BACKGROUND);
    w.AddImage(L"IDR_PNG_LOGO", {456, 160, 148, 148}, ID_LOGO);
    w.AddText(name, {395, 344, 270, 44}, 20, 0xFF0A0A0Au, centred, false, ID_PRODUCT);
    w.AddImage(L"IDR_PNG_LJT", {464, 174, 132, 132}, ID_START_IMAGE);
    w.AddText(L"卸载" + name, {328, 344, 434, 44}, 20, 0xFF0A0A0Au, centred, false, ID_TITLE);
    w.AddImage(L"IDR_PNG_FINISH", {464, 174, 132, 132}, ID_FINISH_IMAGE);
    w.AddText(L"感谢使用" + name, {323, 344, 414, 44}, 20, 0xFF0A0A0Au, centred, false, ID_THANKS);

    w.AddImageButton(L"IDR_PNG_START", {338, 480, 180, 60}, 4, ID_UNINSTALL);
    if (SkinElement* e = w.FindElement(ID_UNINSTALL)) {
        e->text = L"卸载";
        e->text_colors = {0xFF007AFFu};
        e->text_flags = SKIN_TEXT_HCENTER | SKIN_TEXT_VCENTER;
        e->slice_left = e->slice_top = e->slice_bottom = e->slice_right = 16;
    }
    w.AddImageButton(L"IDR_PNG_CANCEL", {542, 480, 180, 60}, 4, ID_CANCEL);
    if (SkinElement* e = w.FindElement(ID_CANCEL)) {
        e->text = L"取消";
        e->text_colors = {0xFFFFFFFFu};
        e->text_flags = SKIN_TEXT_HCENTER | SKIN_TEXT_VCENTER;
        e->slice_left = e->slice_top = e->slice_bottom = e->slice_right = 16;
    }
    w.AddImageButton(L"IDR_PNG_MINI", {982, 10, 24, 24}, 4, ID_MINIMIZE);
    w.AddImageButton(L"IDR_PNG_CLOSE", {1026, 10, 24, 24}, 4, ID_CLOSE);
    w.AddImage(L"IDR_PNG_BGG", {0, 0, kWidth, kHeight}, ID_PANEL_BACKGROUND);
    w.AddImage(L"IDR_PNG_PROGRESS_BG", {144, 468, 772, 10}, ID_PROGRESS_TRACK);
    w.AddFill({144, 468, 1, 9}, 0xFF007AFFu, false, ID_PROGRESS_BAR);
    if (SkinElement* e = w.FindElement(ID_PROGRESS_BAR)) {
        e->radius_top_left = 4;
        e->radius_bottom_left = 4;
    }
    w.AddText(L"正在卸载0%", {0, 503, kWidth, 28}, 5, 0xFF757575u, centred, false, ID_PROGRESS_TEXT);

    // After this only ids 0, 3, 4, 5, 6, 7 and 8 remain visible, which is the start page.
    for (int id : {ID_LOGO, ID_PRODUCT, ID_FINISH_IMAGE, ID_THANKS, ID_PANEL_BACKGROUND, ID_PROGRESS_TRACK,
                   ID_PROGRESS_BAR, ID_PROGRESS_TEXT})
        w.FindElement(id)->visible = false;
}

HWND UninstallMainWindow::Create()
{
    return m_window.Create(nullptr, L"mainWindow");
}

void UninstallMainWindow::OnCreate()
{
    SetWindowTextW(m_window.hwnd(), SetupConfig::instance().name.c_str());
    m_window.SetSize(kWidth, kHeight);
}

int UninstallMainWindow::Ask(const std::wstring& text)
{
    return ShowMessageBox(m_window.hwnd(), text, L"提示", std::wstring(), std::wstring(), 12, 4);
}

void UninstallMainWindow::ShowPage(const std::vector<int>& visible)
{
    for (int id : kAllIds) {
        if (SkinElement* e = m_window.FindElement(id))
            e->visible = std::find(visible.begin(), visible.end(), id) != visible.end();
    }
    m_window.Redraw();
}

bool UninstallMainWindow::OnClick(int id)
{
    switch (id) {
    case ID_UNINSTALL:
        if (m_task.IsDone()) {
            m_window.Close();
            return false;
        }
        StartRemoval();
        return true;
    case ID_CANCEL:
    case ID_CLOSE:
        m_window.Close();
        return false;
    case ID_MINIMIZE:
        m_window.Minimize();
        return false;
    default:
        return true;
    }
}

void UninstallMainWindow::StartRemoval()
{
    const std::wstring& name = SetupConfig::instance().name;
    const UninstallTask::Location where = m_task.LocateInstallation();
    if (where == UninstallTask::NotInstalled) {
        Ask(L"未知错误，貌似已经卸载了！");
        return;
    }
    // Only the reply 1 to each question goes on; declining leaves the start page as it is and
    // starts nothing.
    if (where == UninstallTask::InstalledRunning && Ask(name + L"正在运行，继续卸载将关闭" + name + L"。") != 1)
        return;
    if (Ask(L"你确定要完全删除" + name + L"及所有组件？") != 1)
        return;
    m_task.StartUninstall();
    // The progress list holds the background, minimize, close, track, bar, logo, product name and
    // percentage text.
    ShowPage({0, 7, 8, 10, 11, 12, 13, 14});
    SetTimer(m_window.hwnd(), kProgressTimer, 60, nullptr);
}

void UninstallMainWindow::OnTimer(UINT_PTR timer_id)
{
    if (timer_id != kProgressTimer)
        return;
    // The counter stops at 99, so the text never shows 100% while the worker runs. Example: tick
    // 50 gives a 386-pixel bar (50 × 772 / 100) and 50%.
    m_progressTicks = std::min(m_progressTicks + 1, 99);
    SkinElement* bar = m_window.FindElement(ID_PROGRESS_BAR);
    wchar_t text[32];
    if (!m_task.IsDone()) {
        // Any tick with the worker busy restarts the done count, so only consecutive done ticks
        // lead to the finish page.
        m_finishTicks = 0;
        if (bar)
            bar->rect.width = std::max(6, m_progressTicks * 772 / 100);
        wsprintfW(text, L"正在卸载%d%%", m_progressTicks);
        m_window.SetElementText(ID_PROGRESS_TEXT, text);
        return;
    }
    ++m_finishTicks;
    if (bar) {
        bar->rect.width = 772;
        bar->radius_top_left = bar->radius_top_right = bar->radius_bottom_right = bar->radius_bottom_left = 4;
    }
    m_window.SetElementText(ID_PROGRESS_TEXT, L"已完成100%");
    // The first two done ticks show the full bar and 100%. The third passes this test, 120 ms
    // after the first at 60 ms per tick.
    if (m_finishTicks > 2) {
        m_finishTicks = 0;
        // The timer stops before the switch; otherwise later done ticks would repeat it.
        KillTimer(m_window.hwnd(), kProgressTimer);
        if (SkinElement* cancel = m_window.FindElement(ID_CANCEL)) {
            // 440 plus half the 180-pixel width is 530, the middle of the 1060-pixel window.
            // measured_width is cleared so the new label gets measured again.
            cancel->rect.x = 440;
            cancel->text = L"完成";
            cancel->measured_width = 0.0f;
            cancel->state = SKIN_STATE_NORMAL;
        }
        ShowPage({0, 2, 6, 7, 8, 15});
        // The finish page is 792 pixels tall instead of 680.
        m_window.SetSize(kWidth, kFinishHeight);
    }
}

bool UninstallMainWindow::OnClose()
{
    KillTimer(m_window.hwnd(), 1);
    KillTimer(m_window.hwnd(), kProgressTimer);
    return false;
}
