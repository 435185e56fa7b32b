// Drives the real installer window the way a user does: clicks are posted
// to element positions, and at each page the test script takes a screenshot
// of the display. The two meet through files in an exchange folder: the
// driver writes "<page>.ready" with the window rectangle and waits for
// "<page>.done".
//   window_driver <installer.exe> <exchange folder>
// Exit code 0 when the whole flow behaved; the reasons of a failure are
// printed.
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

const wchar_t kProduct[] = L"Mirovia 测试版";
const wchar_t kWindowClass[] = L"vokrin_widget_window";

std::wstring g_exchange;
int g_failures = 0;

void Fail(const char* what)
{
    std::printf("FAIL: %s\n", what);
    std::fflush(stdout);
    ++g_failures;
}

bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(50);
    }
    return true;
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadAll(const std::wstring& path)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return std::string();
    std::string data;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(f, buffer, sizeof(buffer), &n, nullptr) && n > 0)
        data.append(buffer, n);
    CloseHandle(f);
    return data;
}

// The installer's log is UTF-16; look for an ASCII line in it.
bool LogHas(const std::wstring& log, const wchar_t* text)
{
    const std::string bytes = ReadAll(log);
    const std::wstring wide(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    return wide.find(text) != std::wstring::npos;
}

SIZE WindowSize(HWND hwnd)
{
    RECT r{};
    GetWindowRect(hwnd, &r);
    return {r.right - r.left, r.bottom - r.top};
}

// Hands a page to the script and waits until its screenshot is taken.
bool Page(const wchar_t* name, HWND hwnd)
{
    RECT r{};
    GetWindowRect(hwnd, &r);
    char line[96];
    const int n = std::snprintf(line, sizeof(line), "%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left,
                                r.bottom - r.top);
    const std::wstring ready = g_exchange + L"\\" + name + L".ready";
    const std::wstring partial = ready + L".partial";
    HANDLE f = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(f, line, static_cast<DWORD>(n), &written, nullptr);
    CloseHandle(f);
    MoveFileExW(partial.c_str(), ready.c_str(), MOVEFILE_REPLACE_EXISTING);
    const std::wstring done = g_exchange + L"\\" + name + L".done";
    if (!WaitFor([&] { return Exists(done); }, 120000)) {
        Fail("the screenshot script did not answer");
        return false;
    }
    return true;
}

void Click(HWND hwnd, int x, int y)
{
    PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    PostMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

std::wstring KnownFolder(const wchar_t* variable)
{
    wchar_t buffer[MAX_PATH] = {};
    GetEnvironmentVariableW(variable, buffer, MAX_PATH);
    return buffer;
}

bool RegValueExists(HKEY root, const wchar_t* path, const wchar_t* name, REGSAM view = 0)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return false;
    const bool found = RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return found;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        std::printf("usage: window_driver <installer.exe> <exchange folder>\n");
        return 2;
    }
    const std::wstring installer = argv[1];
    g_exchange = argv[2];

    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring target = std::wstring(temp) + L"mirovia-window-target";
    CreateDirectoryW(target.c_str(), nullptr);
    const std::wstring installDir = target + L"\\" + kProduct;
    const std::wstring log = KnownFolder(L"APPDATA") + L"\\installer.log";

    std::wstring command = L"\"" + installer + L"\" --install_path=\"" + target + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        Fail("the installer did not start");
        return 1;
    }
    CloseHandle(pi.hThread);

    HWND hwnd = nullptr;
    WaitFor([&] { return (hwnd = FindWindowW(kWindowClass, kProduct)) && IsWindowVisible(hwnd); }, 60000);
    if (!hwnd) {
        Fail("no installer window titled with the product name");
        TerminateProcess(pi.hProcess, 1);
        return 1;
    }
    const SIZE start = WindowSize(hwnd);
    if (start.cx != 1076 || start.cy != 696)
        Fail("the welcome page is not 1076 x 696");
    Page(L"welcome", hwnd);

    // The close button asks first; cancelling keeps the installer.
    Click(hwnd, 1026 + 12, 10 + 12);
    HWND box = nullptr;
    if (!WaitFor([&] { return (box = FindWindowW(kWindowClass, L"提示")) && IsWindowVisible(box); }, 20000)) {
        Fail("the close button shows no question");
    } else {
        if (!WaitFor([&] { return !IsWindowEnabled(hwnd); }, 10000))
            Fail("the installer window stays enabled under its message box");
        Page(L"quitbox", box);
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
    Page(L"options", hwnd);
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
    if (!WaitFor([&] { return (box = FindWindowW(kWindowClass, L"提示")) && IsWindowVisible(box); }, 20000)) {
        Fail("installing without the agreement asks nothing");
    } else {
        Click(box, 106 + 60, 115 + 18);  // cancel
        WaitFor([&] { return !IsWindow(box); }, 20000);
        Sleep(500);  // nothing may start now; give a wrong start the time to show in the log
        if (LogHas(log, L"533") || Exists(installDir))
            Fail("declining the agreement started the installation");
    }
    Click(hwnd, 365 + 10, 590 + 10);  // agreement box: on again

    Click(hwnd, 430 + 110, 440 + 30);
    if (!WaitFor([&] { return LogHas(log, L"533"); }, 30000))
        Fail("the install button does not start the installation");
    Page(L"progress", hwnd);

    if (!WaitFor([&] { return LogHas(log, L"thread2..."); }, 120000))
        Fail("the installation does not finish");
    Page(L"finish", hwnd);  // the script waits until the page shows

    Click(hwnd, 430 + 110, 440 + 30);  // "立即打开"
    if (WaitForSingleObject(pi.hProcess, 30000) != WAIT_OBJECT_0)
        Fail("the finish button does not end the installer");
    DWORD exitCode = 1;
    GetExitCodeProcess(pi.hProcess, &exitCode);
    CloseHandle(pi.hProcess);
    if (exitCode != 0)
        Fail("the installer ended with a non-zero exit code");

    if (!WaitFor([&] { return Exists(installDir + L"\\mirovia.exe.started"); }, 20000))
        Fail("the finish button did not start the product");
    if (!Exists(installDir + L"\\tools\\post.exe.started"))
        Fail("the post-install program did not run");
    if (!RegValueExists(HKEY_LOCAL_MACHINE,
                        (std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kProduct).c_str(),
                        L"UninstallString", KEY_WOW64_32KEY))
        Fail("no uninstall entry");
    // The autostart box was unchecked: no autostart entry.
    if (RegValueExists(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                       L"MiroviaWindowTest"))
        Fail("an autostart entry was written although the box was unchecked");
    if (!LogHas(log, L"click installbutton"))
        Fail("the log lacks the install click");

    std::printf("%s\n", g_failures ? "window flow FAILED" : "window flow passed");
    return g_failures ? 1 : 0;
}
