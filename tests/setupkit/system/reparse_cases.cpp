// The elevated setup program must not follow a junction or link that someone
// else planted in a folder it creates or writes into.
#include "system/pathutil.h"
#include "testutil.h"

#include <doctest/doctest.h>

using namespace testutil;

TEST_CASE("folder chains are not created through a reparse point")
{
    TempDir tmp;
    const std::wstring elsewhere = tmp / L"elsewhere";
    REQUIRE(CreateDirectoryChain(elsewhere));
    const std::wstring vendor = tmp / L"Vendor";
    REQUIRE(MakeFolderLink(vendor, elsewhere));

    CHECK(FindReparsePoint(vendor + L"\\Product\\bin") == vendor);
    CHECK(FindReparsePoint(tmp / L"plain\\x") == L"");
    CHECK(FindReparsePoint(tmp.path()) == L"");

    CapturedSetupLog log;
    CHECK_FALSE(CreateDirectoryChain(vendor + L"\\Product\\bin"));
    CHECK_FALSE(DirExists(elsewhere + L"\\Product"));  // nothing was made at the link's target
    CHECK(log.contains(L"Refused to write through the reparse point \"" + vendor + L"\""));

    SUBCASE("the link itself as the target is refused too")
    {
        CHECK_FALSE(CreateDirectoryChain(vendor + L"/"));
    }
    SUBCASE("ordinary folders still come")
    {
        CHECK(CreateDirectoryChain(tmp / L"Vendor2\\Product\\bin"));
        CHECK(DirExists(tmp / L"Vendor2\\Product\\bin"));
    }
}
