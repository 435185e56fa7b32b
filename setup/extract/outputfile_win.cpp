#include "extract/outputfile.h"

#include "system/logsink.h"
#include "system/pathutil.h"

#include <windows.h>

OutputFile CreateOutputFile(const std::wstring& path)
{
    // The setup program runs elevated: a junction or link that another user
    // planted on the way (or in place of the file) must not redirect the write.
    const std::wstring redirect = FindReparsePoint(path);
    if (!redirect.empty()) {
        LogSetupLine(ReparsePointRefusal(redirect));
        return kNoOutputFile;
    }
    // Sharing read and write lets a virus scanner or indexer look while the
    // file is written. The file is opened without following a reparse point
    // and without truncating, checked, and only then emptied: an existing
    // file is replaced by what the archive holds.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return kNoOutputFile;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(file);
        LogSetupLine(ReparsePointRefusal(path));
        return kNoOutputFile;
    }
    if (!SetEndOfFile(file)) {
        CloseHandle(file);
        return kNoOutputFile;
    }
    return reinterpret_cast<OutputFile>(file);
}

bool WriteOutputFile(OutputFile file, const void* data, uint32_t length)
{
    DWORD written = 0;
    return WriteFile(reinterpret_cast<HANDLE>(file), data, length, &written, nullptr) && written == length;
}

bool OutputFileExists(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void CloseOutputFile(OutputFile file)
{
    if (file != kNoOutputFile)
        CloseHandle(reinterpret_cast<HANDLE>(file));
}
