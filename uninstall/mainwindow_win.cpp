/*
 * Builds the uninstaller's skinned window and moves it through its three pages. The constructor
 * adds every element once and hides all but the start page. ShowPage later switches visibility by
 * the id lists of UninstallPageIds and resizes the window. The uninstall button leads through
 * StartRemoval's questions to the worker's start and the progress timer. OnTimer turns each tick
 * into bar width and text through UninstallProgress until a step asks for the finish page.
 */
#include "mainwindow.h"

#include "skin/msgbox2.h"
#include "description/setupconfig.h"

#include <algorithm>

namespace {

constexpr uint32_t kDarkText = 0xFF0A0A0Au;
constexpr uint32_t kBlue = 0xFF007AFFu;

void SetSliceMargins(SkinElement* e, int margin)
{
    if (e)
        e->slice_left = e->slice_top = e->slice_bottom = e->slice_right = margin;
}

} // namespace

// Elements are added in the order UninstallElementIds lists them. The start picture and caption
// share their place with the logo and product name shown during removal, and the finish picture
// and text take that same place on the last page.
MainWindow::MainWindow(UninstallTask& task) : m_window(this, true), m_task(task)
{
    using namespace UninstallIds;
    const std::wstring& name = SetupConfig::instance().name;
    BaseWindow& w = m_window;

    w.AddImage(L"IDR_PNG_BG", {0, 0, kWidth, kHeight}, Background);
    w.AddImage(L"IDR_PNG_LOGO", {456, 160, 148, 148}, Logo);
    w.AddText(name, {395, 344, 270, 44}, 20, kDarkText, SKIN_TEXT_HCENTER, false, ProductName);
    w.AddImage(L"IDR_PNG_LJT", {464, 174, 132, 132}, StartPicture);
    w.AddText(L"卸载" + name, {328, 344, 434, 44}, 20, kDarkText, SKIN_TEXT_HCENTER, false, Caption);
    w.AddImage(L"IDR_PNG_FINISH", {464, 174, 132, 132}, FinishPicture);
    w.AddText(L"感谢使用" + name, {323, 344, 414, 44}, 20, kDarkText, SKIN_TEXT_HCENTER, false, FinishText);

    w.AddImageButton(L"IDR_PNG_START", {338, 480, 180, 60}, 4, UninstallButton);
    if (SkinElement* e = w.FindElement(UninstallButton)) {
        e->text = L"卸载";
        e->font_size = 8;
        e->text_colors = {kBlue, kBlue, kBlue, kBlue};
        e->text_flags = SKIN_TEXT_HCENTER | SKIN_TEXT_VCENTER;
        SetSliceMargins(e, 16);
    }
    w.AddImageButton(L"IDR_PNG_CANCEL", {542, 480, 180, 60}, 4, CancelButton);
    if (SkinElement* e = w.FindElement(CancelButton)) {
        e->text = L"取消";
        e->font_size = 8;
        e->text_colors = {0xFFFFFFFFu};
        e->text_flags = SKIN_TEXT_HCENTER | SKIN_TEXT_VCENTER;
        SetSliceMargins(e, 16);
    }
    w.AddImageButton(L"IDR_PNG_MINI", {982, 10, 24, 24}, 4, MinimizeButton);
    w.AddImageButton(L"IDR_PNG_CLOSE", {1026, 10, 24, 24}, 4, CloseButton);
    w.AddImage(L"IDR_PNG_BGG", {0, 0, kWidth, kHeight}, Overlay);
    w.AddImage(L"IDR_PNG_PROGRESS_BG", {144, 468, UninstallProgress::kTrackWidth, 10}, ProgressTrack);
    w.AddFill({144, 468, 1, 9}, kBlue, false, ProgressBar);
    if (SkinElement* e = w.FindElement(ProgressBar)) {
        e->radius_top_left = 4;
        e->radius_bottom_left = 4;
    }
    w.AddText(L"正在卸载0%", {0, 503, kWidth, 28}, 5, 0xFF757575u, SKIN_TEXT_HCENTER, false, ProgressText);

    // Hiding these eight leaves ids 0, 3, 4, 5, 6, 7 and 8 visible, which is exactly the start
    // page's list, so no ShowPage call is needed before the first removal.
    for (int id : {Logo, ProductName, FinishPicture, FinishText, Overlay, ProgressTrack, ProgressBar, ProgressText})
        w.FindElement(id)->visible = false;
    w.setDraggable(true);
}

HWND MainWindow::Create()
{
    return m_window.Create(nullptr, L"mainWindow");
}

void MainWindow::OnCreate()
{
    SetWindowTextW(m_window.hwnd(), SetupConfig::instance().name.c_str());
    m_window.SetSize(kWidth, kHeight);
}

int MainWindow::Ask(const std::wstring& text)
{
    return ShowMessageBox(m_window.hwnd(), text, L"提示", std::wstring(), std::wstring(), 12, 4);
}

void MainWindow::ShowPage(UninstallPage page)
{
    // Each listed element is shown only when its id is in the page's list and hidden otherwise; an
    // id with no element is skipped.
    const std::vector<int>& visible = UninstallPageIds(page);
    for (int id : UninstallElementIds()) {
        if (SkinElement* e = m_window.FindElement(id))
            e->visible = std::find(visible.begin(), visible.end(), id) != visible.end();
    }
    if (page == UninstallPage::Finish) {
        // The cancel button stays as the "done" button, in the middle.
        if (SkinElement* e = m_window.FindElement(UninstallIds::CancelButton)) {
            // 440 plus half the 180-pixel width gives 530, the middle of the 1060-pixel window.
            e->rect.x = 440;
            e->text = L"完成";
            e->state = SKIN_STATE_NORMAL;
        }
    }
    m_window.ClearHotExcept(-1);
    // Resizing a layered window draws it with its new content.
    m_window.SetSize(kWidth, UninstallPageHeight(page));
}

// Nothing changes unless each question gets the reply 1. A missing installation only reports and
// stops, and a running product needs one extra consent. The worker starts before the page switch
// and the timer, so the first tick already sees its state.
void MainWindow::StartRemoval()
{
    const std::wstring& name = SetupConfig::instance().name;
    const UninstallTask::Location location = m_task.LocateInstallation();
    if (location == UninstallTask::NotInstalled) {
        Ask(L"未知错误，貌似已经卸载了！");
        return;
    }
    if (location == UninstallTask::InstalledRunning) {
        if (Ask(name + L"正在运行，继续卸载将关闭" + name + L"。") != 1)
            return;
    }
    if (Ask(L"你确定要完全删除" + name + L"及所有组件？") != 1)
        return;
    m_task.StartUninstall();
    ShowPage(UninstallPage::Progress);
    SetTimer(m_window.hwnd(), kProgressTimer, kProgressIntervalMs, nullptr);
}

bool MainWindow::OnClick(int id)
{
    switch (id) {
    case UninstallIds::UninstallButton:
        if (m_task.IsDone()) {
            m_window.Close();
            return false;
        }
        StartRemoval();
        return true;
    case UninstallIds::CancelButton:
    case UninstallIds::CloseButton:
        m_window.Close();
        return false;
    case UninstallIds::MinimizeButton:
        m_window.Minimize();
        return false;
    default:
        return true;
    }
}

void MainWindow::OnTimer(UINT_PTR timer_id)
{
    if (timer_id != kProgressTimer)
        return;
    // Example: on the 50th tick with the worker busy the bar is 386 pixels wide (50 × 772 / 100).
    // Once the worker is done the bar fills all 772, and on the third consecutive done tick the
    // finish page follows.
    const UninstallProgressStep step = m_progress.Tick(m_task.IsDone());
    if (SkinElement* bar = m_window.FindElement(UninstallIds::ProgressBar)) {
        bar->rect.width = step.bar_width;
        if (step.all_corners)
            bar->radius_top_left = bar->radius_top_right = bar->radius_bottom_right = bar->radius_bottom_left = 4;
    }
    if (SkinElement* text = m_window.FindElement(UninstallIds::ProgressText)) {
        text->text = step.text;
        text->measured_width = 0.0f;  // measured again for the new text
    }
    if (step.show_finish) {
        // The timer is killed first because Tick restarts its done count at zero, so further ticks
        // would produce another finish step three ticks later.
        KillTimer(m_window.hwnd(), kProgressTimer);
        ShowPage(UninstallPage::Finish);
    } else {
        // Without a page change nothing resizes the window, so the new bar and text need an
        // explicit redraw.
        m_window.Redraw();
    }
}

bool MainWindow::OnClose()
{
    // Closing always ends the program at once; a removal still running is
    // abandoned with the process.
    KillTimer(m_window.hwnd(), kSpareTimer);
    KillTimer(m_window.hwnd(), kProgressTimer);
    return false;
}
