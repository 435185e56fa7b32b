// The extra-resource download with a stand-in download program under Wine.
#include "download/resourcedownloader.h"
#include "system/pathutil.h"
#include "testutil.h"

#include <doctest/doctest.h>

#include <string>
#include <vector>

using namespace testutil;

namespace {

const std::wstring kMarker = L"\u5f53\u524d\u8d44\u6e90\u6b63\u5728\u4e0b\u8f7d\u4e2d... ";

} // namespace

TEST_CASE("Download: progress lines from standard error, then the model moved into place")
{
    TempDir temp;
    const std::wstring dir = temp.path();
    REQUIRE(StageDownloadProgram(dir));

    ResourceDownloader downloader(dir);
    CHECK(downloader.commandLine() == L"\"" + dir + L"\\resources\\env-ai\\python.exe\" \"" + dir +
                                          L"\\resources\\service\\download_console.pyc\"");
    REQUIRE(downloader.start());
    std::vector<std::wstring> lines;
    bool finished = false;
    // The program needs about a second; each poll takes what is there.
    const DWORD start = GetTickCount();
    bool silentPoll = false;
    while (!finished && GetTickCount() - start < 60000) {
        std::wstring line;
        switch (downloader.poll(line)) {
        case ResourceDownloader::PollResult::Progress:
            lines.push_back(line);
            break;
        case ResourceDownloader::PollResult::Finished:
            finished = true;
            break;
        case ResourceDownloader::PollResult::Running:
            silentPoll = true;
            Sleep(20);
            break;
        }
    }
    REQUIRE(finished);
    // Polls while the program was silent came back without waiting for it.
    CHECK(silentPoll);
    CHECK(lines == std::vector<std::wstring>{kMarker + L"10%", kMarker + L"55% of 2.68GB"});
    CHECK(ReadFileBytes(dir + L"\\resources\\service\\model\\weights.bin") == "weights");
    CHECK(ReadFileBytes(dir + L"\\resources\\service\\model\\sub\\config.json") == "{}");
    CHECK_FALSE(DirExists(dir + L"\\resources\\service\\models"));
    CHECK(FileExists(dir + L"\\resources\\service\\download_console.pyc"));
    // The folder is one the user can write: the desktop shell's process, not
    // the elevated setup program (here this test program), started it, and
    // its standard error still reached us.
    const std::string parent = ReadFileBytes(dir + L"\\resources\\env-ai\\python.exe.parent");
    CHECK_FALSE(parent.empty());
    CHECK(parent.find("setup_tests.exe") == std::string::npos);
}

TEST_CASE("Download: a poll does not wait for a program that is silent")
{
    TempDir temp;
    const std::wstring dir = temp.path();
    REQUIRE(StageDownloadProgram(dir));
    // The stand-in stops after its progress until this file exists.
    const std::wstring release = temp / L"release";
    SetEnvironmentVariableW(L"MIROVIA_FAKE_DOWNLOAD_HOLD", release.c_str());
    ResourceDownloader downloader(dir);
    const bool started = downloader.start();
    SetEnvironmentVariableW(L"MIROVIA_FAKE_DOWNLOAD_HOLD", nullptr);
    REQUIRE(started);

    std::wstring line;
    DWORD start = GetTickCount();
    while (line != kMarker + L"55% of 2.68GB" && GetTickCount() - start < 30000) {
        std::wstring next;
        if (downloader.poll(next) == ResourceDownloader::PollResult::Progress)
            line = next;
        Sleep(20);
    }
    REQUIRE(line == kMarker + L"55% of 2.68GB");
    // The program now waits: twenty polls come back at once, still running.
    start = GetTickCount();
    int running = 0;
    for (int i = 0; i < 20; ++i) {
        std::wstring next;
        running += downloader.poll(next) == ResourceDownloader::PollResult::Running;
    }
    CHECK(running == 20);
    CHECK(GetTickCount() - start < 10000);

    REQUIRE(WriteFileBytes(release, "go"));
    bool finished = false;
    start = GetTickCount();
    while (!finished && GetTickCount() - start < 30000) {
        std::wstring next;
        finished = downloader.poll(next) == ResourceDownloader::PollResult::Finished;
        Sleep(20);
    }
    CHECK(finished);
    CHECK(ReadFileBytes(dir + L"\\resources\\service\\model\\weights.bin") == "weights");
}

TEST_CASE("Download: a missing download program does not start")
{
    TempDir temp;
    ResourceDownloader downloader(temp.path());
    CHECK_FALSE(downloader.start());
}

TEST_CASE("CopyTree refuses a target inside its source and overwrites existing files")
{
    TempDir temp;
    REQUIRE(CreateDirectoryChain(temp / L"src\\a"));
    REQUIRE(WriteFileBytes(temp / L"src\\a\\f.txt", "new"));
    CHECK_FALSE(CopyTree(temp / L"src", temp / L"src\\a\\copy"));
    CHECK_FALSE(DirExists(temp / L"src\\a\\copy"));
    REQUIRE(CreateDirectoryChain(temp / L"dst\\a"));
    REQUIRE(WriteFileBytes(temp / L"dst\\a\\f.txt", "old"));
    CHECK(CopyTree(temp / L"src", temp / L"dst"));
    CHECK(ReadFileBytes(temp / L"dst\\a\\f.txt") == "new");
    DeleteTree(temp / L"src");
    CHECK_FALSE(DirExists(temp / L"src"));
}
