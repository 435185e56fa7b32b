// Native build of the file operations (tests and fuzzing on Linux). Paths use
// backslashes as in Windows; they are turned into slashes here.
#include "extract/outputfile.h"

#include "system/textconv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

OutputFile CreateOutputFile(const std::wstring& path)
{
    std::string native = WideToUtf8(path);
    // Archive paths use backslashes, and POSIX needs slashes.
    for (char& c : native) {
        if (c == '\\')
            c = '/';
    }
    // O_TRUNC empties an existing file, so the archive's content replaces it. 0644 is applied
    // before the process umask.
    const int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd < 0 ? kNoOutputFile : static_cast<OutputFile>(fd);
}

bool WriteOutputFile(OutputFile file, const void* data, uint32_t length)
{
    const char* p = static_cast<const char*>(data);
    uint32_t left = length;
    // write may store fewer bytes than asked, so the loop continues from where it stopped. Zero or
    // a negative result counts as failure.
    while (left > 0) {
        const ssize_t n = ::write(static_cast<int>(file), p, left);
        if (n <= 0)
            return false;
        p += n;
        left -= static_cast<uint32_t>(n);
    }
    return true;
}

void CloseOutputFile(OutputFile file)
{
    if (file != kNoOutputFile)
        ::close(static_cast<int>(file));
}

bool OutputFileExists(const std::wstring& path)
{
    std::string native = WideToUtf8(path);
    for (char& c : native) {
        if (c == '\\')
            c = '/';
    }
    struct stat info{};
    // S_ISREG makes directories, devices and sockets report false. stat follows a symbolic link to
    // its target.
    return ::stat(native.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
