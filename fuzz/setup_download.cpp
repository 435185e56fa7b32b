// Fuzzes the reading of the download program's output: the input is cut into
// reads at every NUL byte and fed in order; a reported line must start with
// the marker and hold no carriage return.
#include "download/downloadrules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    DownloadOutputParser parser;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string line;
        if (parser.feed(text.substr(start, end - start), line)) {
            if (line.rfind(kDownloadProgressMarker, 0) != 0 || line.find('\r') != std::string::npos)
                std::abort();
        }
        start = end + 1;
    }
    if (size >= 8) {
        uint64_t bytes = 0;
        for (int i = 0; i < 8; ++i)
            bytes = (bytes << 8) | data[i];
        if (FormatByteSize(bytes).empty())
            std::abort();
    }
    return 0;
}
