/*
 * Win32 helpers for setup and uninstall: starting programs, finding, terminating and raising
 * processes by image path, writing shortcuts, rewriting a folder's access list, allowing a program
 * through the Windows Firewall and opening a link in the default browser. Process work walks one
 * snapshot through forEachProcess and matches ProcessImagePath results against folders or paths.
 * COM users initialise COM for the call and release their interfaces before uninitialising.
 */
#include "winservices.h"

#include "textconv.h"
#include "winhandle.h"

#include <windows.h>
#include <aclapi.h>
#include <netfw.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <cstdio>
#include <vector>

namespace {

// Windows Firewall classes (hnetcfg).
const CLSID kClsidNetFwMgr = {0x304CE942, 0x6E39, 0x40D8, {0x94, 0x3A, 0xB9, 0x13, 0xC4, 0x0C, 0x9C, 0xD4}};
const CLSID kClsidNetFwAuthorizedApplication = {0xEC9846B3, 0x2762, 0x4A6B,
                                                {0xA2, 0x14, 0x6A, 0xCB, 0x60, 0x34, 0x62, 0xD2}};

// Calls `fn(entry)` for each process of a fresh snapshot until it returns false.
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
        if (!fn(entry))
            return;
    } while (Process32NextW(snapshot.get(), &entry));
}

// Input and output of findProgramWindow: pid is the process to match; found must start null and
// receives the window.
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
    // Only a visible top-level window without an owner counts, so owned dialogs and hidden windows
    // are skipped. Returning FALSE stops EnumWindows at the first match.
    if (pid == search->pid && GetWindow(hwnd, GW_OWNER) == nullptr && IsWindowVisible(hwnd)) {
        search->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

// Only the three names below are known; any other name returns false with *sid untouched. On
// success the caller owns a LocalAlloc block and frees it with LocalFree.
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

DWORD accessMask(FolderAccess access)
{
    switch (access) {
    case FolderAccess::Full:
        return FILE_ALL_ACCESS;
    case FolderAccess::ReadExecute:
        return FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
    case FolderAccess::Modify:
        // Modify lacks WRITE_DAC and WRITE_OWNER, unlike Full, so holders cannot change the
        // folder's permissions or owner.
        return FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
    }
    return 0;
}

} // namespace

bool LaunchProgram(const std::wstring& program, const std::wstring& arguments, DWORD wait_ms, bool show,
                   bool new_console, DWORD* exit_code)
{
    // The program is quoted so a path with spaces stays one token, and a space always follows,
    // even with no arguments. CreateProcessW may write to this buffer, which is why it is a
    // non-const string.
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    const size_t cut = program.rfind(L'\\');
    const std::wstring workingDir = cut == std::wstring::npos ? program : program.substr(0, cut);

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = show ? SW_SHOWDEFAULT : SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, new_console ? CREATE_NEW_CONSOLE : 0,
                        nullptr, workingDir.c_str(), &si, &pi)) {
        return false;
    }
    UniqueHandle process(pi.hProcess);
    UniqueHandle thread(pi.hThread);
    // A wait_ms of 0 returns at once and leaves exit_code unset. After a timed-out wait, the code
    // read is STILL_ACTIVE (259). The result is true whenever the process started.
    if (wait_ms != 0) {
        WaitForSingleObject(process.get(), wait_ms);
        if (exit_code)
            GetExitCodeProcess(process.get(), exit_code);
    }
    return true;
}

std::wstring ProcessImagePath(DWORD pid)
{
    // Empty when the process cannot be opened, for example a protected one or one that has ended
    // since the snapshot.
    UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
    if (!process)
        return {};
    wchar_t buffer[MAX_PATH];
    // size goes in as the buffer capacity and comes back as the number of characters written,
    // without the terminator. An image path longer than MAX_PATH makes the call fail and yields an
    // empty string.
    DWORD size = MAX_PATH;
    if (!QueryFullProcessImageNameW(process.get(), 0, buffer, &size))
        return {};
    return std::wstring(buffer, size);
}

// Empty image paths never count, because IsInsideFolder rejects a path no longer than the folder.
// The walk stops at the first match.
bool IsAnyProcessIn(const std::wstring& folder)
{
    bool found = false;
    forEachProcess([&](const PROCESSENTRY32W& entry) {
        if (IsInsideFolder(folder, ProcessImagePath(entry.th32ProcessID)))
            found = true;
        return !found;
    });
    return found;
}

bool TerminateProcessesIn(const std::wstring& folder, const std::wstring& except_name)
{
    // Ids are gathered over the whole snapshot first and terminated afterwards. The exception
    // compares file names ignoring case: with folder C:\App and except_name setup.exe,
    // C:\App\bin\Setup.exe is spared.
    std::vector<DWORD> ids;
    forEachProcess([&](const PROCESSENTRY32W& entry) {
        const std::wstring image = ProcessImagePath(entry.th32ProcessID);
        if (IsInsideFolder(folder, image)
            && (except_name.empty() || !EqualsIgnoreCase(FileNameOf(NormalizePath(image)), except_name))) {
            ids.push_back(entry.th32ProcessID);
        }
        return true;
    });
    bool any = false;
    for (DWORD id : ids) {
        UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, id));
        if (!process)
            continue;
        // any counts the processes opened for termination; the result of TerminateProcess itself
        // is not checked.
        any = true;
        TerminateProcess(process.get(), 0);
    }
    return any;
}

bool RaiseProgramWindow(const std::wstring& program_path)
{
    bool raised = false;
    forEachProcess([&](const PROCESSENTRY32W& entry) {
        // The image path must equal program_path exactly, case included. The first matching
        // process with a suitable window ends the walk.
        if (ProcessImagePath(entry.th32ProcessID) != program_path)
            return true;
        WindowSearch search{entry.th32ProcessID, nullptr};
        EnumWindows(findProgramWindow, reinterpret_cast<LPARAM>(&search));
        if (!search.found)
            return true;
        HWND hwnd = search.found;
        if (IsIconic(hwnd))
            ShowWindow(hwnd, SW_RESTORE);
        else if (IsZoomed(hwnd))
            ShowWindow(hwnd, SW_SHOWMAXIMIZED);
        else
            ShowWindow(hwnd, SW_SHOW);
        // Setting topmost and then clearing it lifts the window above the others without leaving
        // it pinned on top.
        SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        raised = true;
        return false;
    });
    return raised;
}

bool CreateShortcut(const std::wstring& target, const std::wstring& arguments, const std::wstring& shortcut_file)
{
    // COM is initialised for this call only. S_FALSE still counts as success and is balanced by
    // the CoUninitialize below.
    if (FAILED(CoInitialize(nullptr)))
        return false;
    bool saved = false;
    {
        // The inner scope releases both interfaces before CoUninitialize runs.
        ComPtr<IShellLinkW> link;
        if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                       link.putVoid()))) {
            link->SetPath(target.c_str());
            const size_t cut = target.rfind(L'\\');
            link->SetWorkingDirectory(cut == std::wstring::npos ? target.c_str() : target.substr(0, cut).c_str());
            if (!arguments.empty())
                link->SetArguments(arguments.c_str());
            link->SetShowCmd(SW_SHOW);
            ComPtr<IPersistFile> file;
            if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, file.putVoid()))) {
                // The shortcut's folder is cut at the last backslash, or at the last slash if
                // there is none. It is created first so that Save can write the file.
                size_t folderEnd = shortcut_file.rfind(L'\\');
                if (folderEnd == std::wstring::npos)
                    folderEnd = shortcut_file.rfind(L'/');
                if (folderEnd != std::wstring::npos)
                    CreateDirectoryChain(shortcut_file.substr(0, folderEnd + 1));
                saved = SUCCEEDED(file->Save(shortcut_file.c_str(), TRUE));
            }
        }
    }
    CoUninitialize();
    return saved;
}

bool GrantFolderRights(const std::wstring& folder, const std::wstring& group)
{
    return GrantFolderRights(folder, group, group == L"Users" ? FolderAccess::ReadExecute : FolderAccess::Full);
}

// Every access-denied entry is removed from current in place, walking backwards so a deletion does
// not shift entries still to visit. The group's entry is then merged into a new list allocated by
// SetEntriesInAclW, which the caller frees. A null current yields a list holding only that entry.
bool BuildFolderRightsAcl(PACL current, const std::wstring& group, FolderAccess access, PACL* result)
{
    *result = nullptr;
    if (current) {
        for (DWORD i = current->AceCount; i > 0; --i) {
            void* ace = nullptr;
            if (GetAce(current, i - 1, &ace) && static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_DENIED_ACE_TYPE)
                DeleteAce(current, i - 1);
        }
    }

    LocalMem<PSID> sid;
    if (!groupSid(group, sid.put()))
        return false;
    wchar_t account[256];
    wchar_t domain[256];
    DWORD accountLen = 256;
    DWORD domainLen = 256;
    SID_NAME_USE use;
    // The SID is turned into its account name on this machine, so the name-based trustee below
    // also matches on localised systems.
    if (!LookupAccountSidW(nullptr, sid.get(), account, &accountLen, domain, &domainLen, &use))
        return false;

    EXPLICIT_ACCESSW entry{};
    // SET_ACCESS replaces any allow entries of that trustee, and the entry is inherited by
    // subfolders and files.
    BuildExplicitAccessWithNameW(&entry, account, accessMask(access), SET_ACCESS, SUB_CONTAINERS_AND_OBJECTS_INHERIT);
    return SetEntriesInAclW(1, &entry, current, result) == ERROR_SUCCESS;
}

bool GrantFolderRights(const std::wstring& folder, const std::wstring& group, FolderAccess access)
{
    const std::wstring path = NormalizePath(folder);
    PACL dacl = nullptr;  // points into `descriptor`
    LocalMem<PSECURITY_DESCRIPTOR> descriptor;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, descriptor.put()) != ERROR_SUCCESS) {
        return false;
    }
    LocalMem<PACL> newDacl;
    // The denied entries are removed only from this fetched copy; the folder changes only when
    // SetNamedSecurityInfoW stores the new list.
    if (!BuildFolderRightsAcl(dacl, group, access, newDacl.put()))
        return false;
    return SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, newDacl.get(), nullptr) == ERROR_SUCCESS;
}

namespace {

// enabled stays false when the program is not in the authorized list, because a failed Item lookup
// is not treated as an error. Only a failing list or get_Enabled call returns a failure.
HRESULT firewallAppIsEnabled(INetFwProfile* profile, const std::wstring& program, bool* enabled)
{
    *enabled = false;
    ComPtr<INetFwAuthorizedApplications> apps;
    HRESULT hr = profile->get_AuthorizedApplications(apps.put());
    if (FAILED(hr)) {
        std::printf("get_AuthorizedApplications failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        return hr;
    }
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

// Creates an authorized-application object, sets its image path and display name, and adds it to
// the profile's list. The first failing step is printed and its HRESULT returned.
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
    // RPC_E_CHANGED_MODE means COM already runs on this thread in another mode, which still allows
    // the calls below. No CoUninitialize follows in that case.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(init) && init != RPC_E_CHANGED_MODE) {
        std::printf("CoInitializeEx failed: 0x%08lx\n", static_cast<unsigned long>(init));
        std::fflush(stdout);
        return;
    }
    {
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
        // profile is set only when the manager, the local policy and the current profile were all
        // obtained.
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
    std::fflush(stdout);
    if (SUCCEEDED(init))
        CoUninitialize();
}

void OpenInBrowser(const std::wstring& url)
{
    std::wstring browser = L"iexplore.exe";
    std::wstring command;

    // 261 characters are 522 bytes; size is given in bytes, as RegGetValueW counts them.
    wchar_t progId[261] = {};  // 522 bytes
    DWORD size = sizeof(progId);
    if (RegGetValueW(HKEY_CURRENT_USER,
                     L"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\https\\UserChoice\\",
                     L"Progid", RRF_RT_REG_SZ, nullptr, progId, &size) == ERROR_SUCCESS) {
        const std::wstring key = std::wstring(progId) + L"\\shell\\open\\command\\";
        DWORD bytes = 0;
        // The first call passes no buffer and only learns the size in bytes. The second reads into
        // a buffer one character larger, so the text is always terminated.
        if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes)
                == ERROR_SUCCESS
            && bytes > 0) {
            std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
            DWORD got = static_cast<DWORD>(text.size() * sizeof(wchar_t));
            if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, text.data(), &got)
                == ERROR_SUCCESS) {
                command = text.data();
                // Every %1 becomes the url. The search resumes after the inserted text, so a %1
                // inside the url is not replaced again.
                for (size_t pos = command.find(L"%1"); pos != std::wstring::npos;
                     pos = command.find(L"%1", pos + url.size())) {
                    command.replace(pos, 2, url);
                }
                browser = command;
                // The browser is the first quoted part of the command, or else the whole command.
                // For "C:\B\b.exe" --x it is C:\B\b.exe.
                const size_t open = command.find(L'"');
                const size_t close = open == std::wstring::npos ? open : command.find(L'"', open + 1);
                if (close != std::wstring::npos)
                    browser = command.substr(open + 1, close - open - 1);
            }
        }
    }

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION pi{};
    std::vector<wchar_t> buffer(command.begin(), command.end());
    buffer.push_back(L'\0');
    if (CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    // Up to three attempts 20 ms apart give the new window time to appear. The image path must
    // match browser exactly.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (RaiseProgramWindow(browser))
            break;
        Sleep(20);
    }
}
