// Native build of directory creation (tests and fuzzing on Linux). Paths use
// backslashes as in Windows; they are turned into slashes for the file system.
#include "pathutil.h"

#include "textconv.h"

#include <cerrno>
#include <sys/stat.h>

namespace {

bool isDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool CreateDirectoryChain(std::wstring_view path)
{
    std::string target = WideToUtf8(NormalizePath(path));
    for (char& c : target) {
        if (c == '\\')
            c = '/';
    }
    if (target.empty())
        return false;
    for (size_t pos = 1; pos <= target.size(); ++pos) {
        if (pos != target.size() && target[pos] != '/')
            continue;
        const std::string level = target.substr(0, pos);
        if (!isDirectory(level) && ::mkdir(level.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return isDirectory(target);
}
