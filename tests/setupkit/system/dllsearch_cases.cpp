// The DLL search of the elevated setup side: once limited, a DLL beside the
// program is no longer found by its bare name; the system's own still are.
#include "system/dllsearch.h"
#include "testutil.h"

#include <doctest/doctest.h>

#include <string>

using namespace testutil;

TEST_CASE("a limited DLL search does not find a DLL beside the program")
{
    TempDir temp;
    const std::wstring helper = temp / L"helper.exe";
    REQUIRE(CopyFileW(HelperPath().c_str(), helper.c_str(), FALSE));
    const std::wstring planted = temp / L"mirovia_planted.dll";
    REQUIRE(CopyFileW((ExeDir() + L"\\planted.dll").c_str(), planted.c_str(), FALSE));
    std::string output;

    // Found (and run) while the search is open: the planted DLL works here.
    CHECK(RunCaptured(L"\"" + helper + L"\" loadlib mirovia_planted.dll open", output) == 0);
    CHECK(FileExists(planted + L".loaded"));
    REQUIRE(DeleteFileW((planted + L".loaded").c_str()));

    CHECK(RunCaptured(L"\"" + helper + L"\" loadlib mirovia_planted.dll restricted", output) == 1);
    CHECK_FALSE(FileExists(planted + L".loaded"));
    // The system's own DLLs still load by name.
    CHECK(RunCaptured(L"\"" + helper + L"\" loadlib version.dll restricted", output) == 0);
}
