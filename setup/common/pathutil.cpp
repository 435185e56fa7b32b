/*
 * Works on Windows-style paths as plain strings. NormalizePath is the common first step that
 * IsInsideFolder relies on, and IsSafeItemPath checks each component of an archive item path.
 */
#include "pathutil.h"

#include "textconv.h"

// Example: C:/a//b/ becomes C:\a\b, and a lone / becomes empty.
std::wstring NormalizePath(std::wstring_view path)
{
    std::wstring out;
    out.reserve(path.size());
    for (wchar_t c : path) {
        if (c == L'/')
            c = L'\\';
        if (c == L'\\' && !out.empty() && out.back() == L'\\')
            continue;
        out.push_back(c);
    }
    if (!out.empty() && out.back() == L'\\')
        out.pop_back();
    return out;
}

bool IsInsideFolder(std::wstring_view folder, std::wstring_view path)
{
    const std::wstring f = NormalizePath(folder);
    const std::wstring p = NormalizePath(path);
    // After normalising, folder C:\App matches c:\app\x but not C:\Apps\x, whose character after
    // the prefix is 's' rather than a backslash. An empty path is never inside.
    if (p.size() <= f.size())
        return false;
    if (p[f.size()] != L'\\')
        return false;
    return EqualsIgnoreCase(std::wstring_view(p).substr(0, f.size()), f);
}

bool IsSafeItemPath(std::wstring_view item)
{
    if (item.empty())
        return false;
    if (item.front() == L'\\' || item.front() == L'/')
        return false;  // rooted: "\x", "\\server\share", "\\?\C:\x"
    size_t start = 0;
    // Each piece between separators is checked. A doubled or trailing separator yields an empty
    // piece, which passes every test.
    while (start <= item.size()) {
        size_t end = item.find_first_of(L"\\/", start);
        if (end == std::wstring_view::npos)
            end = item.size();
        const std::wstring_view part = item.substr(start, end - start);
        if (part.find(L':') != std::wstring_view::npos)
            return false;  // drive letter or alternate data stream
        // Windows drops trailing dots and spaces from a component, so ". ."
        // or "..." can end up meaning "..". Only a lone "." is harmless.
        if (part.size() >= 2 && part.find_first_not_of(L". ") == std::wstring_view::npos)
            return false;
        for (wchar_t c : part) {
            if (c < 0x20)
                return false;  // control characters are not valid in Windows names
        }
        start = end + 1;
    }
    return true;
}

std::wstring FileNameOf(std::wstring_view path)
{
    const size_t pos = path.find_last_of(L"\\/");
    return std::wstring(pos == std::wstring_view::npos ? path : path.substr(pos + 1));
}

std::wstring FolderOf(std::wstring_view path)
{
    const size_t pos = path.rfind(L'\\');
    return std::wstring(pos == std::wstring_view::npos ? path : path.substr(0, pos));
}
