// The uninstaller's removal job under Wine, on an installation laid out the
// way the setup program leaves it.
#include "uninstalltask.h"
#include "tempcopy.h"
#include "testutil.h"

#include "system/pathutil.h"
#include "system/programrights.h"
#include "system/winservices.h"
#include "description/setupconfig.h"
#include "system/textconv.h"

#include <doctest/doctest.h>

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

using namespace testutil;

namespace {

// An entry's name is appended to these paths. The uninstall entries are written in both registry
// views by the tests below.
const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// This is the path under which the native 64-bit view shows entries of the 32-bit view. It is
// checked directly so that the removal's view handling is not taken on trust.
const wchar_t kUninstallKey32[] = L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const wchar_t kProductsKey[] = L"SOFTWARE\\Classes\\Installer\\Products\\";

// Saves the whole SetupConfig singleton and sets the product name and vendor folder for one test.
// It also deletes that product's uninstall entry in both views, both before the test and after it.
class ConfigScope
{
public:
    explicit ConfigScope(const std::wstring& name) : m_saved(SetupConfig::instance())
    {
        SetupConfig::instance().name = name;
        SetupConfig::instance().parent_dir = L"Unit Uninstall Vendor";
        // Done before the test so that an entry left by an earlier run cannot let
        // LocateInstallation find a folder the test did not set up.
        clean();
    }
    ~ConfigScope()
    {
        clean();
        // Restored only after clean(), because clean() reads the name from the singleton.
        // Restoring first would delete the entries of the saved product instead.
        SetupConfig::instance() = m_saved;
    }
    void clean()
    {
        const std::wstring& name = SetupConfig::instance().name;
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kUninstallKey) + name).c_str(), KEY_WOW64_32KEY, 0);
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kUninstallKey) + name).c_str(), KEY_WOW64_64KEY, 0);
    }

private:
    SetupConfig m_saved;
};

// Creates the key and any missing parent keys in the chosen view, then writes a REG_SZ value. The
// size includes the terminating null: for "x", (1 + 1) * 2 = 4 bytes.
void setValue(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& value,
              REGSAM view = 0)
{
    HKEY key = nullptr;
    REQUIRE(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &key, nullptr) ==
            ERROR_SUCCESS);
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

bool keyExists(HKEY root, const std::wstring& path, REGSAM view = 0)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

bool valueExists(HKEY root, const std::wstring& path, const std::wstring& name, REGSAM view = 0)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return false;
    // With null type and data pointers, the query only reports whether the value exists.
    const bool present = RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return present;
}

// Gives the default location of the shell folder. When the call fails, the buffer stays zeroed and
// an empty path results.
std::wstring shellFolder(int csidl)
{
    wchar_t buffer[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_DEFAULT, buffer);
    return buffer;
}

// Starts the helper program from `dir` so that it keeps running there.
PROCESS_INFORMATION runFrom(const std::wstring& dir)
{
    // The program and its working folder both lie in `dir`, so the install folder counts as in
    // use. The caller must terminate the process and close both handles.
    const std::wstring program = dir + L"\\helper.exe";
    REQUIRE(CopyFileW(HelperPath().c_str(), program.c_str(), FALSE));
    std::wstring commandLine = L"\"" + program + L"\" window unit-uninstall";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    REQUIRE(CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &startup,
                           &process));
    return process;
}

// The files listed for deletion at the next restart, in lower case: pairs
// of zero-terminated texts (the list is kept across runs).
std::wstring pendingList()
{
    // The value is read twice: once with no buffer to learn its size in bytes, and then into a
    // buffer one character larger. If the value is absent, size stays 0, the second read fails and
    // the result is empty.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return std::wstring();
    DWORD size = 0;
    RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &size);
    std::wstring pending(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(pending.size() * sizeof(wchar_t));
    const LSTATUS read = RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr,
                                          reinterpret_cast<BYTE*>(&pending[0]), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS)
        return std::wstring();
    // Trimmed to the bytes actually read, divided by the width of a character, and keeping the
    // embedded nulls that separate the entries.
    pending.resize(size / sizeof(wchar_t));
    CharLowerBuffW(&pending[0], static_cast<DWORD>(pending.size()));
    return pending;
}

// Where the whole `path` stands in pendingList(), or npos.
size_t pendingAt(const std::wstring& pending, const std::wstring& path)
{
    // The appended null anchors the end of the match. For example, "c:\a.exe" does not match
    // inside "c:\a.exe.old" because the next character there is '.', not a null. Lower-casing
    // matches the lower-cased list.
    std::wstring wanted = path + std::wstring(1, L'\0');
    CharLowerBuffW(&wanted[0], static_cast<DWORD>(wanted.size()));
    return pending.find(wanted);
}

bool pendingDeletion(const std::wstring& path)
{
    return pendingAt(pendingList(), path) != std::wstring::npos;
}

} // namespace

TEST_CASE("LocateInstallation: the setup program's 32-bit entry, the 64-bit one, then --from=")
{
    // Sets the product name that both the entry name below and the --from= folder name are matched
    // against.
    ConfigScope scope(L"Mirovia Unit Uninstall");
    TempDir temp;
    const std::wstring custom = temp / L"Custom Folder";
    REQUIRE(CreateDirectoryW(custom.c_str(), nullptr));
    const std::wstring entry = std::wstring(kUninstallKey) + L"Mirovia Unit Uninstall";

    SUBCASE("the entry in the 32-bit view finds a folder of any name")
    {
        // A quoted uninstall string in the 32-bit view, pointing at a folder whose name is unlike
        // the product's.
        setValue(HKEY_LOCAL_MACHINE, entry, L"UninstallString", L"\"" + custom + L"\\uninstall.exe\"",
                 KEY_WOW64_32KEY);
        UninstallTask task(L"uninstall.exe --tempUnistall");
        CHECK(task.LocateInstallation() == UninstallTask::Installed);
        CHECK(task.InstallDir() == custom);
    }
    SUBCASE("the entry in the 64-bit view")
    {
        setValue(HKEY_LOCAL_MACHINE, entry, L"UninstallString", custom + L"\\uninstall.exe", KEY_WOW64_64KEY);
        UninstallTask task(L"uninstall.exe");
        CHECK(task.LocateInstallation() == UninstallTask::Installed);
        CHECK(task.InstallDir() == custom);
    }
    SUBCASE("--from= counts only when its last folder is the product name")
    {
        // The same name as the product in lower case, since the match ignores case.
        const std::wstring named = temp / L"mirovia unit uninstall";
        REQUIRE(CreateDirectoryW(named.c_str(), nullptr));
        // The folder exists, but its last part is not the product name, so it is not taken.
        UninstallTask other(L"x --tempUnistall --from=\"" + custom + L"\\\"");
        CHECK(other.LocateInstallation() == UninstallTask::NotInstalled);
        UninstallTask task(L"x --tempUnistall --from=\"" + named + L"\\\"");
        CHECK(task.LocateInstallation() == UninstallTask::Installed);
        // A folder taken from --from= keeps its trailing backslash, unlike one taken from an
        // entry.
        CHECK(task.InstallDir() == named + L"\\");
        // A running program inside is reported.
        PROCESS_INFORMATION process = runFrom(named);
        // Polled with a fresh task each time, because the started process may not be visible
        // inside the folder at once.
        REQUIRE(WaitFor([&] { return UninstallTask(L"x --from=\"" + named + L"\\\"").LocateInstallation() ==
                                     UninstallTask::InstalledRunning; }));
        // Ended and waited for before TempDir deletes the folder the program runs from.
        TerminateProcess(process.hProcess, 0);
        WaitForSingleObject(process.hProcess, 5000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    SUBCASE("an entry naming a drive root or the Windows folder is not an installation")
    {
        wchar_t windows[MAX_PATH] = {};
        GetWindowsDirectoryW(windows, MAX_PATH);
        // The first three characters of the Windows folder give its drive root, such as "C:\", so
        // the first entry names a program directly in that root.
        for (const std::wstring& target : {std::wstring(windows).substr(0, 3) + L"uninstall.exe",
                                           std::wstring(windows) + L"\\uninstall.exe"}) {
            CAPTURE(WideToUtf8(target));
            setValue(HKEY_LOCAL_MACHINE, entry, L"UninstallString", target, KEY_WOW64_32KEY);
            UninstallTask task(L"uninstall.exe");
            CHECK(task.LocateInstallation() == UninstallTask::NotInstalled);
        }
    }
}

TEST_CASE("Removal: shortcuts, registry, running copies, the folder, and the copy scheduled for deletion")
{
    ConfigScope scope(L"Mirovia Unit Removal");
    const std::wstring name = L"Mirovia Unit Removal";
    TempDir temp;
    const std::wstring dir = temp / L"Mirovia Unit Removal";
    // A nested tree plus a read-only file, which the removal has to delete as well.
    REQUIRE(CreateDirectoryChain(dir + L"\\bin\\plugins\\deep"));
    REQUIRE(WriteFileBytes(dir + L"\\bin\\plugins\\deep\\a.dll", "a"));
    REQUIRE(WriteFileBytes(dir + L"\\readonly.txt", "r"));
    SetFileAttributesW((dir + L"\\readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    // Something outside the folder that must stay.
    REQUIRE(WriteFileBytes(temp / L"neighbour.txt", "n"));

    const std::wstring desktop = shellFolder(CSIDL_COMMON_DESKTOPDIRECTORY);
    // The vendor group under the common Programs folder carries the parent_dir set by ConfigScope.
    // The product's own group lies inside it.
    const std::wstring parent = shellFolder(CSIDL_COMMON_PROGRAMS) + L"\\Unit Uninstall Vendor";
    const std::wstring group = parent + L"\\" + name;
    REQUIRE(CreateDirectoryChain(group));
    REQUIRE(WriteFileBytes(desktop + L"\\" + name + L".lnk", "lnk"));
    REQUIRE(WriteFileBytes(group + L"\\" + name + L".lnk", "lnk"));
    // A second shortcut in the group, whose name is written with character escapes.
    REQUIRE(WriteFileBytes(group + L"\\\u5378\u8f7d.lnk", "lnk"));

    // Entries under the same name in both HKLM views, in HKCU and under the Installer products
    // key, all of which must go.
    setValue(HKEY_LOCAL_MACHINE, std::wstring(kUninstallKey) + name, L"UninstallString",
             L"\"" + dir + L"\\uninstall.exe\"", KEY_WOW64_32KEY);
    setValue(HKEY_LOCAL_MACHINE, std::wstring(kUninstallKey) + name, L"DisplayName", name, KEY_WOW64_64KEY);
    setValue(HKEY_CURRENT_USER, std::wstring(kUninstallKey) + name, L"DisplayName", name);
    setValue(HKEY_LOCAL_MACHINE, std::wstring(kProductsKey) + name, L"ProductName", name);
    setValue(HKEY_CURRENT_USER, L"Software\\Unit Removal\\Keep", L"lang", L"x");
    setValue(HKEY_CURRENT_USER, L"Software\\Unit Removal\\Keep", L"other", L"y");
    setValue(HKEY_CURRENT_USER, L"Software\\Unit Removal\\Whole\\Sub", L"v", L"z");
    // Machine-wide items as the 32-bit setup program writes them, in its own view.
    setValue(HKEY_LOCAL_MACHINE, L"Software\\Unit Removal Machine", L"lang", L"x", KEY_WOW64_32KEY);
    setValue(HKEY_LOCAL_MACHINE, L"Software\\Unit Removal Machine\\Whole\\Sub", L"v", L"z", KEY_WOW64_32KEY);

    const std::wstring record = temp / L"uninstall-run.txt";
    UninstallTask task(L"uninstall.exe --tempUnistall");
    // The first field is the root and is matched as written. An entry with an empty value name
    // deletes the whole key with its subkeys. The lower-case "hkcu" entry is not recognised, so
    // its value stays (checked below).
    task.uninstall_regs = {
        {L"HKCU", L"Software\\Unit Removal\\Keep", L"lang", L"", 1, false},
        {L"HKCU", L"Software\\Unit Removal\\Whole", L"", L"", 1, false},
        {L"hkcu", L"Software\\Unit Removal\\Keep", L"other", L"", 1, false},
        {L"HKLM", L"Software\\Unit Removal Machine", L"lang", L"", 1, false},
        {L"HKLM", L"Software\\Unit Removal Machine\\Whole", L"", L"", 1, false},
    };
    const std::wstring parentRecord = temp / L"uninstall-parent.txt";
    // The runs in order: one writes a record file; one names a program that is not in the folder,
    // which must not stop the removal; one writes the parent process it was started by.
    task.runs = {{L"runner.exe", L"record \"" + record + L"\"", true, false, false, false},
                 {L"missing.exe", L"x", true, false, false, false},
                 {L"runner.exe", L"handles \"" + parentRecord + L"\" 0", true, false, false, false}};
    task.read = true;
    const std::wstring self = temp / L"kqx-self.exe";
    REQUIRE(WriteFileBytes(self, "copy"));
    // The removal lists this file for deletion at the next restart (checked at the end of the
    // first subcase).
    task.SetSelfPath(self);
    REQUIRE(CopyFileW(HelperPath().c_str(), (dir + L"\\runner.exe").c_str(), FALSE));

    // A program kept running inside the folder makes the state InstalledRunning. The removal has
    // to end it before the folder can go.
    PROCESS_INFORMATION running = runFrom(dir);
    REQUIRE(task.LocateInstallation() == UninstallTask::InstalledRunning);
    REQUIRE(task.InstallDir() == dir);

    SUBCASE("everything of the product goes")
    {
        task.StartUninstall();
        REQUIRE(WaitFor([&] { return task.IsDone(); }, 30000));
        // The program running inside the folder was ended by the removal, not by this test.
        CHECK(WaitForSingleObject(running.hProcess, 5000) == WAIT_OBJECT_0);
        CHECK_FALSE(DirExists(dir));
        CHECK(FileExists(temp / L"neighbour.txt"));
        CHECK_FALSE(FileExists(desktop + L"\\" + name + L".lnk"));
        CHECK_FALSE(DirExists(group));
        // The vendor group is removed too once it is empty.
        CHECK_FALSE(DirExists(parent));
        for (REGSAM view : {REGSAM(KEY_WOW64_32KEY), REGSAM(KEY_WOW64_64KEY)})
            CHECK_FALSE(keyExists(HKEY_LOCAL_MACHINE, std::wstring(kUninstallKey) + name, view));
        CHECK_FALSE(keyExists(HKEY_CURRENT_USER, std::wstring(kUninstallKey) + name));
        // The 32-bit entry is checked again through its native path.
        CHECK_FALSE(keyExists(HKEY_LOCAL_MACHINE, std::wstring(kUninstallKey32) + name));
        CHECK_FALSE(keyExists(HKEY_LOCAL_MACHINE, std::wstring(kProductsKey) + name));
        CHECK_FALSE(valueExists(HKEY_CURRENT_USER, L"Software\\Unit Removal\\Keep", L"lang"));
        CHECK(valueExists(HKEY_CURRENT_USER, L"Software\\Unit Removal\\Keep", L"other"));  // unknown root
        CHECK_FALSE(keyExists(HKEY_CURRENT_USER, L"Software\\Unit Removal\\Whole"));
        CHECK_FALSE(valueExists(HKEY_LOCAL_MACHINE, L"Software\\Unit Removal Machine", L"lang", KEY_WOW64_32KEY));
        CHECK_FALSE(keyExists(HKEY_LOCAL_MACHINE, L"Software\\Unit Removal Machine\\Whole", KEY_WOW64_32KEY));
        // The run was waited for: its record is there now.
        CHECK(FileExists(record));
        // The folder is the user's to change: its programs were started by
        // the desktop shell with the user's rights, not by this elevated one.
        REQUIRE(WaitFor([&] { return FileExists(parentRecord); }));
        // The record holds lines of the form "parent=<pid>". This process's pid or a 0 there would
        // mean the program was started by this elevated process, or without a known parent.
        const std::string parent = ReadFileBytes(parentRecord);
        CAPTURE(parent);
        CHECK(parent.find("\nparent=" + std::to_string(GetCurrentProcessId()) + "\n") == std::string::npos);
        CHECK(parent.find("\nparent=0\n") == std::string::npos);
        // The copy is listed for deletion at the next restart.
        CHECK(pendingDeletion(self));
    }
    SUBCASE("a program to wait for holds the removal until it ends, also when the shell started it")
    {
        // Replaces the runs with a single program that keeps a window open until it is closed.
        task.runs = {{L"runner.exe", L"window unit-uninstall-wait", true, false, false, false}};
        task.StartUninstall();
        HWND waited = nullptr;
        REQUIRE(WaitFor([&] { return (waited = FindWindowW(nullptr, L"unit-uninstall-wait")) != nullptr; }, 30000));
        // Gives the removal time to run on, had it not been waiting, before checking that the
        // folder is still there.
        Sleep(1500);
        CHECK_FALSE(task.IsDone());
        CHECK(DirExists(dir));
        PostMessageW(waited, WM_CLOSE, 0, 0);
        REQUIRE(WaitFor([&] { return task.IsDone(); }, 30000));
        CHECK_FALSE(DirExists(dir));
    }
    SUBCASE("a start-menu group that holds other shortcuts stays")
    {
        // A shortcut the removal does not know about, which must keep the group alive.
        REQUIRE(WriteFileBytes(group + L"\\Other.lnk", "lnk"));
        task.StartUninstall();
        REQUIRE(WaitFor([&] { return task.IsDone(); }, 30000));
        CHECK(FileExists(group + L"\\Other.lnk"));
        CHECK_FALSE(FileExists(group + L"\\" + name + L".lnk"));
        // The group and vendor folder stay after this subcase, so they are cleared here by hand.
        DeleteFileW((group + L"\\Other.lnk").c_str());
        RemoveDirectoryW(group.c_str());
        RemoveDirectoryW(parent.c_str());
    }
    // Ends the program started from the folder in case a subcase left it running, then clears the
    // HKCU tree, including the "Keep" key with its remaining value.
    TerminateProcess(running.hProcess, 0);
    CloseHandle(running.hThread);
    CloseHandle(running.hProcess);
    SHDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Unit Removal");
}

namespace {

// The temporary copies of the uninstaller: "kqx<name>.tmp.exe" in a folder
// "kqx<name>" of their own, wherever they were made.
std::vector<std::wstring> tempCopiesIn(const std::wstring& base)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW folder;
    // Only subfolders named kqx* are searched, and in each only files named kqx*.tmp.exe. A
    // missing base folder gives an empty list.
    HANDLE folders = FindFirstFileW((base + L"\\kqx*").c_str(), &folder);
    if (folders == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(folder.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        const std::wstring dir = base + L"\\" + folder.cFileName;
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((dir + L"\\kqx*.tmp.exe").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE)
            continue;
        do {
            names.push_back(dir + L"\\" + data.cFileName);
        } while (FindNextFileW(find, &data));
        FindClose(find);
    } while (FindNextFileW(folders, &folder));
    FindClose(folders);
    return names;
}

std::wstring userTemp()
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // Normalised so that IsInsideFolder and path comparisons see the same form as the paths they
    // are compared with.
    return NormalizePath(temp);
}

std::vector<std::wstring> tempCopies()
{
    // Three places are gathered: folders under TempCopyBase, folders in the user's temporary
    // folder, and loose copies directly in that folder.
    std::vector<std::wstring> all = tempCopiesIn(TempCopyBase());
    for (const std::wstring& copy : tempCopiesIn(userTemp()))
        all.push_back(copy);
    // The old form, straight in the user's temporary folder.
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((userTemp() + L"\\kqx*.tmp.exe").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            all.push_back(userTemp() + L"\\" + data.cFileName);
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    return all;
}

void removeCopy(const std::wstring& copy)
{
    // Retried because a copy that was just closed can still hold its file for a moment. A file
    // that is already gone also ends the wait.
    WaitFor([&] { return DeleteFileW(copy.c_str()) != FALSE || !FileExists(copy); });
    // The folder is removed only when TempCopyFolderOf recognises it as a copy's own folder. A
    // loose copy in the user's temporary folder must never take that folder with it.
    if (!TempCopyFolderOf(copy).empty())
        RemoveDirectoryW(FolderOf(copy).c_str());
}

struct WindowSearch
{
    DWORD pid = 0;  // 0: any process
    std::vector<HWND> found;
};

// Collects each visible top-level window of the uninstaller's class, optionally only those of one
// process. It returns TRUE so that the enumeration goes on over all windows.
BOOL CALLBACK CollectUninstallWindow(HWND hwnd, LPARAM param)
{
    auto* search = reinterpret_cast<WindowSearch*>(param);
    wchar_t className[64] = {};
    GetClassNameW(hwnd, className, 64);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (std::wstring(className) == L"vokrin_widget_window" && IsWindowVisible(hwnd)
        && (search->pid == 0 || search->pid == pid))
        search->found.push_back(hwnd);
    return TRUE;
}

// Waits until a process (or any, for pid 0) shows its uninstaller window and
// closes it with the system close command. True when one was closed.
bool CloseUninstallWindows(DWORD pid, DWORD timeoutMs)
{
    // The list is cleared on every poll, so after the wait it holds only the windows seen in the
    // last pass. Each of them is sent the close command.
    WindowSearch search;
    search.pid = pid;
    const bool shown = WaitFor(
        [&] {
            search.found.clear();
            EnumWindows(&CollectUninstallWindow, reinterpret_cast<LPARAM>(&search));
            return !search.found.empty();
        },
        timeoutMs);
    for (HWND hwnd : search.found)
        PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    return shown;
}

// Returns the exit code, or -1 when the program cannot be started or has not ended within 30
// seconds. Both handles are closed in either case.
long runAndWait(const std::wstring& program, const std::wstring& arguments)
{
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    long code = -1;
    // An uninstaller that runs (rather than relaunching) shows its window and
    // waits for the user: close it the way the user would.
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT)
        CloseUninstallWindows(process.dwProcessId, 30000);
    // The window is closed first, so this wait covers only the program's shutdown.
    if (WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0) {
        DWORD exitCode = 0;
        GetExitCodeProcess(process.hProcess, &exitCode);
        code = static_cast<long>(exitCode);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

} // namespace

TEST_CASE("uninstall.exe relaunches from a kqx copy in a folder of its own that only administrators can change, once")
{
    // Clears copies left by earlier runs so that the counts below start from zero.
    for (const std::wstring& old : tempCopies())
        removeCopy(old);
    // The install folder must lie outside the temporary folder.
    wchar_t local[MAX_PATH] = {};
    REQUIRE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local)));
    // Uses a folder under Local AppData that carries the test's pid, so that it lies outside the
    // temporary folder and does not clash with another run.
    const std::wstring base = std::wstring(local) + L"\\mirovia-relaunch-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring dir = base + L"\\Mirovia";
    REQUIRE(CreateDirectoryChain(dir));
    const std::wstring program = dir + L"\\uninstall.exe";
    REQUIRE(CopyFileW((ExeDir() + L"\\uninstall.exe").c_str(), program.c_str(), FALSE));

    // Started from inside the temporary folder: no copy, it runs in place.
    {
        // A copy placed inside the user's temporary folder.
        TempDir temp;
        const std::wstring inTemp = temp / L"uninstall.exe";
        REQUIRE(CopyFileW(program.c_str(), inTemp.c_str(), FALSE));
        CHECK(runAndWait(inTemp, L"") == 0);  // ran in place: its window was shown and closed
        CHECK(tempCopies().empty());
    }

    // Started from the install folder: a copy is made and started, and this
    // instance ends at once.
    CHECK(runAndWait(program, L"") == 0);
    std::vector<std::wstring> copies;
    // Polled because the copy may not be listed yet. `copies` keeps the last list seen, the one
    // that ended the wait.
    REQUIRE(WaitFor([&] {
        copies = tempCopies();
        return !copies.empty();
    }));
    // Exactly one copy was made, with the same bytes as the program that made it.
    CHECK(copies.size() == 1);
    CHECK(ReadFileBytes(copies[0]) == ReadFileBytes(program));
    // Not in the user's temporary folder: in a folder of its own in the
    // Windows folder's.
    CHECK_FALSE(IsInsideFolder(userTemp(), copies[0]));
    CHECK(EqualsIgnoreCase(FolderOf(FolderOf(copies[0])), TempCopyBase()));
    CHECK(TempCopyFolderOf(copies[0]) == FolderOf(copies[0]));
    // The copy's pid is not known here, so the window of any process is closed.
    CHECK(CloseUninstallWindows(0, 30000));  // the copy runs and shows its window

    // The copy itself (and any program started with the switch) makes no further copy.
    WaitFor([&] { return DeleteFileW(copies[0].c_str()) != FALSE; });
    REQUIRE(CopyFileW(program.c_str(), copies[0].c_str(), FALSE));
    runAndWait(copies[0], L"");
    // A program started with the switch also runs in place, even from the install folder.
    runAndWait(program, L"--tempUnistall --from=\"" + dir + L"\\\"");
    // Still the single copy made above: neither run made another.
    CHECK(tempCopies().size() == 1);
    for (const std::wstring& copy : tempCopies())
        removeCopy(copy);
    RemoveTree(base);
}

TEST_CASE("Deleting the install folder never reaches through a junction or link")
{
    // Under Wine a link is made on the host side (Wine can make neither a
    // junction nor a symbolic link itself); it lists as a reparse point but
    // opens as its target, even when asked for the link itself.
    TempDir temp;
    const std::wstring outside = temp / L"outside";
    REQUIRE(CreateDirectoryChain(outside + L"\\Product\\deep"));
    REQUIRE(WriteFileBytes(outside + L"\\precious.txt", "p"));
    REQUIRE(WriteFileBytes(outside + L"\\Product\\precious.txt", "p"));
    REQUIRE(WriteFileBytes(outside + L"\\Product\\deep\\precious.txt", "p"));
    REQUIRE(CopyFileW(HelperPath().c_str(), (outside + L"\\Product\\runner.exe").c_str(), FALSE));
    // Six entries below `outside`, folders included. After every subcase the tree must be
    // unchanged (checked at the end).
    const std::vector<std::wstring> outsideTree = ListTree(outside);
    REQUIRE(outsideTree.size() == 6);

    SUBCASE("the install folder itself is a link")
    {
        const std::wstring dir = temp / L"Product";
        REQUIRE(MakeFolderLink(dir, outside + L"\\Product"));
        CapturedSetupLog log;
        // Refused, and logged with the link's path.
        CHECK_FALSE(DeleteInstallTree(dir));
        CHECK(log.contains(L"Not deleting \"" + dir + L"\": \"" + dir + L"\" is a junction or link, its target is not ours"));
    }
    SUBCASE("a folder above it is a link")
    {
        const std::wstring vendor = temp / L"Vendor";
        REQUIRE(MakeFolderLink(vendor, outside));
        // Refused because a folder on the path above is a link, even though the install folder
        // itself is not.
        CHECK_FALSE(DeleteInstallTree(vendor + L"\\Product"));
    }
    SUBCASE("a link inside is not followed, everything else goes")
    {
        const std::wstring dir = temp / L"Product";
        REQUIRE(CreateDirectoryChain(dir + L"\\bin\\plugins"));
        REQUIRE(WriteFileBytes(dir + L"\\a.txt", "a"));
        REQUIRE(WriteFileBytes(dir + L"\\bin\\plugins\\b.dll", "b"));
        REQUIRE(MakeFolderLink(dir + L"\\bin\\data", outside));
        // Succeeds, deleting everything but not following the link into `outside`.
        CHECK(DeleteInstallTree(dir));
        CHECK_FALSE(FileExists(dir + L"\\a.txt"));
        CHECK_FALSE(DirExists(dir + L"\\bin\\plugins"));
    }
    SUBCASE("a folder replaced by a link after it was listed is not entered")
    {
        const std::wstring dir = temp / L"Product";
        REQUIRE(CreateDirectoryChain(dir + L"\\bin"));
        REQUIRE(WriteFileBytes(dir + L"\\bin\\b.dll", "b"));
        REQUIRE(WriteFileBytes(dir + L"\\a.txt", "a"));
        bool swapped = false;
        TreeDeletionHooks hooks;
        // Runs just before the walk enters a folder. The first time it reaches "bin", it moves the
        // real folder away and puts a link to `outside` in its place. `swapped` keeps this to a
        // single swap.
        hooks.beforeEnter = [&](const std::wstring& path) {
            if (!EqualsIgnoreCase(FileNameOf(path), L"bin") || swapped)
                return;
            swapped = MoveFileW((dir + L"\\bin").c_str(), (temp / L"bin-moved").c_str())
                   && MakeFolderLink(dir + L"\\bin", outside);
        };
        CHECK(DeleteInstallTree(dir, hooks));
        CHECK(swapped);
        CHECK_FALSE(FileExists(dir + L"\\a.txt"));
        // The moved folder was out of the tree before the walk got there, so its file stays.
        CHECK(FileExists(temp / L"bin-moved\\b.dll"));  // moved out of reach before the walk got there
    }
    SUBCASE("the removal does not locate a folder reached through a link")
    {
        // The product is named "Product", so both lookups below would succeed but for the link.
        ConfigScope scope(L"Product");
        const std::wstring vendor = temp / L"Vendor";
        REQUIRE(MakeFolderLink(vendor, outside));
        UninstallTask fromArgument(L"x --tempUnistall --from=\"" + vendor + L"\\Product\\\"");
        CHECK(fromArgument.LocateInstallation() == UninstallTask::NotInstalled);
        setValue(HKEY_LOCAL_MACHINE, std::wstring(kUninstallKey) + L"Product", L"UninstallString",
                 L"\"" + vendor + L"\\Product\\uninstall.exe\"", KEY_WOW64_32KEY);
        UninstallTask fromEntry(L"x --tempUnistall");
        CHECK(fromEntry.LocateInstallation() == UninstallTask::NotInstalled);
    }
    SUBCASE("a folder replaced by a link after it was found: nothing in it is started, stopped or deleted")
    {
        ConfigScope scope(L"Product");
        const std::wstring dir = temp / L"Product";
        REQUIRE(CreateDirectoryChain(dir));
        UninstallTask task(L"x --tempUnistall --from=\"" + dir + L"\\\"");
        REQUIRE(task.LocateInstallation() == UninstallTask::Installed);
        const std::wstring record = temp / L"started.txt";
        task.runs = {{L"runner.exe", L"record \"" + record + L"\"", true, false, false, false}};
        task.SetSelfPath(std::wstring());
        // The folder was just made and is empty, so it can be removed and replaced by a link to
        // the outside Product folder.
        REQUIRE(RemoveDirectoryW(dir.c_str()));
        REQUIRE(MakeFolderLink(dir, outside + L"\\Product"));
        CapturedSetupLog log;
        task.StartUninstall();
        REQUIRE(WaitFor([&] { return task.IsDone(); }, 30000));
        // The run in the folder was not started, because the folder had become a link.
        CHECK_FALSE(FileExists(record));
        CHECK(log.contains(L"Not removing \"" + dir + L"\\\": \"" + dir + L"\" is a junction or link"));
    }
    CHECK(ListTree(outside) == outsideTree);
}

TEST_CASE("The temporary copy: a fresh folder only administrators can change, the file held until released")
{
    const std::wstring source = HelperPath();
    TempCopy copy;
    // The copy's folder lies directly under TempCopyBase, and its name starts with "kqx" (an rfind
    // at position 0 tests for the prefix).
    REQUIRE(copy.Make(source));
    const std::wstring program = copy.program();
    CHECK(EqualsIgnoreCase(FolderOf(copy.folder()), TempCopyBase()));
    CHECK(EqualsIgnoreCase(FolderOf(program), copy.folder()));
    CHECK(FileNameOf(copy.folder()).rfind(L"kqx", 0) == 0);
    CHECK_FALSE(IsInsideFolder(userTemp(), program));
    CHECK(ReadFileBytes(program) == ReadFileBytes(source));
    CHECK(TempCopyFolderOf(program) == copy.folder());

    // Held: nobody can write, replace, rename or delete it ...
    HANDLE writer = CreateFileW(program.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    CHECK(writer == INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);
    CHECK_FALSE(DeleteFileW(program.c_str()));
    CHECK_FALSE(MoveFileExW(program.c_str(), (copy.folder() + L"\\moved.exe").c_str(), 0));
    CHECK(FileExists(program));
    // ... but it can be started.
    TempDir temp;
    const std::wstring record = temp / L"started.txt";
    // The record is checked right after the launch, which depends on the launch having waited for
    // the program to end.
    REQUIRE(LaunchProgram(program, L"record \"" + record + L"\"", INFINITE, false));
    CHECK(FileExists(record));

    // A second copy gets a folder of its own.
    {
        TempCopy second;
        REQUIRE(second.Make(source));
        const std::wstring secondFolder = second.folder();
        CHECK(secondFolder != copy.folder());
        CHECK(DirExists(secondFolder));
        // Discard removes the second copy's folder while the first copy is untouched.
        second.Discard();
        CHECK_FALSE(DirExists(secondFolder));
    }

    // Its folder's access list (Wine keeps none on files, so it is read
    // from the text the folder is made with): SYSTEM and the
    // administrators, nothing inherited, nobody else.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Parsed from the SDDL text. A protected DACL means that nothing is inherited, and it holds
    // exactly two entries.
    REQUIRE(ConvertStringSecurityDescriptorToSecurityDescriptorW(kTempCopyFolderSddl, SDDL_REVISION_1, &descriptor,
                                                                 nullptr));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    REQUIRE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    CHECK((control & SE_DACL_PROTECTED) != 0);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    REQUIRE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    REQUIRE(dacl);
    CHECK(dacl->AceCount == 2);
    // With the elevated creator as owner, as Windows makes it.
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(admins);
    REQUIRE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
    // SetSecurityDescriptorDacl stores a pointer into `descriptor`'s memory, so the check has to
    // run before LocalFree below.
    SECURITY_DESCRIPTOR owned{};
    REQUIRE(InitializeSecurityDescriptor(&owned, SECURITY_DESCRIPTOR_REVISION));
    REQUIRE(SetSecurityDescriptorOwner(&owned, admins, FALSE));
    REQUIRE(SetSecurityDescriptorDacl(&owned, TRUE, dacl, FALSE));
    CHECK_FALSE(DescriptorLetsNonAdminsChange(&owned, kProgramFolderChangeRights));
    LocalFree(descriptor);

    SUBCASE("the copy and then its folder are deleted at the next restart")
    {
        ScheduleSelfDeletion(program);
        const std::wstring pending = pendingList();
        const size_t fileAt = pendingAt(pending, program);
        const size_t folderAt = pendingAt(pending, copy.folder());
        CHECK(fileAt != std::wstring::npos);
        CHECK(folderAt != std::wstring::npos);
        // The file comes before its folder, because the folder can only be removed once it is
        // empty.
        CHECK(fileAt < folderAt);
    }
    SUBCASE("a program elsewhere gets no folder scheduled")
    {
        // Not recognised: a kqx folder outside TempCopyBase, a folder under TempCopyBase not named
        // kqx*, and a bare file name.
        CHECK(TempCopyFolderOf(temp / L"kqx0123\\kqx0123.tmp.exe").empty());
        CHECK(TempCopyFolderOf(TempCopyBase() + L"\\other\\kqx0123.tmp.exe").empty());
        CHECK(TempCopyFolderOf(L"uninstall.exe").empty());
    }

    copy.Discard();
    CHECK_FALSE(FileExists(program));
    CHECK_FALSE(DirExists(FolderOf(program)));
}

namespace {

// The DLL names in the import table of the 64-bit program `path`.
std::vector<std::string> importedDlls(const std::wstring& path)
{
    // Reads the DOS header and follows e_lfanew to 64-bit NT headers. It walks the import
    // descriptors until one has a zero Name or falls outside the file. A file that is too short,
    // or a 32-bit image, gives an empty list.
    const std::string image = ReadFileBytes(path);
    std::vector<std::string> names;
    if (image.size() < sizeof(IMAGE_DOS_HEADER))
        return names;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0
        || image.size() < static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64))
        return names;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.data() + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return names;
    const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);
    // Maps an RVA to a file offset through the section that spans it. For a section at virtual
    // address 0x2000 with raw data at 0x600, RVA 0x2010 maps to 0x610. An RVA covered by no
    // section gives npos.
    auto offsetOf = [&](DWORD rva) -> size_t {
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
            const IMAGE_SECTION_HEADER& s = sections[i];
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + std::max(s.Misc.VirtualSize, s.SizeOfRawData))
                return rva - s.VirtualAddress + s.PointerToRawData;
        }
        return std::string::npos;
    };
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    size_t at = offsetOf(directory.VirtualAddress);
    while (at != std::string::npos && at + sizeof(IMAGE_IMPORT_DESCRIPTOR) <= image.size()) {
        const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image.data() + at);
        if (entry->Name == 0)
            break;
        const size_t name = offsetOf(entry->Name);
        if (name == std::string::npos || name >= image.size())
            break;
        // The name is read up to its terminating null. The std::string holds the whole file and
        // has a trailing null of its own.
        names.push_back(image.c_str() + name);
        at += sizeof(IMAGE_IMPORT_DESCRIPTOR);
    }
    return names;
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::vector<std::wstring> modulesOf(DWORD pid)
{
    std::vector<std::wstring> paths;
    // Takes the full path of each module loaded in the process.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
    if (snapshot == INVALID_HANDLE_VALUE)
        return paths;
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL ok = Module32FirstW(snapshot, &entry); ok; ok = Module32NextW(snapshot, &entry))
        paths.push_back(entry.szExePath);
    CloseHandle(snapshot);
    return paths;
}

} // namespace

TEST_CASE("uninstall.exe takes the DLLs it loads from System32, never from beside itself")
{
    // What it imports at start-up, before any of its code runs, is only
    // what Windows (7 to 11) always takes from System32, whatever lies
    // beside the program.
    const std::set<std::string> alwaysFromSystem = {
        "advapi32.dll", "clbcatq.dll", "comdlg32.dll", "difxapi.dll", "gdi32.dll", "imagehlp.dll",
        "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll", "nsi.dll", "ntdll.dll",
        "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll",
        "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll"};
    const std::vector<std::string> imports = importedDlls(ExeDir() + L"\\uninstall.exe");
    // An image that could not be parsed gives an empty list, which would pass the loop below
    // without checking anything.
    REQUIRE(imports.size() >= 5);
    for (const std::string& name : imports) {
        CAPTURE(name);
        CHECK(alwaysFromSystem.count(lower(name)) == 1);
    }

    // The others are loaded once the search is restricted: planted beside
    // a copy, DLLs of their names are not taken.
    TempDir temp;
    const std::wstring dir = temp / L"Mirovia";
    REQUIRE(CreateDirectoryChain(dir));
    const std::wstring program = dir + L"\\uninstall.exe";
    REQUIRE(CopyFileW((ExeDir() + L"\\uninstall.exe").c_str(), program.c_str(), FALSE));
    const std::vector<std::wstring> planted = {L"gdiplus.dll", L"comctl32.dll"};
    for (const std::wstring& name : planted)
        REQUIRE(CopyFileW((ExeDir() + L"\\planted.dll").c_str(), (dir + L"\\" + name).c_str(), FALSE));

    // With the switch, the program runs in place instead of relaunching from a copy. The working
    // folder also holds the planted DLLs.
    std::wstring commandLine = L"\"" + program + L"\" --tempUnistall";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    REQUIRE(CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &startup,
                           &process));
    WindowSearch search;
    search.pid = process.dwProcessId;
    const bool shown = WaitFor(
        [&] {
            search.found.clear();
            EnumWindows(&CollectUninstallWindow, reinterpret_cast<LPARAM>(&search));
            return !search.found.empty();
        },
        30000);
    CHECK(shown);  // it drew its window: GDI+ and the common controls were loaded
    // Read while the process is still running, before its window is closed.
    const std::vector<std::wstring> modules = modulesOf(process.dwProcessId);
    for (HWND hwnd : search.found)
        PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    // Terminated if it does not end after the close, so that TempDir can delete the folder.
    if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    REQUIRE_FALSE(modules.empty());
    for (const std::wstring& name : planted) {
        CAPTURE(WideToUtf8(name));
        bool loaded = false;
        for (const std::wstring& module : modules) {
            if (!EqualsIgnoreCase(FileNameOf(module), name))
                continue;
            loaded = true;
            CAPTURE(WideToUtf8(module));
            // Each planted name was loaded, but from outside the folder, and no marker file
            // exists.
            CHECK_FALSE(IsInsideFolder(dir, module));
        }
        CHECK(loaded);
        CHECK_FALSE(FileExists(dir + L"\\" + name + L".loaded"));
    }
}

TEST_CASE("Closing during the removal: the worker stops at its next step and has ended when the task goes")
{
    ConfigScope scope(L"Mirovia Unit Close");
    TempDir temp;
    const std::wstring dir = temp / L"Mirovia Unit Close";
    REQUIRE(CreateDirectoryChain(dir + L"\\bin"));
    REQUIRE(WriteFileBytes(dir + L"\\bin\\a.dll", "a"));
    REQUIRE(CopyFileW(HelperPath().c_str(), (dir + L"\\runner.exe").c_str(), FALSE));
    const std::wstring self = temp / L"kqx-close-self.exe";
    REQUIRE(WriteFileBytes(self, "copy"));

    HWND waited = nullptr;
    DWORD elapsed = 0;
    {
        // Scoped to this block, so that the task's destructor runs, and is timed, at the closing
        // brace.
        UninstallTask task(L"x --tempUnistall --from=\"" + dir + L"\\\"");
        REQUIRE(task.LocateInstallation() == UninstallTask::Installed);
        // A program the removal waits for without a time limit holds it
        // mid-work, as a slow step would when the window is closed.
        task.runs = {{L"runner.exe", L"window unit-uninstall-close", true, false, false, false}};
        task.SetSelfPath(self);
        task.StartUninstall();
        REQUIRE(WaitFor([&] { return (waited = FindWindowW(nullptr, L"unit-uninstall-close")) != nullptr; }, 30000));
        CHECK_FALSE(task.IsDone());
        // The window closes: the task goes with it, here.
        elapsed = GetTickCount();
    }
    // The time the task's destructor took. It stays under 10 seconds although the program being
    // waited for is still open.
    elapsed = GetTickCount() - elapsed;
    CHECK(elapsed < 10000);  // it did not wait for the program it was waiting for

    // The worker's last step ran before the task went: the copy is listed
    // for deletion at the next restart.
    CHECK(pendingDeletion(self));

    // Nothing was removed after the close: the folder and the program the
    // removal was waiting for are still there.
    Sleep(1500);
    CHECK(FileExists(dir + L"\\bin\\a.dll"));
    // The program that was being waited for was neither stopped nor waited out by the task.
    CHECK(IsWindow(waited));
    PostMessageW(waited, WM_CLOSE, 0, 0);
    // Once it has ended, and after a further pause, the folder must still hold its files: nothing
    // ran on after the close.
    WaitFor([&] { return !IsAnyProcessIn(dir); });
    Sleep(500);
    CHECK(FileExists(dir + L"\\bin\\a.dll"));
}
