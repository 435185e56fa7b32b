// Stands in for the product's programs (the main program, the uninstaller,
// post-install programs) in the test payload of the setup program. Each start
// appends one record to "<own path>.started": the arguments after the program
// name, then the working folder, separated by a tab, as UTF-8.
//   -sleep=<ms>   wait that long before recording (shows whether the setup
//                 program waited for it)
//   -stay         record, then keep running until terminated
// It also writes "<own path>.parent": the program file of the process that
// started it (empty when that has ended or cannot be read).
#include <windows.h>

#include "parentprocess.h"

#include <string>

namespace {

std::string utf8(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// The command line without the program name (quoted or not).
std::wstring argumentText()
{
    const wchar_t* p = GetCommandLineW();
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"')
            ++p;
        if (*p)
            ++p;
    } else {
        while (*p && *p != L' ' && *p != L'\t')
            ++p;
    }
    if (*p == L' ' || *p == L'\t')
        ++p;
    return p;
}

void writeFile(const std::wstring& path, const std::string& text, DWORD access, DWORD disposition)
{
    HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(file);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    const std::wstring args = argumentText();
    const size_t sleepAt = args.find(L"-sleep=");
    if (sleepAt != std::wstring::npos)
        Sleep(static_cast<DWORD>(_wtoi(args.c_str() + sleepAt + 7)));

    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t cwd[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, cwd);
    writeFile(std::wstring(self) + L".parent", utf8(ParentProgram()), GENERIC_WRITE, CREATE_ALWAYS);
    writeFile(std::wstring(self) + L".started", utf8(args) + "\t" + utf8(cwd) + "\n", FILE_APPEND_DATA,
              OPEN_ALWAYS);
    if (args.find(L"-stay") != std::wstring::npos) {
        for (;;)
            Sleep(1000);
    }
    return 0;
}
