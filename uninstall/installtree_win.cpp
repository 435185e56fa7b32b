#include "installtree.h"

#include "system/logsink.h"
#include "system/pathutil.h"
#include "system/textconv.h"
#include "system/winhandle.h"
#include "system/winservices.h"

#include <windows.h>
#include <winternl.h>

#include <vector>

namespace {

constexpr size_t kMaxTreeDepth = 260;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                        ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);

NtCreateFileFn ntCreateFile()
{
    static const auto fn = reinterpret_cast<NtCreateFileFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
    return fn;
}

// Opens the entry `name` of the folder `parent` by the parent's handle (no
// path is resolved again) and, when it is a link, the link itself.
UniqueHandle openEntry(HANDLE parent, const std::wstring& name, ACCESS_MASK access)
{
    const NtCreateFileFn create = ntCreateFile();
    if (!create || name.empty() || name.size() > 32767)
        return UniqueHandle();
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name.c_str());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE handle = nullptr;
    const NTSTATUS result =
        create(&handle, access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &status, nullptr, 0, kShareAll,
               FILE_OPEN, FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT,
               nullptr, 0);
    return result >= 0 ? UniqueHandle(handle) : UniqueHandle();
}

// The path the handle's object has now, without a "\\?\" prefix.
std::wstring finalPath(HANDLE handle)
{
    std::wstring buffer(1024, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0)
            return std::wstring();
        if (n < buffer.size()) {
            buffer.resize(n);
            if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0)
                buffer.erase(2, 6);
            else if (buffer.rfind(L"\\\\?\\", 0) == 0)
                buffer.erase(0, 4);
            while (buffer.size() > 3 && buffer.back() == L'\\')
                buffer.pop_back();
            return buffer;
        }
        buffer.assign(n + 1, L'\0');
    }
    return std::wstring();
}

// Full and long form of a path, for comparing with finalPath().
std::wstring canonicalPath(const std::wstring& path)
{
    std::wstring text(32768, L'\0');
    DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(text.size()), text.data(), nullptr);
    if (n == 0 || n >= text.size())
        return std::wstring();
    text.resize(n);
    std::wstring longer(32768, L'\0');
    n = GetLongPathNameW(text.c_str(), longer.data(), static_cast<DWORD>(longer.size()));
    if (n > 0 && n < longer.size())
        text.assign(longer.c_str(), n);
    while (text.size() > 3 && text.back() == L'\\')
        text.pop_back();
    return text;
}

DWORD attributesOf(HANDLE handle)
{
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof(info)))
        return INVALID_FILE_ATTRIBUTES;
    return info.FileAttributes;
}

struct ObjectId
{
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    bool valid = false;
};

ObjectId objectId(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info))
        return ObjectId();
    return ObjectId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, true};
}

bool sameObject(const ObjectId& a, const ObjectId& b)
{
    return a.valid && b.valid && a.volume == b.volume && a.high == b.high && a.low == b.low;
}

// Marks the handle's object for deletion when its last handle closes.
bool deleteOnClose(HANDLE handle)
{
    FILE_DISPOSITION_INFO disposition{TRUE};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
}

struct Entry
{
    std::wstring name;
    DWORD attributes;
};

// Every entry of the folder open as `folder`, "." and ".." left out.
std::vector<Entry> listFolder(HANDLE folder)
{
    std::vector<Entry> entries;
    std::vector<unsigned char> buffer(64 * 1024);
    FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(folder, kind, buffer.data(), static_cast<DWORD>(buffer.size()))) {
        kind = FileFullDirectoryInfo;
        size_t offset = 0;
        for (;;) {
            const auto* info = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data() + offset);
            std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..")
                entries.push_back({std::move(name), info->FileAttributes});
            if (info->NextEntryOffset == 0)
                break;
            offset += info->NextEntryOffset;
        }
    }
    return entries;
}

struct Level
{
    UniqueHandle handle;
    std::wstring path;  // as the handle's object is named now
    std::vector<Entry> entries;
    size_t next = 0;
};

void logRefusal(const std::wstring& folder, const std::wstring& why)
{
    LogSetupLine(L"Not deleting \"" + folder + L"\": " + why);
}

} // namespace

bool DeleteInstallTree(const std::wstring& folder, const TreeDeletionHooks& hooks)
{
    const std::wstring root = NormalizePath(folder);
    if (!IsDirectory(root))
        return true;
    const std::wstring link = FindReparsePoint(root);
    if (!link.empty()) {
        logRefusal(root, L"\"" + link + L"\" is a junction or link, its target is not ours");
        return false;
    }
    UniqueHandle top(CreateFileW(root.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr));
    if (!top)
        return false;
    // What was opened must be the folder named, reached without a link: a
    // folder on the way may have been replaced since it was looked at.
    const DWORD topAttributes = attributesOf(top.get());
    const std::wstring topPath = finalPath(top.get());
    if (topAttributes == INVALID_FILE_ATTRIBUTES || !(topAttributes & FILE_ATTRIBUTE_DIRECTORY)
        || (topAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || topPath.empty()
        || !EqualsIgnoreCase(topPath, canonicalPath(root))) {
        logRefusal(root, L"it opens as \"" + topPath + L"\", not as itself");
        return false;
    }

    const ObjectId topId = objectId(top.get());
    std::vector<Level> stack;
    stack.push_back(Level{std::move(top), topPath, {}, 0});
    stack.back().entries = listFolder(stack.back().handle.get());
    bool stopped = false;
    while (!stack.empty()) {
        Level& level = stack.back();
        if (stopped || level.next >= level.entries.size()) {
            // Done with this folder: a sub-folder goes with its handle.
            if (stack.size() > 1 && !stopped)
                deleteOnClose(level.handle.get());
            stack.pop_back();
            continue;
        }
        if (hooks.keepGoing && !hooks.keepGoing()) {
            stopped = true;
            continue;
        }
        const Entry entry = level.entries[level.next++];
        const std::wstring expected = level.path + L"\\" + entry.name;
        const bool listedFolder = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY)
                               && !(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (listedFolder && hooks.beforeEnter)
            hooks.beforeEnter(expected);

        UniqueHandle handle = openEntry(level.handle.get(), entry.name, DELETE | FILE_LIST_DIRECTORY
                                                                         | FILE_WRITE_ATTRIBUTES);
        if (!handle)  // in use without sharing its deletion: look inside at least
            handle = openEntry(level.handle.get(), entry.name, FILE_LIST_DIRECTORY);
        if (!handle)
            continue;
        // Opened without following a link, the entry is where it was
        // listed. A platform that follows links anyway shows the target's
        // path here: leave such an entry alone.
        if (!EqualsIgnoreCase(finalPath(handle.get()), expected)) {
            LogSetupLine(L"Not deleting \"" + expected + L"\": it leads elsewhere");
            continue;
        }
        const DWORD attributes = attributesOf(handle.get());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            continue;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            deleteOnClose(handle.get());  // the link itself, not what it points to
            continue;
        }
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (stack.size() >= kMaxTreeDepth) {
                deleteOnClose(handle.get());  // only when empty
                continue;
            }
            std::vector<Entry> entries = listFolder(handle.get());
            stack.push_back(Level{std::move(handle), expected, std::move(entries), 0});  // `level` is not used after this
            continue;
        }
        if (attributes & FILE_ATTRIBUTE_READONLY) {
            FILE_BASIC_INFO basic{};
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
            SetFileInformationByHandle(handle.get(), FileBasicInfo, &basic, sizeof(basic));
        }
        deleteOnClose(handle.get());
    }
    if (stopped)
        return true;

    // The folder itself, opened again to be deleted: only when it is still
    // the folder that was emptied.
    UniqueHandle removal(CreateFileW(root.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (removal && sameObject(objectId(removal.get()), topId) && EqualsIgnoreCase(finalPath(removal.get()), topPath))
        deleteOnClose(removal.get());
    return true;
}
