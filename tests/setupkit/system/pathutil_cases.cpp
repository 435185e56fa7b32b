// Path normalisation, folder containment and the archive item path rule.
#include "system/pathutil.h"

#include <doctest/doctest.h>

// The table pins down the rule: separators become backslashes, runs of them collapse to one, a
// trailing one is dropped, and the doubled lead of a share becomes a single backslash; "/" and ""
// both give the empty string.
TEST_CASE("NormalizePath")
{
    struct Case
    {
        const wchar_t* in;
        const wchar_t* out;
    };
    const Case cases[] = {
        {L"C:/App/bin/", L"C:\\App\\bin"},
        {L"C:\\\\App\\\\\\bin\\\\", L"C:\\App\\bin"},
        {L"C:/App//x.exe", L"C:\\App\\x.exe"},
        {L"\\\\server\\share", L"\\server\\share"},
        {L"relative/dir", L"relative\\dir"},
        {L"/", L""},
        {L"", L""},
    };
    // CAPTURE prints the input only when the CHECK below fails, so a failing row names itself.
    for (const Case& c : cases) {
        CAPTURE(c.in);
        CHECK(NormalizePath(c.in) == c.out);
    }
}

// Containment ignores case, including for non-ASCII letters as in the last row. It also ignores
// separator style and trailing separators on the folder. It is strict: the folder itself, with or
// without a trailing backslash, is not inside, and neither is a sibling that shares a prefix, such
// as App2 or Ap.
TEST_CASE("IsInsideFolder")
{
    struct Case
    {
        const wchar_t* folder;
        const wchar_t* path;
        bool inside;
    };
    const Case cases[] = {
        {L"C:\\App", L"C:\\App\\x.exe", true},
        {L"C:\\App", L"C:\\APP\\bin\\x.exe", true},
        {L"C:\\App", L"C:\\App2\\x.exe", false},
        {L"C:\\App", L"C:\\App", false},
        {L"C:\\App", L"C:\\App\\", false},
        {L"C:\\App\\", L"C:/App/bin/x.exe", true},
        {L"c:/app//", L"C:\\App\\x.exe", true},
        {L"C:\\App", L"C:\\Ap", false},
        {L"C:\\App", L"", false},
        {L"C:\\App\\bin", L"C:\\App\\x.exe", false},
        {L"C:\\\u00C4pp", L"C:\\\u00E4pp\\x.exe", true},
    };
    for (const Case& c : cases) {
        CAPTURE(c.folder);
        CAPTURE(c.path);
        CHECK(IsInsideFolder(c.folder, c.path) == c.inside);
    }
}

// Only relative paths made of ordinary names pass. Empty, rooted, drive-qualified and share paths
// are refused, as are stream colons, control characters, and any component made only of dots, with
// or without spaces. The rows "a..b" and "..file" show that dots count only as a whole component.
TEST_CASE("IsSafeItemPath refuses paths that leave the destination")
{
    struct Case
    {
        const wchar_t* item;
        bool safe;
    };
    const Case cases[] = {
        {L"file.txt", true},
        {L"bin\\sub\\file.dll", true},
        {L"bin/sub/file.dll", true},
        {L".\\file.txt", true},
        {L"a..b\\c", true},
        {L"..file", true},
        {L"\u540D\u524D\\\u30D5\u30A1\u30A4\u30EB.txt", true},
        {L"", false},
        {L"..", false},
        {L"..\\evil.txt", false},
        {L"a\\..\\..\\evil.txt", false},
        {L"a/../b", false},
        {L"a\\..", false},
        {L"\\Windows\\evil.dll", false},
        {L"/etc/evil", false},
        {L"\\\\server\\share\\evil", false},
        {L"\\\\?\\C:\\evil", false},
        {L"C:\\evil.txt", false},
        {L"C:evil.txt", false},
        {L"sub\\file.txt:stream", false},
        {L"...\\evil", false},
        {L". .\\evil", false},
        {L"a\\.. \\evil", false},
        {L"a\\\x01name", false},
        // Device names, in any component, any case, with or without extension.
        {L"app\\NUL", false},
        {L"app\\CON.txt", false},
        {L"con", false},
        {L"Aux.tar.gz\\x", false},
        {L"app\\prn \\x", false},
        {L"app\\COM1", false},
        {L"lpt9.log", false},
        {L"app\\Com\u00B9", false},
        {L"CONIN$", false},
        {L"app\\conout$.txt", false},
        {L"CLOCK$\\a.txt", false},
        {L"app\\nul.", false},
        {L"bin/NUL/x.dll", false},
        // Names that only look alike are files.
        {L"console.txt", true},
        {L"app\\NULL", true},
        {L"app\\xCON", true},
        {L"COM10", true},
        {L"LPT", true},
        {L"COMA.txt", true},
        {L"CLOCK", true},
        {L"app\\nul_device\\a", true},
    };
    for (const Case& c : cases) {
        CAPTURE(c.item);
        CHECK(IsSafeItemPath(c.item) == c.safe);
    }
}

// FolderOf of a bare name returns the name itself, not an empty string, so an empty result cannot
// be relied on to mean "no folder".
TEST_CASE("FileNameOf and FolderOf")
{
    CHECK(FileNameOf(L"C:\\App\\bin\\x.exe") == L"x.exe");
    CHECK(FileNameOf(L"C:/App/x.exe") == L"x.exe");
    CHECK(FileNameOf(L"x.exe") == L"x.exe");
    CHECK(FolderOf(L"C:\\App\\x.exe") == L"C:\\App");
    CHECK(FolderOf(L"x.exe") == L"x.exe");
}

// IsDriveRoot is true for more than roots. Empty, a lone backslash, rooted paths without a drive,
// bare or drive-relative names, a server without a share, and device-namespace forms all count.
// Only a named folder below a drive or share is accepted.
TEST_CASE("Drive and share roots are not install folders")
{
    for (const wchar_t* root : {L"C:", L"C:\\", L"c:/", L"C:\\\\", L"C:\\.", L"C: ", L"\\\\server\\share",
                                L"\\\\server\\share\\", L"\\\\server", L"\\\\?\\C:\\", L"\\\\?\\UNC\\srv\\share",
                                L"\\\\.\\C:", L"", L"\\", L"\\Foo", L"Foo", L"C:Foo"}) {
        // The narrow copy keeps only the low byte of each wide character, which is enough for
        // these ASCII-only literals to show up in a failure message.
        CAPTURE(std::string(root, root + wcslen(root)));
        CHECK(IsDriveRoot(root));
    }
    for (const wchar_t* folder : {L"C:\\Foo", L"C:\\Program Files\\Vendor\\Foo", L"\\\\server\\share\\Foo",
                                  L"\\\\?\\C:\\Foo", L"D:/Apps/Foo"}) {
        CAPTURE(std::string(folder, folder + wcslen(folder)));
        CHECK_FALSE(IsDriveRoot(folder));
    }
}

// A trailing backslash on the first part or a leading one on the second is not doubled, and an
// empty part on either side adds no separator.
TEST_CASE("JoinPath puts exactly one backslash between the parts")
{
    CHECK(JoinPath(L"C:\\a", L"b") == L"C:\\a\\b");
    CHECK(JoinPath(L"C:\\a\\", L"b") == L"C:\\a\\b");
    CHECK(JoinPath(L"C:\\a", L"\\b") == L"C:\\a\\b");
    CHECK(JoinPath(L"C:\\a", L"") == L"C:\\a");
    CHECK(JoinPath(L"", L"b") == L"b");
}
