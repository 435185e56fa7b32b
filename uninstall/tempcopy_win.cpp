/*
 * Makes and recognises the uninstaller's temporary copy. Make reads the program and creates a
 * fresh, randomly named folder under the Windows folder's Temp, open only to SYSTEM and
 * administrators. It writes the copy exclusively, then reopens it shared for reading only and
 * compares it with what was written. That handle keeps the copy unchanged until Discard or the
 * destructor. TempCopyFolderOf identifies such a folder by its prefix and parent, and
 * ScheduleSelfDeletion queues the file and folder for the next restart.
 */
#include "tempcopy.h"

#include "system/pathutil.h"
#include "system/textconv.h"

#include <windows.h>
#include <ntsecapi.h>
#include <sddl.h>

#include <string>
#include <vector>

const wchar_t kTempCopyFolderSddl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

namespace {

const wchar_t kPrefix[] = L"kqx";

// Eight random bytes become sixteen lowercase hex digits after the prefix, two per byte (0xA3
// gives "a3"). The result is empty when random generation fails, which ends Make's attempts.
std::wstring randomName()
{
    unsigned char bytes[8] = {};
    if (!RtlGenRandom(bytes, sizeof(bytes)))
        return std::wstring();
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring name = kPrefix;
    for (unsigned char b : bytes) {
        name += digits[b >> 4];
        name += digits[b & 15];
    }
    return name;
}

bool readWhole(const std::wstring& path, std::string& bytes)
{
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    // Only files from 1 byte up to 256 MiB (256 << 20 = 268,435,456 bytes) are read. A read that
    // returns nothing before the end fails instead of looping.
    if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0 || size.QuadPart > (256 << 20))
        return false;
    bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        if (!ReadFile(file.get(), &bytes[done], static_cast<DWORD>(bytes.size() - done), &got, nullptr) || got == 0)
            return false;
        done += got;
    }
    return true;
}

bool readAll(HANDLE file, std::string& bytes)
{
    bytes.clear();
    char buffer[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof(buffer), &got, nullptr))
            return false;
        if (got == 0)
            return true;
        bytes.append(buffer, got);
    }
}

// Brings relative and short-name spellings to one full long form so they compare equal. If either
// step fails or exceeds the 520-character buffers, the previous stage is used.
std::wstring canonical(const std::wstring& path)
{
    wchar_t full[MAX_PATH * 2] = {};
    const DWORD n = GetFullPathNameW(NormalizePath(path).c_str(), MAX_PATH * 2, full, nullptr);
    if (n == 0 || n >= MAX_PATH * 2)
        return NormalizePath(path);
    wchar_t longer[MAX_PATH * 2] = {};
    const DWORD m = GetLongPathNameW(full, longer, MAX_PATH * 2);
    return NormalizePath(m > 0 && m < MAX_PATH * 2 ? longer : full);
}

} // namespace

std::wstring TempCopyBase()
{
    wchar_t windows[MAX_PATH] = {};
    const UINT n = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return std::wstring();
    return NormalizePath(windows) + L"\\Temp";
}

TempCopy::~TempCopy() = default;

bool TempCopy::Make(const std::wstring& source, const std::wstring& base)
{
    // Discarding first removes any copy this object already holds. The source is read before any
    // folder exists, so a bad source leaves nothing behind.
    Discard();
    std::string bytes;
    if (base.empty() || !readWhole(source, bytes))
        return false;

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kTempCopyFolderSddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return false;
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    // A fresh name each time; a folder that exists already (made by
    // someone else, with rights of their choosing) is never used.
    for (int attempt = 0; attempt < 16 && m_folder.empty(); ++attempt) {
        const std::wstring name = randomName();
        if (name.empty())
            break;
        const std::wstring folder = NormalizePath(base) + L"\\" + name;
        // Only ERROR_ALREADY_EXISTS earns another random name; any other failure stops at once,
        // and after 16 collisions Make fails.
        if (CreateDirectoryW(folder.c_str(), &attributes)) {
            m_folder = folder;
            m_program = folder + L"\\" + name + L".tmp.exe";
        } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    LocalFree(descriptor);
    if (m_folder.empty())
        return false;

    bool written = false;
    {
        // Exclusive access with CREATE_NEW fails if any file already has this name. The inner
        // scope closes this handle before the reading handle opens, which the no-sharing mode
        // would otherwise refuse.
        UniqueHandle file(CreateFileW(m_program.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                      nullptr));
        DWORD count = 0;
        written = file && WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr)
               && count == bytes.size();
    }
    // From here on the copy is held open: others may read and run it, but
    // not write, replace or delete it. What is held is checked to be what
    // was written.
    if (written)
        m_lock.reset(CreateFileW(m_program.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string check;
    // When writing failed, m_lock is still empty, so this Discard also removes a partly written
    // file and the new folder.
    if (!m_lock || !readAll(m_lock.get(), check) || check != bytes) {
        Discard();
        return false;
    }
    return true;
}

void TempCopy::Discard()
{
    // The lock closes first because it shares no delete access, so DeleteFileW would fail while it
    // is open. RemoveDirectoryW succeeds only on an empty folder.
    m_lock.reset();
    if (!m_program.empty())
        DeleteFileW(m_program.c_str());
    if (!m_folder.empty())
        RemoveDirectoryW(m_folder.c_str());
    m_program.clear();
    m_folder.clear();
}

std::wstring TempCopyFolderOf(const std::wstring& program)
{
    const std::wstring path = NormalizePath(program);
    const size_t cut = path.rfind(L'\\');
    if (cut == std::wstring::npos)
        return std::wstring();
    const std::wstring folder = path.substr(0, cut);
    const std::wstring name = FileNameOf(folder);
    const std::wstring base = TempCopyBase();
    if (base.empty() || name.size() <= 3 || !EqualsIgnoreCase(name.substr(0, 3), kPrefix)
        || !EqualsIgnoreCase(canonical(FolderOf(folder)), canonical(base)))
        return std::wstring();
    return folder;
}

void ScheduleSelfDeletion(const std::wstring& program)
{
    if (program.empty())
        return;
    // A null target with MOVEFILE_DELAY_UNTIL_REBOOT queues a deletion. Queued entries run in the
    // order they were added, so the file goes before its folder.
    MoveFileExW(program.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    // The folder goes after the file, when it is empty.
    const std::wstring folder = TempCopyFolderOf(program);
    if (!folder.empty())
        MoveFileExW(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}
