#include "system/pathutil.h"

#include "system/logsink.h"

#include <windows.h>

#include <vector>

namespace {

bool isDirectory(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isReparsePoint(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Length of the root of a full path: "C:\" is 3, "\\server\share\" its whole
// text; 0 when there is none.
size_t rootLength(const std::wstring& full)
{
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\')
        return 3;
    if (full.rfind(L"\\\\", 0) == 0) {
        const size_t server = full.find(L'\\', 2);
        if (server == std::wstring::npos)
            return full.size();
        const size_t share = full.find(L'\\', server + 1);
        return share == std::wstring::npos ? full.size() : share + 1;
    }
    return 0;
}

std::wstring fullPath(const std::wstring& path)
{
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return path;
    std::wstring full(needed, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (written == 0 || written >= needed)
        return path;
    full.resize(written);
    return full;
}

} // namespace

std::wstring FindReparsePoint(std::wstring_view path)
{
    const std::wstring full = fullPath(NormalizePath(path));
    for (size_t end = rootLength(full); end <= full.size(); ++end) {
        if (end != full.size() && full[end] != L'\\')
            continue;
        const std::wstring level = full.substr(0, end);
        if (level.empty() || level.back() == L'\\')
            continue;
        const DWORD attributes = GetFileAttributesW(level.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return {};  // nothing below a missing part exists either
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return level;
    }
    return {};
}

bool CreateDirectoryChain(std::wstring_view path)
{
    const std::wstring target = NormalizePath(path);
    if (target.empty())
        return false;
    const std::wstring redirect = FindReparsePoint(target);
    if (!redirect.empty()) {
        LogSetupLine(ReparsePointRefusal(redirect));
        return false;
    }
    if (isDirectory(target))
        return true;

    // Cut components off the end until an existing ancestor is found ...
    std::vector<std::wstring> missing;
    std::wstring current = target;
    while (!current.empty() && !isDirectory(current)) {
        missing.push_back(current);
        const size_t cut = current.rfind(L'\\');
        if (cut == std::wstring::npos)
            break;
        current.resize(cut);
    }
    // ... then create each missing level from the top down. A level that
    // someone else made in the meantime is checked like one we made.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (it->size() == 2 && (*it)[1] == L':')
            continue;  // a bare drive ("C:") is not created
        if (!CreateDirectoryW(it->c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
        if (isReparsePoint(*it)) {
            LogSetupLine(ReparsePointRefusal(*it));
            return false;
        }
    }
    return isDirectory(target);
}
