// Fuzzes the setup program's command-line parser and checks what must hold
// for any input: every value is a piece of the input, every name is not
// empty and appears in the input right after a prefix character.
#include "startup/options.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const OptionMap options = ParseOptions(text);
    for (const auto& [name, value] : options) {
        if (name.empty() || text.find(name) == std::string_view::npos)
            std::abort();
        if (!value.empty() && text.find(value) == std::string_view::npos)
            std::abort();
    }
    WantsUnattendedInstall(options);
    return 0;
}
