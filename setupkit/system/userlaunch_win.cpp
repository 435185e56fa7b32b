#include "system/userlaunch.h"

#include "system/logsink.h"
#include "system/pathutil.h"
#include "system/textconv.h"
#include "system/winhandle.h"

#include <windows.h>
#include <aclapi.h>
#include <exdisp.h>
#include <objbase.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <set>
#include <vector>

namespace {

// Rights on a folder that let their holder put a program there, replace or
// rename one, or give those rights to someone else.
constexpr DWORD kFolderChangeRights =
    FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;
// The same for a folder further up (new entries there do not matter).
constexpr DWORD kParentChangeRights = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;
// The same for the program file.
constexpr DWORD kFileChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER;

// The absolute, long form of `path` without a trailing backslash.
std::wstring fullLongPath(const std::wstring& path)
{
    std::wstring text = NormalizePath(path);
    if (text.empty())
        return text;
    std::vector<wchar_t> buffer(32768);
    DWORD n = GetFullPathNameW(text.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n > 0 && n < buffer.size())
        text.assign(buffer.data(), n);
    n = GetLongPathNameW(text.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n > 0 && n < buffer.size())
        text.assign(buffer.data(), n);
    if (text.rfind(L"\\\\?\\", 0) == 0 && text.rfind(L"\\\\?\\UNC\\", 0) != 0)
        text.erase(0, 4);
    return text.rfind(L"\\\\", 0) == 0 ? L"\\" + NormalizePath(text) : NormalizePath(text);
}

bool samePath(const std::wstring& a, const std::wstring& b)
{
    const std::wstring x = fullLongPath(a);
    return !x.empty() && EqualsIgnoreCase(x, fullLongPath(b));
}

// The folders only administrators may change on a standard installation of
// Windows: the program-files folders of both views.
std::vector<std::wstring> programFilesFolders()
{
    std::vector<std::wstring> folders;
    for (int csidl : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86}) {
        wchar_t path[MAX_PATH] = {};
        if (SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)) && path[0])
            folders.push_back(fullLongPath(path));
    }
    for (const wchar_t* variable : {L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramW6432"}) {
        wchar_t value[MAX_PATH] = {};
        const DWORD n = GetEnvironmentVariableW(variable, value, MAX_PATH);
        if (n > 0 && n < MAX_PATH)
            folders.push_back(fullLongPath(value));
    }
    return folders;
}

// The signed-in user's token, as the desktop shell holds it, ready for
// access checks; none when there is no desktop shell.
UniqueHandle desktopUserToken()
{
    HWND shell = GetShellWindow();
    DWORD pid = 0;
    if (!shell || !GetWindowThreadProcessId(shell, &pid) || !pid)
        return UniqueHandle();
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    HANDLE raw = nullptr;
    if (!process || !OpenProcessToken(process.get(), TOKEN_QUERY | TOKEN_DUPLICATE, &raw))
        return UniqueHandle();
    UniqueHandle primary(raw);
    HANDLE impersonation = nullptr;
    if (!DuplicateToken(primary.get(), SecurityIdentification, &impersonation))
        return UniqueHandle();
    return UniqueHandle(impersonation);
}

// True when `token` may have any of `rights` on the file or folder `path`.
// A check that cannot be made counts as "may".
bool mayChange(HANDLE token, const std::wstring& path, DWORD rights)
{
    LocalMem<PSECURITY_DESCRIPTOR> descriptor;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, descriptor.put())
        != ERROR_SUCCESS)
        return true;
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    PRIVILEGE_SET privileges{};
    DWORD privilegesSize = sizeof(privileges);
    DWORD granted = 0;
    BOOL status = FALSE;
    if (!AccessCheck(descriptor.get(), token, MAXIMUM_ALLOWED, &mapping, &privileges, &privilegesSize, &granted,
                     &status))
        return true;
    return status && (granted & rights) != 0;
}

// Calls `fn(entry)` for each process of a fresh snapshot.
template <typename Fn>
void forEachProcess(Fn fn)
{
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    if (!Process32FirstW(snapshot.get(), &entry))
        return;
    do {
        fn(entry);
    } while (Process32NextW(snapshot.get(), &entry));
}

std::wstring imageOf(HANDLE process)
{
    std::vector<wchar_t> buffer(32768);
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size))
        return {};
    return std::wstring(buffer.data(), size);
}

// A process that was not running before (`before`) and runs `program`;
// none when there is none (it may have ended already).
UniqueHandle findStartedProcess(const std::set<DWORD>& before, const std::wstring& program)
{
    UniqueHandle found;
    forEachProcess([&](const PROCESSENTRY32W& entry) {
        if (found || before.count(entry.th32ProcessID))
            return;
        UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        if (process && samePath(imageOf(process.get()), program))
            found = std::move(process);
    });
    return found;
}

// Waits for `process` up to `wait_ms`, or until `cancel` is set.
void waitFor(HANDLE process, DWORD wait_ms, HANDLE cancel)
{
    if (cancel) {
        HANDLE handles[2] = {process, cancel};
        WaitForMultipleObjects(2, handles, FALSE, wait_ms);
    } else {
        WaitForSingleObject(process, wait_ms);
    }
}

std::wstring folderOfProgram(const std::wstring& program)
{
    const size_t cut = program.rfind(L'\\');
    return cut == std::wstring::npos ? program : program.substr(0, cut);
}

// As LaunchProgram, with a wait that `cancel` ends.
bool startDirectly(const std::wstring& program, const std::wstring& arguments, DWORD wait_ms, bool show, HANDLE cancel)
{
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    const std::wstring workingDir = folderOfProgram(program);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = show ? SW_SHOWDEFAULT : SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, workingDir.c_str(), &si,
                        &pi))
        return false;
    UniqueHandle process(pi.hProcess);
    UniqueHandle thread(pi.hThread);
    if (wait_ms != 0)
        waitFor(process.get(), wait_ms, cancel);
    return true;
}

} // namespace

bool IsProcessElevated()
{
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
        return true;
    UniqueHandle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size))
        return true;
    return elevation.TokenIsElevated != 0;
}

bool UserCanChangeFolder(const std::wstring& folder)
{
    const std::wstring full = fullLongPath(folder);
    if (full.empty() || !FindReparsePoint(full).empty())
        return true;
    std::wstring root;
    for (const std::wstring& candidate : programFilesFolders()) {
        if (!candidate.empty() && (samePath(candidate, full) || IsInsideFolder(candidate, full))) {
            root = candidate;
            break;
        }
    }
    if (root.empty())
        return true;  // anywhere else a user may have made, or may own, a folder on the way
    // Inside a program-files folder: its own access list keeps users out
    // unless someone loosened it on the way down.
    UniqueHandle token = desktopUserToken();
    if (!token)
        return false;
    std::vector<std::wstring> levels;
    for (std::wstring level = full; level.size() > root.size(); level = folderOfProgram(level))
        levels.push_back(level);
    for (size_t i = 0; i < levels.size(); ++i) {
        if (GetFileAttributesW(levels[i].c_str()) == INVALID_FILE_ATTRIBUTES)
            continue;  // made later, by this process
        if (mayChange(token.get(), levels[i], i == 0 ? kFolderChangeRights : kParentChangeRights))
            return true;
    }
    return false;
}

StartRights StartRightsFor(const std::wstring& program)
{
    if (!IsProcessElevated())
        return StartRights::Own;
    const std::wstring full = fullLongPath(program);
    if (UserCanChangeFolder(folderOfProgram(full)))
        return StartRights::DesktopUser;
    if (UniqueHandle token = desktopUserToken()) {
        if (GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES && mayChange(token.get(), full, kFileChangeRights))
            return StartRights::DesktopUser;
    }
    return StartRights::Own;
}

namespace {

enum class ShellStart
{
    Started,
    Refused,      // the shell was reached and could not start the program
    Unreachable,  // no desktop shell to ask
};

ShellStart shellStart(const std::wstring& program, const std::wstring& arguments, const std::wstring& folder, bool show)
{
    // The shell window's dispatch object offers ShellExecute, which runs in
    // the shell's process, not in ours.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ShellStart result = ShellStart::Unreachable;
    {
        ComPtr<IShellWindows> windows;
        ComPtr<IDispatch> desktop;
        ComPtr<IServiceProvider> services;
        ComPtr<IShellBrowser> browser;
        ComPtr<IShellView> view;
        ComPtr<IDispatch> background;
        ComPtr<IShellFolderViewDual> folderView;
        ComPtr<IDispatch> application;
        ComPtr<IShellDispatch2> shell;
        VARIANT location;
        VariantInit(&location);
        location.vt = VT_I4;
        location.lVal = CSIDL_DESKTOP;
        VARIANT none;
        VariantInit(&none);
        long hwnd = 0;
        if (SUCCEEDED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                       windows.putVoid()))
            && windows->FindWindowSW(&location, &none, SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH, desktop.put()) == S_OK
            && desktop && SUCCEEDED(desktop->QueryInterface(IID_IServiceProvider, services.putVoid()))
            && SUCCEEDED(services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.putVoid()))
            && SUCCEEDED(browser->QueryActiveShellView(view.put()))
            && SUCCEEDED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.putVoid()))
            && SUCCEEDED(background->QueryInterface(IID_IShellFolderViewDual, folderView.putVoid()))
            && SUCCEEDED(folderView->get_Application(application.put()))
            && SUCCEEDED(application->QueryInterface(IID_IShellDispatch2, shell.putVoid()))) {
            UniqueBstr file(program.c_str());
            VARIANT args;
            VariantInit(&args);
            args.vt = VT_BSTR;
            args.bstrVal = SysAllocString(arguments.c_str());
            VARIANT dir;
            VariantInit(&dir);
            if (!folder.empty()) {
                dir.vt = VT_BSTR;
                dir.bstrVal = SysAllocString(folder.c_str());
            }
            VARIANT showCommand;
            VariantInit(&showCommand);
            showCommand.vt = VT_I4;
            showCommand.lVal = show ? SW_SHOW : SW_HIDE;
            result = ShellStart::Refused;
            if (file && args.bstrVal && (folder.empty() || dir.bstrVal)
                && SUCCEEDED(shell->ShellExecute(file.get(), args, dir, none, showCommand)))
                result = ShellStart::Started;
            VariantClear(&args);
            VariantClear(&dir);
        }
    }
    if (SUCCEEDED(init))
        CoUninitialize();
    return result;
}

} // namespace

bool ShellStartAsDesktopUser(const std::wstring& program, const std::wstring& arguments, const std::wstring& folder,
                             bool show)
{
    // A shell that is (re)starting answers a moment later.
    for (int attempt = 0;; ++attempt) {
        const ShellStart result = shellStart(program, arguments, folder, show);
        if (result != ShellStart::Unreachable || attempt == 3)
            return result == ShellStart::Started;
        Sleep(250);
    }
}

bool LaunchAsDesktopUser(const std::wstring& program, const std::wstring& arguments, DWORD wait_ms, bool show,
                         HANDLE cancel)
{
    std::set<DWORD> before;
    if (wait_ms != 0)
        forEachProcess([&](const PROCESSENTRY32W& entry) { before.insert(entry.th32ProcessID); });
    if (!ShellStartAsDesktopUser(program, arguments, folderOfProgram(program), show))
        return false;
    if (wait_ms == 0)
        return true;
    // The shell hands back no process. Its start has been made when the call
    // returns; the new process running the program is the one to wait for.
    // Not finding it means that it has ended already.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (UniqueHandle process = findStartedProcess(before, program)) {
            waitFor(process.get(), wait_ms, cancel);
            return true;
        }
        if (cancel && WaitForSingleObject(cancel, 0) == WAIT_OBJECT_0)
            break;
        Sleep(50);
    }
    return true;
}

namespace {

// The desktop shell's process in this session: the owner of the shell
// window, else an explorer.exe of this session.
DWORD desktopShellProcess()
{
    DWORD pid = 0;
    if (HWND shell = GetShellWindow())
        GetWindowThreadProcessId(shell, &pid);
    if (pid)
        return pid;
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session))
        return 0;
    forEachProcess([&](const PROCESSENTRY32W& entry) {
        DWORD itsSession = 0;
        if (!pid && EqualsIgnoreCase(entry.szExeFile, L"explorer.exe")
            && ProcessIdToSessionId(entry.th32ProcessID, &itsSession) && itsSession == session)
            pid = entry.th32ProcessID;
    });
    return pid;
}

} // namespace

bool CreateProcessAsDesktopUser(const std::wstring& commandLine, const std::wstring& folder, HANDLE stdError,
                                DWORD flags, PROCESS_INFORMATION* process)
{
    *process = PROCESS_INFORMATION{};
    const DWORD shellPid = desktopShellProcess();
    if (!shellPid)
        return false;
    UniqueHandle shell(
        OpenProcess(PROCESS_CREATE_PROCESS | PROCESS_DUP_HANDLE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shellPid));
    if (!shell)
        return false;
    // A child inherits from its parent: the handle it is to write to is put
    // into the shell's process for the moment of the start, and only that
    // handle is passed on.
    HANDLE remote = nullptr;
    if (stdError
        && !DuplicateHandle(GetCurrentProcess(), stdError, shell.get(), &remote, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return false;
    const int attributes = remote ? 2 : 1;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, attributes, 0, &size);
    std::vector<char> storage(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    bool started = false;
    if (InitializeProcThreadAttributeList(list, attributes, 0, &size)) {
        HANDLE parent = shell.get();
        if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, &parent, sizeof(parent), nullptr,
                                      nullptr)
            && (!remote
                || UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &remote, sizeof(remote),
                                             nullptr, nullptr))) {
            STARTUPINFOEXW startup{};
            startup.StartupInfo.cb = sizeof(startup);
            if (remote) {
                startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
                startup.StartupInfo.hStdError = remote;
            }
            startup.lpAttributeList = list;
            std::wstring command = commandLine;
            started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, remote ? TRUE : FALSE,
                                     flags | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                     folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, process)
                   != FALSE;
        }
        DeleteProcThreadAttributeList(list);
    }
    if (remote) {
        // Taken back out of the shell's process (and closed).
        HANDLE back = nullptr;
        if (DuplicateHandle(shell.get(), remote, GetCurrentProcess(), &back, 0, FALSE, DUPLICATE_CLOSE_SOURCE))
            CloseHandle(back);
    }
    return started;
}

bool LaunchWithFittingRights(const std::wstring& program, const std::wstring& arguments, DWORD wait_ms, bool show,
                             HANDLE cancel)
{
    if (StartRightsFor(program) == StartRights::Own)
        return startDirectly(program, arguments, wait_ms, show, cancel);
    if (LaunchAsDesktopUser(program, arguments, wait_ms, show, cancel))
        return true;
    LogSetupLine(L"Not starting \"" + program + L"\": it lies in a folder that users can change, and the desktop "
                 L"shell could not start it with the user's own rights");
    return false;
}
