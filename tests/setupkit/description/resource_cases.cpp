// The setup description and other resources of the program's own module.
#include "description/setupresource.h"
#include "system/textconv.h"
#include "testutil.h"

#include <doctest/doctest.h>

using namespace testutil;

TEST_CASE("the description resource is read once into SetupConfig and the job")
{
    // The expected bytes come from the same data file the resource is built from; requiring them
    // non-empty keeps the equality check below from passing on two empty strings.
    const std::string expected = ReadFileBytes(HostPath(MIROVIA_TEST_DATA_DIR "/description.json"));
    REQUIRE_FALSE(expected.empty());

    // A sentinel value shows that a failed lookup leaves the output string exactly as it was.
    std::string text = "left alone";
    CHECK_FALSE(LoadSetupResource(L"NO_SUCH_RESOURCE", text));
    CHECK(text == "left alone");
    REQUIRE(LoadSetupResource(L"SETUP_CONFIG", text));
    CHECK(text == expected);  // the bytes as built, no terminator added

    // SetupConfig is a process-wide instance that TryReadSetupDescription fills, so the test
    // resets it at the end to keep later cases from seeing these values.
    SetupConfig& config = SetupConfig::instance();
#ifdef MIROVIA_UNINSTALL_TREE
    UninstallLists job;
#else
    InstallLists job;
#endif
    std::string error;
    REQUIRE_MESSAGE(TryReadSetupDescription(job, &error), error);
    CHECK(job.read);
    CHECK(config.name == L"Mirovia Test");
    CHECK(config.exe == L"mirovia.exe");
    CHECK(config.parent_dir == L"Mirovia Project");
    REQUIRE(job.runs.size() == 1);
    REQUIRE(job.regs.size() == 1);
    // A non-ASCII value checks that text from the description arrives intact in the wide string.
    CHECK(job.regs[0].value == L"\u4E2D\u6587");
#ifdef MIROVIA_UNINSTALL_TREE
    CHECK(job.runs[0].cmd == L"-install=2");
    CHECK(job.uninstall_regs.size() == 1);
    CHECK(config.product_dir.empty());
    CHECK_FALSE(config.is_need_down);
#else
    CHECK(job.runs[0].cmd == L"-install=1");
    CHECK(config.product_dir == L"Mirovia Test");
    CHECK(config.is_need_down);
#endif

    // A job already read returns at once: nothing is read again.
    config.name = L"changed";
    job.runs.clear();
    CHECK(TryReadSetupDescription(job));
    CHECK(config.name == L"changed");
    CHECK(job.runs.empty());
    // Restores default values because the instance outlives this test case.
    config = SetupConfig();
}

TEST_CASE("a malformed description ends the program before anything else")
{
    const std::wstring dir = ExeDir();
    std::string good;
    // The helper executables sit next to the test executable, and each prints what it read from
    // its own embedded description.
    CHECK(RunCaptured(L"\"" + dir + L"\\setup_helper.exe\" readdesc", good) == 0);
    CHECK(good.find("name=Mirovia Test") != std::string::npos);

    std::string bad;
    // Exit code 3 and no "name=" line show that the malformed description stops the helper before
    // any field is printed; the captured output carries the JSON type error text.
    CHECK(RunCaptured(L"\"" + dir + L"\\setup_helper_badcfg.exe\" readdesc", bad) == 3);
    CHECK(bad.find("name=") == std::string::npos);
    CHECK_MESSAGE(bad.find("type must be number, but is string") != std::string::npos, bad);
}

#ifdef MIROVIA_TEST_ICON
TEST_CASE("icon and PNG resources are built into the program")
{
    CHECK(LoadIconW(GetModuleHandleW(nullptr), L"IDI_ICON1") != nullptr);
    HRSRC png = FindResourceW(nullptr, L"IDR_PNG_TEST", L"PNG");
    REQUIRE(png != nullptr);
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(nullptr, png)));
    REQUIRE(bytes != nullptr);
    // A PNG file starts with one non-text byte followed by the letters "PNG", so the three bytes
    // after the first are compared.
    CHECK(std::string(bytes + 1, 3) == "PNG");
}
#endif

#ifdef MIROVIA_UNINSTALL_TREE
TEST_CASE("the manifest asks for administrator rights")
{
    HRSRC info = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    REQUIRE(info != nullptr);
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(nullptr, info)));
    REQUIRE(bytes != nullptr);
    // The manifest has no terminator, so its length comes from SizeofResource rather than from a
    // search for a null.
    const std::string manifest(bytes, SizeofResource(nullptr, info));
    CHECK(manifest.find("requestedExecutionLevel level=\"requireAdministrator\"") != std::string::npos);
}
#endif
