// Fuzzes the payload archive reader: the in-memory stream, 7-Zip's 7z handler
// and the extraction callbacks, in the in-memory mode (nothing is written).
#include "extract/c7zextractimpl.h"
#include "system/pathutil.h"
#include "system/textconv.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

// A header may ask for a dictionary of gigabytes; 7-Zip then reports that it
// is out of memory, which is an answer, not a fault. Run with
// -malloc_limit_mb=4200 so that libFuzzer lets such an allocation be tried.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

// 7-Zip sizes some of its buffers from the header (a packed header's
// unpacked size, for one) and takes them with new[]. On a real machine a
// request that cannot be met throws, and 7-Zip answers "out of memory";
// AddressSanitizer's own operator new ends the process instead. This target's
// operator new therefore behaves as the platform's does: blocks come from
// malloc, so the sanitizer still checks every access to them, and a request
// beyond what this run allows (the libFuzzer limit above) throws
// std::bad_alloc. Only the check that new pairs with delete and malloc with
// free is lost.
namespace {
constexpr std::size_t kLargestBlock = std::size_t(4096) << 20;
}

void* operator new(std::size_t size)
{
    if (size <= kLargestBlock) {
        if (void* block = std::malloc(size ? size : 1))
            return block;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return size <= kLargestBlock ? std::malloc(size ? size : 1) : nullptr;
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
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
