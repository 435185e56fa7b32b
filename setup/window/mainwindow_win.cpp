/*
 * Drives the installer window. The constructor builds every element of every page at once and
 * hides those not on the welcome page. Later pages are switched by ShowPage, which sets visibility
 * across kAllIds. A click on the install button runs RunInstallSequence, which checks the
 * agreement, the folder, free space, running programs and hardware. It then starts the task and
 * the 40 ms progress timer. OnTimer mirrors the worker's progress and, a few ticks after it is
 * done, shows the finish or failure page. The same install button is reused on both of those pages
 * to launch or to close.
 */
#include "window/mainwindow.h"

#include "skin/msgbox2.h"
#include "system/pathutil.h"
#include "system/winservices.h"
#include "download/downloadpromptwindow.h"
#include "hardware/hardwarecheck.h"
#include "install/installerprogress.h"
#include "install/installrules.h"
#include "startup/setuplog.h"

#include <shlobj.h>
#include <algorithm>
#include <shlwapi.h>
#include <shobjidl.h>

namespace {

// The product whose installation is checked against the hardware and
// followed by the model download.
const wchar_t kDesignatedProduct[] = L"TavrelAI语音助手";

// Holds every element id from 0 to 27, each once. ShowPage walks this list, so an element whose id
// is missing here would keep its visibility across page changes.
const std::vector<int> kAllIds = {0, 1, 2, 4, 5, 8, 3, 6, 7, 9, 10, 12, 13, 11, 14, 15, 16, 17, 18, 19, 20,
                                  21, 22, 23, 24, 25, 27, 26};

// The folder picker: the shell's folder dialog, or the older folder browser
// where that dialog is missing. Empty when nothing was chosen.
std::wstring PickFolder(HWND owner, const std::wstring& title)
{
    // Needs COM initialised on this thread. When the shell folder dialog cannot be created, the
    // older SHBrowseForFolderW browser below is used instead.
    IFileOpenDialog* dialog = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                   reinterpret_cast<void**>(&dialog)))) {
        std::wstring chosen;
        FILEOPENDIALOGOPTIONS options = 0;
        dialog->GetOptions(&options);
        // The existing options are kept and folder picking is added. Only file-system folders can
        // be returned.
        dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST
                           | FOS_FILEMUSTEXIST);
        dialog->SetTitle(title.c_str());
        if (SUCCEEDED(dialog->Show(owner))) {
            IShellItem* item = nullptr;
            if (SUCCEEDED(dialog->GetResult(&item))) {
                PWSTR path = nullptr;
                // The returned string is allocated by COM and must be freed with CoTaskMemFree
                // after it is copied.
                if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
                    chosen = path;
                    CoTaskMemFree(path);
                }
                item->Release();
            }
        }
        dialog->Release();
        return chosen;
    }
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    std::wstring chosen;
    // A null result means the browser was cancelled, and chosen stays empty. The path buffer is
    // limited to MAX_PATH characters.
    if (PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info)) {
        wchar_t path[MAX_PATH] = {};
        if (SHGetPathFromIDListW(list, path))
            chosen = path;
        CoTaskMemFree(list);
    }
    return chosen;
}

} // namespace

MainWindow::MainWindow(InstallTask& task, const std::wstring& proposed_dir) : m_window(this, true), m_task(task)
{
    const SetupConfig& config = SetupConfig::instance();
    BaseWindow& w = m_window;

    w.AddImage(L"IDR_PNG_BG", {0, 0, kWidth, kHeight}, ID_BACKGROUND);
    // Sets the image's slice margins, which stay fixed when OpenOptions later stretches the
    // background to kOpenHeight.
    if (SkinElement* e = w.FindElement(ID_BACKGROUND)) {
        e->slice_left = 537;
        e->slice_top = 655;
        e->slice_bottom = 40;
        e->slice_right = 537;
    }
    w.AddImage(L"IDR_PNG_LOGO", {464, 160, 148, 148}, ID_LOGO);
    w.AddImage(L"IDR_PNG_FINISH", {458, 160, 160, 160}, ID_FINISH_IMAGE);
    // Stays hidden until ShowFinishPage.
    w.FindElement(ID_FINISH_IMAGE)->visible = false;
    w.AddText(L"安装-" + config.name, {15, 10, 320, 24}, 2, 0xCCFFFFFFu, 0, false, ID_CAPTION);

    w.AddImageButton(L"IDR_PNG_XIAZAI_BG", {430, 440, 220, 60}, 4, ID_INSTALL);
    if (SkinElement* e = w.FindElement(ID_INSTALL)) {
        e->text = L"立即安装";
        e->font_size = 8;
        e->text_colors = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFEB71Eu};
        e->text_flags = SKIN_TEXT_HCENTER | SKIN_TEXT_VCENTER;
        e->slice_left = e->slice_top = e->slice_bottom = e->slice_right = 16;
    }
    // The designated product gets its own display name here. Every other product shows
    // config.name.
    w.AddText(config.name == kDesignatedProduct ? L"Tavrel AI 语音助手" : config.name, {0, 340, kWidth, 44}, 20,
              0xFF0A0A0Au, SKIN_TEXT_HCENTER | SKIN_TEXT_VCENTER, false, ID_PRODUCT);
    w.AddText(L"安装完成", {465, 344, 144, 44}, 20, 0xFF0A0A0Au, SKIN_TEXT_VCENTER, false, ID_FINISH_TEXT);
    w.FindElement(ID_FINISH_TEXT)->visible = false;
    w.AddImageButton(L"IDR_PNG_MINI", {982, 10, 24, 24}, 4, ID_MINIMIZE);
    w.AddImageButton(L"IDR_PNG_CLOSE", {1026, 10, 24, 24}, 4, ID_CLOSE);

    w.AddLink(L"自定义选项", {485, 642, 90, 24}, 4, 0xFF007AFFu, ID_OPTIONS_LINK);
    w.AddImageButton(L"IDR_PNG_BELOW", {575, 643, 20, 20}, 1, ID_OPTIONS_ARROW);
    // The closing link and arrow sit 3 pixels below the opening pair. Only one pair is visible at
    // a time, swapped by OpenOptions and CloseOptions.
    w.AddLink(L"自定义选项", {485, 645, 90, 24}, 4, 0xFF007AFFu, ID_OPTIONS_CLOSE_LINK);
    w.AddImageButton(L"IDR_PNG_ABOVE", {575, 646, 20, 20}, 1, ID_OPTIONS_CLOSE_ARROW);
    w.AddText(L"开机时自动启动", {320, 634, 270, 44}, 3, 0xFF0A0A0Au, SKIN_TEXT_VCENTER, false, ID_AUTOSTART_TEXT);
    w.AddImageButton(L"IDR_PNG_CHECK", {291, 590, 20, 20}, 4, ID_AUTOSTART_OFF);
    w.AddImageButton(L"IDR_PNG_CHECK_ON", {291, 590, 20, 20}, 4, ID_AUTOSTART_ON);
    // The agreement state lives only in which of the two boxes is visible. ID_AGREE_OFF is hidden
    // below, so the box starts ticked.
    w.AddImageButton(L"IDR_PNG_CHECK", {365, 590, 20, 20}, 1, ID_AGREE_OFF);
    w.AddImageButton(L"IDR_PNG_CHECK_ON", {365, 590, 20, 20}, 1, ID_AGREE_ON);
    w.AddText(L"我已阅读并同意", {391, 587, 164, 23}, 3, 0xFF0A0A0Au, SKIN_TEXT_VCENTER, false, ID_AGREE_TEXT);
    w.AddLink(L"用户协议", {500, 587, 100, 23}, 3, 0xFF007AFFu, ID_USER_AGREEMENT);
    w.FindElement(ID_USER_AGREEMENT)->underline = true;
    w.AddLink(L"隐私协议", {566, 587, 100, 23}, 3, 0xFF007AFFu, ID_PRIVACY);
    w.FindElement(ID_PRIVACY)->underline = true;

    w.AddImage(L"IDR_PNG_PROGRESS_BG", {144, 468, 772, 10}, ID_PROGRESS_TRACK);
    // Starts 1 pixel wide. OnTimer sets its width from the progress view and rounds all four
    // corners once view.all_corners is set.
    w.AddFill({144, 468, 1, 9}, 0xFF007AFFu, false, ID_PROGRESS_BAR);
    if (SkinElement* e = w.FindElement(ID_PROGRESS_BAR)) {
        e->radius_top_left = 4;
        e->radius_bottom_left = 4;
    }
    w.AddText(L"已安装0%", {0, 503, kWidth, 28}, 5, 0xFF757575u, SKIN_TEXT_HCENTER, false, ID_PROGRESS_TEXT);

    w.AddFill({291, 544, 498, 40}, 0xFFF5F5F5u, true, ID_PATH_BOX);
    w.SetElementCursor(ID_PATH_BOX, SKIN_CURSOR_IBEAM);
    // The install folder shown here is also the one that is used. RunInstallSequence and the
    // launch after the finish page read this element's text.
    w.AddText(proposed_dir, {299, 549, 559, 32}, 1, 0xFF000000u, SKIN_TEXT_VCENTER, true, ID_PATH_TEXT);
    w.FindElement(ID_PATH_TEXT)->pad_left = 11;
    w.SetElementCursor(ID_PATH_TEXT, SKIN_CURSOR_IBEAM);
    w.AddImage(L"IDR_PNG_BGG", {0, 0, kWidth, kHeight}, ID_PANEL_BACKGROUND);
    if (SkinElement* e = w.FindElement(ID_PANEL_BACKGROUND)) {
        e->slice_left = 537;
        e->slice_top = 679;
        e->slice_bottom = 16;
        e->slice_right = 537;
    }
    w.AddIconText(std::wstring(), L"IDR_PNG_BROW", {749, 553, 90, 32}, 0, 0xFF000000u, 1,
                  SKIN_TEXT_HCENTER | SKIN_TEXT_VCENTER, ID_BROWSE);

    // These elements appear only with the options panel or on the progress page.
    for (int id : {ID_OPTIONS_CLOSE_LINK, ID_OPTIONS_CLOSE_ARROW, ID_AUTOSTART_TEXT, ID_AUTOSTART_OFF,
                   ID_AUTOSTART_ON, ID_AGREE_OFF, ID_PROGRESS_TRACK, ID_PROGRESS_BAR, ID_PROGRESS_TEXT,
                   ID_PATH_BOX, ID_PATH_TEXT, ID_PANEL_BACKGROUND, ID_BROWSE})
        w.FindElement(id)->visible = false;
    // With no agreement link, its text is hidden. If both links are hidden, RunInstallSequence
    // skips the agreement question.
    if (config.user_agreement_url.empty())
        w.FindElement(ID_USER_AGREEMENT)->visible = false;
    if (config.privacy_url.empty())
        w.FindElement(ID_PRIVACY)->visible = false;
}

HWND MainWindow::Create()
{
    return m_window.Create(nullptr, L"mainWindow");
}

void MainWindow::OnCreate()
{
    // The window title carries the product name, and the window starts at the closed-panel size.
    SetWindowTextW(m_window.hwnd(), SetupConfig::instance().name.c_str());
    m_window.SetSize(kWidth, kHeight);
}

bool MainWindow::AutostartChecked() const
{
    return m_autostart;
}

bool MainWindow::DownloadFollows() const
{
    const SetupConfig& config = SetupConfig::instance();
    // The model download follows only for the designated product, and only when the description
    // asks for it.
    return config.name == kDesignatedProduct && config.is_need_down;
}

int MainWindow::Ask(const std::wstring& text)
{
    // Callers treat a result of 1 as the user accepting the question.
    return ShowMessageBox(m_window.hwnd(), text, L"提示", std::wstring(), std::wstring(), 12, 4);
}

void MainWindow::ShowPage(const std::vector<int>& visible)
{
    // Each known element is shown exactly when its id is in `visible`. Ids that find no element
    // are skipped.
    for (int id : kAllIds) {
        if (SkinElement* e = m_window.FindElement(id))
            e->visible = std::find(visible.begin(), visible.end(), id) != visible.end();
    }
    m_window.Redraw();
}

void MainWindow::ShowProgressPage()
{
    // The button is left without text and disabled. The finish and failure pages give it new text
    // and the normal state back.
    if (SkinElement* e = m_window.FindElement(ID_INSTALL)) {
        e->text.clear();
        e->state = SKIN_STATE_DISABLED;
    }
    ShowPage({0, 1, 4, 6, 7, 8, 21, 22, 23});
}

void MainWindow::ShowFinishPage()
{
    if (SkinElement* e = m_window.FindElement(ID_INSTALL)) {
        e->text = L"立即打开";
        e->measured_width = 0.0f;
        e->state = SKIN_STATE_NORMAL;
    }
    ShowPage({0, 2, 3, 4, 5, 6, 7});
}

// Shows the logo rather than the finish image. The finish text element carries the failure title,
// and the progress text element carries the reason.
void MainWindow::ShowFailurePage(InstallOutcome outcome)
{
    // Nothing to open: the page says what went wrong, and its button closes.
    if (SkinElement* e = m_window.FindElement(ID_INSTALL)) {
        e->text = L"关闭";
        e->measured_width = 0.0f;
        e->state = SKIN_STATE_NORMAL;
    }
    m_window.SetElementText(ID_FINISH_TEXT, InstallFailureTitle());
    m_window.SetElementText(ID_PROGRESS_TEXT, InstallFailureText(outcome));
    ShowPage({0, 1, 3, 4, 5, 6, 7, 23});
}

void MainWindow::OpenOptions()
{
    if (m_optionsOpen)
        return;
    m_optionsOpen = true;
    BaseWindow& w = m_window;
    // The agreement row (ID_AGREE_OFF to ID_PRIVACY) is first shifted by (-74, -40). Then
    // everything from ID_OPTIONS_CLOSE_LINK to ID_PRIVACY drops by 57. For example, ID_AGREE_OFF
    // moves from (365, 590) to (291, 607). These ranges depend on the enum values staying
    // contiguous.
    for (int id : {ID_OPTIONS_LINK, ID_OPTIONS_ARROW})
        w.FindElement(id)->visible = false;
    // The box shows the choice the installation will use.
    w.FindElement(ID_AUTOSTART_ON)->visible = m_autostart;
    w.FindElement(ID_AUTOSTART_OFF)->visible = !m_autostart;
    for (int id : {ID_OPTIONS_CLOSE_LINK, ID_OPTIONS_CLOSE_ARROW, ID_AUTOSTART_TEXT})
        w.FindElement(id)->visible = true;
    for (int id = ID_AGREE_OFF; id <= ID_PRIVACY; ++id)
        w.MoveElement(id, -74, -40);
    w.SetElementRect(ID_BACKGROUND, {0, 0, kWidth, kOpenHeight});
    w.SetElementRect(ID_PANEL_BACKGROUND, {0, 0, kWidth, kOpenHeight});
    for (int id : {ID_PATH_BOX, ID_PATH_TEXT, ID_BROWSE})
        w.FindElement(id)->visible = true;
    for (int id = ID_OPTIONS_CLOSE_LINK; id <= ID_PRIVACY; ++id)
        w.MoveElement(id, 0, 57);
    // The window grows from 696 to 756 pixels high to make room for the panel.
    w.SetSize(kWidth, kOpenHeight);
}

void MainWindow::CloseOptions()
{
    // The m_optionsOpen guard keeps the moves below exactly undoing those of OpenOptions. Calling
    // either function twice in a row changes nothing.
    if (!m_optionsOpen)
        return;
    m_optionsOpen = false;
    BaseWindow& w = m_window;
    for (int id : {ID_OPTIONS_LINK, ID_OPTIONS_ARROW})
        w.FindElement(id)->visible = true;
    for (int id : {ID_OPTIONS_CLOSE_LINK, ID_OPTIONS_CLOSE_ARROW, ID_AUTOSTART_ON, ID_AUTOSTART_TEXT,
                   ID_AUTOSTART_OFF})
        w.FindElement(id)->visible = false;
    for (int id = ID_AGREE_OFF; id <= ID_PRIVACY; ++id)
        w.MoveElement(id, 74, 40);
    w.SetElementRect(ID_BACKGROUND, {0, 0, kWidth, kHeight});
    w.SetElementRect(ID_PANEL_BACKGROUND, {0, 0, kWidth, kHeight});
    for (int id : {ID_PATH_BOX, ID_PATH_TEXT, ID_BROWSE})
        w.FindElement(id)->visible = false;
    for (int id = ID_OPTIONS_CLOSE_LINK; id <= ID_PRIVACY; ++id)
        w.MoveElement(id, 0, -57);
    w.SetSize(kWidth, kHeight);
}

// Returns false right after the window is closed or minimised, and true for every other click.
bool MainWindow::OnClick(int id)
{
    const SetupConfig& config = SetupConfig::instance();
    switch (id) {
    case ID_INSTALL:
        // Before any run the task is not done, so the click starts the checks. After a failed run
        // the button closes the window. After success it launches from the folder in the path
        // text.
        if (!m_task.IsDone()) {
            RunInstallSequence();
        } else if (m_task.Outcome() != InstallOutcome::Installed) {
            m_window.Close();
            return false;
        } else {
            const SkinElement* path = m_window.FindElement(ID_PATH_TEXT);
            // The path text was already normalised by RunInstallSequence, so it matches
            // m_installDir. m_installDir is used only if the element is missing.
            m_task.FinishAndLaunch(path ? path->text : m_installDir);
            m_window.Close();
            return false;
        }
        return true;
    case ID_MINIMIZE:
        m_window.Minimize();
        return false;
    case ID_CLOSE:
        if (Ask(L"是否退出安装") == 1) {
            m_window.Close();
            return false;
        }
        return true;
    case ID_OPTIONS_LINK:
    case ID_OPTIONS_ARROW:
        OpenOptions();
        return true;
    case ID_OPTIONS_CLOSE_LINK:
    case ID_OPTIONS_CLOSE_ARROW:
        CloseOptions();
        return true;
    case ID_AUTOSTART_OFF:
    case ID_AUTOSTART_ON:
        // Clicking the unticked box ticks it, and clicking the ticked one unticks it. Only one of
        // the two boxes is visible at a time.
        m_autostart = id == ID_AUTOSTART_OFF;
        m_window.FindElement(ID_AUTOSTART_OFF)->visible = !m_autostart;
        m_window.FindElement(ID_AUTOSTART_ON)->visible = m_autostart;
        m_window.Redraw();
        return true;
    case ID_AGREE_OFF:
    case ID_AGREE_ON:
        // Works the same way as the autostart toggle, except that the state is kept only in which
        // box is visible.
        m_window.FindElement(ID_AGREE_OFF)->visible = id == ID_AGREE_ON;
        m_window.FindElement(ID_AGREE_ON)->visible = id == ID_AGREE_OFF;
        m_window.Redraw();
        return true;
    case ID_USER_AGREEMENT:
        OpenInBrowser(config.user_agreement_url);
        return true;
    case ID_PRIVACY:
        OpenInBrowser(config.privacy_url);
        return true;
    case ID_PATH_BOX:
    case ID_PATH_TEXT:
    case ID_BROWSE:
        ChooseFolder();
        return true;
    default:
        return true;
    }
}

std::wstring MainWindow::InstallDirForChosenFolder(const std::wstring& folder)
{
    // Joined whole, however long: a folder cut at some length would name
    // another folder, which the checks would then look at instead.
    return JoinPath(folder, SetupConfig::instance().product_dir);
}

void MainWindow::ChooseFolder()
{
    const SetupConfig& config = SetupConfig::instance();
    const std::wstring folder = PickFolder(GetActiveWindow(), config.name);
    // An empty result means the picker was cancelled, and the path text stays as it was.
    if (folder.empty())
        return;
    // For example, picking D:\Apps shows D:\Apps joined with product_dir.
    m_window.SetElementText(ID_PATH_TEXT, InstallDirForChosenFolder(folder));
    m_window.SetElementVisible(ID_PATH_TEXT, true);
}

void MainWindow::RunInstallSequence()
{
    const SetupConfig& config = SetupConfig::instance();
    LogLine(L"click installbutton");

    const bool anyAgreement = !config.user_agreement_url.empty() || !config.privacy_url.empty();
    // Runs only when some agreement link exists and its box is unticked. Accepting the question
    // ticks the box and lets the installation go on.
    if (!m_window.IsElementVisible(ID_AGREE_ON) && anyAgreement) {
        if (Ask(L"请先阅读并同意隐私协议、用户协议") != 1)
            return;
        m_window.FindElement(ID_AGREE_OFF)->visible = false;
        m_window.SetElementVisible(ID_AGREE_ON, true);
    }

    const std::wstring chosen = m_window.FindElement(ID_PATH_TEXT)->text;
    // The normalised folder is written back to the path text, so what the user sees is what gets
    // installed and later launched.
    const std::wstring dir = InstallTask::NormalizeChosenDir(chosen);
    if (dir != chosen)
        m_window.SetElementText(ID_PATH_TEXT, dir);
    // The folder is created before the checks, as in the unattended path.
    CreateDirectoryChain(dir);

    if (!InstallTask::IsUsableInstallDir(dir)) {
        // Each refused folder opens the panel so that the path box is visible and offers the
        // picker. Returning keeps the welcome page for another try.
        OpenOptions();
        if (Ask(L"安装路径无效，请重新选择") == 1)
            ChooseFolder();
        return;
    }
    if (!InstallTask::HasFreeSpace(dir)) {
        OpenOptions();
        if (Ask(L"磁盘剩余空间不足，请重新选择安装路径") == 1)
            ChooseFolder();
        return;
    }
    // Running programs inside the folder are only announced here. Going on needs the user's
    // consent.
    if (IsAnyProcessIn(dir)) {
        const std::wstring text = config.name + L"正在运行，继续安装将关闭" + config.name + L"。";
        if (Ask(text) != 1)
            return;
    }
    if (config.name == kDesignatedProduct && !CheckHardware()) {
        Ask(L"CPU需11th、12th、13th、14th以及core ultra全系列；推荐酷睿Ultra，同步支持F系列处理器；"
            L"带集成显卡的显卡驱动版本为32.0.101.6000或以上；内存需16G或以上");
        return;
    }

    // The panel is closed first, which restores the element positions and the window size that the
    // progress page is laid out for.
    CloseOptions();
    m_installDir = dir;
    LogLine(L"After passing the detection, proceed to the installation process!");
    // The autostart box decides both the autostart entries and the runs
    // that depend on it.
    m_task.StartInstall(dir, AutostartChecked(), AutostartChecked());
    LogLine(L"529");
    ShowProgressPage();
    LogLine(L"531");
    // Timer 1 fires every 40 ms into OnTimer until the page change there stops it.
    SetTimer(m_window.hwnd(), kProgressTimer, 40, nullptr);
    m_timerRunning = true;
    LogLine(L"533");
}

void MainWindow::OnTimer(UINT_PTR timer_id)
{
    if (timer_id != kProgressTimer)
        return;
    InstallerProgressView view;
    const bool done = m_task.IsDone();
    const bool installed = done && m_task.Outcome() == InstallOutcome::Installed;
    if (!done) {
        // The tick count only counts once the worker is done, so any tick while it runs resets it.
        m_finishTicks = 0;
        view = InstallerProgressRunning(m_task.InstallProgress());
    } else if (installed) {
        ++m_finishTicks;
        view = InstallerProgressDone(DownloadFollows());
    } else {
        // A failed installation is not shown as complete.
        ++m_finishTicks;
    }
    if (view.changed) {
        if (SkinElement* bar = m_window.FindElement(ID_PROGRESS_BAR)) {
            bar->rect.width = view.bar_width;
            if (view.all_corners)
                bar->radius_top_left = bar->radius_top_right = bar->radius_bottom_right = bar->radius_bottom_left = 4;
        }
        // Holds the three-character prefix, any int and the percent sign with room to spare.
        wchar_t text[32];
        wsprintfW(text, L"已安装%d%%", view.percent);
        m_window.SetElementText(ID_PROGRESS_TEXT, text);
    }
    // The page changes on the sixth tick after the worker is done, roughly 240 ms later, so the
    // final progress view is shown first.
    if (done && m_finishTicks > 5) {
        m_finishTicks = 0;
        KillTimer(m_window.hwnd(), kProgressTimer);
        m_timerRunning = false;
        if (!installed) {
            LogLine(L"The window reports: " + InstallFailureText(m_task.Outcome()));
            ShowFailurePage(m_task.Outcome());
            return;
        }
        // The designated product hands over to the model download at 70 %.
        // The installation itself is complete either way, so once the
        // download window has closed the user gets the finish page and its
        // start button rather than a page stuck at 70 % whose only way out
        // asks whether to abandon the installation.
        if (DownloadFollows())
            RunDownloadWindow(m_window.hwnd(), m_installDir);
        ShowFinishPage();
    }
}

bool MainWindow::OnClose()
{
    // Goes through the same confirmation as the close button. The window is closed only by
    // m_window.Close there, once the user has accepted.
    OnClick(ID_CLOSE);
    return true;
}
