/*
 * Carries out the Windows work of setup and uninstall through Win32, the shell and COM. Process
 * work is built on forEachProcess snapshots. Ids are first collected by image path, and each one
 * is terminated only after its path is read again through the handle that terminates it.
 * InstallFolderRefusal keeps TerminateProcessesIn away from folders that would match every
 * process. Folder rights go through BuildFolderRightsAcl, which the handle-based grant and the
 * name-based grant share. Each function that uses COM initialises COM itself and releases its
 * interfaces in an inner scope before it uninitialises.
 */
#include "system/winservices.h"

#include "system/logsink.h"
#include "system/textconv.h"
#include "system/winhandle.h"

#include <windows.h>
#include <aclapi.h>
#include <exdisp.h>
#include <netfw.h>
#include <objbase.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <cstdio>
#include <vector>

namespace {

// Windows Firewall classes (hnetcfg).
const CLSID kClsidNetFwMgr = {0x304CE942, 0x6E39, 0x40D8, {0x94, 0x3A, 0xB9, 0x13, 0xC4, 0x0C, 0x9C, 0xD4}};
// Used by firewallAddApp to create a blank authorised-application entry, which gets its path and
// name before it is added to the profile's list.
const CLSID kClsidNetFwAuthorizedApplication = {0xEC9846B3, 0x2762, 0x4A6B,
                                                {0xA2, 0x14, 0x6A, 0xCB, 0x60, 0x34, 0x62, 0xD2}};

// Calls `fn(entry)` for each process of a fresh snapshot until it returns false.
template <typename Fn>
void forEachProcess(Fn fn)
{
    // UniqueHandle closes the snapshot on every return, including when fn stops the walk early.
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return;
    // Process32FirstW needs dwSize set to the structure size before the first call; the same entry
    // is then reused for every step.
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    if (!Process32FirstW(snapshot.get(), &entry))
        return;
    // fn sees the first process too, because Process32NextW is tested only after each call.
    do {
        if (!fn(entry))
            return;
    } while (Process32NextW(snapshot.get(), &entry));
}

// Passed between RaiseProgramWindow and findProgramWindow through the LPARAM of EnumWindows: pid
// goes in, and found comes back null when no window matched.
struct WindowSearch
{
    DWORD pid;
    HWND found;
};

BOOL CALLBACK findProgramWindow(HWND hwnd, LPARAM param)
{
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    // Only an unowned, visible window counts, so hidden helper windows and dialogs owned by
    // another window of the same process are skipped.
    if (pid == search->pid && GetWindow(hwnd, GW_OWNER) == nullptr && IsWindowVisible(hwnd)) {
        search->found = hwnd;
        // Returning FALSE stops EnumWindows, so the first match in enumeration order wins.
        return FALSE;
    }
    return TRUE;
}

// On success *sid holds a LocalAlloc block that the caller frees with LocalFree. If the allocation
// or CreateWellKnownSid fails, *sid is set to null. For a group other than the three names, *sid
// is not written at all.
bool groupSid(const std::wstring& group, PSID* sid)
{
    WELL_KNOWN_SID_TYPE type;
    if (group == L"Administrators")
        type = WinBuiltinAdministratorsSid;  // S-1-5-32-544
    else if (group == L"SYSTEM")
        type = WinLocalSystemSid;  // S-1-5-18
    else if (group == L"Users")
        type = WinBuiltinUsersSid;  // S-1-5-32-545
    else
        return false;
    // SECURITY_MAX_SID_SIZE fits any SID, so CreateWellKnownSid never needs a second, larger
    // buffer here.
    DWORD size = SECURITY_MAX_SID_SIZE;
    *sid = LocalAlloc(LMEM_FIXED, size);
    if (!*sid)
        return false;
    if (!CreateWellKnownSid(type, nullptr, *sid, &size)) {
        LocalFree(*sid);
        *sid = nullptr;
        return false;
    }
    return true;
}

// Maps FolderAccess to the rights mask placed in the group's entry; the final return 0 covers a
// value outside the three enumerators.
DWORD accessMask(FolderAccess access)
{
    switch (access) {
    case FolderAccess::Full:
        return FILE_ALL_ACCESS;
    case FolderAccess::ReadExecute:
        return FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
    case FolderAccess::Modify:
        return FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
    }
    return 0;
}

} // namespace

UniqueHandle StartProgram(const std::wstring& program, const std::wstring& arguments, bool show, bool new_console)
{
    // The program is quoted so that a path with spaces stays one token. For example, C:\App\a.exe
    // with arguments /x gives "C:\App\a.exe" /x and the working folder C:\App. CreateProcessW may
    // write into the command line, hence the non-const data().
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    const size_t cut = program.rfind(L'\\');
    const std::wstring workingDir = cut == std::wstring::npos ? program : program.substr(0, cut);

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    // STARTF_USESHOWWINDOW is what makes wShowWindow count; SW_SHOWDEFAULT leaves the show state
    // to the new program.
    si.wShowWindow = show ? SW_SHOWDEFAULT : SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, new_console ? CREATE_NEW_CONSOLE : 0,
                        nullptr, workingDir.c_str(), &si, &pi)) {
        return UniqueHandle();
    }
    // The thread handle is not needed and is closed at once; the process handle passes to the
    // caller's UniqueHandle.
    CloseHandle(pi.hThread);
    return UniqueHandle(pi.hProcess);
}

bool LaunchProgram(const std::wstring& program, const std::wstring& arguments, DWORD wait_ms, bool show,
                   bool new_console, DWORD* exit_code)
{
    UniqueHandle process = StartProgram(program, arguments, show, new_console);
    if (!process.valid()) {
        return false;
    }
    // A wait_ms of 0 returns right after the start.
    if (wait_ms != 0) {
        // The wait result is not checked. When wait_ms runs out first, the process is still
        // running and GetExitCodeProcess reports STILL_ACTIVE (259).
        WaitForSingleObject(process.get(), wait_ms);
        if (exit_code)
            GetExitCodeProcess(process.get(), exit_code);
    }
    return true;
}

std::wstring ProcessImagePath(DWORD pid)
{
    // A process that this process may not query fails here and yields an empty path.
    UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
    if (!process)
        return {};
    wchar_t buffer[MAX_PATH];
    // size goes in as the buffer length in characters and comes back as the length written,
    // without the terminator. A path of MAX_PATH characters or more therefore fails and yields
    // empty.
    DWORD size = MAX_PATH;
    if (!QueryFullProcessImageNameW(process.get(), 0, buffer, &size))
        return {};
    return std::wstring(buffer, size);
}

bool IsAnyProcessIn(const std::wstring& folder)
{
    bool found = false;
    // Returning !found stops the walk at the first process inside folder.
    forEachProcess([&](const PROCESSENTRY32W& entry) {
        if (IsInsideFolder(folder, ProcessImagePath(entry.th32ProcessID)))
            found = true;
        return !found;
    });
    return found;
}

namespace {

bool isTarget(const std::wstring& image, const std::wstring& folder, const std::wstring& except_name)
{
    return IsInsideFolder(folder, image)
        && (except_name.empty() || !EqualsIgnoreCase(FileNameOf(NormalizePath(image)), except_name));
}

// The long, absolute form of `path` without a "\\?\" prefix or a trailing
// backslash, so that "c:\progra~1\" and "C:\Program Files" compare equal.
std::wstring canonicalFolder(const std::wstring& path)
{
    // A share ("\\\\server\\share") keeps its two leading backslashes.
    const bool share = path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/');
    // When NormalizePath leaves nothing, the empty text is returned without asking the system.
    std::wstring text = (share ? L"\\" : L"") + NormalizePath(path);
    if (text.empty())
        return text;
    // 32768 characters is the longest path Windows accepts, so the buffer holds any result; it
    // takes 64 KB of stack.
    wchar_t full[32768];
    DWORD n = GetFullPathNameW(text.c_str(), 32768, full, nullptr);
    // A return of 0 means failure, and a return of 32768 or more is the size needed. Only a result
    // that fitted replaces text; otherwise the previous form is kept.
    if (n > 0 && n < 32768)
        text.assign(full, n);
    // GetLongPathNameW turns short 8.3 names into long ones, such as PROGRA~1 into Program Files.
    // It fails for a path that does not exist, and text then keeps the full-path form.
    n = GetLongPathNameW(text.c_str(), full, 32768);
    if (n > 0 && n < 32768)
        text.assign(full, n);
    if (text.rfind(L"\\\\?\\UNC\\", 0) == 0)
        text.erase(2, 6);  // "\\\\?\\UNC\\server" is "\\\\server"
    else if (text.rfind(L"\\\\?\\", 0) == 0)
        text.erase(0, 4);
    // As with the input, a UNC result gets one extra backslash in front of NormalizePath's output.
    const bool unc = text.rfind(L"\\\\", 0) == 0;
    return (unc ? L"\\" : L"") + NormalizePath(text);
}

// Empty when the shell cannot name the folder; the comparison loop in InstallFolderRefusal then
// skips the entry.
std::wstring knownFolder(int csidl)
{
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)))
        return {};
    return path;
}

} // namespace

// Compares canonical forms for equality, so only a protected folder itself is refused: C:\Program
// Files is refused while C:\Program Files\App is accepted.
std::wstring InstallFolderRefusal(const std::wstring& folder)
{
    const std::wstring canonical = canonicalFolder(folder);
    const std::wstring shown = L"\"" + folder + L"\"";
    // "C:" (from "C:\\"), "\\\\server\\share" or nothing at all.
    size_t parts = 0;
    // Counts backslashes not preceded by another, starting at index 1. For \\srv\share the leading
    // pair counts nothing and the one before share counts 1, so shareRoot holds. \\srv\share\app
    // counts 2 and passes.
    for (size_t i = 1; i < canonical.size(); ++i) {
        if (canonical[i] == L'\\' && canonical[i - 1] != L'\\')
            ++parts;
    }
    const bool driveRoot = canonical.size() == 2 && canonical[1] == L':';
    const bool shareRoot = canonical.rfind(L"\\\\", 0) == 0 && parts <= 1;
    // A canonical form with no backslash at all is treated as a root too.
    if (canonical.empty() || driveRoot || shareRoot || canonical.find(L'\\') == std::wstring::npos)
        return L"Refused install folder " + shown + L": it is a drive root, not a folder of its own";

    wchar_t buffer[MAX_PATH] = {};
    struct Protected
    {
        std::wstring path;
        const wchar_t* what;
    };
    std::vector<Protected> protectedFolders;
    // The Windows folder and the system Windows folder are both listed, because the two calls can
    // return different folders.
    if (GetWindowsDirectoryW(buffer, MAX_PATH))
        protectedFolders.push_back({buffer, L"the Windows folder"});
    if (GetSystemWindowsDirectoryW(buffer, MAX_PATH))
        protectedFolders.push_back({buffer, L"the Windows folder"});
    if (GetSystemDirectoryW(buffer, MAX_PATH))
        protectedFolders.push_back({buffer, L"a system folder"});
    // GetSystemWow64DirectoryW fails on 32-bit Windows, and that folder is then not listed.
    if (GetSystemWow64DirectoryW(buffer, MAX_PATH))
        protectedFolders.push_back({buffer, L"a system folder"});
    // The same folder may come from several sources; a duplicate only repeats a comparison.
    for (int csidl : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86})
        protectedFolders.push_back({knownFolder(csidl), L"a program-files folder"});
    for (const wchar_t* variable : {L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramW6432"}) {
        // Unsigned wrap filters out both failures. A return of 0 becomes 0xFFFFFFFF, and a return
        // of MAX_PATH or more (the size needed) stays at or above MAX_PATH - 1. For example, 17
        // gives 16 and is accepted, while 300 gives 299 and is not.
        if (GetEnvironmentVariableW(variable, buffer, MAX_PATH) - 1u < MAX_PATH - 1u)
            protectedFolders.push_back({buffer, L"a program-files folder"});
    }
    for (const Protected& entry : protectedFolders) {
        // Each protected path is made canonical the same way as the candidate before the
        // case-insensitive comparison.
        if (!entry.path.empty() && EqualsIgnoreCase(canonical, canonicalFolder(entry.path)))
            return L"Refused install folder " + shown + L": it is " + entry.what + L", not a folder of its own";
    }
    return {};
}

bool TerminateProcessIfInside(DWORD pid, const std::wstring& folder, const std::wstring& except_name)
{
    // The calling process is refused before any handle is opened.
    if (pid == GetCurrentProcessId())
        return false;
    // The handle pins the process: its id cannot pass to another program
    // between the check and the termination.
    UniqueHandle process(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    // Opening fails for a process that refuses termination rights or limited query rights, and
    // that process is left running.
    if (!process)
        return false;
    wchar_t buffer[MAX_PATH];
    DWORD size = MAX_PATH;
    // The same MAX_PATH limit applies as in ProcessImagePath: a longer image path fails the read,
    // and the process is spared.
    if (!QueryFullProcessImageNameW(process.get(), 0, buffer, &size))
        return false;
    if (!isTarget(std::wstring(buffer, size), folder, except_name))
        return false;
    // The terminated process gets exit code 0; the termination is only requested and is not waited
    // for.
    return TerminateProcess(process.get(), 0) != FALSE;
}

bool TerminateProcessesIn(const std::wstring& folder, const std::wstring& except_name)
{
    // The refusal comes first, so a folder that matches every process, such as a drive root,
    // terminates nothing.
    const std::wstring refusal = InstallFolderRefusal(folder);
    if (!refusal.empty()) {
        LogSetupLine(refusal);
        return false;
    }
    const DWORD self = GetCurrentProcessId();
    // Ids are only collected during the walk. Each one is checked again in
    // TerminateProcessIfInside, because the path read here came through a handle that is already
    // closed.
    std::vector<DWORD> ids;
    forEachProcess([&](const PROCESSENTRY32W& entry) {
        if (entry.th32ProcessID != self && isTarget(ProcessImagePath(entry.th32ProcessID), folder, except_name))
            ids.push_back(entry.th32ProcessID);
        return true;
    });
    bool any = false;
    for (DWORD id : ids) {
        // any becomes true only for a process actually terminated here.
        if (TerminateProcessIfInside(id, folder, except_name))
            any = true;
    }
    return any;
}

bool RaiseProgramWindow(const std::wstring& program_path)
{
    bool raised = false;
    forEachProcess([&](const PROCESSENTRY32W& entry) {
        // The comparison is exact and case-sensitive: program_path must match the image path as
        // Windows reports it, character for character.
        if (ProcessImagePath(entry.th32ProcessID) != program_path)
            return true;
        WindowSearch search{entry.th32ProcessID, nullptr};
        // EnumWindows walks the top-level windows once for each matching process and stops early
        // through findProgramWindow.
        EnumWindows(findProgramWindow, reinterpret_cast<LPARAM>(&search));
        if (!search.found)
            return true;
        HWND hwnd = search.found;
        // A minimised window is restored, a maximised one stays maximised, and any other is shown
        // at its current size.
        if (IsIconic(hwnd))
            ShowWindow(hwnd, SW_RESTORE);
        else if (IsZoomed(hwnd))
            ShowWindow(hwnd, SW_SHOWMAXIMIZED);
        else
            ShowWindow(hwnd, SW_SHOW);
        // Making the window topmost and then at once not topmost lifts it above all ordinary
        // windows without leaving it always on top.
        SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        raised = true;
        // Returning false stops the process walk after the first window raised.
        return false;
    });
    return raised;
}

bool CreateShortcut(const std::wstring& target, const std::wstring& arguments, const std::wstring& shortcut_file)
{
    // CoInitialize also succeeds, with S_FALSE, when COM is already set up on this thread; either
    // way the CoUninitialize below balances it.
    if (FAILED(CoInitialize(nullptr)))
        return false;
    bool saved = false;
    {
        // The interfaces live in this inner scope so that they are released before CoUninitialize.
        ComPtr<IShellLinkW> link;
        if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                       link.putVoid()))) {
            link->SetPath(target.c_str());
            const size_t cut = target.rfind(L'\\');
            // The working folder is target cut at its last backslash. The substring is a temporary
            // that lives until SetWorkingDirectory returns.
            link->SetWorkingDirectory(cut == std::wstring::npos ? target.c_str() : target.substr(0, cut).c_str());
            // Empty arguments leave the link's argument field unset.
            if (!arguments.empty())
                link->SetArguments(arguments.c_str());
            link->SetShowCmd(SW_SHOW);
            ComPtr<IPersistFile> file;
            if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, file.putVoid()))) {
                // The last backslash wins; a forward slash is looked for only when there is no
                // backslash.
                size_t folderEnd = shortcut_file.rfind(L'\\');
                if (folderEnd == std::wstring::npos)
                    folderEnd = shortcut_file.rfind(L'/');
                if (folderEnd != std::wstring::npos)
                    CreateDirectoryChain(shortcut_file.substr(0, folderEnd + 1));
                // TRUE makes the saved file the link object's current file.
                saved = SUCCEEDED(file->Save(shortcut_file.c_str(), TRUE));
            }
        }
    }
    CoUninitialize();
    return saved;
}

bool GrantFolderRights(const std::wstring& folder, const std::wstring& group)
{
    // An unknown group gets Full here but then fails in groupSid, so no rights are changed.
    return GrantFolderRights(folder, group, group == L"Users" ? FolderAccess::ReadExecute : FolderAccess::Full);
}

// current is changed in place, so the caller's descriptor loses its deny entries even when a later
// step fails.
bool BuildFolderRightsAcl(PACL current, const std::wstring& group, FolderAccess access, PACL* result)
{
    *result = nullptr;
    if (current) {
        // Walks backwards so that deleting entry i-1 shifts only entries already visited. For
        // example, [deny, allow, deny] removes index 2, keeps 1 and removes 0, leaving [allow].
        for (DWORD i = current->AceCount; i > 0; --i) {
            void* ace = nullptr;
            if (GetAce(current, i - 1, &ace) && static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_DENIED_ACE_TYPE)
                DeleteAce(current, i - 1);
        }
    }

    // LocalMem frees the SID on every return.
    LocalMem<PSID> sid;
    if (!groupSid(group, sid.put()))
        return false;
    wchar_t account[256];
    wchar_t domain[256];
    DWORD accountLen = 256;
    DWORD domainLen = 256;
    SID_NAME_USE use;
    // BuildExplicitAccessWithNameW takes an account name, so the well-known SID is turned back
    // into the name the local system uses for it. A failed lookup ends the build.
    if (!LookupAccountSidW(nullptr, sid.get(), account, &accountLen, domain, &domainLen, &use))
        return false;

    EXPLICIT_ACCESSW entry{};
    // SET_ACCESS replaces any entries the group already had with this one, and
    // SUB_CONTAINERS_AND_OBJECTS_INHERIT passes the entry on to every sub-folder and file.
    BuildExplicitAccessWithNameW(&entry, account, accessMask(access), SET_ACCESS, SUB_CONTAINERS_AND_OBJECTS_INHERIT);
    // SetEntriesInAclW merges the entry with the cleaned list into a new ACL in *result. A null
    // current (no DACL) yields a list holding just the new entry.
    return SetEntriesInAclW(1, &entry, current, result) == ERROR_SUCCESS;
}

// Reads and writes the DACL by name in two separate calls, without opening a handle to the object.
bool GrantObjectRights(const std::wstring& name, SE_OBJECT_TYPE type, const std::wstring& group, FolderAccess access)
{
    PACL dacl = nullptr;  // points into `descriptor`
    LocalMem<PSECURITY_DESCRIPTOR> descriptor;
    // descriptor owns the memory that dacl points into, so it must outlive BuildFolderRightsAcl,
    // which edits that list in place.
    if (GetNamedSecurityInfoW(name.c_str(), type, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              descriptor.put()) != ERROR_SUCCESS) {
        return false;
    }
    LocalMem<PACL> newDacl;
    if (!BuildFolderRightsAcl(dacl, group, access, newDacl.put()))
        return false;
    // The const_cast matches the non-const parameter type of SetNamedSecurityInfoW; newDacl frees
    // the new list after the call.
    return SetNamedSecurityInfoW(const_cast<wchar_t*>(name.c_str()), type, DACL_SECURITY_INFORMATION, nullptr,
                                 nullptr, newDacl.get(), nullptr) == ERROR_SUCCESS;
}

bool GrantFolderRights(const std::wstring& folder, const std::wstring& group, FolderAccess access)
{
    // The rights are set on the folder this handle holds, not on whatever a
    // name leads to: a junction or link at the folder, or above it, would
    // hand full control of its target to the groups.
    const std::wstring path = NormalizePath(folder);
    // A non-empty result names a junction or link on the way to the folder, and the grant ends
    // before anything is opened.
    const std::wstring redirect = FindReparsePoint(path);
    if (!redirect.empty()) {
        LogSetupLine(ReparsePointRefusal(redirect));
        return false;
    }
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, and
    // FILE_FLAG_BACKUP_SEMANTICS is required to open a folder. READ_CONTROL and WRITE_DAC are the
    // rights needed to read and write the DACL, and the share modes let others keep using the
    // folder.
    UniqueHandle handle(CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    // Checked on the opened handle, so a file in place of a folder, or a link that appeared after
    // FindReparsePoint ran, is refused here.
    if (!GetFileInformationByHandle(handle.get(), &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        LogSetupLine(ReparsePointRefusal(path));
        return false;
    }
    PACL dacl = nullptr;  // points into `descriptor`
    LocalMem<PSECURITY_DESCRIPTOR> descriptor;
    // Reading through the same handle keeps the read and the later write on one object.
    if (GetSecurityInfo(handle.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                        descriptor.put())
        != ERROR_SUCCESS)
        return false;
    LocalMem<PACL> newDacl;
    if (!BuildFolderRightsAcl(dacl, group, access, newDacl.put()))
        return false;
    // Only the DACL is written; the owner, group and SACL stay as they were.
    return SetSecurityInfo(handle.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, newDacl.get(),
                           nullptr)
        == ERROR_SUCCESS;
}

namespace {

// Reports in *enabled whether program is in the profile's authorised list and enabled. When Item
// fails, for instance because the program is not listed, the result is not enabled with S_OK.
HRESULT firewallAppIsEnabled(INetFwProfile* profile, const std::wstring& program, bool* enabled)
{
    *enabled = false;
    ComPtr<INetFwAuthorizedApplications> apps;
    HRESULT hr = profile->get_AuthorizedApplications(apps.put());
    if (FAILED(hr)) {
        std::printf("get_AuthorizedApplications failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        return hr;
    }
    // The lookup key is the program path as a BSTR, which is the form the collection takes.
    UniqueBstr image(program.c_str());
    if (!image) {
        hr = E_OUTOFMEMORY;
        std::printf("SysAllocString failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        return hr;
    }
    ComPtr<INetFwAuthorizedApplication> app;
    if (SUCCEEDED(apps->Item(image.get(), app.put()))) {
        VARIANT_BOOL on = VARIANT_FALSE;
        hr = app->get_Enabled(&on);
        if (FAILED(hr)) {
            std::printf("get_Enabled failed: 0x%08lx\n", static_cast<unsigned long>(hr));
            return hr;
        }
        *enabled = on != VARIANT_FALSE;
    }
    if (*enabled)
        std::printf("Authorized application %ls is enabled in the firewall.\n", program.c_str());
    else
        std::printf("Authorized application %ls is disabled in the firewall.\n", program.c_str());
    return S_OK;
}

// Each failure prints the failing call and its HRESULT and returns that HRESULT. The entry is
// added only after its path and name were both set.
HRESULT firewallAddApp(INetFwProfile* profile, const std::wstring& program, const std::wstring& display_name)
{
    ComPtr<INetFwAuthorizedApplications> apps;
    HRESULT hr = profile->get_AuthorizedApplications(apps.put());
    if (FAILED(hr)) {
        std::printf("get_AuthorizedApplications failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        return hr;
    }
    ComPtr<INetFwAuthorizedApplication> app;
    hr = CoCreateInstance(kClsidNetFwAuthorizedApplication, nullptr, CLSCTX_INPROC_SERVER,
                          __uuidof(INetFwAuthorizedApplication), app.putVoid());
    if (FAILED(hr)) {
        std::printf("CoCreateInstance failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        return hr;
    }
    UniqueBstr image(program.c_str());
    if (!image) {
        hr = E_OUTOFMEMORY;
        std::printf("SysAllocString failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        return hr;
    }
    hr = app->put_ProcessImageFileName(image.get());
    if (FAILED(hr)) {
        std::printf("put_ProcessImageFileName failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        return hr;
    }
    UniqueBstr name(display_name.c_str());
    if (display_name.empty() || !name) {
        hr = E_OUTOFMEMORY;
        std::printf("SysAllocString failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        return hr;
    }
    hr = app->put_Name(name.get());
    if (FAILED(hr)) {
        std::printf("put_Name failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        return hr;
    }
    // Add places the filled entry into the current profile's list.
    hr = apps->Add(app.get());
    if (FAILED(hr)) {
        std::printf("Add failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        return hr;
    }
    std::printf("Authorized application %ls is now enabled in the firewall.\n", program.c_str());
    return S_OK;
}

} // namespace

void AuthorizeInFirewall(const std::wstring& program, const std::wstring& display_name)
{
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // RPC_E_CHANGED_MODE means COM is already set up on this thread in another mode. The work goes
    // ahead, but CoUninitialize is skipped because this call did not initialise COM.
    if (FAILED(init) && init != RPC_E_CHANGED_MODE) {
        std::printf("CoInitializeEx failed: 0x%08lx\n", static_cast<unsigned long>(init));
        std::fflush(stdout);
        return;
    }
    {
        // Manager, local policy and current profile must all succeed in turn; any failure leaves
        // profile empty, and the check and the add are skipped.
        ComPtr<INetFwProfile> profile;
        ComPtr<INetFwMgr> manager;
        HRESULT hr = CoCreateInstance(kClsidNetFwMgr, nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwMgr),
                                      manager.putVoid());
        if (FAILED(hr)) {
            std::printf("CoCreateInstance failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        } else {
            ComPtr<INetFwPolicy> policy;
            hr = manager->get_LocalPolicy(policy.put());
            if (FAILED(hr)) {
                std::printf("get_LocalPolicy failed: 0x%08lx\n", static_cast<unsigned long>(hr));
            } else {
                hr = policy->get_CurrentProfile(profile.put());
                if (FAILED(hr))
                    std::printf("get_CurrentProfile failed: 0x%08lx\n", static_cast<unsigned long>(hr));
            }
        }
        if (profile) {
            bool enabled = false;
            hr = firewallAppIsEnabled(profile.get(), program, &enabled);
            if (FAILED(hr)) {
                std::printf("WindowsFirewallAppIsEnabled failed: 0x%08lx\n", static_cast<unsigned long>(hr));
            } else if (!enabled) {
                hr = firewallAddApp(profile.get(), program, display_name);
                if (FAILED(hr))
                    std::printf("WindowsFirewallAddApp failed: 0x%08lx\n", static_cast<unsigned long>(hr));
            }
        }
    }
    // Standard output is flushed before returning so that the diagnostic lines are not held in its
    // buffer.
    std::fflush(stdout);
    if (SUCCEEDED(init))
        CoUninitialize();
}

namespace {

// Splits a command line into its program (the quoted first part, or the text
// up to the first space) and the rest.
void splitCommand(const std::wstring& command, std::wstring* program, std::wstring* arguments)
{
    // Leading spaces are skipped; an empty or all-space command gives an empty program and empty
    // arguments.
    size_t start = command.find_first_not_of(L' ');
    if (start == std::wstring::npos) {
        program->clear();
        arguments->clear();
        return;
    }
    size_t end;
    // For example, "C:\B\b.exe" --x "u" gives the program C:\B\b.exe and the arguments --x "u". A
    // quote that is never closed makes the program everything after it.
    if (command[start] == L'"') {
        end = command.find(L'"', start + 1);
        *program = command.substr(start + 1, end == std::wstring::npos ? std::wstring::npos : end - start - 1);
        end = end == std::wstring::npos ? command.size() : end + 1;
    } else {
        // Unquoted, the program ends at the first space, so an unquoted path with spaces is split
        // there.
        end = command.find(L' ', start);
        if (end == std::wstring::npos)
            end = command.size();
        *program = command.substr(start, end - start);
    }
    // Spaces between the program and the arguments are dropped.
    const size_t rest = command.find_first_not_of(L' ', end);
    *arguments = rest == std::wstring::npos ? std::wstring() : command.substr(rest);
}

// Asks the desktop shell (the signed-in user's own process, with the user's
// ordinary rights) to start `program`: the shell window's dispatch object
// offers ShellExecute, which runs in the shell's process, not in ours.
// An empty working folder leaves the choice to the shell.
bool shellExecuteAsDesktopUser(const std::wstring& program, const std::wstring& arguments,
                               const std::wstring& workingDir = std::wstring(), int showCommand = SW_SHOW)
{
    // Goes ahead whatever CoInitializeEx returns; only a successful call is balanced by
    // CoUninitialize.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    bool started = false;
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
        // location selects the desktop by its CSIDL; none stays VT_EMPTY and serves as every
        // unused optional argument.
        VARIANT location;
        VariantInit(&location);
        location.vt = VT_I4;
        location.lVal = CSIDL_DESKTOP;
        VARIANT none;
        VariantInit(&none);
        long hwnd = 0;
        // FindWindowSW is compared with S_OK because, when no desktop window is found, it returns
        // S_FALSE, which SUCCEEDED would accept. The chain then goes from the desktop window to
        // its shell view, then to the view's background dispatch object and its Application, whose
        // IShellDispatch2 offers ShellExecute.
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
            // The arguments always go as a BSTR, empty text included; the working folder stays
            // VT_EMPTY when none is given.
            args.bstrVal = SysAllocString(arguments.c_str());
            VARIANT dir;
            VariantInit(&dir);
            if (!workingDir.empty()) {
                dir.vt = VT_BSTR;
                dir.bstrVal = SysAllocString(workingDir.c_str());
            }
            VARIANT show;
            VariantInit(&show);
            show.vt = VT_I4;
            show.lVal = showCommand;
            // Any failed allocation skips the start and leaves started false.
            if (file && args.bstrVal && (workingDir.empty() || dir.bstrVal))
                started = SUCCEEDED(shell->ShellExecute(file.get(), args, dir, none, show));
            // VariantClear frees the BSTRs; on a VT_EMPTY dir it does nothing.
            VariantClear(&args);
            VariantClear(&dir);
        }
    }
    if (SUCCEEDED(init))
        CoUninitialize();
    return started;
}

// True when this process runs with a full administrator token.
bool isElevated()
{
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
        return true;  // unknown: assume the worst
    UniqueHandle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    // TokenElevation tells whether the token is elevated; a failed read is answered as elevated,
    // as a failed open is.
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size))
        return true;
    return elevation.TokenIsElevated != 0;
}

} // namespace

void OpenInBrowser(const std::wstring& url)
{
    // Used only by the window search at the end, when no association is found; this fallback is
    // never started.
    std::wstring browser = L"iexplore.exe";
    std::wstring command;

    // RegGetValueW takes the buffer size in bytes; 261 characters hold a ProgId of up to 260
    // characters plus its terminator.
    wchar_t progId[261] = {};  // 522 bytes
    DWORD size = sizeof(progId);
    if (RegGetValueW(HKEY_CURRENT_USER,
                     L"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\https\\UserChoice\\",
                     L"Progid", RRF_RT_REG_SZ, nullptr, progId, &size) == ERROR_SUCCESS) {
        const std::wstring key = std::wstring(progId) + L"\\shell\\open\\command\\";
        DWORD bytes = 0;
        // The first call passes no buffer and only learns the size of the command text in bytes.
        if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes)
                == ERROR_SUCCESS
            && bytes > 0) {
            // One character beyond the reported size keeps the text terminated.
            std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
            DWORD got = static_cast<DWORD>(text.size() * sizeof(wchar_t));
            if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, text.data(), &got)
                == ERROR_SUCCESS) {
                command = text.data();
                // Each %1 becomes the url, and the search resumes after the inserted text, so a
                // url that itself holds %1 is not replaced again. For example, "b.exe" "%1" with
                // url U gives "b.exe" "U".
                for (size_t pos = command.find(L"%1"); pos != std::wstring::npos;
                     pos = command.find(L"%1", pos + url.size())) {
                    command.replace(pos, 2, url);
                }
                browser = command;
                // browser becomes the text between the first two quotes, which is the program
                // path; without a closing quote it stays the whole command.
                const size_t open = command.find(L'"');
                const size_t close = open == std::wstring::npos ? open : command.find(L'"', open + 1);
                if (close != std::wstring::npos)
                    browser = command.substr(open + 1, close - open - 1);
            }
        }
    }
    // The setup program runs as administrator, and the handler is whatever
    // program the user chose: it is started by the desktop shell with the
    // user's ordinary rights, and inherits nothing of ours.
    std::wstring program;
    std::wstring arguments;
    splitCommand(command, &program, &arguments);
    // Nothing is started without an association, but the window search below still runs.
    if (command.empty()) {
        // No association: nothing to start.
    } else if (!shellExecuteAsDesktopUser(program, arguments)) {
        // When elevated, a direct start would give the browser this process's administrator
        // rights, so the url is not opened.
        if (isElevated()) {
            LogSetupLine(L"Not opening " + url + L": the desktop shell could not start the browser with the "
                         L"user's own rights");
            return;
        }
        // Not elevated: a direct start gives the browser no more than the user has.
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_SHOW;
        PROCESS_INFORMATION pi{};
        // CreateProcessW needs a writable, terminated command line, hence this copy with its own
        // terminator.
        std::vector<wchar_t> buffer(command.begin(), command.end());
        buffer.push_back(L'\0');
        if (CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            // Both handles are closed at once; the browser is not waited for.
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
    }
    // Three tries 20 ms apart give a just-started browser about 60 ms to show its window. If no
    // window is found, nothing is raised.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (RaiseProgramWindow(browser))
            break;
        Sleep(20);
    }
}

bool StartAsDesktopUser(const std::wstring& program, const std::wstring& arguments, const std::wstring& working_dir,
                        bool show)
{
    // show picks SW_SHOWNORMAL; otherwise the program starts hidden with SW_HIDE.
    return shellExecuteAsDesktopUser(program, arguments, working_dir, show ? SW_SHOWNORMAL : SW_HIDE);
}

bool IsRunningElevated()
{
    // Gives the same answer as isElevated, including elevated when the token cannot be read.
    return isElevated();
}

void RaiseFirstInstance(const wchar_t* window_class, const std::wstring& title, const wchar_t* command_line)
{
    // Only top-level windows with both that class and that exact title are found.
    HWND window = FindWindowExW(nullptr, nullptr, window_class, title.c_str());
    if (!window)
        return;
    HWND foreground = GetForegroundWindow();
    const DWORD foregroundThread = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
    const DWORD ownThread = GetCurrentThreadId();
    // Attaching to the foreground window's input lets this thread move the focus, which
    // SetForegroundWindow might otherwise refuse. The attach is skipped when there is no
    // foreground window or it belongs to this thread, and it is undone afterwards.
    const bool attached = foregroundThread && foregroundThread != ownThread &&
                          AttachThreadInput(ownThread, foregroundThread, TRUE);
    BringWindowToTop(window);
    SetForegroundWindow(window);
    ShowWindow(window, SW_SHOWNORMAL);
    if (attached)
        AttachThreadInput(ownThread, foregroundThread, FALSE);

    COPYDATASTRUCT data{};
    // cbData counts the terminator, so 2 characters give (2 + 1) * 2 = 6 bytes and the receiver
    // gets a terminated string.
    data.cbData = static_cast<DWORD>((wcslen(command_line) + 1) * sizeof(wchar_t));
    data.lpData = const_cast<wchar_t*>(command_line);
    DWORD_PTR result = 0;
    // SMTO_ABORTIFHUNG and the 5000 ms limit keep a hung first instance from blocking this one;
    // the result is not read.
    SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000, &result);
}

bool IsDirectory(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it must be ruled
    // out first; a missing path gives false.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring ShellFolder(int csidl, DWORD flags)
{
    wchar_t buffer[MAX_PATH] = {};
    // flags goes straight to SHGetFolderPathW; a failure gives an empty string.
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, flags, buffer)))
        return std::wstring();
    return buffer;
}
