// Which way the elevated setup side starts a program, by the folder it lies
// in, and what each way does. Wine runs every program with a full
// administrator token and has no UAC, so the rights themselves cannot be
// seen here: the cases check the decision, and that a start through the
// desktop shell is made by the shell (its parent is not this process) while
// a direct start is made by this process.
#include "system/pathutil.h"
#include "system/textconv.h"
#include "system/userlaunch.h"
#include "system/winservices.h"
#include "testutil.h"

#include <doctest/doctest.h>

#include <shlobj.h>

#include <string>
#include <vector>

using namespace testutil;

namespace {

std::wstring shellFolder(int csidl)
{
    wchar_t buffer[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer);
    return buffer;
}

// A folder of its own below `base`, removed with its content. A link in it
// is removed as a link (Wine removes a host link with DeleteFileW only).
struct FolderBelow
{
    explicit FolderBelow(const std::wstring& base)
        : path(base + L"\\MiroviaLaunchTest-" + std::to_wstring(GetCurrentProcessId()) + L"-"
               + std::to_wstring(GetTickCount()))
    {
        CreateDirectoryChain(path);
    }
    ~FolderBelow()
    {
        for (const std::wstring& link : links) {
            if (!DeleteFileW(link.c_str()))
                RemoveDirectoryW(link.c_str());
        }
        RemoveTree(path);
    }
    std::wstring path;
    std::vector<std::wstring> links;
};

// The parent process id the helper wrote ("parent=<pid>"), 0 when none.
DWORD recordedParent(const std::wstring& file)
{
    const std::string text = ReadFileBytes(file);
    const size_t at = text.find("parent=");
    return at == std::string::npos ? 0 : static_cast<DWORD>(std::stoul(text.substr(at + 7)));
}

} // namespace

TEST_CASE("start rights follow the folder a program lies in")
{
    // The premise of every case below: the test runs elevated, as the setup
    // program does.
    REQUIRE(IsProcessElevated());

    FolderBelow programFiles(shellFolder(CSIDL_PROGRAM_FILES));
    FolderBelow localAppData(shellFolder(CSIDL_LOCAL_APPDATA));
    TempDir temp;
    const std::wstring elsewhere = temp / L"elsewhere";
    REQUIRE(CreateDirectoryChain(elsewhere));
    const std::wstring linked = programFiles.path + L"\\linked";
    programFiles.links.push_back(linked);
    REQUIRE(MakeFolderLink(linked, elsewhere));

    struct Case
    {
        const char* what;
        std::wstring program;
        StartRights rights;
    };
    const Case cases[] = {
        {"program files", programFiles.path + L"\\Vendor\\Product\\Launcher.exe", StartRights::Own},
        {"program files, another letter case", programFiles.path + L"\\VENDOR\\product\\launcher.EXE",
         StartRights::Own},
        {"local application data", localAppData.path + L"\\Vendor\\Product\\Launcher.exe", StartRights::DesktopUser},
        {"temporary folder", temp / L"Launcher.exe", StartRights::DesktopUser},
        {"a link inside program files", linked + L"\\Launcher.exe", StartRights::DesktopUser},
        {"program files only by its text", programFiles.path + L"\\..\\..\\users\\Launcher.exe",
         StartRights::DesktopUser},
        {"a folder beside program files that starts like it",
         shellFolder(CSIDL_PROGRAM_FILES) + L" Extra\\Launcher.exe", StartRights::DesktopUser},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.what));
        CAPTURE(WideToUtf8(c.program));
        CHECK(StartRightsFor(c.program) == c.rights);
    }
    CHECK_FALSE(UserCanChangeFolder(shellFolder(CSIDL_PROGRAM_FILES)));
    CHECK_FALSE(UserCanChangeFolder(programFiles.path));
    CHECK(UserCanChangeFolder(localAppData.path));
    CHECK(UserCanChangeFolder(linked));
    CHECK(UserCanChangeFolder(L""));
}

TEST_CASE("a program users can change is started by the desktop shell, waited for; others by this process")
{
    REQUIRE(IsProcessElevated());
    FolderBelow programFiles(shellFolder(CSIDL_PROGRAM_FILES));
    TempDir temp;
    const DWORD self = GetCurrentProcessId();

    struct Case
    {
        const char* what;
        std::wstring folder;
        bool byShell;
    };
    const Case cases[] = {
        {"temporary folder", temp.path(), true},
        {"program files", programFiles.path, false},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.what));
        const std::wstring program = c.folder + L"\\helper.exe";
        REQUIRE(CopyFileW(HelperPath().c_str(), program.c_str(), FALSE));
        const std::wstring out = c.folder + L"\\parent.txt";
        DeleteFileW(out.c_str());
        // The helper sleeps before it writes: the file being there when the
        // call returns shows that the start was waited for.
        REQUIRE(LaunchWithFittingRights(program, L"handles \"" + out + L"\" 0 1500", INFINITE, false));
        REQUIRE(FileExists(out));
        const DWORD parent = recordedParent(out);
        CHECK(parent != 0);
        CHECK((parent != self) == c.byShell);
    }

    SUBCASE("a wait ends when it is called off")
    {
        const std::wstring program = temp / L"helper.exe";
        const std::wstring out = temp / L"late.txt";
        HANDLE cancel = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        REQUIRE(cancel);
        const DWORD before = GetTickCount();
        CHECK(LaunchWithFittingRights(program, L"handles \"" + out + L"\" 0 20000", INFINITE, false, cancel));
        CHECK(GetTickCount() - before < 15000);
        CHECK_FALSE(FileExists(out));
        CHECK(TerminateProcessesIn(temp.path()));
        CloseHandle(cancel);
    }
}
