// Stands in for the product's download program in the download tests: run as
// "python.exe <script>", it writes progress pieces to standard error the way
// the real one does (carriage-return separated, one piece split over two
// writes) and leaves a model below "models" in the script's folder.
//
// Two environment variables, inherited through the setup program, steer it:
//   MIROVIA_FAKE_DOWNLOAD  "ok" (or unset): as above;
//                          "fail": an error piece without the marker, a
//                          partial download and no model, exit code 1;
//                          "silent": writes nothing and leaves nothing.
//   MIROVIA_FAKE_DOWNLOAD_HOLD  a file: after its progress pieces the
//                          program waits (at most two minutes) until that
//                          file exists, so a test can look at the window.
// Each start writes "<own path>.parent": the program file of the process
// that started it.
#include <windows.h>
#include <shellapi.h>

#include "parentprocess.h"

#include <string>

namespace {

void say(const char* text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(strlen(text)), &written, nullptr);
    Sleep(150);  // one read per write
}

void put(const std::wstring& path, const char* text)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
    CloseHandle(file);
}

std::wstring env(const wchar_t* name)
{
    wchar_t buffer[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableW(name, buffer, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

void hold()
{
    const std::wstring file = env(L"MIROVIA_FAKE_DOWNLOAD_HOLD");
    if (file.empty())
        return;
    for (int i = 0; i < 2400 && GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(50);
}

void recordParent()
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring parent = ParentProgram();
    char path[4 * MAX_PATH] = {};
    WideCharToMultiByte(CP_UTF8, 0, parent.c_str(), -1, path, sizeof(path), nullptr, nullptr);
    put(std::wstring(self) + L".parent", path);
}

} // namespace

int main()
{
    recordParent();
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc < 2)
        return 2;
    std::wstring folder = argv[1];
    folder = folder.substr(0, folder.rfind(L'\\'));
    const std::wstring scenario = env(L"MIROVIA_FAKE_DOWNLOAD");

    if (scenario == L"silent")
        return 0;

    // "当前资源正在下载中... "
    const char* marker = "\xe5\xbd\x93\xe5\x89\x8d\xe8\xb5\x84\xe6\xba\x90\xe6\xad\xa3\xe5\x9c\xa8\xe4\xb8\x8b"
                         "\xe8\xbd\xbd\xe4\xb8\xad... ";
    if (scenario == L"fail") {
        // The download breaks off: a partial file below "models", no model.
        const std::wstring models = folder + L"\\models";
        CreateDirectoryW(models.c_str(), nullptr);
        put(models + L"\\partial.bin", "part");
        say("error: connection reset\r");
        hold();
        return 1;
    }

    say("starting\r");
    say((std::string(marker) + "10%\r").c_str());
    say((std::string("noise ") + marker + "55% of ").c_str());
    say("2.68GB\r");
    hold();
    say("done\r");

    std::wstring path = folder + L"\\models";
    CreateDirectoryW(path.c_str(), nullptr);
    for (const wchar_t* part : {L"tavrel", L"TR-model", L"model", L"sub"}) {
        path += L"\\";
        path += part;
        CreateDirectoryW(path.c_str(), nullptr);
    }
    const std::wstring model = folder + L"\\models\\tavrel\\TR-model\\model";
    put(model + L"\\weights.bin", "weights");
    put(model + L"\\sub\\config.json", "{}");
    put(folder + L"\\models\\stray.txt", "left over");
    return 0;
}
