// Hardware check decisions: processor names, driver versions, memory.
#include "hardware/hardwarerules.h"

#include <doctest/doctest.h>

#include <cstdint>
#include <string>

// Rows pair a processor name with whether ProcessorAccepted should take it.
TEST_CASE("Processor names of the accepted generations")
{
    struct
    {
        const char* name;
        bool accepted;
    } cases[] = {
        {"11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz", true},
        {"12th Gen Intel(R) Core(TM) i5-12400F", true},
        {"13th Gen Intel(R) Core(TM) i9-13900K", true},
        {"14th Gen Intel(R) Core(TM) i7-14700HX", true},
        {"Intel(R) Core(TM) Ultra 7 155H", true},
        {"INTEL(R) CORE(TM) ULTRA 5 125U", true},
        {"Intel(R) Core(TM) i7-12700", true},   // model number 12xxx
        {"Intel(R) Core(TM) i5 11400", true},   // separated by a space
        {"Intel(R) Core(TM) i7-10700K CPU @ 3.80GHz", false},
        {"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", false},
        {"Intel(R) Core(TM)2 Duo CPU E8400", false},
        {"AMD Ryzen 9 7950X 16-Core Processor", false},  // "core" but no Intel generation: 16-c does not match
        {"AMD Ryzen 7 5800X 8-Core Processor", false},
        {"Intel(R) Xeon(R) Gold 6248 CPU @ 2.50GHz", false},  // no "core"
        {"Intel(R) Pentium(R) 11th", false},                   // no "core"
        {"", false},
    };
    for (const auto& c : cases) {
        // Shows the failing row's name in the report.
        CAPTURE(std::string(c.name));
        CHECK(ProcessorAccepted(c.name) == c.accepted);
    }
}

// The rows put the threshold at 32.0.101.6000: 5999 fails, and any higher major or minor part
// passes. A string with only three parts does not parse.
TEST_CASE("Intel driver versions")
{
    struct
    {
        const char* text;
        bool parsed;
        bool newEnough;
    } cases[] = {
        {"32.0.101.6000", true, true},  {"32.0.101.5999", true, false}, {"32.0.101.6078", true, true},
        {"31.0.101.9999", true, false}, {"33.0.0.0", true, true},       {"32.1.0.0", true, true},
        {"27.20.100.9316", true, false}, {"32.0.101", false, false},    {"", false, false},
        {"abc", false, false},          {"32.0.102.0", true, true},
    };
    for (const auto& c : cases) {
        CAPTURE(std::string(c.text));
        uint64_t packed = 0;
        const bool parsed = ParseDriverVersion(c.text, &packed);
        CHECK(parsed == c.parsed);
        // Only a parsed version is judged, so rows that fail to parse expect newEnough false
        // without it being checked.
        if (parsed)
            CHECK(IntelDriverNewEnough(packed) == c.newEnough);
    }
    uint64_t packed = 0;
    REQUIRE(ParseDriverVersion("1.2.3.4", &packed));
    CHECK(packed == 0x0001000200030004ull);
}

TEST_CASE("Graphics and memory decisions")
{
    // With the first argument true, (true, false) passes and (true, true) needs the third
    // argument. With the first argument false, both of the other two are needed.
    CHECK(GraphicsAccepted(true, false, false));
    CHECK_FALSE(GraphicsAccepted(true, true, false));
    CHECK(GraphicsAccepted(true, true, true));
    CHECK(GraphicsAccepted(false, true, true));
    CHECK_FALSE(GraphicsAccepted(false, true, false));
    CHECK_FALSE(GraphicsAccepted(false, false, false));

    // The bound is inclusive at exactly 16,000,000,000 bytes.
    CHECK(MemorySufficient(16000000000ull));
    CHECK_FALSE(MemorySufficient(15999999999ull));
    // The limit is in decimal gigabytes: 15 GiB (16.1e9 bytes) passes, 14 GiB does not.
    CHECK(MemorySufficient(uint64_t(15) << 30));
    CHECK_FALSE(MemorySufficient(uint64_t(14) << 30));
    // An empty adapter name counts as virtual, as does the basic render driver, while a named
    // Intel adapter does not.
    CHECK(IsVirtualAdapter(L""));
    CHECK(IsVirtualAdapter(L"Microsoft Basic Render Driver"));
    CHECK_FALSE(IsVirtualAdapter(L"Intel(R) UHD Graphics 770"));
}
