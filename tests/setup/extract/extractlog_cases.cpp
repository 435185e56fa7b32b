// Items that could not be extracted are noted in the setup log.
#include "extract/c7zextractimpl.h"
#include "system/logsink.h"
#include "system/textconv.h"
#include "testutil.h"

#include <doctest/doctest.h>

#include <string>
#include <vector>

using namespace testutil;

namespace {

// Function-local static that collects every line the setup log sink receives. It is shared by
// capture, SinkScope and anyLineWith, and it keeps its lines until the next SinkScope clears them.
std::vector<std::wstring>& captured()
{
    static std::vector<std::wstring> lines;
    return lines;
}

// Matches the sink signature so that its address can be handed to SetSetupLogSink.
void capture(const std::wstring& line)
{
    captured().push_back(line);
}

// Installs the capturing sink for one case.
struct SinkScope
{
    // Clears the lines before installing the sink, so a case sees only the lines written during
    // it.
    SinkScope()
    {
        captured().clear();
        SetSetupLogSink(&capture);
    }
    // Removes the sink, so later tests no longer write into the shared vector.
    ~SinkScope() { SetSetupLogSink(nullptr); }
};

// True only when one single line holds both texts. With an empty b, find returns 0, so every line
// holding a matches.
bool anyLineWith(const std::wstring& a, const std::wstring& b)
{
    for (const std::wstring& line : captured()) {
        if (line.find(a) != std::wstring::npos && line.find(b) != std::wstring::npos)
            return true;
    }
    return false;
}

std::string payloadBytes(const char* name)
{
    return ReadFileBytes(HostPath(std::string(MIROVIA_PAYLOAD_DIR "/") + name));
}

} // namespace

// doctest runs this body once per subcase, so each subcase gets its own sink and its own empty
// folder.
TEST_CASE("Extraction notes damaged items and files it could not create in the log")
{
    SinkScope sink;
    TempDir temp;

    SUBCASE("a damaged archive")
    {
        const std::string bytes = payloadBytes("corrupt.7z");
        // Stops the case when the payload is missing, so the check below cannot pass without an
        // extraction.
        REQUIRE_FALSE(bytes.empty());
        C7zExtractImpl extractor;
        // The return value is not checked here; only the log line matters.
        extractor.ExtractToDirectory(bytes.data(), bytes.size(), WideToUtf8(temp.path()));
        CHECK(anyLineWith(L"Extraction: item \"", L"\" is damaged ("));
    }
    SUBCASE("a file held open without sharing")
    {
        REQUIRE(CreateDirectoryW((temp / L"doc").c_str(), nullptr));
        const std::wstring locked = temp / L"doc\\readme.txt";
        // Share mode 0 keeps the extractor from opening readme.txt while holder stays open. The
        // handle is closed only after extraction returns.
        HANDLE holder = CreateFileW(locked.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        REQUIRE(holder != INVALID_HANDLE_VALUE);
        const std::string bytes = payloadBytes("tree.7z");
        C7zExtractImpl extractor;
        extractor.ExtractToDirectory(bytes.data(), bytes.size(), WideToUtf8(temp.path()));
        CloseHandle(holder);
        CHECK(anyLineWith(L"Extraction: could not create \"", L"readme.txt\""));
    }
    SUBCASE("an intact archive leaves no such line")
    {
        const std::string bytes = payloadBytes("tree.7z");
        C7zExtractImpl extractor;
        CHECK(extractor.ExtractToDirectory(bytes.data(), bytes.size(), WideToUtf8(temp.path())) == S_OK);
        // An empty second text makes this fail on any line beginning "Extraction:".
        CHECK_FALSE(anyLineWith(L"Extraction:", L""));
    }
}
