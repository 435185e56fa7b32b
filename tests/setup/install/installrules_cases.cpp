// Install-folder rules, free space, progress and registry texts.
#include "install/installrules.h"

#include <doctest/doctest.h>

#include <cstdint>
#include <string>

TEST_CASE("The chosen folder gets the product folder unless it already names it")
{
    struct
    {
        const wchar_t* chosen;
        const wchar_t* expected;
    } cases[] = {
        {L"D:\\Apps", L"D:\\Apps\\Foo"},
        {L"D:\\Apps\\", L"D:\\Apps\\Foo"},
        {L"D:\\Foo\\Bin", L"D:\\Foo\\Bin"},
        {L"D:\\foo", L"D:\\foo\\Foo"},  // the search is case-sensitive
        {L"D:\\MyFooBar", L"D:\\MyFooBar"},
        {L"D:", L"D:\\Foo"},
    };
    for (const auto& c : cases) {
        // CAPTURE wants a narrow string, so each wide character is narrowed one by one; that is
        // enough for these ASCII paths.
        CAPTURE(std::string(c.chosen, c.chosen + wcslen(c.chosen)));
        CHECK(NormalizeChosenDir(c.chosen, L"Foo") == c.expected);
    }
}

TEST_CASE("An earlier installation's uninstall command gives its folder")
{
    struct
    {
        const wchar_t* uninstall;
        const wchar_t* expected;
    } cases[] = {
        {L"\"C:\\X\\Foo\\uninstall.exe\"", L"C:\\X\\Foo"},
        {L"C:\\X\\Foo\\uninstall.exe", L"C:\\X\\Foo"},
        {L"\"\"C:\\X\\Foo\\uninstall.exe\"\"", L"C:\\X\\Foo"},
        {L"C:\\X\\Foo\\unins000.exe", L"C:\\X"},
        {L"\"C:\\X\\Foo\\unins000.exe\" /SILENT", L"C:\\X"},
        {L"C:\\uninstall.exe", L"C:\\"},
        {L"uninstall.exe", L""},
        {L"", L""},
        {L"\"\"", L""},
        {L"unins000.exe", L""},
    };
    for (const auto& c : cases) {
        CAPTURE(std::string(c.uninstall, c.uninstall + wcslen(c.uninstall)));
        CHECK(DirFromUninstallString(c.uninstall) == c.expected);
    }
}

// With a 40 MiB minimum, 40 MiB free fails. 41 MiB minus one byte still holds only 40 whole MiB
// and fails, while 41 MiB passes. A negative minimum passes with nothing free. The last two lines
// check that large values do not wrap: exactly INT32_MAX MiB is not strictly more than INT32_MAX.
TEST_CASE("The drive must keep strictly more whole MiB free than the minimum")
{
    const uint64_t mib = 1024 * 1024;
    CHECK_FALSE(FreeSpaceSufficient(40 * mib, 40));
    CHECK_FALSE(FreeSpaceSufficient(41 * mib - 1, 40));
    CHECK(FreeSpaceSufficient(41 * mib, 40));
    CHECK_FALSE(FreeSpaceSufficient(0, 0));
    CHECK(FreeSpaceSufficient(mib, 0));
    CHECK(FreeSpaceSufficient(0, -1));
    CHECK(FreeSpaceSufficient(UINT64_MAX, INT32_MAX));
    CHECK_FALSE(FreeSpaceSufficient(uint64_t(INT32_MAX) * mib, INT32_MAX));
}

// The cases fix the three flags by position. A clear first flag gives 0 whatever else is set. With
// the first flag set, a set second flag gives 1. Otherwise a set third flag passes the fraction
// through, capped at 0.99f, and a clear third flag gives 0.
TEST_CASE("Installation progress")
{
    // The cap is the float 0.99 widened to double, so the exact == comparisons below match it bit
    // for bit.
    const double cap = static_cast<double>(0.99f);
    CHECK(InstallProgressValue(false, false, false, 0.5) == 0.0);
    CHECK(InstallProgressValue(false, false, true, 0.5) == 0.0);
    CHECK(InstallProgressValue(true, false, true, 0.0) == 0.0);
    CHECK(InstallProgressValue(true, false, true, 0.25) == 0.25);
    CHECK(InstallProgressValue(true, false, true, 0.995) == cap);
    CHECK(InstallProgressValue(true, false, true, 1.0) == cap);
    CHECK(cap == doctest::Approx(0.9900000095367432).epsilon(1e-15));
    // Between extraction and the end of the actions.
    CHECK(InstallProgressValue(true, false, false, 0.7) == 0.0);
    CHECK(InstallProgressValue(true, true, false, 0.0) == 1.0);
    CHECK(InstallProgressValue(true, true, true, 0.3) == 1.0);
}

TEST_CASE("Autostart command")
{
    // The program path is joined to the folder and quoted; the arguments follow after one space,
    // and only when they are not empty.
    CHECK(StartupCommand(L"C:\\X\\Foo", L"foo.exe", L"") == L"\"C:\\X\\Foo\\foo.exe\"");
    CHECK(StartupCommand(L"C:\\X\\Foo", L"foo.exe", L"--tray") == L"\"C:\\X\\Foo\\foo.exe\" --tray");
    CHECK(StartupCommand(L"C:\\X\\Foo", L"bin\\foo.exe", L"-a -b") == L"\"C:\\X\\Foo\\bin\\foo.exe\" -a -b");
}

// RegDwordFromText reads decimal after leading spaces, with an optional sign, and stops at the
// first non-digit, so "0x10" reads as 0. Text with no digits gives 0, and out-of-range values
// clamp to the int32 limits instead of wrapping.
TEST_CASE("REG_DWORD values from text")
{
    struct
    {
        const wchar_t* text;
        int32_t expected;
    } cases[] = {
        {L"42", 42},        {L"-42", -42},          {L"+7", 7},          {L"  12", 12},
        {L"12abc", 12},     {L"abc", 0},            {L"", 0},            {L"-", 0},
        {L"0x10", 0},       {L"2147483647", INT32_MAX}, {L"2147483648", INT32_MAX},
        {L"-2147483648", INT32_MIN}, {L"-99999999999999999999", INT32_MIN}, {L"007", 7},
    };
    for (const auto& c : cases) {
        CAPTURE(std::string(c.text, c.text + wcslen(c.text)));
        CHECK(RegDwordFromText(c.text) == c.expected);
    }
}

// Bytes are floored to whole KiB. 2^50 bytes is 2^40 KiB, beyond 32 bits, so the result saturates
// at UINT32_MAX.
TEST_CASE("EstimatedSize is whole KiB")
{
    CHECK(EstimatedSizeKiB(0) == 0);
    CHECK(EstimatedSizeKiB(1023) == 0);
    CHECK(EstimatedSizeKiB(1024) == 1);
    CHECK(EstimatedSizeKiB(5 * 1024 * 1024 + 1023) == 5 * 1024);
    CHECK(EstimatedSizeKiB(uint64_t(1) << 50) == UINT32_MAX);
}

TEST_CASE("The user's settings and key maps are the items kept on a reinstallation")
{
    struct Case
    {
        const wchar_t* item;
        bool kept;
    };
    const Case cases[] = {
        {L"config\\userdata.ini", true},
        {L"config/userdata.ini", true},
        {L"Config\\UserData.INI", true},
        {L"keymap\\sample.json", true},
        {L"keymap\\sub\\deep.json", true},
        {L"KEYMAP/game.json", true},
        {L"config\\config.ini", false},  // the product's own settings follow the new version
        {L"keymap", false},
        {L"keymap\\", false},
        {L"keymaps\\x.json", false},
        {L"mirovia.exe", false},
        {L"other\\config\\userdata.ini", false},
        {L"config\\userdata.ini.bak", false},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.item, c.item + wcslen(c.item)));
        CHECK(IsUserDataItem(c.item) == c.kept);
    }
}
