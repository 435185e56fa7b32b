#include "pathutil.h"

#include <windows.h>

#include <vector>

namespace {

bool isDirectory(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

bool CreateDirectoryChain(std::wstring_view path)
{
    const std::wstring target = NormalizePath(path);
    if (target.empty())
        return false;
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
    // ... then create each missing level from the top down.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (it->size() == 2 && (*it)[1] == L':')
            continue;  // a bare drive ("C:") is not created
        if (!CreateDirectoryW(it->c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return isDirectory(target);
}
