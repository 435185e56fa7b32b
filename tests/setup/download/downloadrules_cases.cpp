// Progress lines of the download program and the size text.
#include "download/downloadrules.h"

#include <doctest/doctest.h>

#include <string>
#include <vector>

namespace {

const std::string kMarker = kDownloadProgressMarker;

// Feeds the reads one after another and collects what each one yields.
std::vector<std::string> linesOf(const std::vector<std::string>& reads)
{
    DownloadOutputParser parser;
    std::vector<std::string> lines;
    for (const std::string& read : reads) {
        std::string line;
        if (parser.feed(read, line))
            lines.push_back(line);
    }
    return lines;
}

} // namespace

TEST_CASE("The download program's progress line")
{
    using Lines = std::vector<std::string>;
    CHECK(kMarker == "\u5f53\u524d\u8d44\u6e90\u6b63\u5728\u4e0b\u8f7d\u4e2d... ");
    CHECK(linesOf({kMarker + "10%\r"}) == Lines{kMarker + "10%"});
    // Text before the marker is cut; the first piece of a read wins.
    CHECK(linesOf({"x " + kMarker + "1%\r" + kMarker + "2%\r"}) == Lines{kMarker + "1%"});
    // A piece without its carriage return is not complete yet...
    CHECK(linesOf({kMarker + "3%"}).empty());
    // ...and is joined with the rest of it from the next read.
    CHECK(linesOf({kMarker + "4", "0%\r"}) == Lines{kMarker + "40%"});
    // Pieces without the marker, or with the marker lacking its space, are skipped.
    CHECK(linesOf({"loading\rwaiting\r"}).empty());
    CHECK(linesOf({kMarker.substr(0, kMarker.size() - 1) + "\r"}).empty());
    // A trailing line feed does not belong to the line.
    CHECK(linesOf({kMarker + "9%\n\r"}) == Lines{kMarker + "9%"});
    CHECK(linesOf({"\r\r\r"}).empty());
    // Endless output without a carriage return stays bounded and is dropped.
    CHECK(linesOf({std::string(200000, 'a'), "\r"}).empty());
}

TEST_CASE("Size text of the download")
{
    CHECK(FormatByteSize(2882742341ull) == "2.68GB");
    CHECK(FormatByteSize(1ull << 40) == "1TB");
    CHECK(FormatByteSize((1ull << 40) - 1) == "1024GB");
    CHECK(FormatByteSize(1ull << 30) == "1024MB");  // "above" 2^30, not at it
    CHECK(FormatByteSize((1ull << 30) + (1ull << 29)) == "1.5GB");
    CHECK(FormatByteSize(1536) == "1.5KB");
    CHECK(FormatByteSize(1025) == "1KB");
    CHECK(FormatByteSize(1024) == "1024B");
    CHECK(FormatByteSize(0) == "0B");
    CHECK(FormatByteSize(10 * (1ull << 20) + 1) == "10MB");
}
