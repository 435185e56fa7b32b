// Fuzzes the setup description reader with both readings (setup program and
// uninstaller) on the same input.
#include "description/setupdescription.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    {
        SetupConfig config;
        InstallLists lists;
        std::string error;
        ParseSetupDescription(text, config, lists, &error);
    }
    {
        SetupConfig config;
        UninstallLists lists;
        std::string error;
        ParseSetupDescription(text, config, lists, &error);
    }
    return 0;
}
