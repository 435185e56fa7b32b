// Native build of directory creation (tests and fuzzing on Linux). Paths use
// backslashes as in Windows; they are turned into slashes for the file system.
#include "system/pathutil.h"

#include "system/logsink.h"
#include "system/textconv.h"

#include <cerrno>
#include <sys/stat.h>

namespace {

bool isDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string nativePath(std::wstring_view path)
{
    std::string native = WideToUtf8(NormalizePath(path));
    for (char& c : native) {
        if (c == '\\')
            c = '/';
    }
    return native;
}

} // namespace

std::wstring FindReparsePoint(std::wstring_view path)
{
    // Symbolic links stand in for reparse points here.
    const std::string target = nativePath(path);
    for (size_t pos = 1; pos <= target.size(); ++pos) {
        if (pos != target.size() && target[pos] != '/')
            continue;
        const std::string level = target.substr(0, pos);
        struct stat st;
        if (::lstat(level.c_str(), &st) != 0)
            return {};
        if (S_ISLNK(st.st_mode))
            return Utf8ToWide(level);
    }
    return {};
}

bool CreateDirectoryChain(std::wstring_view path)
{
    const std::string target = nativePath(path);
    if (target.empty())
        return false;
    const std::wstring redirect = FindReparsePoint(path);
    if (!redirect.empty()) {
        LogSetupLine(ReparsePointRefusal(redirect));
        return false;
    }
    for (size_t pos = 1; pos <= target.size(); ++pos) {
        if (pos != target.size() && target[pos] != '/')
            continue;
        const std::string level = target.substr(0, pos);
        if (!isDirectory(level) && ::mkdir(level.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return isDirectory(target);
}
