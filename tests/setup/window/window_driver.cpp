// Drives the real installer window the way a user does: clicks are posted
// to element positions, and at each page the test script takes a screenshot
// of the display (guidriver.h: the hand-over through the exchange folder).
// On the way it starts the setup program a second time, which must raise
// the first window and end, and picks the install folder through the folder
// dialog of the options panel.
//   window_driver <installer.exe> <exchange folder>
// Exit code 0 when the whole flow behaved; the reasons of a failure are
// printed.
#include "gui/guidriver.h"

#include <string>

using namespace guidriver;

namespace {

const wchar_t kProduct[] = L"Mirovia 测试版";

int CountWindows(const wchar_t* title)
{
    int count = 0;
    for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, kWindowClass, title)) != nullptr;)
        ++count;
    return count;
}

// A second start of the setup program raises the first window and ends.
void CheckSecondInstance(const std::wstring& installer, const std::wstring& args, HWND hwnd)
{
    ShowWindow(hwnd, SW_MINIMIZE);
    if (!WaitFor([&] { return IsIconic(hwnd) != FALSE; }, 10000)) {
        Fail("the installer window does not minimise");
        return;
    }
    PROCESS_INFORMATION second = Start(installer, args);
    if (!second.hProcess) {
        Fail("the second installer did not start");
        return;
    }
    if (WaitForSingleObject(second.hProcess, 60000) != WAIT_OBJECT_0) {
        Fail("the second installer does not end");
        TerminateProcess(second.hProcess, 1);
    } else {
        DWORD code = 1;
        GetExitCodeProcess(second.hProcess, &code);
        if (code != 0)
            Fail("the second installer ends with a non-zero exit code");
    }
    CloseHandle(second.hProcess);
    if (!WaitFor([&] { return !IsIconic(hwnd) && IsWindowVisible(hwnd); }, 10000))
        Fail("the second start does not restore the first window");
    if (GetForegroundWindow() != hwnd)
        Fail("the second start does not bring the first window to the front");
    if (CountWindows(kProduct) != 1)
        Fail("the second start left a window of its own");
}

// The folder dialog of the options panel: the folder typed into it is
// chosen. False when no dialog showed.
bool PickFolder(HWND installerWindow, const std::wstring& folder)
{
    DWORD installerPid = 0;
    GetWindowThreadProcessId(installerWindow, &installerPid);
    HWND dialog = nullptr;
    WaitFor(
        [&] {
            dialog = nullptr;
            for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, L"#32770", nullptr)) != nullptr;) {
                DWORD pid = 0;
                GetWindowThreadProcessId(w, &pid);
                if (pid == installerPid && IsWindowVisible(w)) {
                    dialog = w;
                    return true;
                }
            }
            return false;
        },
        30000);
    if (!dialog)
        return false;
    wchar_t title[128] = {};
    GetWindowTextW(dialog, title, 128);
    if (std::wstring(title) != kProduct)
        Fail("the folder dialog is not titled with the product name");
    Sleep(500);  // the dialog fills its views first
    const int kFileNameEdit = 0x480;  // edt1
    SendDlgItemMessageW(dialog, kFileNameEdit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    if (!WaitFor([&] { return !IsWindow(dialog); }, 20000)) {
        Fail("the folder dialog does not close on OK");
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        return false;
    }
    return true;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        std::printf("usage: window_driver <installer.exe> <exchange folder>\n");
        return 2;
    }
    const std::wstring installer = argv[1];
    Exchange() = argv[2];

    const std::wstring target = MakeTempFolder(L"mirovia-window-target");
    // The folder chosen in the folder dialog replaces the proposed one.
    const std::wstring picked = MakeTempFolder(L"mirovia-window-picked");
    const std::wstring installDir = picked + L"\\" + kProduct;
    const std::wstring log = SetupLogPath();

    const std::wstring args = L"--install_path=\"" + target + L"\"";
    HWND hwnd = nullptr;
    PROCESS_INFORMATION pi = StartInstaller(installer, args, kProduct, hwnd);
    if (!hwnd)
        return 1;
    const SIZE start = WindowSize(hwnd);
    if (start.cx != 1076 || start.cy != 696)
        Fail("the welcome page is not 1076 x 696");
    Step(L"welcome", hwnd);

    CheckSecondInstance(installer, args, hwnd);

    // The close button asks first; cancelling keeps the installer.
    Click(hwnd, 1026 + 12, 10 + 12);
    HWND box = WaitForWindow(L"提示", 20000);
    if (!box) {
        Fail("the close button shows no question");
    } else {
        if (!WaitFor([&] { return !IsWindowEnabled(hwnd); }, 10000))
            Fail("the installer window stays enabled under its message box");
        Step(L"quitbox", box);
        Click(box, 106 + 60, 115 + 18);  // cancel
        if (!WaitFor([&] { return !IsWindow(box); }, 20000))
            Fail("cancel does not close the message box");
        if (WaitForSingleObject(pi.hProcess, 500) != WAIT_TIMEOUT)
            Fail("cancelling the question ended the installer");
    }

    // The options panel opens below, taller by 60 pixels.
    Click(hwnd, 485 + 45, 642 + 12);
    if (!WaitFor([&] { return WindowSize(hwnd).cy == 756; }, 20000))
        Fail("the options link does not open the panel");
    Step(L"options", hwnd);
    // The browse button opens the folder dialog; the chosen folder, with the
    // product folder added, becomes the install folder.
    Click(hwnd, 749 + 70, 553 + 16);
    if (!PickFolder(hwnd, picked))
        Fail("the browse button opens no folder dialog");
    Step(L"picked", hwnd);
    // Autostart box (moved down with the panel): uncheck it.
    Click(hwnd, 291 + 10, 590 + 57 + 10);
    // The closing link sits at the panel's bottom.
    Click(hwnd, 485 + 45, 645 + 57 + 12);
    if (!WaitFor([&] { return WindowSize(hwnd).cy == 696; }, 20000))
        Fail("the closing link does not fold the panel");

    // Without the agreement the install button asks first; declining keeps
    // the welcome page and installs nothing.
    Click(hwnd, 365 + 10, 590 + 10);  // agreement box: off
    Click(hwnd, 430 + 110, 440 + 30);
    if (!(box = WaitForWindow(L"提示", 20000))) {
        Fail("installing without the agreement asks nothing");
    } else {
        Click(box, 106 + 60, 115 + 18);  // cancel
        WaitFor([&] { return !IsWindow(box); }, 20000);
        // A wrong start logs "533" inside the click handler, so once the
        // handler has returned it would already be in the log.
        if (!HandlerReturned(hwnd))
            Fail("the installer does not answer after the box closes");
        if (LogHas(log, L"533") || Exists(installDir))
            Fail("declining the agreement started the installation");
    }
    Click(hwnd, 365 + 10, 590 + 10);  // agreement box: on again

    Click(hwnd, 430 + 110, 440 + 30);
    if (!WaitFor([&] { return LogHas(log, L"533"); }, 30000))
        Fail("the install button does not start the installation");
    Step(L"progress", hwnd);

    if (!WaitFor([&] { return LogHas(log, L"thread2..."); }, 120000))
        Fail("the installation does not finish");
    Step(L"finish", hwnd);  // the script waits until the page shows

    Click(hwnd, 430 + 110, 440 + 30);  // "立即打开"
    if (WaitForSingleObject(pi.hProcess, 30000) != WAIT_OBJECT_0)
        Fail("the finish button does not end the installer");
    DWORD exitCode = 1;
    GetExitCodeProcess(pi.hProcess, &exitCode);
    CloseHandle(pi.hProcess);
    if (exitCode != 0)
        Fail("the installer ended with a non-zero exit code");

    if (!WaitFor([&] { return Exists(installDir + L"\\mirovia.exe.started"); }, 20000))
        Fail("the finish button did not start the product in the chosen folder");
    if (Exists(target + L"\\" + kProduct))
        Fail("the proposed folder was used although another one was chosen");
    if (!Exists(installDir + L"\\tools\\post.exe.started"))
        Fail("the post-install program did not run");
    if (!ValueExists(HKEY_LOCAL_MACHINE,
                     (std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kProduct).c_str(),
                     L"UninstallString", KEY_WOW64_32KEY))
        Fail("no uninstall entry");
    // The autostart box was unchecked: no autostart entry.
    if (ValueExists(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", L"MiroviaWindowTest"))
        Fail("an autostart entry was written although the box was unchecked");
    if (!LogHas(log, L"click installbutton"))
        Fail("the log lacks the install click");

    Note(Failures() ? "window flow FAILED" : "window flow passed");
    return Failures() ? 1 : 0;
}
