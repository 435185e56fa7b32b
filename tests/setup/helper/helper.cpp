// A small program the setup-side tests start as a child:
//   record <file> [args...]   writes its command line, working folder and
//                             arguments (UTF-8, one per line) to <file>; exits 42
//   window <title>            shows a top-level window until it is closed or killed
//   firewall <program> <name> authorises <program> in the firewall
//   handles <file> <value> [ms]
//                             sleeps ms (when given), then writes "inherited=1"
//                             when the handle value names an object in this
//                             process (else 0) and "parent=<pid>"; exits 42
//   loadlib <name> <how>      loads the DLL <name> by its bare name, after
//                             limiting the DLL search to the system folder when
//                             <how> is "restricted"; exits 0 when it loaded, 1
//                             when not
//   readdesc                  reads the setup description of its own resources
//                             (a malformed one ends the program) and prints "name=..."
// Any start writes its raw command line to the file MIROVIA_HELPER_TRACE names.
#include "description/setupresource.h"
#include "parentprocess.h"
#include "system/dllsearch.h"
#include "system/textconv.h"
#include "system/winservices.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::wstring> arguments()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> args(argv, argv + argc);
    LocalFree(argv);
    return args;
}

int record(const std::vector<std::wstring>& args)
{
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    std::string text = WideToUtf8(GetCommandLineW()) + "\n" + WideToUtf8(cwd) + "\n";
    for (size_t i = 3; i < args.size(); ++i)
        text += WideToUtf8(args[i]) + "\n";
    // Written beside the target and moved into place, so a reader never sees half of it.
    const std::wstring partial = args[2] + L".partial";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 2;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    MoveFileExW(partial.c_str(), args[2].c_str(), MOVEFILE_REPLACE_EXISTING);
    return 42;
}

int handles(const std::vector<std::wstring>& args)
{
    if (args.size() >= 5)
        Sleep(static_cast<DWORD>(std::wcstoul(args[4].c_str(), nullptr, 10)));
    const auto value = static_cast<uintptr_t>(std::wcstoull(args[3].c_str(), nullptr, 10));
    DWORD flags = 0;
    const bool inherited = GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != FALSE;
    const DWORD parent = ParentProcessId();
    const std::string text = std::string("inherited=") + (inherited ? "1" : "0") + "\nparent=" + std::to_string(parent) + "\n";
    const std::wstring partial = args[2] + L".partial";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 2;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    MoveFileExW(partial.c_str(), args[2].c_str(), MOVEFILE_REPLACE_EXISTING);
    return 42;
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

int window(const std::wstring& title)
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"MiroviaTestHelperWindow";
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 10, 10, 200, 100,
                                nullptr, nullptr, wc.hInstance, nullptr);
    if (!hwnd)
        return 2;
    ShowWindow(hwnd, SW_SHOW);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

int readDescription()
{
#ifdef MIROVIA_HELPER_UNINSTALL
    UninstallLists lists;
#else
    InstallLists lists;
#endif
    ReadSetupDescription(lists);
    std::printf("name=%s\n", WideToUtf8(SetupConfig::instance().name).c_str());
    std::fflush(stdout);
    return 0;
}

// With MIROVIA_HELPER_TRACE naming a file, every start writes its raw
// command line there first (UTF-8), whatever the arguments.
void traceCommandLine()
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"MIROVIA_HELPER_TRACE", path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    const std::string text = WideToUtf8(GetCommandLineW());
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

} // namespace

int main()
{
    traceCommandLine();

    const std::vector<std::wstring> args = arguments();
    if (args.size() >= 3 && args[1] == L"record")
        return record(args);
    if (args.size() >= 4 && args[1] == L"handles")
        return handles(args);
    if (args.size() >= 3 && args[1] == L"window")
        return window(args[2]);
    if (args.size() >= 4 && args[1] == L"firewall") {
        AuthorizeInFirewall(args[2], args[3]);
        return 0;
    }
    if (args.size() >= 4 && args[1] == L"loadlib") {
        if (args[3] == L"restricted" && !RestrictDllSearchToSystem32())
            return 2;
        return LoadLibraryW(args[2].c_str()) ? 0 : 1;
    }
    if (args.size() >= 2 && args[1] == L"readdesc")
        return readDescription();
    std::fprintf(stderr, "usage: setup_helper record|handles|window|firewall|loadlib|readdesc ...\n");
    return 1;
}
