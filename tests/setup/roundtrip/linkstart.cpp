// Opens a shortcut the way the desktop does: reads the shell link (target,
// arguments, working folder) and starts its target with those arguments in
// that folder. Unlike the shell's own "open", it keeps the started process:
// it waits for it and ends with its exit code, so that a test can follow
// the program it started (its output reaches this program's stderr too).
// Prints "target: ...", "arguments: ..." and "folder: ..." (UTF-8) first.
//   linkstart <file.lnk>
// Exit code: the program's, or 120 when the link cannot be read and 121
// when its target does not start.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <string>

namespace {

void printLine(const char* label, const std::wstring& text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(n > 0 ? static_cast<size_t>(n) : 1u, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &utf8[0], n, nullptr, nullptr);
    std::printf("%s: %s\n", label, utf8.c_str());
    std::fflush(stdout);
}

struct Link
{
    std::wstring target, arguments, folder;
};

bool readLink(const wchar_t* file, Link* out)
{
    IShellLinkW* link = nullptr;
    IPersistFile* persist = nullptr;
    bool ok = SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                         reinterpret_cast<void**>(&link))) &&
              SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
              SUCCEEDED(persist->Load(file, STGM_READ));
    if (ok) {
        wchar_t buffer[MAX_PATH * 4] = {};
        ok = SUCCEEDED(link->GetPath(buffer, MAX_PATH * 4, nullptr, SLGP_RAWPATH)) && buffer[0];
        out->target = buffer;
        buffer[0] = 0;
        link->GetArguments(buffer, MAX_PATH * 4);
        out->arguments = buffer;
        buffer[0] = 0;
        link->GetWorkingDirectory(buffer, MAX_PATH * 4);
        out->folder = buffer;
    }
    if (persist)
        persist->Release();
    if (link)
        link->Release();
    return ok;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::printf("usage: linkstart <file.lnk>\n");
        return 2;
    }
    CoInitialize(nullptr);
    Link link;
    const bool read = readLink(argv[1], &link);
    CoUninitialize();
    if (!read) {
        std::printf("the shortcut cannot be read\n");
        return 120;
    }
    printLine("target", link.target);
    printLine("arguments", link.arguments);
    printLine("folder", link.folder);

    std::wstring commandLine = L"\"" + link.target + L"\"";
    if (!link.arguments.empty())
        commandLine += L" " + link.arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(link.target.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        link.folder.empty() ? nullptr : link.folder.c_str(), &startup, &process)) {
        std::printf("the target does not start (error %lu)\n", GetLastError());
        return 121;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
