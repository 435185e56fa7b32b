#include "outputfile.h"

#include <windows.h>

OutputFile CreateOutputFile(const std::wstring& path)
{
    // Sharing read and write lets a virus scanner or indexer look while the
    // file is written; an existing file is replaced and truncated.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    return file == INVALID_HANDLE_VALUE ? kNoOutputFile : reinterpret_cast<OutputFile>(file);
}

bool WriteOutputFile(OutputFile file, const void* data, uint32_t length)
{
    DWORD written = 0;
    return WriteFile(reinterpret_cast<HANDLE>(file), data, length, &written, nullptr) && written == length;
}

void CloseOutputFile(OutputFile file)
{
    if (file != kNoOutputFile)
        CloseHandle(reinterpret_cast<HANDLE>(file));
}
