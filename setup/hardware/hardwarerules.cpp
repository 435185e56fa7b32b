/*
 * Makes the hardware decisions that need no system call. Memory is compared in decimal gigabytes.
 * Processor names are lowercased and matched against regexes. Driver versions "a.b.c.d" are packed
 * into one 64-bit number, so a single integer comparison orders them. The adapter flags are
 * combined into one verdict.
 */
#include "hardware/hardwarerules.h"

#include <cstdio>
#include <regex>

bool MemorySufficient(uint64_t totalPhysicalBytes)
{
    // 16 GiB is about 17.18e9 bytes and passes. A machine reporting 15.9e9 bytes fails.
    return static_cast<double>(totalPhysicalBytes) / 1e9 >= 16.0;
}

bool ProcessorAccepted(std::string_view processorName)
{
    std::string name(processorName);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    // Without "core" in the name, no generation check is made.
    if (name.find("core") == std::string::npos)
        return false;
    // A generation word anywhere in the name is enough.
    static const std::regex generation("(11th|12th|13th|14th|core.*?ultra)", std::regex::ECMAScript);
    if (std::regex_search(name, generation))
        return true;
    // Only the leftmost model number counts. For example, "core i5-10400" captures "10" and fails,
    // while "core i7 1165g7" captures "11" and passes.
    static const std::regex model("[ -](\\d{2})\\d{1,3}[a-z]*", std::regex::ECMAScript);
    std::smatch match;
    if (std::regex_search(name, match, model)) {
        const std::string first = match[1].str();
        return first == "11" || first == "12" || first == "13" || first == "14";
    }
    return false;
}

bool ParseDriverVersion(std::string_view text, uint64_t* packed)
{
    const std::string copy(text);
    int parts[4] = {0, 0, 0, 0};
    if (std::sscanf(copy.c_str(), "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]) != 4)
        return false;
    uint64_t value = 0;
    for (int part : parts)
        value = (value << 16) | (static_cast<uint64_t>(static_cast<uint32_t>(part)) & 0xFFFF);
    *packed = value;
    return true;
}

bool IntelDriverNewEnough(uint64_t packed)
{
    const uint64_t minimum = (uint64_t(32) << 48) | (uint64_t(0) << 32) | (uint64_t(101) << 16) | uint64_t(6000);
    return packed >= minimum;
}

bool GraphicsAccepted(bool nonIntelSeen, bool intelSeen, bool intelDriverNewEnough)
{
    // A matching adapter always needs a new enough driver, even when other adapters are present.
    // No usable adapter at all fails.
    return (nonIntelSeen && !intelSeen) || (intelSeen && intelDriverNewEnough);
}

bool IsVirtualAdapter(std::wstring_view description)
{
    // An empty description counts as virtual.
    return description.empty() || description.find(L"Microsoft Basic Render Driver") != std::wstring_view::npos;
}
