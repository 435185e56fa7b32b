// The uninstaller's command-line and lookup rules.
#include "uninstallrules.h"

#include <doctest/doctest.h>

#include <string>

namespace {

// Casts each wide character to a char, which is enough for CAPTURE to print the command lines
// below, since all of them are ASCII.
std::string narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

} // namespace

// A quoted value runs up to its closing quote and keeps a trailing backslash. An unquoted value
// ends at the next space or at the end of the line. With an opening quote but no closing one, the
// last character is dropped, so "\"a" gives an empty folder and "\"ab" gives "a". A missing switch
// or an empty line gives an empty folder.
TEST_CASE("The --from= folder of the command line")
{
    struct
    {
        const wchar_t* line;
        const wchar_t* expected;
    } cases[] = {
        {L"\"C:\\T\\kqx1.tmp.exe\" --tempUnistall --from=\"C:\\X\\Foo\\\"", L"C:\\X\\Foo\\"},
        {L"x --from=\"C:\\My Apps\\Foo\\\" --more", L"C:\\My Apps\\Foo\\"},
        {L"x --from=C:\\X\\Foo --more", L"C:\\X\\Foo"},
        {L"x --from=C:\\X\\Foo", L"C:\\X\\Foo"},
        {L"x --from=", L""},
        {L"x --from=\"", L""},
        {L"x --from=\"a", L""},   // one character before the end
        {L"x --from=\"ab", L"a"},
        {L"x --tempUnistall", L""},
        {L"", L""},
    };
    for (const auto& c : cases) {
        CAPTURE(narrow(c.line));
        CHECK(FromArgument(c.line) == c.expected);
    }
    // The relaunch writes what the lookup reads.
    CHECK(FromArgument(L"\"C:\\T\\kqx1.tmp.exe\" " + TempCopyArguments(L"C:\\X\\Foo\\")) == L"C:\\X\\Foo\\");
    // Pins the exact form of the relaunch arguments: the switch comes first, and the folder stays
    // quoted with its trailing backslash inside the quotes.
    CHECK(TempCopyArguments(L"C:\\X\\Foo\\") == L"--tempUnistall --from=\"C:\\X\\Foo\\\"");
}

TEST_CASE("Install folder from the uninstall entry and from --from=")
{
    // The quotes and the file name are stripped along with the separator before it. A bare file
    // name has no folder, so it yields an empty string.
    CHECK(InstallDirFromUninstallString(L"\"C:\\X\\Foo\\uninstall.exe\"") == L"C:\\X\\Foo");
    CHECK(InstallDirFromUninstallString(L"C:\\X\\Foo\\unins000.exe") == L"C:\\X\\Foo");
    CHECK(InstallDirFromUninstallString(L"uninstall.exe") == L"");
    CHECK(InstallDirFromUninstallString(L"") == L"");

    // The folder's last part is compared with the product name regardless of case. Either slash is
    // accepted, and a trailing separator is ignored. A subfolder ("Bin") or a longer name ("Foo2")
    // does not match, and empty input never matches.
    CHECK(FromFolderMatchesProduct(L"C:\\X\\Foo\\", L"Foo"));
    CHECK(FromFolderMatchesProduct(L"C:/X/FOO", L"Foo"));
    CHECK_FALSE(FromFolderMatchesProduct(L"C:\\X\\Foo\\Bin\\", L"Foo"));
    CHECK_FALSE(FromFolderMatchesProduct(L"C:\\X\\Foo2", L"Foo"));
    CHECK_FALSE(FromFolderMatchesProduct(L"", L""));
}

// The vendor folder is the parent of the install folder, returned with its own case and with
// backslashes, but only when its name equals the parent name regardless of case. A differing name,
// an empty parent name, or a parent that is a drive root yields an empty string.
TEST_CASE("The vendor folder around the default install folder")
{
    struct Case
    {
        const wchar_t* installDir;
        const wchar_t* parentDir;
        const wchar_t* vendor;
    };
    const Case cases[] = {
        {L"C:\\Users\\u\\AppData\\Local\\Vendor\\Foo", L"Vendor", L"C:\\Users\\u\\AppData\\Local\\Vendor"},
        {L"C:\\Users\\u\\AppData\\Local\\vendor\\Foo\\", L"Vendor", L"C:\\Users\\u\\AppData\\Local\\vendor"},
        {L"C:/Apps/Vendor/Foo", L"Vendor", L"C:\\Apps\\Vendor"},
        {L"D:\\Apps\\Foo", L"Vendor", L""},       // a folder the user chose
        {L"D:\\Vendor2\\Foo", L"Vendor", L""},
        {L"D:\\Foo", L"Foo", L""},                 // never a drive
        {L"D:\\Vendor\\Foo", L"", L""},
        {L"", L"Vendor", L""},
    };
    for (const Case& c : cases) {
        CAPTURE(narrow(c.installDir));
        CHECK(VendorFolderOf(c.installDir, c.parentDir) == c.vendor);
    }
}
