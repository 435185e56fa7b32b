/*
 * Finds the parent of the current process and the program file it runs from. The toolhelp snapshot
 * supplies the parent id, which is looked up again by OpenProcess. Either step returns 0 or an
 * empty string on failure, and the parent may have ended.
 */
#include "parentprocess.h"

#include <tlhelp32.h>

DWORD ParentProcessId()
{
    DWORD parent = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    const DWORD self = GetCurrentProcessId();
    // Walks every process in the snapshot until it meets this process's own id; its entry holds
    // the parent id.
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self) {
            parent = entry.th32ParentProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return parent;
}

std::wstring ParentProgram()
{
    const DWORD parent = ParentProcessId();
    if (parent == 0)
        return std::wstring();
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent);
    if (!process)
        return std::wstring();
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    const BOOL ok = QueryFullProcessImageNameW(process, 0, path, &size);
    CloseHandle(process);
    // On success QueryFullProcessImageNameW sets size to the characters written, without the
    // terminating zero.
    return ok ? std::wstring(path, size) : std::wstring();
}
