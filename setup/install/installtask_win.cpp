#include "install/installtask.h"

#include "install/installrules.h"
#include "extract/payloadresource.h"
#include "startup/setuplog.h"
#include "system/pathutil.h"
#include "description/setupresource.h"
#include "system/logsink.h"
#include "system/textconv.h"
#include "system/programrights.h"
#include "system/winservices.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <vector>

namespace {

const wchar_t kUninstallKeyPath[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const wchar_t kRunKeyPath[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kUninstallerName[] = L"uninstall.exe";
const wchar_t kUninstallShortcutName[] = L"\u5378\u8f7d.lnk";  // "卸载.lnk"

// Deepest folder level the size count descends to.
constexpr int kMaxFolderDepth = 260;

std::wstring fullPath(const std::wstring& path)
{
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return path;
    std::vector<wchar_t> buffer(needed + 1);
    const DWORD got = GetFullPathNameW(path.c_str(), needed + 1, buffer.data(), nullptr);
    if (got == 0 || got > needed)
        return path;
    return std::wstring(buffer.data(), got);
}

// Bytes of every file below `folder`. Junctions and symbolic links to
// folders are not followed: their targets do not belong to the product.
uint64_t folderBytes(const std::wstring& folder, int depth)
{
    if (depth > kMaxFolderDepth)
        return 0;
    uint64_t total = 0;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*.*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                total += folderBytes(folder + L"\\" + name, depth + 1);
        } else {
            total += (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return total;
}

void setString(HKEY key, const wchar_t* name, const std::wstring& value)
{
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void setDword(HKEY key, const wchar_t* name, DWORD value)
{
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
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

std::wstring quoted(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

// The full path of the running program, however long (a buffer of MAX_PATH
// would cut it without saying so).
std::wstring ownProgramPath()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return std::wstring();
        if (n < buffer.size())
            return std::wstring(buffer.data(), n);
        if (buffer.size() >= 32768)
            return std::wstring();
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

bool IsSystemFolder(const std::wstring& path)
{
    const std::wstring p = NormalizePath(fullPath(path));
    static const int kFolders[] = {
        CSIDL_WINDOWS,        CSIDL_SYSTEM,          CSIDL_SYSTEMX86,      CSIDL_PROGRAM_FILES,
        CSIDL_PROGRAM_FILESX86, CSIDL_PROGRAM_FILES_COMMON, CSIDL_PROGRAM_FILES_COMMONX86,
        CSIDL_COMMON_APPDATA, CSIDL_PROFILE,         CSIDL_APPDATA,        CSIDL_LOCAL_APPDATA,
        CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_PERSONAL, CSIDL_COMMON_DOCUMENTS,
        CSIDL_PROGRAMS,       CSIDL_COMMON_PROGRAMS, CSIDL_STARTMENU,      CSIDL_COMMON_STARTMENU,
        CSIDL_STARTUP,        CSIDL_COMMON_STARTUP,  CSIDL_TEMPLATES,      CSIDL_FONTS,
    };
    std::vector<std::wstring> folders;
    for (int csidl : kFolders)
        folders.push_back(ShellFolder(csidl));
    // A 32-bit program sees the x86 folders through CSIDL; the native ones
    // are named by the environment.
    for (const wchar_t* variable : {L"ProgramW6432", L"CommonProgramW6432", L"ProgramFiles"}) {
        wchar_t value[MAX_PATH] = {};
        const DWORD n = GetEnvironmentVariableW(variable, value, MAX_PATH);
        if (n > 0 && n < MAX_PATH)
            folders.push_back(value);
    }
    // The folder that holds every user profile.
    const std::wstring profile = ShellFolder(CSIDL_PROFILE);
    if (!profile.empty())
        folders.push_back(FolderOf(NormalizePath(profile)));
    for (const std::wstring& folder : folders) {
        if (!folder.empty() && EqualsIgnoreCase(p, NormalizePath(folder)))
            return true;
    }
    // Nothing below the Windows folder belongs to a product.
    wchar_t windows[MAX_PATH] = {};
    const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    return n > 0 && n < MAX_PATH && IsInsideFolder(windows, p);
}

InstallTask::InstallTask() : m_cancelEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
}

InstallTask::~InstallTask()
{
    CancelAndWait();
    if (m_worker)
        CloseHandle(m_worker);
    if (m_cancelEvent)
        CloseHandle(m_cancelEvent);
}

void InstallTask::CancelAndWait()
{
    m_cancelled = true;
    if (m_cancelEvent)
        SetEvent(m_cancelEvent);
    if (m_worker)
        WaitForSingleObject(m_worker, INFINITE);
}

std::wstring InstallTask::DefaultInstallDir(const OptionMap& options)
{
    const SetupConfig& config = SetupConfig::instance();

    const auto option = options.find("install_path");
    if (option != options.end()) {
        const std::wstring path = Utf8ToWide(option->second);
        if (!path.empty()) {
            if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
                CreateDirectoryChain(path);
            if (IsDirectory(path))
                return path;
        }
    }

    HKEY key = nullptr;
    const std::wstring entry = std::wstring(kUninstallKeyPath) + config.name;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, entry.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        wchar_t buffer[MAX_PATH + 1] = {};
        DWORD size = MAX_PATH * sizeof(wchar_t);
        DWORD type = 0;
        const LSTATUS status =
            RegQueryValueExW(key, L"UninstallString", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
        RegCloseKey(key);
        if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
            buffer[MAX_PATH] = L'\0';
            const std::wstring earlier = DirFromUninstallString(buffer);
            if (!earlier.empty())
                return earlier;
        }
    }

    wchar_t base[MAX_PATH] = {};
    const int csidl = config.is_need_down ? CSIDL_LOCAL_APPDATA : CSIDL_PROGRAM_FILES;
    std::wstring dir;
    if (SHGetSpecialFolderPathW(nullptr, base, csidl, FALSE))
        dir = base;
    else
        dir = L"c:\\program files";
    dir = JoinPath(dir, config.parent_dir);
    return JoinPath(dir, config.product_dir);
}

std::wstring InstallTask::NormalizeChosenDir(const std::wstring& path)
{
    return ::NormalizeChosenDir(path, SetupConfig::instance().product_dir);
}

bool InstallTask::IsUsableInstallDir(const std::wstring& path)
{
    // A relative or drive-relative path would land wherever the current
    // folder happens to be.
    if (IsDriveRoot(path) || !IsDirectory(path))
        return false;
    const std::wstring full = fullPath(path);
    if (IsDriveRoot(full) || !InstallFolderRefusal(full).empty() || IsSystemFolder(full))
        return false;
    // A junction or link at the folder or above it sends every write of
    // this elevated program (files, rights, settings) wherever whoever made
    // it chose.
    const std::wstring redirect = FindReparsePoint(full);
    if (!redirect.empty()) {
        LogSetupLine(ReparsePointRefusal(redirect));
        return false;
    }
    return true;
}

bool InstallTask::HasFreeSpace(const std::wstring& path)
{
    if (path.empty())
        return false;
    const std::wstring root = std::wstring(1, path[0]) + L":\\";
    const UINT type = GetDriveTypeW(root.c_str());
    ULARGE_INTEGER available{};
    if ((type != DRIVE_FIXED && type != DRIVE_REMOTE) ||
        !GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr))
        available.QuadPart = 0;
    return FreeSpaceSufficient(available.QuadPart, SetupConfig::instance().vol_mini_free_size);
}

void InstallTask::StartInstall(const std::wstring& installDir, bool autostart, bool runChecked)
{
    ReadSetupDescription(*this);
    if (m_started.exchange(true))
        return;
    m_installDir = installDir;
    m_autostart = autostart;
    m_runChecked = runChecked;
    m_done = false;
    m_worker = CreateThread(nullptr, 0, &InstallTask::workerMain, this, 0, nullptr);
    if (!m_worker) {
        // No thread: install on this one rather than never finishing.
        runWorker();
    }
}

double InstallTask::InstallProgress() const
{
    const bool started = m_started.load();
    const bool done = m_done.load();
    const double fraction = m_progressHandle.Read();
    return InstallProgressValue(started, done, fraction >= 0.0, fraction);
}

void InstallTask::WaitUntilDone(DWORD pollMs) const
{
    while (!IsDone())
        Sleep(pollMs);
}

void InstallTask::FinishAndLaunch(const std::wstring& installDir)
{
    const SetupConfig& config = SetupConfig::instance();
    const std::wstring program = JoinPath(installDir, config.exe);
    AuthorizeInFirewall(program, config.name);
    // The product is the user's program, not part of the setup: it runs with
    // the signed-in user's own rights wherever it is installed. Only where
    // that cannot be had and only administrators can change the program may
    // it start with ours.
    if (!StartAsDesktopUser(program, std::wstring(), FolderOf(program), true))
        StartProgramWithLeastRights(program, std::wstring(), true, false);
}

DWORD WINAPI InstallTask::workerMain(void* self)
{
    // Named for debuggers and crash reports (Windows 10 and later).
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    if (const auto describe = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription"))))
        describe(GetCurrentThread(), kInstallWorkerThreadName);
    static_cast<InstallTask*>(self)->runWorker();
    return 0;
}

void InstallTask::runWorker()
{
    LogLine(L"thread...");
    // Checked again here: the folder may have been swapped for a junction
    // since the window looked at it.
    const std::wstring redirect = FindReparsePoint(m_installDir);
    InstallOutcome outcome = InstallOutcome::Installed;
    if (!redirect.empty()) {
        LogLine(ReparsePointRefusal(redirect));
        outcome = InstallOutcome::FolderRedirected;
    } else if (!cancelled()) {
        TerminateProcessesIn(m_installDir);
        if (!LoadSetupResource(L"FILES", m_installDir, &m_progressHandle, &IsUserDataItem, &m_cancelled))
            outcome = InstallOutcome::FilesNotWritten;
    }
    if (cancelled() && outcome == InstallOutcome::Installed)
        outcome = InstallOutcome::Cancelled;
    LogLine(L"thread1...");
    // Without the product's files there is nothing to register, give rights
    // on or start: the actions would only act on a folder that is not what
    // was asked for, or on nothing.
    if (outcome == InstallOutcome::Installed) {
        runActions();
        if (cancelled())
            outcome = InstallOutcome::Cancelled;
    } else
        LogLine(L"Installation failed: " + InstallFailureReason(outcome) + L"; nothing was registered");
    LogLine(L"thread2...");
    m_outcome = outcome;
    m_done = true;
}

void InstallTask::runActions()
{
    const SetupConfig& config = SetupConfig::instance();
    const std::wstring& dir = m_installDir;

    // Folder rights.
    GrantFolderRights(dir, L"Administrators");
    GrantFolderRights(dir, L"SYSTEM");
    GrantFolderRights(dir, L"Users");

    if (cancelled())
        return;

    // Settings file: where the setup program was started from.
    WritePrivateProfileStringW(L"install_settings", L"setup_filename", ownProgramPath().c_str(),
                               JoinPath(dir, L"InstallSettings.ini").c_str());

    // Uninstall entry.
    HKEY key = nullptr;
    const std::wstring entry = std::wstring(kUninstallKeyPath) + config.name;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, entry.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        setString(key, L"DisplayIcon", quoted(JoinPath(dir, config.exe)));
        setString(key, L"DisplayName", config.name);
        setString(key, L"DisplayVersion", config.version);
        setString(key, L"Publisher", config.publisher);
        setString(key, L"UninstallString", quoted(JoinPath(dir, kUninstallerName)));
        setString(key, L"InstallLocation", quoted(dir));
        setDword(key, L"EstimatedSize", EstimatedSizeKiB(folderBytes(dir, 0)));
        RegCloseKey(key);
    }

    if (cancelled())
        return;
    const std::wstring mainProgram = dir + L"\\" + config.exe;
    const std::wstring desktop = ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY);

    // Desktop shortcut of the main program.
    if (config.is_need_down && !desktop.empty())
        CreateShortcut(mainProgram, std::wstring(), desktop + L"\\" + config.name + L".lnk");
    LogLine(L"\u684c\u9762\u5b89\u88c5\u5b8c\u6bd5...");  // "桌面安装完毕..."

    // Start-menu group: the main program and the uninstaller.
    const std::wstring programs = ShellFolder(CSIDL_COMMON_PROGRAMS, SHGFP_TYPE_DEFAULT);
    std::wstring group;
    if (!programs.empty()) {
        group = JoinPath(JoinPath(programs, config.parent_dir), config.name);
        CreateShortcut(mainProgram, std::wstring(), group + L"\\" + config.name + L".lnk");
        CreateShortcut(dir + L"\\" + kUninstallerName, std::wstring(), group + L"\\" + kUninstallShortcutName);
    }
    LogLine(L"\u5f00\u59cb\u83dc\u5355\u5b89\u88c5\u5b8c\u6bd5...");  // "开始菜单安装完毕..."

    // Extra desktop shortcuts; the entry name starts with a backslash.
    if (!desktop.empty()) {
        for (const ShortcutEntry& lnk : lnks)
            CreateShortcut(dir + lnk.name, lnk.cmd, desktop + L"\\" + lnk.name + L".lnk");
    }

    // Extra start-menu shortcuts, in the product's group.
    if (!group.empty()) {
        for (const StartMenuEntry& item : start_menus) {
            if (item.name.empty())
                continue;
            CreateShortcut(JoinPath(dir, item.path), std::wstring(), group + L"\\" + item.name + L".lnk");
        }
    }

    if (cancelled())
        return;

    // Autostart entries: written when asked for, removed otherwise.
    for (const StartupEntry& startup : startups) {
        HKEY run = nullptr;
        if (m_autostart) {
            if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_READ | KEY_WRITE, nullptr, &run, nullptr) == ERROR_SUCCESS) {
                setString(run, startup.name.c_str(), StartupCommand(dir, startup.path, startup.cmd));
                RegCloseKey(run);
            }
        } else if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKeyPath, 0, KEY_ALL_ACCESS, &run) == ERROR_SUCCESS) {
            RegDeleteValueW(run, startup.name.c_str());
            RegCloseKey(run);
        }
    }

    // Registry values of the description.
    for (const RegEntry& reg : regs) {
        const HKEY root = rootKey(reg.root);
        if (!root)
            continue;
        HKEY target = nullptr;
        if (RegCreateKeyExW(root, reg.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                            nullptr, &target, nullptr) != ERROR_SUCCESS)
            continue;
        if (reg.type == 1 || reg.type == 2)
            setString(target, reg.key.c_str(), reg.value);
        else if (reg.type == 4)
            setDword(target, reg.key.c_str(), static_cast<DWORD>(RegDwordFromText(reg.value)));
        RegCloseKey(target);
    }

    // Programs run after installation.
    for (const RunEntry& run : runs) {
        if (cancelled())
            return;
        if (run.need_check && !m_runChecked)
            continue;
        const std::wstring program = JoinPath(dir, run.path);
        if (!PathFileExistsW(program.c_str()))
            continue;
        // A program in a folder that users can change may be theirs: it gets
        // their rights, not ours.
        const StartedProgram started = StartProgramWithLeastRights(program, run.cmd, run.show, run.wait);
        if (started.process && run.wait) {
            // Without a time limit, but not past a call-off.
            const HANDLE waits[] = {started.process.get(), m_cancelEvent};
            WaitForMultipleObjects(m_cancelEvent ? 2 : 1, waits, FALSE, INFINITE);
        }
    }
}
