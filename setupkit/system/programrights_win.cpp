#include "system/programrights.h"

#include "system/logsink.h"
#include "system/pathutil.h"
#include "system/textconv.h"
#include "system/winservices.h"

#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <vector>

namespace {

// TrustedInstaller, the owner of the Windows and Program Files folders.
const wchar_t kTrustedInstallerSid[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(buffer);
    return CreateWellKnownSid(type, nullptr, buffer, &size) && EqualSid(sid, buffer);
}

bool isTrustedInstaller(PSID sid)
{
    PSID trusted = nullptr;
    if (!ConvertStringSidToSidW(kTrustedInstallerSid, &trusted))
        return false;
    const bool same = EqualSid(sid, trusted) != FALSE;
    LocalFree(trusted);
    return same;
}

// Principals that may change what an administrator runs: they are
// administrators already, or the system itself.
bool isAdministrative(PSID sid)
{
    return sid && IsValidSid(sid)
        && (isWellKnown(sid, WinBuiltinAdministratorsSid) || isWellKnown(sid, WinLocalSystemSid)
            || isTrustedInstaller(sid));
}

// An entry for one of these matches no one on the object itself (CREATOR
// OWNER and CREATOR GROUP only shape inherited entries) or only the owner,
// who has been judged already (OWNER RIGHTS).
bool isPlaceholder(PSID sid)
{
    return isWellKnown(sid, WinCreatorOwnerSid) || isWellKnown(sid, WinCreatorGroupSid)
        || isWellKnown(sid, WinCreatorOwnerRightsSid);
}

// "C:\" is 3, "\\server\share\" its whole length; 0 for anything else
// (a device path or a relative one), which is then not judged.
size_t rootLength(const std::wstring& full)
{
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\')
        return 3;
    if (full.rfind(L"\\\\", 0) == 0 && full.rfind(L"\\\\?\\", 0) != 0 && full.rfind(L"\\\\.\\", 0) != 0) {
        const size_t server = full.find(L'\\', 2);
        if (server == std::wstring::npos || server == 2)
            return 0;
        const size_t share = full.find(L'\\', server + 1);
        return share == std::wstring::npos ? 0 : share + 1;
    }
    return 0;
}

std::wstring fullPath(const std::wstring& path)
{
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return std::wstring();
    std::wstring full(needed, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (written == 0 || written >= needed)
        return std::wstring();
    full.resize(written);
    return full;
}

bool objectLetsNonAdminsChange(const std::wstring& path, ACCESS_MASK rights)
{
    LocalMem<PSECURITY_DESCRIPTOR> descriptor;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, descriptor.put())
        != ERROR_SUCCESS)
        return true;
    return DescriptorLetsNonAdminsChange(descriptor.get(), rights);
}

// The long form of `path` when it exists, for comparing with the program
// file of a process.
std::wstring longPath(const std::wstring& path)
{
    const DWORD needed = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (needed == 0)
        return path;
    std::wstring result(needed, L'\0');
    const DWORD written = GetLongPathNameW(path.c_str(), result.data(), needed);
    if (written == 0 || written >= needed)
        return path;
    result.resize(written);
    return result;
}

std::vector<DWORD> processesRunning(const std::wstring& program)
{
    std::vector<DWORD> ids;
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return ids;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL ok = Process32FirstW(snapshot.get(), &entry); ok; ok = Process32NextW(snapshot.get(), &entry)) {
        if (EqualsIgnoreCase(NormalizePath(ProcessImagePath(entry.th32ProcessID)), program))
            ids.push_back(entry.th32ProcessID);
    }
    return ids;
}

// The process the shell has just started for `program`: one running it that
// was not running before. Looked for for a short while only: a program that
// ends at once may be gone before it is seen.
UniqueHandle findStartedProcess(const std::wstring& program, const std::vector<DWORD>& before)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (DWORD id : processesRunning(program)) {
            bool seen = false;
            for (DWORD old : before)
                seen = seen || old == id;
            if (seen)
                continue;
            UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
            if (!process)
                continue;
            // Read again through the handle: the id may have passed to another program.
            wchar_t image[MAX_PATH];
            DWORD size = MAX_PATH;
            if (QueryFullProcessImageNameW(process.get(), 0, image, &size)
                && EqualsIgnoreCase(NormalizePath(std::wstring(image, size)), program))
                return process;
        }
        Sleep(20);
    }
    return UniqueHandle();
}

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
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL ok = Process32FirstW(snapshot.get(), &entry); ok && !pid; ok = Process32NextW(snapshot.get(), &entry)) {
        DWORD itsSession = 0;
        if (EqualsIgnoreCase(entry.szExeFile, L"explorer.exe")
            && ProcessIdToSessionId(entry.th32ProcessID, &itsSession) && itsSession == session)
            pid = entry.th32ProcessID;
    }
    return pid;
}

} // namespace

bool DescriptorLetsNonAdminsChange(PSECURITY_DESCRIPTOR descriptor, ACCESS_MASK rights)
{
    if (!descriptor || !IsValidSecurityDescriptor(descriptor))
        return true;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || !isAdministrative(owner))
        return true;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || !dacl)
        return true;  // no access list: everyone may do everything

    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            return true;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceFlags & INHERIT_ONLY_ACE)
            continue;  // shapes what is created below, not this object
        switch (header->AceType) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
            ACCESS_MASK mask = allowed->Mask;
            MapGenericMask(&mask, &mapping);
            if (!(mask & rights))
                continue;
            PSID sid = const_cast<DWORD*>(&allowed->SidStart);
            if (isAdministrative(sid) || isPlaceholder(sid))
                continue;
            return true;
        }
        case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
        case ACCESS_ALLOWED_COMPOUND_ACE_TYPE: {
            // Not used on files; read as granting its rights to someone else.
            ACCESS_MASK mask = static_cast<const ACCESS_ALLOWED_ACE*>(ace)->Mask;
            MapGenericMask(&mask, &mapping);
            if (mask & rights)
                return true;
            continue;
        }
        default:
            continue;  // deny, audit and label entries grant nothing
        }
    }
    return false;
}

bool NonAdminsCanChangeProgram(const std::wstring& program)
{
    const std::wstring full = fullPath(program);
    const size_t root = rootLength(full);
    if (full.empty() || root == 0 || full.size() <= root)
        return true;
    std::wstring path = full;
    while (path.size() > root && path.back() == L'\\')
        path.pop_back();
    if (objectLetsNonAdminsChange(path, kProgramFileChangeRights))
        return true;
    bool holder = true;  // the first folder up holds the program
    for (;;) {
        const size_t cut = path.rfind(L'\\');
        if (cut == std::wstring::npos || cut + 1 < root)
            break;
        path = cut + 1 <= root ? full.substr(0, root) : path.substr(0, cut);
        if (objectLetsNonAdminsChange(path, holder ? kProgramFolderChangeRights : kAncestorChangeRights))
            return true;
        holder = false;
        if (path.size() <= root)
            break;
    }
    return false;
}

StartRights StartRightsFor(const std::wstring& program)
{
    return NonAdminsCanChangeProgram(program) ? StartRights::DesktopUser : StartRights::Ours;
}

StartedProgram StartProgramWithLeastRights(const std::wstring& program, const std::wstring& arguments, bool show,
                                           bool for_waiting)
{
    StartedProgram result;
    result.rights = StartRightsFor(program);
    if (result.rights == StartRights::Ours || !IsRunningElevated()) {
        // Without elevation our rights are the user's own already.
        result.process = StartProgram(program, arguments, show);
        result.started = result.process.valid();
        return result;
    }
    const std::wstring image = NormalizePath(longPath(program));
    const std::vector<DWORD> before = for_waiting ? processesRunning(image) : std::vector<DWORD>();
    const size_t cut = program.rfind(L'\\');
    const std::wstring workingDir = cut == std::wstring::npos ? std::wstring() : program.substr(0, cut);
    if (!StartAsDesktopUser(program, arguments, workingDir, show)) {
        LogSetupLine(L"Not starting \"" + program + L"\": others than administrators can change it, and the "
                     L"desktop shell could not start it with the user's own rights");
        return result;
    }
    result.started = true;
    if (for_waiting)
        result.process = findStartedProcess(image, before);
    return result;
}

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
