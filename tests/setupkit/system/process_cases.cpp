// Finding, raising and stopping programs that run from a folder.
#include "system/textconv.h"
#include "system/winservices.h"
#include "testutil.h"

#include <doctest/doctest.h>

#include <tlhelp32.h>

using namespace testutil;

// The copy sits under App\bin, so a process in a subfolder must count as inside App. App2 and the
// bare prefix Ap must not match.
TEST_CASE("a helper started inside a folder is found, raised and terminated")
{
    TempDir tmp;
    const std::wstring app = tmp / L"App";
    REQUIRE(CreateDirectoryChain(app + L"\\bin"));
    REQUIRE(CreateDirectoryW((tmp / L"App2").c_str(), nullptr));
    const std::wstring program = app + L"\\bin\\helper.exe";
    REQUIRE(CopyFileW(HelperPath().c_str(), program.c_str(), FALSE));

    CHECK_FALSE(IsAnyProcessIn(app));
    // A wait of 0 returns as soon as the program has started, so the test polls with WaitFor until
    // the process is listed.
    REQUIRE(LaunchProgram(program, L"window MiroviaHelper", 0, true));
    REQUIRE(WaitFor([&] { return IsAnyProcessIn(app); }));
    // The folder is matched with trailing separators and forward slashes allowed, in the same way
    // as IsInsideFolder.
    CHECK(IsAnyProcessIn(app + L"\\"));
    CHECK(IsAnyProcessIn(app + L"/bin"));
    CHECK_FALSE(IsAnyProcessIn(tmp / L"App2"));
    CHECK_FALSE(IsAnyProcessIn(tmp / L"Ap"));

    // Its window appears once the helper has created it.
    CHECK(WaitFor([&] { return RaiseProgramWindow(program); }));
    CHECK_FALSE(RaiseProgramWindow(tmp / L"App2\\helper.exe"));

    // An excepted name is left running.
    CHECK_FALSE(TerminateProcessesIn(app, L"HELPER.EXE"));
    CHECK(IsAnyProcessIn(app));

    // The call returns true only when it ended something, so the repeat below, with nothing left
    // in the folder, reports false.
    CHECK(TerminateProcessesIn(app));
    CHECK(WaitFor([&] { return !IsAnyProcessIn(app); }));
    CHECK_FALSE(TerminateProcessesIn(app));
    // Once it has ended its file can go.
    CHECK(WaitFor([&] { return DeleteFileW(program.c_str()) != 0; }));
}

TEST_CASE("LaunchProgram passes the command line, working folder and exit code")
{
    TempDir tmp;
    const std::wstring program = tmp / L"helper.exe";
    REQUIRE(CopyFileW(HelperPath().c_str(), program.c_str(), FALSE));
    const std::wstring out = tmp / L"out.txt";

    DWORD exitCode = 0;
    // With an infinite wait and an exit-code pointer, the call returns after the child exits and
    // reports its code. The helper's record mode writes its command line, its working folder and
    // each argument, one per line.
    REQUIRE(LaunchProgram(program, L"record \"" + out + L"\" one \"two words\"", INFINITE, false, false, &exitCode));
    CHECK(exitCode == 42);
    const std::string text = ReadFileBytes(out);
    const std::string expectedCommand =
        WideToUtf8(L"\"" + program + L"\" record \"" + out + L"\" one \"two words\"") + "\n";
    // The second line equals the temporary folder, so the child's working folder is the program's
    // own folder. The first line shows the command line is the quoted program, a space, then the
    // arguments exactly as given.
    CHECK(text == expectedCommand + WideToUtf8(tmp.path()) + "\none\ntwo words\n");

    SUBCASE("empty arguments still get the separating space")
    {
        const std::wstring trace = tmp / L"trace.txt";
        // The variable is set only around this one launch and cleared straight after, so no later
        // child sees it.
        SetEnvironmentVariableW(L"MIROVIA_HELPER_TRACE", trace.c_str());  // inherited by the child
        DWORD code = 0;
        const bool launched = LaunchProgram(program, L"", INFINITE, true, false, &code);
        SetEnvironmentVariableW(L"MIROVIA_HELPER_TRACE", nullptr);
        REQUIRE(launched);
        CHECK(code == 1);  // the helper's usage error: it started with no mode
        // The traced command line still ends in a space after the quoted program, although the
        // arguments are empty.
        CHECK(ReadFileBytes(trace) == WideToUtf8(L"\"" + program + L"\" "));
    }
    SUBCASE("a missing program does not start")
    {
        CHECK_FALSE(LaunchProgram(tmp / L"missing.exe", L"x", INFINITE, false));
    }
}

// Every refusal starts with the fixed prefix quoting the folder exactly as given, followed by a
// reason. The last three checks name the reasons for a drive root, the Windows folder and the
// program-files folder. Folders below those, including one under the Windows Temp folder, are
// accepted.
TEST_CASE("drive roots and system folders are refused as install folders")
{
    wchar_t windows[MAX_PATH];
    wchar_t system[MAX_PATH];
    REQUIRE(GetWindowsDirectoryW(windows, MAX_PATH));
    REQUIRE(GetSystemDirectoryW(system, MAX_PATH));
    const std::wstring win = windows;
    // The first two characters of the Windows folder, for example "C:", name the drive it sits on.
    const std::wstring drive = win.substr(0, 2);
    // The system folder is lowercased, and a system32\.. path is added, so both spellings must be
    // refused as well.
    std::wstring lowerSystem = system;
    for (wchar_t& c : lowerSystem)
        c = static_cast<wchar_t>(towlower(c));
    wchar_t programFiles[MAX_PATH] = {};
    REQUIRE(GetEnvironmentVariableW(L"ProgramFiles", programFiles, MAX_PATH));

    const std::wstring refused[] = {
        drive + L"\\", drive, drive + L"/", drive + L"\\\\", win, win + L"\\", lowerSystem, win + L"\\system32\\..",
        programFiles, std::wstring(programFiles) + L"/", L"\\\\server\\share", L"",
    };
    for (const std::wstring& folder : refused) {
        CAPTURE(WideToUtf8(folder));
        const std::wstring why = InstallFolderRefusal(folder);
        CHECK_FALSE(why.empty());
        CHECK(why.find(L"Refused install folder \"" + folder + L"\"") == 0);
    }
    const std::wstring accepted[] = {
        drive + L"\\App", std::wstring(programFiles) + L"\\Vendor\\App", win + L"\\Temp\\App", L"\\\\server\\share\\App",
    };
    for (const std::wstring& folder : accepted) {
        CAPTURE(WideToUtf8(folder));
        CHECK(InstallFolderRefusal(folder).empty());
    }
    CHECK(InstallFolderRefusal(drive + L"\\").find(L"drive root") != std::wstring::npos);
    CHECK(InstallFolderRefusal(win).find(L"Windows folder") != std::wstring::npos);
    CHECK(InstallFolderRefusal(programFiles).find(L"program-files folder") != std::wstring::npos);
}

// doctest runs the body once per subcase, so each subcase gets its own helper running in Other.
// otherAnswers shows whether that helper survived calls aimed elsewhere, and the closing lines end
// it whichever subcase ran.
TEST_CASE("stopping the programs of a folder spares this process, other folders and refused folders")
{
    TempDir tmp;
    const std::wstring app = tmp / L"App";
    const std::wstring other = tmp / L"Other";
    REQUIRE(CreateDirectoryChain(app));
    REQUIRE(CreateDirectoryChain(other));
    const std::wstring inApp = app + L"\\helper.exe";
    const std::wstring inOther = other + L"\\helper.exe";
    REQUIRE(CopyFileW(HelperPath().c_str(), inApp.c_str(), FALSE));
    REQUIRE(CopyFileW(HelperPath().c_str(), inOther.c_str(), FALSE));
    REQUIRE(LaunchProgram(inOther, L"window MiroviaOther", 0, false));
    REQUIRE(WaitFor([&] { return IsAnyProcessIn(other); }));
    // The other program answers a message only while it lives: once a
    // process is being ended, none of its threads runs its own code again,
    // so a program that an earlier call ended cannot answer later.
    HWND otherWindow = nullptr;
    REQUIRE(WaitFor([&] { return (otherWindow = FindWindowW(L"MiroviaTestHelperWindow", L"MiroviaOther")) != nullptr; }));
    // A WM_NULL sent with a timeout returns nonzero only if the window's thread handles it, so
    // true proves the helper is alive. SMTO_ABORTIFHUNG makes a hung window fail at once instead
    // of using the full 10 seconds.
    const auto otherAnswers = [&] {
        DWORD_PTR answer = 0;
        return SendMessageTimeoutW(otherWindow, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, &answer) != 0;
    };

    SUBCASE("a drive root is refused, with a log line, and nothing ends")
    {
        CapturedSetupLog log;
        // The first three characters, for example "C:\", are the root of the drive that holds the
        // temporary folder.
        const std::wstring root = tmp.path().substr(0, 3);
        CHECK_FALSE(TerminateProcessesIn(root));
        CHECK(log.contains(L"Refused install folder \"" + root + L"\""));
        CHECK(otherAnswers());
    }
    SUBCASE("the folder of this very program: this process is never ended")
    {
        // The test program runs from its build folder, where nothing else runs.
        CHECK_FALSE(TerminateProcessesIn(ExeDir()));
        // This process must not be ended even when its own id and folder are named directly.
        CHECK_FALSE(TerminateProcessIfInside(GetCurrentProcessId(), ExeDir()));
    }
    SUBCASE("a process id is checked again when it is ended")
    {
        DWORD otherPid = 0;
        std::wstring image;
        // The snapshot is retaken up to 100 times until it lists a process whose image lies in
        // Other.
        for (int i = 0; i < 100 && !otherPid; ++i) {
            HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
            PROCESSENTRY32W entry{};
            entry.dwSize = sizeof(entry);
            for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
                if (IsInsideFolder(other, ProcessImagePath(entry.th32ProcessID)))
                    otherPid = entry.th32ProcessID;
            }
            CloseHandle(snapshot);
        }
        REQUIRE(otherPid != 0);
        // That id now names a program outside `app`: it is left alone.
        CHECK_FALSE(TerminateProcessIfInside(otherPid, app));
        // An excepted file name spares the process even when the folder matches.
        CHECK_FALSE(TerminateProcessIfInside(otherPid, other, L"helper.exe"));
        CHECK(otherAnswers());
        // Only the matching folder with no exception ends it, and the call then returns true.
        CHECK(TerminateProcessIfInside(otherPid, other));
        CHECK(WaitFor([&] { return !IsAnyProcessIn(other); }));
    }
    // This ends the helper in the subcases that left it running; in the last subcase it has
    // already ended.
    TerminateProcessesIn(other);
    CHECK(WaitFor([&] { return !IsAnyProcessIn(other); }));
}
