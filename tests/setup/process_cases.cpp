// Finding, raising and stopping programs that run from a folder.
#include "common/textconv.h"
#include "common/winservices.h"
#include "testutil.h"

#include <doctest/doctest.h>

using namespace testutil;

TEST_CASE("a helper started inside a folder is found, raised and terminated")
{
    TempDir tmp;
    const std::wstring app = tmp / L"App";
    REQUIRE(CreateDirectoryChain(app + L"\\bin"));
    REQUIRE(CreateDirectoryW((tmp / L"App2").c_str(), nullptr));
    const std::wstring program = app + L"\\bin\\helper.exe";
    REQUIRE(CopyFileW(HelperPath().c_str(), program.c_str(), FALSE));

    // Before the launch nothing runs from the folder, so a later true comes from the helper alone.
    CHECK_FALSE(IsAnyProcessIn(app));
    REQUIRE(LaunchProgram(program, L"window MiroviaHelper", 0, true));
    REQUIRE(WaitFor([&] { return IsAnyProcessIn(app); }));
    // A trailing backslash and a forward-slash subfolder still match, because the helper runs from
    // App\bin. App2 does not match, and neither does Ap: it is a text prefix of App but not a
    // folder that contains the helper.
    CHECK(IsAnyProcessIn(app + L"\\"));
    CHECK(IsAnyProcessIn(app + L"/bin"));
    CHECK_FALSE(IsAnyProcessIn(tmp / L"App2"));
    CHECK_FALSE(IsAnyProcessIn(tmp / L"Ap"));

    // Its window appears once the helper has created it.
    CHECK(WaitFor([&] { return RaiseProgramWindow(program); }));
    // The same file name in another folder has no window to raise, so the match is on the full
    // program path.
    CHECK_FALSE(RaiseProgramWindow(tmp / L"App2\\helper.exe"));

    // An excepted name is left running.
    CHECK_FALSE(TerminateProcessesIn(app, L"HELPER.EXE"));
    CHECK(IsAnyProcessIn(app));

    // True means something was ended. The check at 208 then gets false because nothing is left to
    // end.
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
    // In record mode the helper writes its command line, its working folder and each argument on
    // lines of their own, then exits with 42.
    REQUIRE(LaunchProgram(program, L"record \"" + out + L"\" one \"two words\"", INFINITE, false, false, &exitCode));
    CHECK(exitCode == 42);
    const std::string text = ReadFileBytes(out);
    const std::string expectedCommand =
        WideToUtf8(L"\"" + program + L"\" record \"" + out + L"\" one \"two words\"") + "\n";
    // The working folder the helper reports is the temporary folder that holds the program.
    CHECK(text == expectedCommand + WideToUtf8(tmp.path()) + "\none\ntwo words\n");

    SUBCASE("empty arguments still get the separating space")
    {
        const std::wstring trace = tmp / L"trace.txt";
        SetEnvironmentVariableW(L"MIROVIA_HELPER_TRACE", trace.c_str());  // inherited by the child
        DWORD code = 0;
        const bool launched = LaunchProgram(program, L"", INFINITE, true, false, &code);
        SetEnvironmentVariableW(L"MIROVIA_HELPER_TRACE", nullptr);
        REQUIRE(launched);
        CHECK(code == 1);  // the helper's usage error: it started with no mode
        // The trace holds the raw command line: the quoted program followed by one space, even
        // when the arguments are empty.
        CHECK(ReadFileBytes(trace) == WideToUtf8(L"\"" + program + L"\" "));
    }
    SUBCASE("a missing program does not start")
    {
        // A path with no file fails to launch instead of returning an exit code.
        CHECK_FALSE(LaunchProgram(tmp / L"missing.exe", L"x", INFINITE, false));
    }
}
