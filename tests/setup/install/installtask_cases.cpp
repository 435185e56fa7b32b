// The installation job under Wine: default folder rules, folder and
// free-space checks, the worker with its progress, the finish action.
#include "install/installtask.h"
#include "testutil.h"

#include "description/setupconfig.h"
#include "system/pathutil.h"
#include "system/textconv.h"
#include "system/winservices.h"
#include "system/logsink.h"

#include <doctest/doctest.h>

#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <climits>
#include <string>

using namespace testutil;

namespace {

// Each product's uninstall entry is this HKLM key with the product name appended; the cases create
// and delete entries there.
const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Sets the product settings for one case and puts the previous ones back.
class ConfigScope
{
public:
    // The whole SetupConfig singleton is copied before any field changes. Any uninstall entry left
    // under the name is deleted, so DefaultInstallDir does not find an earlier installation that a
    // previous run left behind. The 40 MiB minimum is the value the free-space checks below rely
    // on.
    ConfigScope(const std::wstring& name, bool needDown)
        : m_saved(SetupConfig::instance())
    {
        SetupConfig& config = SetupConfig::instance();
        config.name = name;
        config.product_dir = L"Unit Product";
        config.parent_dir = L"Unit Vendor";
        config.exe = L"unit.exe";
        config.is_need_down = needDown;
        config.vol_mini_free_size = 40;
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, (std::wstring(kUninstallKey) + name).c_str());
    }
    // The key is deleted under the name the singleton holds at this moment, before the saved
    // settings are put back.
    ~ConfigScope()
    {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, (std::wstring(kUninstallKey) + SetupConfig::instance().name).c_str());
        SetupConfig::instance() = m_saved;
    }

private:
    // The settings as they were before the constructor changed anything; the destructor assigns
    // them back.
    SetupConfig m_saved;
};

// Writes UninstallString as REG_SZ. The size is counted in bytes and includes the terminating
// null. REQUIRE ends the case if the key cannot be created.
void setUninstallString(const std::wstring& name, const std::wstring& value)
{
    HKEY key = nullptr;
    REQUIRE(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kUninstallKey) + name).c_str(), 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS);
    RegSetValueExW(key, L"UninstallString", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// FALSE asks for no folder to be created. The buffer is zeroed, so a failed lookup yields an empty
// string.
std::wstring specialFolder(int csidl)
{
    wchar_t buffer[MAX_PATH] = {};
    SHGetSpecialFolderPathW(nullptr, buffer, csidl, FALSE);
    return buffer;
}

} // namespace

// doctest runs the case again from the top for each SUBCASE, so every subcase gets a fresh
// ConfigScope, with its uninstall key deleted, and a fresh task.
TEST_CASE("Default install folder: option, earlier installation, base folder")
{
    ConfigScope scope(L"Mirovia Unit Dir", false);
    InstallTask task;

    SUBCASE("the install_path option, created when missing and used as given")
    {
        TempDir temp;
        // The wanted folder does not exist yet, and its path holds a space and non-ASCII
        // characters. The value must survive the UTF-8 option round trip unchanged and be created.
        const std::wstring wanted = temp / L"a b\\\u4e2d\u6587";
        OptionMap options{{"install_path", WideToUtf8(wanted)}};
        CHECK(task.DefaultInstallDir(options) == wanted);
        CHECK(DirExists(wanted));
    }
    SUBCASE("an earlier installation's uninstaller")
    {
        // The folder follows the same rules as DirFromUninstallString: the folder of
        // uninstall.exe, or one folder higher for unins000.exe.
        setUninstallString(L"Mirovia Unit Dir", L"\"C:\\X\\Foo\\uninstall.exe\"");
        CHECK(task.DefaultInstallDir({}) == L"C:\\X\\Foo");
        setUninstallString(L"Mirovia Unit Dir", L"C:\\X\\Foo\\unins000.exe");
        CHECK(task.DefaultInstallDir({}) == L"C:\\X");
    }
    SUBCASE("the base folder with vendor and product folders")
    {
        // With is_need_down clear the base is Program Files; with it set the base is the user's
        // local application data. Either way the vendor and product folders are appended.
        CHECK(task.DefaultInstallDir({}) ==
              specialFolder(CSIDL_PROGRAM_FILES) + L"\\Unit Vendor\\Unit Product");
        SetupConfig::instance().is_need_down = true;
        CHECK(task.DefaultInstallDir({}) ==
              specialFolder(CSIDL_LOCAL_APPDATA) + L"\\Unit Vendor\\Unit Product");
        // An empty option value does not count.
        CHECK(task.DefaultInstallDir({{"install_path", ""}}) ==
              specialFolder(CSIDL_LOCAL_APPDATA) + L"\\Unit Vendor\\Unit Product");
    }
}

TEST_CASE("Install folder checks")
{
    ConfigScope scope(L"Mirovia Unit Checks", false);
    TempDir temp;
    CHECK(InstallTask::IsUsableInstallDir(temp.path()));
    CHECK_FALSE(InstallTask::IsUsableInstallDir(temp / L"missing"));
    REQUIRE(WriteFileBytes(temp / L"file", "x"));
    CHECK_FALSE(InstallTask::IsUsableInstallDir(temp / L"file"));
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    // The first three characters of the Windows folder form the drive root, such as "C:\";
    // substr(0, 2) below gives the same drive without its backslash.
    const std::wstring root = std::wstring(windows).substr(0, 3);
    // These paths are refused: the drive root in both forms, the Windows and System32 folders, a
    // path that climbs back to the root through "..", three shell folders, a relative path and the
    // root's "users" folder.
    for (const std::wstring& refused :
         {root, root.substr(0, 2), std::wstring(windows), std::wstring(windows) + L"\\System32",
          std::wstring(windows) + L"\\System32\\..\\..", specialFolder(CSIDL_PROGRAM_FILES),
          specialFolder(CSIDL_APPDATA), specialFolder(CSIDL_PROFILE), std::wstring(L"relative"),
          root + L"users"}) {
        CAPTURE(WideToUtf8(refused));
        CHECK_FALSE(InstallTask::IsUsableInstallDir(refused));
    }

    // Free space: the temporary folder's fixed drive has room for 40 MiB but
    // not for 2^31 MiB; a drive letter that is not mapped has none.
    CHECK(InstallTask::HasFreeSpace(temp.path()));
    // INT_MAX MiB is about 2^31 MiB, more than the fixed drive offers, so the check must fail; the
    // minimum is then set back to 40.
    SetupConfig::instance().vol_mini_free_size = INT_MAX;
    CHECK_FALSE(InstallTask::HasFreeSpace(temp.path()));
    SetupConfig::instance().vol_mini_free_size = 40;
    const DWORD drives = GetLogicalDrives();
    // GetLogicalDrives sets bit 0 for A. The loop tests only the first unmapped letter from D to
    // Y; if every letter is mapped, the check is skipped.
    for (int letter = 'D'; letter <= 'Y'; ++letter) {
        if (!(drives & (1u << (letter - 'A')))) {
            const std::wstring unmapped = std::wstring(1, wchar_t(letter)) + L":\\Apps";
            CAPTURE(WideToUtf8(unmapped));
            CHECK_FALSE(InstallTask::HasFreeSpace(unmapped));
            break;
        }
    }
    // An empty path names no drive, so it has no free space.
    CHECK_FALSE(InstallTask::HasFreeSpace(L""));
}

TEST_CASE("Install folder checks: a link at the folder or above it is refused")
{
    // Wine shows a host symbolic link as a reparse point, as Windows shows a
    // junction; it cannot make a junction itself.
    ConfigScope scope(L"Mirovia Unit Checks", false);
    // The real Product folder exists under "elsewhere", and the link points at "elsewhere". Both
    // the link and a folder reached through it must be refused, while the same folder reached by
    // its real path is accepted. So the refusal comes from the link, not from the target.
    TempDir temp;
    const std::wstring elsewhere = temp / L"elsewhere";
    REQUIRE(CreateDirectoryChain(elsewhere + L"\\Product"));
    const std::wstring link = temp / L"link";
    REQUIRE(MakeFolderLink(link, elsewhere));
    CapturedSetupLog log;
    CHECK_FALSE(InstallTask::IsUsableInstallDir(link));
    CHECK_FALSE(InstallTask::IsUsableInstallDir(link + L"\\Product"));
    CHECK(log.contains(L"Refused to write through the reparse point \"" + link + L"\""));
    CHECK(InstallTask::IsUsableInstallDir(elsewhere + L"\\Product"));
    DeleteFileW(link.c_str());
}

TEST_CASE("Worker: progress from 0 to below 1 while extracting, 1 when done, started once")
{
    ConfigScope scope(L"Mirovia Unit Task", false);
    InstallTask task;
    task.read = true;  // the settings above stand in for the description
    TempDir temp;
    const std::wstring dir = temp / L"Product";
    const std::wstring other = temp / L"Other";
    // Before any start, the progress is 0 and the task is not done.
    CHECK(task.InstallProgress() == 0.0);
    CHECK_FALSE(task.IsDone());

    task.StartInstall(dir, false, false);
    task.StartInstall(other, true, true);  // ignored
    bool inRange = true;
    REQUIRE(WaitFor(
        [&] {
            const bool done = task.IsDone();
            const double p = task.InstallProgress();
            if (!done) {
                // Each poll made before completion must see a value between 0 and the 0.99f cap; a
                // single sample outside that range clears inRange for good.
                inRange = inRange && p >= 0.0 && p <= static_cast<double>(0.99f);
            }
            return done;
        },
        60000));
    CHECK(inRange);
    // Once done, the progress is exactly 1.
    CHECK(task.InstallProgress() == 1.0);
    CHECK(FileExists(dir + L"\\bin\\program.exe"));
    CHECK(FileExists(dir + L"\\doc\\sub\\numbers.txt"));
    CHECK(FileExists(dir + L"\\InstallSettings.ini"));
    // The second start named this folder; its absence shows the second call did nothing.
    CHECK_FALSE(DirExists(other));
    CHECK(task.InstallDir() == dir);

    // The start-menu group of this case is not wanted in the shared prefix.
    wchar_t programs[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, SHGFP_TYPE_DEFAULT, programs);
    RemoveTree(std::wstring(programs) + L"\\Unit Vendor");
}

namespace {

// What the window would have read at the moment the worker reported an item
// it could not create: the worker calls the log sink on its own thread, in
// the middle of the extraction.
const InstallTask* s_watchedTask = nullptr;
// -1 means the sink never saw the report; the checks below require a positive value.
double s_progressAtReport = -1.0;

// rfind with position 0 is a prefix test. This runs on the worker's thread, so it reads the
// progress while the extraction is still under way.
void sampleProgress(const std::wstring& line)
{
    if (s_watchedTask && line.rfind(L"Extraction: could not create", 0) == 0)
        s_progressAtReport = s_watchedTask->InstallProgress();
}

} // namespace

TEST_CASE("Worker: while it extracts, the progress is the extraction's own fraction")
{
    ConfigScope scope(L"Mirovia Unit Progress", false);
    // The last file of the payload is held open, so the worker reports it
    // after every other file has been written.
    const std::vector<ListedItem> items = ReadSltListing(HostPath(MIROVIA_PAYLOAD_DIR "/tree.slt"));
    // Only files are counted. "before" sums every file but the last, and "total" sums all of them.
    // For files of 10, 20 and 30 bytes, before is 30 and total is 60, so the expected progress at
    // the report is 0.5.
    const ListedItem* last = nullptr;
    uint64_t before = 0;
    uint64_t total = 0;
    for (const ListedItem& item : items) {
        if (item.directory)
            continue;
        if (last)
            before += last->size;
        last = &item;
        total += item.size;
    }
    REQUIRE(last != nullptr);
    // A positive "before" means at least one file precedes the held one, so the expected fraction
    // is above 0.
    REQUIRE(before > 0);
    TempDir temp;
    const std::wstring dir = temp / L"Product";
    const std::wstring held = dir + L"\\" + last->path;
    REQUIRE(CreateDirectoryChain(FolderOf(held)));
    // Share mode 0 keeps the file open without sharing, so the worker cannot create it and logs
    // that it could not.
    HANDLE file = CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    REQUIRE(file != INVALID_HANDLE_VALUE);

    InstallTask task;
    task.read = true;
    s_watchedTask = &task;
    s_progressAtReport = -1.0;
    // The sink is set before the start so the report cannot be missed.
    SetSetupLogSink(&sampleProgress);
    task.StartInstall(dir, false, false);
    REQUIRE(WaitFor([&] { return task.IsDone(); }, 60000));
    // The sink is removed before the pointer is cleared, so a late callback never reads the task
    // through a cleared pointer.
    SetSetupLogSink(nullptr);
    s_watchedTask = nullptr;
    CloseHandle(file);

    CAPTURE(s_progressAtReport);
    CHECK(s_progressAtReport > 0.0);
    CHECK(s_progressAtReport <= static_cast<double>(0.99f));
    // The sample must match before/total within a relative tolerance of 1 %.
    CHECK(s_progressAtReport == doctest::Approx(static_cast<double>(before) / static_cast<double>(total)).epsilon(0.01));
}

TEST_CASE("Worker: the autostart box decides the autostart values and the check-gated programs")
{
    const wchar_t* runKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    struct Case
    {
        const char* what;
        bool checked;
    };
    const Case cases[] = {{"box checked", true}, {"box unchecked", false}};
    for (const Case& c : cases) {
        CAPTURE(std::string(c.what));
        ConfigScope scope(L"Mirovia Unit Autostart", false);
        TempDir temp;
        const std::wstring dir = temp / L"Product";
        REQUIRE(CreateDirectoryChain(dir));
        // The helper is copied into the product folder because the run entries name it by a path
        // relative to that folder.
        REQUIRE(CopyFileW(HelperPath().c_str(), (dir + L"\\helper.exe").c_str(), FALSE));
        // An autostart value left by an earlier installation.
        const std::wstring earlier = L"\"C:\\Earlier\\unit.exe\"";
        // A value left by an earlier installation is set up first. In the unchecked case, the
        // check below then shows that the value was removed, not merely left unwritten.
        REQUIRE(RegSetKeyValueW(HKEY_CURRENT_USER, runKey, L"MiroviaUnitStartup", REG_SZ, earlier.c_str(),
                                static_cast<DWORD>((earlier.size() + 1) * sizeof(wchar_t)))
                == ERROR_SUCCESS);

        InstallTask task;
        task.read = true;
        StartupEntry startup;
        startup.name = L"MiroviaUnitStartup";
        startup.path = L"unit.exe";
        startup.cmd = L"--tray";
        task.startups = {startup};
        RunEntry gated;
        gated.path = L"helper.exe";
        // The helper's "handles" mode writes its record to the quoted file and exits; the handle
        // value 0 does not matter here.
        gated.cmd = L"handles \"" + (temp / L"gated.txt") + L"\" 0";
        gated.wait = true;
        gated.need_check = true;
        RunEntry always = gated;
        always.cmd = L"handles \"" + (temp / L"always.txt") + L"\" 0";
        always.need_check = false;
        task.runs = {gated, always};
        // The same flag goes into both boolean arguments of StartInstall.
        task.StartInstall(dir, c.checked, c.checked);
        REQUIRE(WaitFor([&] { return task.IsDone(); }, 60000));
        REQUIRE(task.Outcome() == InstallOutcome::Installed);

        wchar_t value[512] = {};
        DWORD size = sizeof(value);
        const bool present = RegGetValueW(HKEY_CURRENT_USER, runKey, L"MiroviaUnitStartup", RRF_RT_REG_SZ, nullptr,
                                          value, &size)
                          == ERROR_SUCCESS;
        // The value exists only when the box was checked; unchecked, even the earlier value is
        // gone.
        CHECK(present == c.checked);
        if (c.checked)
            CHECK(std::wstring(value) == L"\"" + dir + L"\\unit.exe\" --tray");
        // Both programs are waited for: their records are there now or never.
        CHECK(FileExists(temp / L"always.txt"));
        CHECK(FileExists(temp / L"gated.txt") == c.checked);
        // The value is removed so the next case starts with the same state.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, runKey, L"MiroviaUnitStartup");
    }
    wchar_t programs[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, SHGFP_TYPE_DEFAULT, programs);
    RemoveTree(std::wstring(programs) + L"\\Unit Vendor");
}

TEST_CASE("Worker: an install folder that turned into a link is not written through")
{
    ConfigScope scope(L"Mirovia Unit Link", false);
    InstallTask task;
    task.read = true;
    TempDir temp;
    const std::wstring elsewhere = temp / L"elsewhere";
    REQUIRE(CreateDirectoryChain(elsewhere));
    const std::wstring link = temp / L"Product";
    REQUIRE(MakeFolderLink(link, elsewhere));

    // The link exists before the start, so the worker meets it at the very first write.
    task.StartInstall(link, true, true);
    REQUIRE(WaitFor([&] { return task.IsDone(); }, 60000));
    // Nothing landed at the link's target: no files, no settings file.
    CHECK(ListTree(elsewhere).empty());
    // And nothing was registered for files that are not there.
    HKEY key = nullptr;
    CHECK(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kUninstallKey) + L"Mirovia Unit Link").c_str(), 0, KEY_READ,
                        &key)
          != ERROR_SUCCESS);
    if (key)
        RegCloseKey(key);
    DeleteFileW(link.c_str());
    wchar_t programs[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, SHGFP_TYPE_DEFAULT, programs);
    CHECK_FALSE(DirExists(std::wstring(programs) + L"\\Unit Vendor\\Mirovia Unit Link"));
    RemoveTree(std::wstring(programs) + L"\\Unit Vendor");
}

namespace {

// True while a thread of this process carries the install worker's name.
bool workerThreadRuns()
{
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // GetThreadDescription is looked up at run time, and FAIL ends the case when kernel32 lacks
    // it.
    const auto describe = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    bool found = false;
    if (!describe)
        FAIL("GetThreadDescription is missing");
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    // The snapshot lists the threads of every process, so entries owned by other processes are
    // skipped. The loop stops at the first match.
    for (BOOL ok = Thread32First(snapshot, &entry); ok && !found; ok = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId())
            continue;
        HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ThreadID);
        if (!thread)
            continue;
        PWSTR name = nullptr;
        // A zero-timeout wait returns WAIT_TIMEOUT only for a thread that is still running, so a
        // thread that has ended but still has its object does not count. The description string is
        // freed with LocalFree.
        if (WaitForSingleObject(thread, 0) == WAIT_TIMEOUT && SUCCEEDED(describe(thread, &name)) && name) {
            found = std::wstring(name) == kInstallWorkerThreadName;
            LocalFree(name);
        }
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return found;
}

} // namespace

TEST_CASE("Worker: a task destroyed mid-work calls its worker off and waits for it")
{
    ConfigScope scope(L"Mirovia Unit Cancel", false);
    TempDir temp;
    const std::wstring dir = temp / L"Product";
    REQUIRE(CreateDirectoryChain(dir));
    REQUIRE(CopyFileW(HelperPath().c_str(), (dir + L"\\helper.exe").c_str(), FALSE));
    const std::wstring first = temp / L"first.txt";
    const std::wstring second = temp / L"second.txt";
    // The task is allocated on the heap so that it can be deleted while its worker is still busy.
    auto* task = new InstallTask;
    task->read = true;
    // The first post-install program runs for a minute and is waited for;
    // the second would record that it ran.
    RunEntry slow;
    slow.path = L"helper.exe";
    // The helper sleeps 60000 ms before it writes its record, and the worker waits for it.
    slow.cmd = L"handles \"" + first + L"\" 0 60000";
    slow.wait = true;
    RunEntry next;
    next.path = L"helper.exe";
    next.cmd = L"handles \"" + second + L"\" 0";
    task->runs = {slow, next};
    task->StartInstall(dir, false, false);
    // Once the slow program runs, the worker waits for it.
    REQUIRE(WaitFor([&] { return IsAnyProcessIn(dir); }, 60000));
    CHECK_FALSE(task->IsDone());
    // The worker thread must be found before the delete, so that not finding it afterwards proves
    // the thread ended.
    REQUIRE(workerThreadRuns());

    const DWORD before = GetTickCount();
    delete task;
    // The destructor returned once the worker had ended, well before the
    // program it was waiting for.
    CHECK(GetTickCount() - before < 30000);
    CHECK_FALSE(workerThreadRuns());
    // Two seconds give a worker that went on anyway time to start the second program.
    Sleep(2000);
    CHECK_FALSE(FileExists(second));  // no step after the call-off
    // The slow helper outlives the call-off, so it is killed and awaited before the temporary
    // folder goes away.
    TerminateProcessesIn(dir);
    WaitFor([&] { return !IsAnyProcessIn(dir); });
    wchar_t programs[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, SHGFP_TYPE_DEFAULT, programs);
    RemoveTree(std::wstring(programs) + L"\\Unit Vendor");
}

TEST_CASE("Worker: a task called off during its extraction ends as cancelled")
{
    ConfigScope scope(L"Mirovia Unit Cancel", false);
    InstallTask task;
    task.read = true;
    TempDir temp;
    const std::wstring dir = temp / L"Product";
    task.CancelAndWait();  // before the start: the worker stops at once
    task.StartInstall(dir, false, false);
    REQUIRE(WaitFor([&] { return task.IsDone(); }, 60000));
    CHECK(task.Outcome() == InstallOutcome::Cancelled);
    // No settings file means the worker stopped before it wrote the settings file.
    CHECK_FALSE(FileExists(dir + L"\\InstallSettings.ini"));
}

TEST_CASE("Finish action starts the main program through the desktop shell, without arguments, in its folder")
{
    ConfigScope scope(L"Mirovia Unit Finish", false);
    TempDir temp;
    const std::wstring program = temp / L"unit.exe";
    REQUIRE(CopyFileW((ExeDir() + L"\\installer_standin.exe").c_str(), program.c_str(), FALSE));
    InstallTask task;
    task.FinishAndLaunch(temp.path());
    REQUIRE(WaitFor([&] { return FileExists(program + L".started"); }));
    // The expected record is a tab, then the working folder and a newline, which the title reads
    // as no arguments and the given folder.
    CHECK(ReadFileBytes(program + L".started") == "\t" + WideToUtf8(temp.path()) + "\n");
    // Started by the desktop shell with the user's rights, not by the
    // elevated setup program (here: this test program).
    const std::string parent = ReadFileBytes(program + L".parent");
    CHECK_FALSE(parent.empty());
    // The recorded parent is not this test program, so the start went through the shell.
    CHECK(parent.find("setup_tests.exe") == std::string::npos);
}
