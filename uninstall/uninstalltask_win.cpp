#include "uninstalltask.h"

#include "tempcopy.h"
#include "uninstallrules.h"
#include "system/logsink.h"
#include "system/pathutil.h"
#include "system/programrights.h"
#include "system/winservices.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <vector>

namespace {

const wchar_t kUninstallKeyPath[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const wchar_t kUninstallKeyPath32[] = L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const wchar_t kProductsKeyPath[] = L"SOFTWARE\\Classes\\Installer\\Products\\";
const wchar_t kUninstallShortcutName[] = L"\u5378\u8f7d.lnk";  // "卸载.lnk"

// "UninstallString" of the entry in one registry view; the key is created
// when missing (and removed again with the registration).
std::wstring readUninstallString(const std::wstring& name, REGSAM view)
{
    HKEY key = nullptr;
    const std::wstring path = std::wstring(kUninstallKeyPath) + name;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE | view, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return std::wstring();
    wchar_t buffer[MAX_PATH + 1] = {};
    DWORD size = MAX_PATH * sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS status =
        RegQueryValueExW(key, L"UninstallString", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::wstring();
    buffer[MAX_PATH] = L'\0';
    return buffer;
}

HKEY rootKey(const std::wstring& root)
{
    if (root == L"HKCR")
        return HKEY_CLASSES_ROOT;
    if (root == L"HKCU")
        return HKEY_CURRENT_USER;
    if (root == L"HKLM")
        return HKEY_LOCAL_MACHINE;
    return nullptr;
}

bool deleteKeyWithRetries(HKEY root, const std::wstring& path)
{
    const DWORD pauses[] = {200, 400};
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD result = SHDeleteKeyW(root, path.c_str());
        if (result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND)
            return true;
        if (attempt < 2)
            Sleep(pauses[attempt]);
    }
    return false;
}

bool anyUninstallKeyLeft(const std::wstring& name)
{
    const std::pair<HKEY, std::wstring> keys[] = {
        {HKEY_LOCAL_MACHINE, std::wstring(kUninstallKeyPath) + name},
        {HKEY_CURRENT_USER, std::wstring(kUninstallKeyPath) + name},
        {HKEY_LOCAL_MACHINE, std::wstring(kUninstallKeyPath32) + name},
    };
    for (const auto& [root, path] : keys) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
            RegCloseKey(key);
            return true;
        }
    }
    return false;
}

// The removal deletes the whole folder: an entry that names a drive root or a
// system folder (damaged, or written by someone else) must never get there,
// nor one that is, or lies below, a junction or link to somewhere else.
bool acceptable(const std::wstring& dir)
{
    return !IsDriveRoot(dir) && InstallFolderRefusal(dir).empty() && FindReparsePoint(dir).empty();
}

} // namespace

void RemoveProductRegistration(const std::wstring& name)
{
    if (name.empty())
        return;  // the paths would name every product's entry
    deleteKeyWithRetries(HKEY_LOCAL_MACHINE, std::wstring(kUninstallKeyPath) + name);
    deleteKeyWithRetries(HKEY_CURRENT_USER, std::wstring(kUninstallKeyPath) + name);
    deleteKeyWithRetries(HKEY_LOCAL_MACHINE, std::wstring(kUninstallKeyPath32) + name);
    deleteKeyWithRetries(HKEY_LOCAL_MACHINE, std::wstring(kProductsKeyPath) + name);
    deleteKeyWithRetries(HKEY_CURRENT_USER, std::wstring(kProductsKeyPath) + name);
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST, nullptr, nullptr);
    Sleep(200);
}

UninstallTask::UninstallTask(std::wstring commandLine)
    : m_commandLine(std::move(commandLine)), m_stop(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    wchar_t self[MAX_PATH + 1] = {};
    if (GetModuleFileNameW(nullptr, self, MAX_PATH))
        m_selfPath = self;
}

UninstallTask::~UninstallTask()
{
    Stop();
    if (m_stop)
        CloseHandle(m_stop);
}

void UninstallTask::Stop()
{
    if (m_stop)
        SetEvent(m_stop);
    if (m_worker) {
        WaitForSingleObject(m_worker, INFINITE);
        CloseHandle(m_worker);
        m_worker = nullptr;
    }
}

bool UninstallTask::stopping() const
{
    return m_stop && WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0;
}

bool UninstallTask::pause(DWORD ms) const
{
    if (!m_stop) {
        Sleep(ms);
        return true;
    }
    return WaitForSingleObject(m_stop, ms) == WAIT_TIMEOUT;
}

UninstallTask::Location UninstallTask::LocateInstallation()
{
    const std::wstring& name = SetupConfig::instance().name;
    // The setup program is a 32-bit program: its entry is in the 32-bit view.
    for (REGSAM view : {REGSAM(KEY_WOW64_32KEY), REGSAM(KEY_WOW64_64KEY)}) {
        const std::wstring dir = InstallDirFromUninstallString(readUninstallString(name, view));
        if (!dir.empty() && IsDirectory(dir) && acceptable(dir)) {
            m_installDir = dir;
            return IsAnyProcessIn(dir) ? InstalledRunning : Installed;
        }
    }
    const std::wstring from = FromArgument(m_commandLine);
    if (from.empty() || !FromFolderMatchesProduct(from, name) || !IsDirectory(from) || !acceptable(from))
        return NotInstalled;
    m_installDir = from;
    return IsAnyProcessIn(from) ? InstalledRunning : Installed;
}

void UninstallTask::StartUninstall()
{
    if (m_started.exchange(true))
        return;
    m_done = false;
    m_worker = CreateThread(nullptr, 0, &UninstallTask::workerMain, this, 0, nullptr);
    if (!m_worker)
        runWorker();
}

void UninstallTask::WaitUntilDone(DWORD pollMs) const
{
    while (!IsDone())
        Sleep(pollMs);
}

DWORD WINAPI UninstallTask::workerMain(void* self)
{
    static_cast<UninstallTask*>(self)->runWorker();
    return 0;
}

void UninstallTask::runWorker()
{
    removeProduct();
    // Also after a stop: the copy that runs is not needed any more.
    ScheduleSelfDeletion(m_selfPath);
    m_done = true;
}

void UninstallTask::removeProduct()
{
    const SetupConfig& config = SetupConfig::instance();
    const std::wstring& dir = m_installDir;

    // Shortcuts.
    const std::wstring desktop = ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY);
    if (!desktop.empty() && !config.name.empty())
        DeleteFileW((desktop + L"\\" + config.name + L".lnk").c_str());
    const std::wstring programs = ShellFolder(CSIDL_COMMON_PROGRAMS, SHGFP_TYPE_DEFAULT);
    if (!programs.empty() && !config.name.empty()) {
        const std::wstring parent = JoinPath(programs, config.parent_dir);
        const std::wstring group = JoinPath(parent, config.name);
        DeleteFileW((group + L"\\" + config.name + L".lnk").c_str());
        DeleteFileW((group + L"\\" + kUninstallShortcutName).c_str());
        RemoveDirectoryW(group.c_str());
        if (!config.parent_dir.empty())
            RemoveDirectoryW(parent.c_str());
    }

    if (stopping())
        return;
    // Registry items of the description. The 32-bit setup program wrote them
    // in its own (32-bit) view, so they are removed there as well as in ours;
    // otherwise machine-wide values would stay behind on 64-bit Windows.
    for (const RegEntry& reg : uninstall_regs) {
        const HKEY root = rootKey(reg.root);
        if (!root || reg.path.empty())
            continue;
        for (REGSAM view : {REGSAM(KEY_WOW64_32KEY), REGSAM(KEY_WOW64_64KEY)}) {
            HKEY key = nullptr;
            if (RegOpenKeyExW(root, reg.path.c_str(), 0, KEY_ALL_ACCESS | view, &key) != ERROR_SUCCESS)
                continue;
            if (!reg.key.empty()) {
                RegDeleteValueW(key, reg.key.c_str());
                RegCloseKey(key);
            } else {
                RegDeleteTreeW(key, nullptr);
                RegCloseKey(key);
                RegDeleteKeyExW(root, reg.path.c_str(), view, 0);
            }
        }
    }

    if (stopping())
        return;
    RemoveProductRegistration(config.name);

    // The folder may have been replaced by a link since it was found: then
    // none of its programs is started or stopped and nothing is deleted.
    const std::wstring redirect = dir.empty() ? std::wstring() : FindReparsePoint(dir);
    if (!redirect.empty())
        LogSetupLine(L"Not removing \"" + dir + L"\": \"" + redirect + L"\" is a junction or link");
    if (!dir.empty() && redirect.empty()) {
        // Programs the description runs before removal. We are elevated; one
        // that others than administrators can change (the default install
        // folder is in the user's own profile) runs with the user's rights.
        for (const RunEntry& run : runs) {
            const std::wstring program = JoinPath(dir, run.path);
            if (stopping())
                return;
            if (!PathFileExistsW(program.c_str()))
                continue;
            const StartedProgram started = StartProgramWithLeastRights(program, run.cmd, run.show, run.wait);
            if (started.process && run.wait) {
                // Without a time limit, but not past a stop.
                const HANDLE waits[] = {started.process.get(), m_stop};
                WaitForMultipleObjects(m_stop ? 2 : 1, waits, FALSE, INFINITE);
            }
        }
        if (stopping())
            return;
        TerminateProcessesIn(dir);
        // The second pass catches files released by programs just terminated.
        TreeDeletionHooks hooks;
        hooks.keepGoing = [this] { return !stopping(); };
        DeleteInstallTree(dir, hooks);
        if (!pause(1000))
            return;
        DeleteInstallTree(dir, hooks);
        if (!pause(500))
            return;
        // The vendor folder made for the default install folder goes too,
        // unless something else (another product) is still in it.
        const std::wstring vendor = VendorFolderOf(dir, config.parent_dir);
        if (!vendor.empty())
            RemoveDirectoryW(vendor.c_str());
    }

    if (stopping())
        return;
    RemoveProductRegistration(config.name);
    if (anyUninstallKeyLeft(config.name) && pause(1000))
        RemoveProductRegistration(config.name);
}
