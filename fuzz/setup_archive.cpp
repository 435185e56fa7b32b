// Fuzzes the payload archive reader: the in-memory stream, 7-Zip's 7z handler
// and the extraction callbacks, in the in-memory mode (nothing is written).
#include "c7zextractimpl.h"
#include "common/pathutil.h"
#include "common/textconv.h"

#include <cstddef>
#include <cstdint>

// A header may ask for a dictionary of gigabytes; 7-Zip then reports that it
// is out of memory, which is an answer, not a fault. Run with
// -malloc_limit_mb=4200 so that libFuzzer lets such an allocation be tried.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    C7zExtractImpl extractor;
    extractor.ExtractToMemory(data, size);
    // The in-memory items never carry a path that would leave a destination.
    for (const auto& item : extractor.MemoryItems()) {
        if (!IsSafeItemPath(Utf8ToWide(item.path)))
            __builtin_trap();
    }
    if (extractor.ExtractProgress() < 0.0 || extractor.ExtractProgress() > 1.0)
        __builtin_trap();
    return 0;
}
