// Extracts a 7z payload from a memory-mapped file (as the setup program reads
// its resource: in place, no copy) into a directory and prints the time the
// extraction took and the process's peak memory:
//   setup_extract_bench <archive> <destination>
//   -> "extract_s <seconds>", "peak_working_set_mb <MiB>" (the archive mapping
//      counts as far as it was read), "peak_private_mb <MiB>" (not kept by Wine)
//   setup_extract_bench <archive> --memory
//   -> "decode_s <seconds>": the same extraction into memory (no files), to
//      tell decoding apart from file-system cost
#include "extract/c7zextractimpl.h"
#include "system/textconv.h"

#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: setup_extract_bench <archive> <destination>\n");
        return 2;
    }
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open the archive\n");
        return 1;
    }
    LARGE_INTEGER size;
    GetFileSizeEx(file, &size);
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const void* bytes = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (!bytes) {
        std::fprintf(stderr, "cannot map the archive\n");
        return 1;
    }

    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const bool inMemory = std::wstring(argv[2]) == L"--memory";
    auto* extractor = new C7zExtractImpl;
    const HRESULT result =
        inMemory ? extractor->ExtractToMemory(bytes, static_cast<uint64_t>(size.QuadPart))
                 : extractor->ExtractToDirectory(bytes, static_cast<uint64_t>(size.QuadPart), WideToUtf8(argv[2]));
    extractor->Destroy();
    QueryPerformanceCounter(&end);
    if (inMemory) {
        std::printf("result 0x%08lx\n", static_cast<unsigned long>(result));
        std::printf("decode_s %.3f\n", static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart);
        return result == S_OK ? 0 : 1;
    }

    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    std::printf("result 0x%08lx\n", static_cast<unsigned long>(result));
    std::printf("extract_s %.3f\n", static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart);
    std::printf("peak_private_mb %.1f\n", counters.PeakPagefileUsage / 1048576.0);
    std::printf("peak_working_set_mb %.1f\n", counters.PeakWorkingSetSize / 1048576.0);
    UnmapViewOfFile(bytes);
    CloseHandle(mapping);
    CloseHandle(file);
    return result == S_OK ? 0 : 1;
}
