// Stands in for the product's programs (the main program, the uninstaller,
// post-install programs) in the test payload of the setup program. Each start
// appends one record to "<own path>.started": the arguments after the program
// name, then the working folder, separated by a tab, as UTF-8.
//   -sleep=<ms>   wait that long before recording (shows whether the setup
//                 program waited for it)
//   -stay         record, then keep running until terminated
#include <windows.h>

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
    const std::string line = utf8(args) + "\t" + utf8(cwd) + "\n";
    const std::wstring record = std::wstring(self) + L".started";
    HANDLE file = CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        CloseHandle(file);
    }
    if (args.find(L"-stay") != std::wstring::npos) {
        for (;;)
            Sleep(1000);
    }
    return 0;
}
