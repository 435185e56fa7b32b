// The real setup programs, built from the staged test product, run unattended
// in this test's own Wine prefix; the cases read back what they left on the
// machine. Each installer carries a different setup description:
//   installer_full.exe    every kind of entry (full.json)
//   installer_nodown.exe  no download phase, no arrays (nodown.json)
//   installer_hostile.exe values of the wrong JSON type (hostile.json)
#include "testutil.h"

#include <doctest/doctest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>
#include <vector>

using namespace testutil;

namespace {

// The trailing backslash lets a product name be appended directly, so `kUninstallKey + L"Mirovia
// E2E"` is the full entry path that the cases read under HKEY_LOCAL_MACHINE.
const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// There is no trailing backslash because this is opened as a key under HKEY_CURRENT_USER, with the
// value name passed separately to readValue.
const wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// Converts to UTF-8 for doctest's CAPTURE and string comparisons. With length -1 the count
// includes the terminator, so L"ab" gives n = 3 and a string of size 2. The second call writes n
// characters, the last being the terminator, into the slot std::string keeps after its end. An
// empty input gives n = 1 and a conversion failure gives n = 0; both skip the second call and
// return an empty string.
std::string narrow(const std::wstring& text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    return out;
}

// The setup programs are looked up in ExeDir(), joined to the name with one backslash.
std::wstring installerPath(const wchar_t* name)
{
    return ExeDir() + L"\\" + name;
}

// Runs the setup program `program` (a full path) with `arguments` and returns
// its exit code (-1 when it did not start or did not end within two minutes).
long runProgram(const std::wstring& program, const std::wstring& arguments)
{
    // The program path is quoted so that folders with spaces, such as "My Apps", stay one token.
    // CreateProcessW may write into the command-line buffer, which is why a mutable wstring is
    // passed through &commandLine[0].
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // No handles are inherited and no working folder is given, so the setup program starts in this
    // test's current folder.
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return -1;
    long code = -1;
    // 120000 ms is the two-minute limit. Only a process that ended within it reports its exit
    // code.
    if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0) {
        DWORD exitCode = 0;
        GetExitCodeProcess(process.hProcess, &exitCode);
        code = static_cast<long>(exitCode);
    } else {
        // On timeout the process is killed with code 99, but `code` stays -1, so the caller sees
        // -1 rather than 99.
        TerminateProcess(process.hProcess, 99);
    }
    // Both handles are closed on every path after a successful start.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// The same for a setup program beside this test program.
long runInstaller(const wchar_t* name, const std::wstring& arguments)
{
    return runProgram(installerPath(name), arguments);
}

// One registry value as read back. `present` is false when the key or the value is missing. A
// REG_DWORD fills `number`; every other type is read into `text` as a wide string.
struct RegValue
{
    bool present = false;
    DWORD type = 0;
    std::wstring text;
    DWORD number = 0;
};

RegValue readValue(HKEY root, const std::wstring& path, const std::wstring& name)
{
    RegValue value;
    HKEY key = nullptr;
    // A key that cannot be opened returns the default RegValue, with present false and type 0.
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return value;
    BYTE buffer[4096] = {};
    // One wchar_t is held back from the size, so at most 4094 bytes are read. The zeroed buffer
    // therefore always ends in a wide null, even when the stored string has no terminator of its
    // own.
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    if (RegQueryValueExW(key, name.c_str(), nullptr, &value.type, buffer, &size) == ERROR_SUCCESS) {
        value.present = true;
        // Only the first four bytes count for a DWORD. For REG_SZ, REG_EXPAND_SZ and any other
        // type, text runs up to the first wide null.
        if (value.type == REG_DWORD)
            value.number = *reinterpret_cast<DWORD*>(buffer);
        else
            value.text = reinterpret_cast<wchar_t*>(buffer);
    }
    RegCloseKey(key);
    return value;
}

// A key counts as present only if it opens with KEY_READ. A key that exists but refuses read
// access is reported as absent.
bool keyExists(HKEY root, const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Both return codes are ignored, so the cases can call this before a run whether or not an earlier
// run left the key. The tree delete clears the subkeys and values, and RegDeleteKeyW then removes
// the key itself if it is still there.
void deleteKey(HKEY root, const std::wstring& path)
{
    RegDeleteTreeW(root, path.c_str());
    RegDeleteKeyW(root, path.c_str());
}

std::wstring shellFolder(int csidl)
{
    wchar_t buffer[MAX_PATH] = {};
    // The result is ignored. On failure the buffer stays zeroed, and the function returns an empty
    // string.
    SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer);
    return buffer;
}

// What a .lnk file points at. `loaded` is true only when the file was opened as a shell link;
// otherwise the strings stay empty.
struct Link
{
    bool loaded = false;
    std::wstring path;
    std::wstring arguments;
    std::wstring workingDir;
};

Link readLink(const std::wstring& file)
{
    Link info;
    // Each call sets up COM for itself and pairs this with the CoUninitialize below, so callers
    // need no COM state of their own.
    CoInitialize(nullptr);
    {
        IShellLinkW* link = nullptr;
        IPersistFile* persist = nullptr;
        // The && chain stops at the first failing step: a missing or unreadable .lnk leaves
        // `loaded` false.
        if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                       reinterpret_cast<void**>(&link))) &&
            SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
            SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
            wchar_t buffer[MAX_PATH * 2] = {};
            // SLGP_RAWPATH returns the target as stored, without expanding environment variables,
            // so it can be compared with the literal install path.
            link->GetPath(buffer, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
            info.path = buffer;
            // The buffer is cleared before each getter, so a getter that writes nothing yields an
            // empty string rather than the previous field.
            buffer[0] = 0;
            link->GetArguments(buffer, MAX_PATH * 2);
            info.arguments = buffer;
            buffer[0] = 0;
            link->GetWorkingDirectory(buffer, MAX_PATH * 2);
            info.workingDir = buffer;
            info.loaded = true;
        }
        // The interfaces are released inside the inner scope, before COM is uninitialized.
        if (persist)
            persist->Release();
        if (link)
            link->Release();
    }
    CoUninitialize();
    return info;
}

// installer.log as text lines (without their time stamps).
std::vector<std::wstring> logLines(std::wstring* firstLine = nullptr)
{
    // The log is read as UTF-16: each two bytes become one wchar_t, and an odd trailing byte is
    // dropped.
    const std::string bytes = ReadFileBytes(shellFolder(CSIDL_APPDATA) + L"\\installer.log");
    std::wstring text(bytes.size() / 2, L'\0');
    if (!text.empty())
        memcpy(&text[0], bytes.data(), text.size() * 2);
    std::vector<std::wstring> lines;
    size_t start = 0;
    // Lines end at CRLF. A final piece with no CRLF after it is not returned.
    while (start < text.size()) {
        const size_t end = text.find(L"\r\n", start);
        if (end == std::wstring::npos)
            break;
        std::wstring line = text.substr(start, end - start);
        // Only the first line is captured, unstripped, and only when the caller passed an empty
        // string. The "installer.log" case checks that header line.
        if (lines.empty() && firstLine && firstLine->empty())
            *firstLine = line;
        // "[hh:mm:ss.mmm] " prefix.
        if (line.size() > 15 && line[0] == L'[' && line[13] == L']')
            line = line.substr(15);
        lines.push_back(line);
        start = end + 2;
    }
    return lines;
}

// The records the stand-in programs appended: "arguments\tworking folder".
std::vector<std::string> standinRecords(const std::wstring& program)
{
    const std::string text = ReadFileBytes(program + L".started");
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Sums the byte sizes of the files under `root`. ListTree entries ending in a backslash are
// folders and are skipped. The "uninstall entry" case compares this total, divided by 1024, with
// EstimatedSize: 2,500,000 bytes gives 2441.
uint64_t productBytes(const std::wstring& root)
{
    uint64_t total = 0;
    for (const std::wstring& item : ListTree(root)) {
        if (item.back() == L'\\')
            continue;
        if ((item.size() > 8 && item.compare(item.size() - 8, 8, L".started") == 0)
            || (item.size() > 7 && item.compare(item.size() - 7, 7, L".parent") == 0))
            continue;  // written by post-install runs, after the size was taken
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (GetFileAttributesExW((root + L"\\" + item).c_str(), GetFileExInfoStandard, &data))
            total += (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    return total;
}

// Linear search from `from` that returns npos when the line is absent. A `from` of npos skips the
// loop, so in a chain of searches one miss makes every later result npos.
size_t indexOf(const std::vector<std::wstring>& lines, const std::wstring& line, size_t from = 0)
{
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i] == line)
            return i;
    }
    return std::wstring::npos;
}

} // namespace

// For each SUBCASE doctest runs the case from its start, so every subcase gets a fresh temp folder
// and a fresh install. The uninstall entry is deleted first so its values can only come from this
// run. The folder name contains a space, which tests the quoting.
TEST_CASE("/S installs into --install_path and leaves every footprint item")
{
    TempDir temp;
    const std::wstring dir = temp / L"My Apps\\Mirovia E2E";
    const std::wstring entry = std::wstring(kUninstallKey) + L"Mirovia E2E";
    deleteKey(HKEY_LOCAL_MACHINE, entry);

    REQUIRE(runInstaller(L"installer_full.exe", L"/S --install_path=\"" + dir + L"\"") == 0);

    SUBCASE("files of the payload and the settings file")
    {
        for (const wchar_t* file : {L"mirovia.exe", L"uninstall.exe", L"Launcher.exe", L"tools\\post.exe",
                                    L"platforms\\qwindows.dll", L"config\\config.ini", L"config\\userdata.ini",
                                    L"scrcpy-server", L"sndcpy.bat"}) {
            CAPTURE(narrow(file));
            CHECK(FileExists(dir + L"\\" + file));
        }
        // The installer is expected to record its own full path as setup_filename in
        // InstallSettings.ini in the install folder.
        wchar_t setupFile[MAX_PATH] = {};
        GetPrivateProfileStringW(L"install_settings", L"setup_filename", L"", setupFile, MAX_PATH,
                                 (dir + L"\\InstallSettings.ini").c_str());
        CHECK(std::wstring(setupFile) == installerPath(L"installer_full.exe"));
    }

    SUBCASE("uninstall entry")
    {
        // DisplayIcon, UninstallString and InstallLocation are all expected in quoted form.
        // DisplayName, DisplayVersion and Publisher are plain text.
        CHECK(readValue(HKEY_LOCAL_MACHINE, entry, L"DisplayIcon").text == L"\"" + dir + L"\\mirovia.exe\"");
        CHECK(readValue(HKEY_LOCAL_MACHINE, entry, L"DisplayName").text == L"Mirovia E2E");
        CHECK(readValue(HKEY_LOCAL_MACHINE, entry, L"DisplayVersion").text == L"1.0.0.1");
        CHECK(readValue(HKEY_LOCAL_MACHINE, entry, L"Publisher").text == L"Mirovia Project");
        CHECK(readValue(HKEY_LOCAL_MACHINE, entry, L"UninstallString").text ==
              L"\"" + dir + L"\\uninstall.exe\"");
        CHECK(readValue(HKEY_LOCAL_MACHINE, entry, L"InstallLocation").text == L"\"" + dir + L"\"");
        const RegValue size = readValue(HKEY_LOCAL_MACHINE, entry, L"EstimatedSize");
        // EstimatedSize must be a DWORD in KiB, matching the payload's size rounded down by the
        // integer division.
        CHECK(size.type == REG_DWORD);
        CHECK(size.number > 0);
        CHECK(size.number == productBytes(dir) / 1024);
    }

    SUBCASE("shortcuts on the desktop and in the start menu")
    {
        const std::wstring desktop = shellFolder(CSIDL_COMMON_DESKTOPDIRECTORY);
        const Link main = readLink(desktop + L"\\Mirovia E2E.lnk");
        REQUIRE(main.loaded);
        CHECK(main.path == dir + L"\\mirovia.exe");
        CHECK(main.workingDir == dir);
        CHECK(main.arguments.empty());

        // A second desktop shortcut to the same program, told apart by its "-from=lnk" arguments.
        const Link extra = readLink(desktop + L"\\\\mirovia.exe.lnk");
        REQUIRE(extra.loaded);
        CHECK(extra.path == dir + L"\\mirovia.exe");
        CHECK(extra.arguments == L"-from=lnk");

        const std::wstring group = shellFolder(CSIDL_COMMON_PROGRAMS) + L"\\Mirovia Vendor\\Mirovia E2E";
        const Link menu = readLink(group + L"\\Mirovia E2E.lnk");
        REQUIRE(menu.loaded);
        CHECK(menu.path == dir + L"\\mirovia.exe");
        // The shortcut to uninstall.exe has a non-ASCII file name, which checks Unicode handling
        // in the start-menu group.
        const Link remove = readLink(group + L"\\\u5378\u8f7d.lnk");
        REQUIRE(remove.loaded);
        CHECK(remove.path == dir + L"\\uninstall.exe");
        const Link tools = readLink(group + L"\\Mirovia Tools.lnk");
        REQUIRE(tools.loaded);
        CHECK(tools.path == dir + L"\\tools\\post.exe");
        CHECK(tools.workingDir == dir + L"\\tools");
    }

    SUBCASE("autostart and registry values by type")
    {
        // With arguments, the autostart value is the quoted program path followed by them. Without
        // arguments it is the quoted path alone.
        CHECK(readValue(HKEY_CURRENT_USER, kRunKey, L"MiroviaE2E").text == L"\"" + dir + L"\\mirovia.exe\" --tray");
        CHECK(readValue(HKEY_CURRENT_USER, kRunKey, L"MiroviaE2ENoArgs").text == L"\"" + dir + L"\\mirovia.exe\"");

        const std::wstring product = L"Software\\Mirovia E2E";
        const RegValue lang = readValue(HKEY_CURRENT_USER, product, L"lang");
        CHECK(lang.type == REG_SZ);
        // A REG_SZ value holding non-ASCII text must round-trip unchanged.
        CHECK(lang.text == L"\u4e2d\u6587");
        // The entry named "expand" must still come out as REG_SZ, not REG_EXPAND_SZ.
        CHECK(readValue(HKEY_CURRENT_USER, product, L"expand").type == REG_SZ);
        const RegValue level = readValue(HKEY_CURRENT_USER, product, L"level");
        CHECK(level.type == REG_DWORD);
        // -42 stored as a DWORD reads back as 4294967254, the same bits as the unsigned cast.
        CHECK(level.number == static_cast<DWORD>(-42));
        // No value named "binary" is written, and no key "Mirovia E2E Lower" exists under
        // HKEY_LOCAL_MACHINE.
        CHECK_FALSE(readValue(HKEY_CURRENT_USER, product, L"binary").present);
        CHECK(readValue(HKEY_LOCAL_MACHINE, product, L"machine").text == L"yes");
        CHECK_FALSE(keyExists(HKEY_LOCAL_MACHINE, L"Software\\Mirovia E2E Lower"));
    }

    SUBCASE("post-install programs: waited for, check-gated ones run, missing ones skipped")
    {
        // The first run sleeps before it records: its record being there when
        // the setup program has ended shows that it was waited for.
        const std::vector<std::string> post = standinRecords(dir + L"\\tools\\post.exe");
        // Exactly one record means post.exe was started once. The record's working folder shows it
        // ran in the tools subfolder.
        REQUIRE(post.size() == 1);
        CHECK(post[0] == "-sleep=1500 -run=waited\t" + narrow(dir) + "\\tools");
        const std::vector<std::string> launcher = standinRecords(dir + L"\\Launcher.exe");
        REQUIRE(launcher.size() == 1);
        // Launcher.exe ran once with "-install=1", in the install folder itself.
        CHECK(launcher[0] == "-install=1\t" + narrow(dir));
        // The main program is started only from the finish page.
        CHECK_FALSE(FileExists(dir + L"\\mirovia.exe.started"));
        // The install folder lies where users can write: the programs in it
        // were started by the desktop shell, not by the elevated setup program.
        for (const wchar_t* program : {L"\\tools\\post.exe", L"\\Launcher.exe"}) {
            CAPTURE(narrow(program));
            const std::string parent = ReadFileBytes(dir + program + L".parent");
            CHECK_FALSE(parent.empty());
            CHECK(parent.find("installer_full.exe") == std::string::npos);
        }
    }

    SUBCASE("installer.log")
    {
        std::wstring first;
        const std::vector<std::wstring> lines = logLines(&first);
        // The raw header must start with the marker. Its length, 42 characters, is that of the
        // marker, a "YYYY-MM-DD hh:mm:ss" time and " ===".
        CHECK(first.rfind(L"=== Log started at ", 0) == 0);
        CHECK(first.size() == std::wstring(L"=== Log started at 2026-01-01 00:00:00 ===").size());
        const size_t started = indexOf(lines, L"Installer started");
        const size_t thread = indexOf(lines, L"thread...", started);
        const size_t thread1 = indexOf(lines, L"thread1...", thread);
        const size_t desktop = indexOf(lines, L"\u684c\u9762\u5b89\u88c5\u5b8c\u6bd5...", thread1);
        const size_t menu = indexOf(lines, L"\u5f00\u59cb\u83dc\u5355\u5b89\u88c5\u5b8c\u6bd5...", desktop);
        const size_t thread2 = indexOf(lines, L"thread2...", menu);
        CHECK(started == 1);
        CHECK(thread2 != std::wstring::npos);
    }

    SUBCASE("a second run without a folder finds the earlier installation")
    {
        // Removing one payload file, then rerunning with only "-s", shows the second run found the
        // earlier folder: the file comes back in `dir`.
        REQUIRE(DeleteFileW((dir + L"\\sndcpy.bat").c_str()));
        REQUIRE(runInstaller(L"installer_full.exe", L"-s") == 0);
        CHECK(FileExists(dir + L"\\sndcpy.bat"));
    }
}

TEST_CASE("-s terminates a running copy inside the target before extracting")
{
    TempDir temp;
    const std::wstring dir = temp / L"Running";
    REQUIRE(CreateDirectoryW(dir.c_str(), nullptr));
    const std::wstring program = dir + L"\\mirovia.exe";
    REQUIRE(CopyFileW(installerPath(L"installer_standin.exe").c_str(), program.c_str(), FALSE));

    std::wstring commandLine = L"\"" + program + L"\" -stay";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // "-stay" keeps it running. Its working folder is the target, which the setup program will
    // install into.
    REQUIRE(CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &startup,
                           &process));
    REQUIRE(WaitFor([&] { return FileExists(program + L".started"); }));
    CHECK(WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT);

    CHECK(runInstaller(L"installer_full.exe", L"-s -install_path=\"" + dir + L"\"") == 0);
    // The setup program must have ended the running copy, which then exits within ten seconds.
    CHECK(WaitForSingleObject(process.hProcess, 10000) == WAIT_OBJECT_0);
    // The running file was replaced by the payload's one.
    CHECK(ReadFileBytes(program) == ReadFileBytes(dir + L"\\Launcher.exe"));
    TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

TEST_CASE("Without a download phase: Program Files, no desktop shortcut, the log line all the same")
{
    const std::wstring entry = std::wstring(kUninstallKey) + L"Mirovia NoDown";
    deleteKey(HKEY_LOCAL_MACHINE, entry);
    // There is no --install_path, so the default folder under Program Files is used. It is removed
    // at the end because it is not inside a TempDir.
    REQUIRE(runInstaller(L"installer_nodown.exe", L"/S") == 0);

    wchar_t base[MAX_PATH] = {};
    // FALSE means the folder is not created if missing.
    REQUIRE(SHGetSpecialFolderPathW(nullptr, base, CSIDL_PROGRAM_FILES, FALSE));
    const std::wstring dir = std::wstring(base) + L"\\Mirovia Vendor\\Mirovia NoDown";
    CHECK(FileExists(dir + L"\\mirovia.exe"));
    CHECK(readValue(HKEY_LOCAL_MACHINE, entry, L"UninstallString").text == L"\"" + dir + L"\\uninstall.exe\"");
    CHECK(readValue(HKEY_LOCAL_MACHINE, entry, L"DisplayVersion").text == L"2.0");
    // No desktop shortcut is made, yet the desktop log line is still written, as the indexOf check
    // below confirms.
    CHECK_FALSE(FileExists(shellFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\Mirovia NoDown.lnk"));
    CHECK(readLink(shellFolder(CSIDL_COMMON_PROGRAMS) + L"\\Mirovia Vendor\\Mirovia NoDown\\Mirovia NoDown.lnk")
              .loaded);
    CHECK(indexOf(logLines(), L"\u684c\u9762\u5b89\u88c5\u5b8c\u6bd5...") != std::wstring::npos);
    RemoveTree(dir);
}

TEST_CASE("A drive root or a system folder is refused and nothing is installed")
{
    const std::wstring entry = std::wstring(kUninstallKey) + L"Mirovia NoDown";
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    // Keeps the first three characters of the Windows folder, such as "C:\". substr(0, 2) then
    // gives the bare drive "C:".
    const std::wstring root = std::wstring(windows).substr(0, 3);  // "C:\"
    // Five targets must each be refused: the drive root with and without its backslash, the
    // Windows folder, the Windows folder reached through "System32\..", and Program Files itself.
    for (const std::wstring& target : {root, root.substr(0, 2), std::wstring(windows),
                                       std::wstring(windows) + L"\\System32\\..",
                                       shellFolder(CSIDL_PROGRAM_FILES)}) {
        CAPTURE(narrow(target));
        // The entry is cleared before each target, so an entry from an earlier target cannot hide
        // a registration by this one.
        deleteKey(HKEY_LOCAL_MACHINE, entry);
        // Exit code 2 is the refusal. No payload file and no uninstall entry may appear.
        CHECK(runInstaller(L"installer_nodown.exe", L"/S --install_path=\"" + target + L"\"") == 2);
        CHECK_FALSE(FileExists(target + L"\\sndcpy.bat"));
        CHECK_FALSE(readValue(HKEY_LOCAL_MACHINE, entry, L"UninstallString").present);
    }
}

TEST_CASE("A description with values of the wrong type ends the setup program before it installs")
{
    TempDir temp;
    const std::wstring dir = temp / L"Hostile";
    // Exit code 3 means the setup description was rejected. Neither files nor the uninstall entry
    // may appear.
    CHECK(runInstaller(L"installer_hostile.exe", L"/S --install_path=\"" + dir + L"\"") == 3);
    CHECK_FALSE(FileExists(dir + L"\\mirovia.exe"));
    CHECK_FALSE(keyExists(HKEY_LOCAL_MACHINE, std::wstring(kUninstallKey) + L"Mirovia Hostile"));
}

TEST_CASE("A second setup program of the same product ends without installing")
{
    TempDir temp;
    const std::wstring dir = temp / L"Second";
    // Holding this named mutex, created with initial ownership, makes installer_nodown.exe behave
    // as a second copy of the same product.
    HANDLE first = CreateMutexW(nullptr, TRUE, L"Global\\{8FEC8A5B-E740-4D1E-9A14-ED8A2BA65C11}Mirovia NoDown");
    REQUIRE(first);
    // It installed nothing, and says so.
    CHECK(runInstaller(L"installer_nodown.exe", L"/S --install_path=\"" + dir + L"\"") == 5);
    CHECK_FALSE(FileExists(dir + L"\\mirovia.exe"));
    // Once the handle is closed, the same command installs normally with exit code 0.
    CloseHandle(first);
    CHECK(runInstaller(L"installer_nodown.exe", L"/S --install_path=\"" + dir + L"\"") == 0);
    CHECK(FileExists(dir + L"\\mirovia.exe"));
}

TEST_CASE("The setup program imports only DLLs that Windows takes from its system folder")
{
    const std::wstring program = installerPath(L"installer_full.exe");
    // ImportedDlls lists the DLL names in the program's import table. An empty list would make the
    // loop below prove nothing, hence REQUIRE_FALSE.
    const std::vector<std::string> imports = ImportedDlls(program);
    REQUIRE_FALSE(imports.empty());
    // The common controls come from the side-by-side assembly that the
    // manifest names, never from a search.
    const bool commonControlsBound =
        ProgramManifest(program).find("Microsoft.Windows.Common-Controls") != std::string::npos;
    for (const std::string& dll : imports) {
        CAPTURE(dll);
        // Every import must be a known system DLL. The only exception is comctl32.dll, and only
        // when the manifest binds the common-controls assembly.
        CHECK((IsKnownSystemDll(dll) || (dll == "comctl32.dll" && commonControlsBound)));
    }
}

TEST_CASE("A DLL left beside the setup program is not loaded")
{
    TempDir temp;
    const std::wstring downloads = temp / L"Downloads";
    REQUIRE(CreateDirectoryW(downloads.c_str(), nullptr));
    const std::wstring setup = downloads + L"\\setup.exe";
    // The setup program is copied into a fresh folder as setup.exe, so files planted beside it sit
    // in its own folder.
    REQUIRE(CopyFileW(installerPath(L"installer_full.exe").c_str(), setup.c_str(), FALSE));
    // DXGI is what a program imports to look at the graphics adapter.
    const wchar_t* const planted[] = {L"dxgi.dll"};
    for (const wchar_t* name : planted)
        REQUIRE(CopyFileW((ExeDir() + L"\\planted.dll").c_str(), (downloads + L"\\" + name).c_str(), FALSE));

    const std::wstring dir = temp / L"Product";
    // Declared before the run, so it stays in scope for the whole setup program run.
    NativeDllsFirst windowsOrder(L"setup.exe", {L"dxgi"});
    CHECK(runProgram(setup, L"-s --install_path=\"" + dir + L"\"") == 0);
    // This shows setup.exe really ran and installed. A missing ".loaded" file therefore means the
    // planted DLL was not loaded, not that nothing ran.
    CHECK(FileExists(dir + L"\\mirovia.exe"));  // it did run
    for (const wchar_t* name : planted) {
        CAPTURE(narrow(name));
        CHECK_FALSE(FileExists(downloads + L"\\" + name + L".loaded"));
    }
}

TEST_CASE("An install folder that is a link is refused and nothing is written through it")
{
    TempDir temp;
    const std::wstring elsewhere = temp / L"elsewhere";
    REQUIRE(CreateDirectoryW(elsewhere.c_str(), nullptr));
    const std::wstring entry = std::wstring(kUninstallKey) + L"Mirovia NoDown";
    const std::wstring link = temp / L"link";
    // `link` is a folder link whose target is `elsewhere`, an empty folder.
    REQUIRE(MakeFolderLink(link, elsewhere));

    SUBCASE("the folder itself")
    {
        deleteKey(HKEY_LOCAL_MACHINE, entry);
        // Naming the link itself as the install folder is refused with exit code 2, and no
        // uninstall entry is written.
        CHECK(runInstaller(L"installer_nodown.exe", L"/S --install_path=\"" + link + L"\"") == 2);
        CHECK_FALSE(readValue(HKEY_LOCAL_MACHINE, entry, L"UninstallString").present);
    }
    SUBCASE("a folder below it: it cannot be made, so the default folder is used")
    {
        deleteKey(HKEY_LOCAL_MACHINE, entry);
        // A folder below the link cannot be created there, so the run still succeeds, using the
        // default Program Files folder.
        CHECK(runInstaller(L"installer_nodown.exe", L"/S --install_path=\"" + link + L"\\Mirovia\"") == 0);
        const std::wstring uninstall = readValue(HKEY_LOCAL_MACHINE, entry, L"UninstallString").text;
        CHECK(uninstall.find(L"Mirovia Vendor\\Mirovia NoDown\\uninstall.exe") != std::wstring::npos);
        // The registered uninstall path must not pass through the link.
        CHECK(uninstall.find(link) == std::wstring::npos);
    }
    // This runs after each subcase: whatever the setup program did, nothing may have appeared in
    // the link's target.
    CHECK(ListTree(elsewhere).empty());
    DeleteFileW(link.c_str());
}

TEST_CASE("A silent installation whose files cannot be written fails, registers nothing and says why")
{
    TempDir temp;
    const std::wstring dir = temp / L"Locked";
    const std::wstring entry = std::wstring(kUninstallKey) + L"Mirovia E2E";
    deleteKey(HKEY_LOCAL_MACHINE, entry);
    // The autostart value is removed so that an earlier case's value cannot make the check below
    // pass or fail.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, L"MiroviaE2E");
    REQUIRE(CreateDirectoryW(dir.c_str(), nullptr));
    // A file of the payload held open without sharing: it cannot be written.
    HANDLE held = CreateFileW((dir + L"\\mirovia.exe").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    REQUIRE(held != INVALID_HANDLE_VALUE);
    const long code = runInstaller(L"installer_full.exe", L"/S --install_path=\"" + dir + L"\"");
    // The handle is closed right after the run, so a failed check cannot leave the file held.
    CloseHandle(held);
    // Exit code 4 means the files could not be written. There must be no uninstall entry, no
    // autostart value, no InstallSettings.ini, and no run of Launcher.exe.
    CHECK(code == 4);
    CHECK_FALSE(readValue(HKEY_LOCAL_MACHINE, entry, L"UninstallString").present);
    CHECK_FALSE(readValue(HKEY_CURRENT_USER, kRunKey, L"MiroviaE2E").present);
    CHECK_FALSE(FileExists(dir + L"\\InstallSettings.ini"));
    CHECK_FALSE(FileExists(dir + L"\\Launcher.exe.started"));
    const std::vector<std::wstring> lines = logLines();
    bool reason = false;
    for (const std::wstring& line : lines)
        reason = reason || line.find(L"Not installed (exit code 4): the product's files could not be written") == 0;
    CHECK(reason);
}

TEST_CASE("A reinstallation keeps the user's settings and key maps")
{
    TempDir temp;
    const std::wstring dir = temp / L"Mirovia";
    const std::wstring args = L"/S --install_path=\"" + dir + L"\"";
    REQUIRE(runInstaller(L"installer_full.exe", args) == 0);
    const std::wstring userdata = dir + L"\\config\\userdata.ini";
    const std::wstring shippedKeymap = dir + L"\\keymap\\sample.json";
    const std::string shippedUserdata = ReadFileBytes(userdata);
    const std::string shippedKeymapText = ReadFileBytes(shippedKeymap);
    // A fresh installation gets the shipped files.
    CHECK(shippedUserdata == ReadFileBytes(HostPath(MIROVIA_SOURCE_DIR "/config/userdata.ini")));
    CHECK_FALSE(shippedKeymapText.empty());

    // The user changes settings and a key map, and adds a key map.
    const std::string settings = "[common]\r\nWindowPositionX=123\r\n[phones]\r\nserial-1=My phone\r\n";
    REQUIRE(WriteFileBytes(userdata, settings));
    REQUIRE(WriteFileBytes(shippedKeymap, "{ \"switchKey\": \"Key_F2\" }\n"));
    REQUIRE(WriteFileBytes(dir + L"\\keymap\\mine.json", "{ \"mine\": true }\n"));
    // And a program file is damaged, which the reinstallation repairs.
    REQUIRE(WriteFileBytes(dir + L"\\sndcpy.bat", "broken"));

    REQUIRE(runInstaller(L"installer_full.exe", args) == 0);
    // After a reinstall the changed settings, the changed shipped key map and the user's own key
    // map all stay. Only the damaged sndcpy.bat is rewritten.
    CHECK(ReadFileBytes(userdata) == settings);
    CHECK(ReadFileBytes(shippedKeymap) == "{ \"switchKey\": \"Key_F2\" }\n");
    CHECK(ReadFileBytes(dir + L"\\keymap\\mine.json") == "{ \"mine\": true }\n");
    CHECK(ReadFileBytes(dir + L"\\sndcpy.bat") != "broken");

    SUBCASE("a missing settings file comes back as shipped")
    {
        // With userdata.ini deleted, the next install restores the shipped text captured after the
        // first install.
        REQUIRE(DeleteFileW(userdata.c_str()));
        REQUIRE(runInstaller(L"installer_full.exe", args) == 0);
        CHECK(ReadFileBytes(userdata) == shippedUserdata);
    }
}

TEST_CASE("A hard link planted at the log's name is not written through")
{
    // A hard link is what Wine can show here: it reports a host symbolic
    // link to a file as a plain file, so a symbolic link at this name looks
    // like any other file to a program under Wine.
    TempDir temp;
    // The log path checked here is the same installer.log under the roaming application-data
    // folder that logLines reads.
    const std::wstring log = shellFolder(CSIDL_APPDATA) + L"\\installer.log";
    const std::wstring precious = temp / L"precious.txt";
    const std::string content = "not the setup program's to overwrite\n";
    REQUIRE(WriteFileBytes(precious, content));
    // The result is ignored because no log may exist yet. The hard link below needs the name to be
    // free.
    DeleteFileW(log.c_str());
    // The log's name now shares its data with precious.txt, so any write through that name would
    // change it.
    REQUIRE(CreateHardLinkW(log.c_str(), precious.c_str(), nullptr));
    CHECK(runInstaller(L"installer_nodown.exe", L"/S --install_path=\"" + (temp / L"Product") + L"\"") == 0);
    CHECK(ReadFileBytes(precious) == content);
    // The log was made anew in its place, as a file of its own.
    CHECK(indexOf(logLines(), L"Installer started") == 1);
    // Writing an empty file through the log's name leaves precious.txt alone, showing the name is
    // no longer linked to it.
    WriteFileBytes(log, "");
    CHECK(ReadFileBytes(precious) == content);
}
