// The model download window and its message box on real Win32 and GDI+, with
// the stand-in download program (installer_fakepython) in its place under
// "resources": what the question page offers, what a click on "立即下载"
// does for a download that succeeds, fails or never starts, and what the
// taller message box returns.
#include "download/downloadpromptwindow.h"
#include "download/msgbox3.h"
#include "system/pathutil.h"
#include "system/winservices.h"
#include "modalscript.h"
#include "testutil.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <set>
#include <string>

using namespace testutil;

namespace {

// Title searched for with kSkinWindowClass in every ModalScript callback; a window whose title
// differs from this string is never found, and the scripts wait forever without clicking.
const wchar_t kTitle[] = L"Tavrel AI 模型和组件下载";
const std::wstring kMarker = L"\u5f53\u524d\u8d44\u6e90\u6b63\u5728\u4e0b\u8f7d\u4e2d... ";

using W = DownloadPromptWindow;

// The scenario of the stand-in for the length of a case.
struct Scenario
{
    explicit Scenario(const wchar_t* name) { SetEnvironmentVariableW(L"MIROVIA_FAKE_DOWNLOAD", name); }
    ~Scenario() { SetEnvironmentVariableW(L"MIROVIA_FAKE_DOWNLOAD", nullptr); }
};

// Asks the window's skin whether one element is shown; ids are the W::ID_* constants.
bool Visible(W& window, int id)
{
    return window.window().IsElementVisible(id);
}

} // namespace

// The window is built but never run, so only its first state is checked: no result yet, question
// elements shown, download-page elements hidden and unclickable.
TEST_CASE("Download window: the question page")
{
    EnsureGdiplus();
    TempDir temp;
    // No owner and an empty folder: the page is never clicked here, so no download program is
    // needed.
    W window(nullptr, temp.path());
    BaseWindow& w = window.window();
    CHECK(window.result() == W::RESULT_CLOSED);
    CHECK(w.FindElement(W::ID_SIZE_LABEL)->text == L"所需空间：");
    CHECK(w.FindElement(W::ID_SIZE)->text == L"2.68GB");
    for (int id : {W::ID_QUESTION_BACKGROUND, W::ID_LOGO, W::ID_TITLE, W::ID_DESCRIPTION, W::ID_SIZE_LABEL,
                   W::ID_SIZE, W::ID_DOWNLOAD_NOW}) {
        CAPTURE(id);
        CHECK(Visible(window, id));
    }
    for (int id : {W::ID_DOWNLOAD_BACKGROUND, W::ID_PROGRESS_LINE, W::ID_STEP_DOWNLOAD, W::ID_STEP_DEPLOY,
                   W::ID_STEP_INSTALL, W::ID_BACKGROUND_DOWNLOAD, W::ID_LATER}) {
        CAPTURE(id);
        CHECK_FALSE(Visible(window, id));
    }
    // Only "立即下载" answers clicks.
    CHECK(w.FindElement(W::ID_DOWNLOAD_NOW)->interactive);
    CHECK_FALSE(w.FindElement(W::ID_LATER)->interactive);
    CHECK_FALSE(w.FindElement(W::ID_BACKGROUND_DOWNLOAD)->interactive);
    // The download background comes first so that it lies below everything.
    CHECK(w.elements().elements().front().id == W::ID_DOWNLOAD_BACKGROUND);
}

TEST_CASE("Download window: a download that ends closes the window")
{
    EnsureGdiplus();
    TempDir temp;
    const std::wstring dir = temp.path();
    REQUIRE(StageDownloadProgram(dir));

    // modelArrives says whether the files reach service\model; progressLines is the set of
    // distinct progress texts expected, the placeholder excluded.
    struct Case
    {
        const wchar_t* scenario;
        bool modelArrives;
        std::set<std::wstring> progressLines;
    };
    const Case cases[] = {
        {L"ok", true, {kMarker + L"10%", kMarker + L"55% of 2.68GB"}},
        {L"fail", false, {}},
        {L"silent", false, {}},
    };
    // All cases share one staged folder, so each pass removes the moved model at its end;
    // otherwise the fail and silent cases would find the ok case's files.
    for (const Case& c : cases) {
        CAPTURE(std::string(c.scenario, c.scenario + wcslen(c.scenario)));
        // Declared before the window so that the variable is already set when the click starts the
        // program.
        Scenario scenario(c.scenario);
        W window(nullptr, dir);
        std::set<std::wstring> seen;
        bool downloadPageShown = false;
        int step = 0;
        // A callback that returns false is called again; the first case ends only when it returns
        // true.
        ModalScript script(
            [&] {
                HWND hwnd = FindWindowW(kSkinWindowClass, kTitle);
                // Step 0 waits for the window, then clicks the point of "立即下载", the same point the
                // download driver clicks, exactly once.
                if (step == 0) {
                    if (!hwnd)
                        return false;
                    Click(hwnd, 140 + 60, 330 + 18);
                    step = 1;
                    return false;
                }
                // A visible progress line means the page has switched; downloadPageShown records
                // that the download background replaced the question background, the button and
                // the size text.
                if (Visible(window, W::ID_PROGRESS_LINE)) {
                    downloadPageShown = Visible(window, W::ID_DOWNLOAD_BACKGROUND) &&
                                        !Visible(window, W::ID_QUESTION_BACKGROUND) &&
                                        !Visible(window, W::ID_DOWNLOAD_NOW) && !Visible(window, W::ID_SIZE);
                    const std::wstring& line = window.window().FindElement(W::ID_PROGRESS_LINE)->text;
                    if (line != L"当前资源正在下载中...")
                        seen.insert(line);
                }
                // Keeps the script alive while the window exists; it ends once the window has
                // gone.
                return !hwnd;
            },
            kTitle, 1200);
        // Every scenario, including a failing or silent program, ends with RESULT_CLOSED and
        // leaves no window.
        CHECK(window.Run() == W::RESULT_CLOSED);
        CHECK(FindWindowW(kSkinWindowClass, kTitle) == nullptr);
        CHECK(downloadPageShown);
        // What the last read showed stays in the element.
        if (!c.progressLines.empty())
            CHECK(window.window().FindElement(W::ID_PROGRESS_LINE)->text == kMarker + L"55% of 2.68GB");
        CHECK(seen == c.progressLines);
        const SkinElement* title = window.window().FindElement(W::ID_TITLE);
        // On the download page the title takes its waiting text and a new rect, and the logo moves
        // too.
        CHECK(title->text == L"正在安装Tavrel AI 大模型中，请您耐心等待...");
        CHECK(title->rect == SkinRect{40, 138, 332, 24});
        CHECK(window.window().FindElement(W::ID_LOGO)->rect == SkinRect{160, 42, 76, 76});
        // Only the ok scenario moves the model into place; fail and silent leave nothing under
        // service\model.
        CHECK(FileExists(dir + L"\\resources\\service\\model\\weights.bin") == c.modelArrives);
        CHECK(FileExists(dir + L"\\resources\\service\\model\\sub\\config.json") == c.modelArrives);
        // The download folder goes in every case, partial files with it.
        CHECK_FALSE(DirExists(dir + L"\\resources\\service\\models"));
        // The download program itself stays, so the next case can start it again.
        CHECK(FileExists(dir + L"\\resources\\service\\download_console.pyc"));
        RemoveTree(dir + L"\\resources\\service\\model");
    }
}

TEST_CASE("Download window: a download program that cannot start leaves the page until it is closed")
{
    // First with the download program in place: how long its progress line
    // takes to show is measured. Then without it the window is watched for
    // twice that long (and at least a second): a line that stays unchanged
    // that long means that nothing started.
    EnsureGdiplus();
    struct Case
    {
        const char* what;
        bool programThere;
    };
    const Case cases[] = {{"download program in place", true}, {"no download program", false}};
    // Filled by the first case and read by the second, so the case with the program in place must
    // come first.
    int ticksToProgress = 0;
    for (const Case& c : cases) {
        CAPTURE(std::string(c.what));
        TempDir temp;
        const std::wstring release = temp / L"release";
        // Only the first case stages the program and holds it after its progress, so the window
        // stays on its download page while it is measured.
        if (c.programThere) {
            REQUIRE(StageDownloadProgram(temp.path()));
            // It stops after its progress until this file exists.
            SetEnvironmentVariableW(L"MIROVIA_FAKE_DOWNLOAD_HOLD", release.c_str());
        }
        W window(nullptr, temp.path());
        int step = 0;
        bool stillOpen = false;
        std::wstring lastLine;
        // Worked: progress shown at step 7 gives a watch of 14 steps, but max raises it to 20; at
        // step 15 it would be 30.
        const int watchTicks = std::max(20, 2 * ticksToProgress);
        ModalScript script(
            [&] {
                HWND hwnd = FindWindowW(kSkinWindowClass, kTitle);
                if (!hwnd)
                    return false;
                // step counts calls made while the window exists: the first clicks, the later ones
                // read the progress element.
                if (step++ == 0) {
                    Click(hwnd, 140 + 60, 330 + 18);
                    return false;
                }
                lastLine = window.window().FindElement(W::ID_PROGRESS_LINE)->text;
                const bool progressShown = lastLine != L"当前资源正在下载中...";
                // With the program, the script waits for the first progress line; without it, it
                // waits for watchTicks calls. Then it records that the window is still open on its
                // download page and asks it to close.
                if (c.programThere ? !progressShown : step < watchTicks)
                    return false;
                if (c.programThere)
                    ticksToProgress = step;
                stillOpen = IsWindowVisible(hwnd) && Visible(window, W::ID_PROGRESS_LINE);
                PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
                return true;
            },
            kTitle, 1200);
        // A close by the user while on the download page gives RESULT_DOWNLOAD, whether or not the
        // program started.
        CHECK(window.Run() == W::RESULT_DOWNLOAD);
        SetEnvironmentVariableW(L"MIROVIA_FAKE_DOWNLOAD_HOLD", nullptr);
        CHECK(stillOpen);
        if (c.programThere) {
            CHECK(ticksToProgress > 0);
            // rfind at position 0 checks that the line begins with the marker.
            CHECK(lastLine.rfind(kMarker, 0) == 0);
        } else {
            CHECK(lastLine == L"当前资源正在下载中...");
        }
        CHECK(FindWindowW(kSkinWindowClass, kTitle) == nullptr);
        // Let a held download program end before its folder goes.
        WriteFileBytes(release, "go");
        WaitFor([&] { return !IsAnyProcessIn(temp.path()); }, 30000);
    }
}

// Each case shows the box through ShowMsgbox3 and acts on it once: confirm returns 1, while cancel
// and a system-menu close both return 2.
TEST_CASE("Download window: the message box of the background download")
{
    EnsureGdiplus();
    // Click points inside the cancel and confirm buttons, which share one row.
    const int cancelX = 106 + 60, confirmX = 236 + 60, buttonY = 182 + 18;
    struct Case
    {
        const char* how;
        int x;  // 0: closed by the system menu
        int result;
    };
    const Case cases[] = {{"confirm", confirmX, 1}, {"cancel", cancelX, 2}, {"close", 0, 2}};
    for (const Case& c : cases) {
        CAPTURE(c.how);
        bool sized = false;
        ModalScript script([&] {
            HWND box = FindWindowW(kSkinWindowClass, L"提示");
            if (!box)
                return false;
            RECT r{};
            GetWindowRect(box, &r);
            // The box must be exactly Msgbox3::kWidth by kHeight.
            sized = r.right - r.left == Msgbox3::kWidth && r.bottom - r.top == Msgbox3::kHeight;
            if (c.x)
                Click(box, c.x, buttonY);
            else
                PostMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0);
            // One action only: the box must close after that single click or close message.
            return true;
        });
        CHECK(ShowMsgbox3(nullptr, L"选择后台下载", L"提示", L"快速安装，后台下载模型和组件", L"取消", L"后台下载") ==
              c.result);
        CHECK(sized);
        CHECK(FindWindowW(kSkinWindowClass, L"提示") == nullptr);
    }

    // Setup fills the elements without showing the box; the checks below show its argument order
    // is message, title, subtitle, cancel text and confirm text.
    Msgbox3 box;
    box.Setup(L"message", L"提示", L"subtitle", L"取消", L"后台下载");
    BaseWindow& w = box.window();
    CHECK(w.FindElement(Msgbox3::ID_TITLE)->text == L"提示");
    CHECK(w.FindElement(Msgbox3::ID_SUBTITLE)->text == L"subtitle");
    CHECK(w.FindElement(Msgbox3::ID_MESSAGE)->text == L"message");
    CHECK(w.FindElement(Msgbox3::ID_CANCEL)->text == L"取消");
    CHECK(w.FindElement(Msgbox3::ID_CONFIRM)->text == L"后台下载");
}
