#include "system/pathutil.h"

#include "system/textconv.h"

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
    if (p.size() <= f.size())
        return false;
    if (p[f.size()] != L'\\')
        return false;
    return EqualsIgnoreCase(std::wstring_view(p).substr(0, f.size()), f);
}

bool IsDeviceName(std::wstring_view part)
{
    // Windows ignores trailing dots and spaces, then everything from the first
    // dot, and spaces before that dot: "nul", "CON.txt", "aux .tar.gz" and
    // "COM1 " all open the device rather than a file.
    size_t end = part.find(L'.');
    if (end == std::wstring_view::npos)
        end = part.size();
    while (end > 0 && part[end - 1] == L' ')
        --end;
    const std::wstring_view base = part.substr(0, end);
    static const wchar_t* const kPlain[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"};
    for (const wchar_t* name : kPlain) {
        if (EqualsIgnoreCase(base, name))
            return true;
    }
    if (base.size() == 4 && (EqualsIgnoreCase(base.substr(0, 3), L"COM") || EqualsIgnoreCase(base.substr(0, 3), L"LPT"))) {
        const wchar_t digit = base[3];
        // Superscript one, two and three count as digits here too.
        return (digit >= L'0' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
    }
    return false;
}

bool IsSafeItemPath(std::wstring_view item)
{
    if (item.empty())
        return false;
    if (item.front() == L'\\' || item.front() == L'/')
        return false;  // rooted: "\x", "\\server\share", "\\?\C:\x"
    size_t start = 0;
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
        if (IsDeviceName(part))
            return false;  // writing there reaches a device, not a file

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

std::wstring ReparsePointRefusal(std::wstring_view reparsePoint)
{
    return L"Refused to write through the reparse point \"" + std::wstring(reparsePoint) + L"\"";
}

std::wstring JoinPath(std::wstring_view base, std::wstring_view more)
{
    while (!more.empty() && (more.front() == L'\\' || more.front() == L'/'))
        more.remove_prefix(1);
    if (base.empty())
        return std::wstring(more);
    std::wstring out(base);
    if (more.empty())
        return out;
    if (out.back() != L'\\')
        out.push_back(L'\\');
    out.append(more);
    return out;
}

std::wstring RemoveFileSpec(std::wstring_view path)
{
    const size_t pos = path.rfind(L'\\');
    if (pos == std::wstring_view::npos)
        return std::wstring();
    // Keep the backslash of a drive root ("C:\x" -> "C:\") or of a rooted
    // path ("\x" -> "\").
    if ((pos == 2 && path.size() > 1 && path[1] == L':') || pos == 0)
        return std::wstring(path.substr(0, pos + 1));
    return std::wstring(path.substr(0, pos));
}

bool IsDriveRoot(std::wstring_view path)
{
    std::wstring p;
    for (wchar_t c : path)
        p.push_back(c == L'/' ? L'\\' : c);
    while (!p.empty() && (p.back() == L'\\' || p.back() == L' ' || p.back() == L'.'))
        p.pop_back();
    // Device and long-path prefixes name the same places.
    if (p.rfind(L"\\\\?\\UNC\\", 0) == 0)
        p = L"\\\\" + p.substr(8);
    else if (p.rfind(L"\\\\?\\", 0) == 0 || p.rfind(L"\\\\.\\", 0) == 0)
        p = p.substr(4);
    if (p.empty())
        return true;
    if (p.size() >= 2 && p[1] == L':') {
        // "C:" or "C:x" (relative to the drive's current folder).
        return p.size() == 2 || p[2] != L'\\';
    }
    if (p.rfind(L"\\\\", 0) == 0) {
        // "\\server\share" and anything shorter.
        const size_t server = p.find(L'\\', 2);
        if (server == std::wstring::npos)
            return true;
        const size_t share = p.find(L'\\', server + 1);
        return share == std::wstring::npos;
    }
    // "\x" (root of the current drive) or a relative path.
    return true;
}
