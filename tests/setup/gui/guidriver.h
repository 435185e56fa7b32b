// Plumbing shared by the driver programs of the window tests: they start the
// real setup program or uninstaller under Wine, post clicks to element
// positions, read the setup log, and hand each step to the test script
// (gui.sh) for a screenshot or a snapshot. Driver and script meet through
// files in an exchange folder: the driver writes "<step>.ready" with the
// window rectangle and waits for "<step>.done".
#pragma once

#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>

namespace guidriver {

// The window class of every skinned window.
constexpr wchar_t kWindowClass[] = L"vokrin_widget_window";

inline std::wstring& Exchange()
{
    static std::wstring folder;
    return folder;
}

inline int& Failures()
{
    static int count = 0;
    return count;
}

inline void Note(const char* what)
{
    std::printf("%s\n", what);
    std::fflush(stdout);
}

inline void Fail(const char* what)
{
    std::printf("FAIL: %s\n", what);
    std::fflush(stdout);
    ++Failures();
}

inline bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(50);
    }
    return true;
}

inline bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::string ReadAll(const std::wstring& path)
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

// The setup log is UTF-16.
inline bool LogHas(const std::wstring& log, const wchar_t* text)
{
    const std::string bytes = ReadAll(log);
    const std::wstring wide(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    return wide.find(text) != std::wstring::npos;
}

inline SIZE WindowSize(HWND hwnd)
{
    RECT r{};
    GetWindowRect(hwnd, &r);
    return {r.right - r.left, r.bottom - r.top};
}

// Hands a step to the script (with the rectangle of `hwnd`, when given) and
// waits until it has acted.
inline bool Step(const wchar_t* name, HWND hwnd = nullptr)
{
    RECT r{};
    if (hwnd)
        GetWindowRect(hwnd, &r);
    char line[96];
    const int n = std::snprintf(line, sizeof(line), "%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left,
                                r.bottom - r.top);
    const std::wstring ready = Exchange() + L"\\" + name + L".ready";
    const std::wstring partial = ready + L".partial";
    HANDLE f = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(f, line, static_cast<DWORD>(n), &written, nullptr);
    CloseHandle(f);
    MoveFileExW(partial.c_str(), ready.c_str(), MOVEFILE_REPLACE_EXISTING);
    if (!WaitFor([&] { return Exists(Exchange() + L"\\" + name + L".done"); }, 180000)) {
        Fail("the test script did not answer");
        return false;
    }
    return true;
}

inline void Click(HWND hwnd, int x, int y)
{
    PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    PostMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

// After a message box of the program's own has closed: true once the
// click handler that opened the box has returned. The owner is enabled
// again when the box's loop ends, and then answers a message only after
// the handler has run to its end.
inline bool HandlerReturned(HWND owner)
{
    if (!WaitFor([&] { return IsWindowEnabled(owner) != FALSE; }, 20000))
        return false;
    DWORD_PTR answer = 0;
    return SendMessageTimeoutW(owner, WM_NULL, 0, 0, SMTO_BLOCK, 20000, &answer) != 0;
}

// Starts `program` with `args`; the process handle is left open (null when
// it did not start).
inline PROCESS_INFORMATION Start(const std::wstring& program, const std::wstring& args)
{
    std::wstring command = L"\"" + program + L"\"" + (args.empty() ? L"" : L" " + args);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        CloseHandle(pi.hThread);
    return pi;
}

// The visible skinned window titled `title`, waiting at most `timeoutMs`.
inline HWND WaitForWindow(const wchar_t* title, DWORD timeoutMs)
{
    HWND hwnd = nullptr;
    WaitFor([&] { return (hwnd = FindWindowW(kWindowClass, title)) && IsWindowVisible(hwnd); }, timeoutMs);
    return hwnd && IsWindowVisible(hwnd) ? hwnd : nullptr;
}

// A folder under the temporary folder, created when missing.
inline std::wstring MakeTempFolder(const wchar_t* name)
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + name;
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// The setup program's log in the roaming application-data folder.
inline std::wstring SetupLogPath()
{
    wchar_t appdata[MAX_PATH] = {};
    GetEnvironmentVariableW(L"APPDATA", appdata, MAX_PATH);
    return std::wstring(appdata) + L"\\installer.log";
}

// Starts the setup program and waits for its window titled `product`. On
// failure the reason is reported, the program ended and `hwnd` is null.
inline PROCESS_INFORMATION StartInstaller(const std::wstring& installer, const std::wstring& args,
                                          const wchar_t* product, HWND& hwnd)
{
    hwnd = nullptr;
    PROCESS_INFORMATION pi = Start(installer, args);
    if (!pi.hProcess) {
        Fail("the installer did not start");
        return pi;
    }
    hwnd = WaitForWindow(product, 60000);
    if (!hwnd) {
        Fail("no installer window titled with the product name");
        TerminateProcess(pi.hProcess, 1);
    }
    return pi;
}

inline bool ValueExists(HKEY root, const wchar_t* path, const wchar_t* name, REGSAM view = 0)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return false;
    const bool found = RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return found;
}

} // namespace guidriver
