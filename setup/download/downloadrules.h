// The parts of the extra-resource download that need no Windows call: picking
// the progress line out of the download program's output, and the size text
// of the download window. Built natively for tests and fuzzing as well.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The marker that starts every progress piece of the download program,
// with its trailing space (UTF-8).
extern const char kDownloadProgressMarker[];

// Collects the download program's standard error. The program writes
// carriage-return separated pieces; a piece split across two reads is joined
// before it is looked at.
class DownloadOutputParser
{
public:
    // Adds the bytes of one read. Returns true and sets `line` (UTF-8: the
    // text from the marker to the end of the piece) for the first complete
    // piece of this read that contains the marker.
    bool feed(std::string_view bytes, std::string& line);

private:
    std::string m_pending;  // text after the last carriage return
};

// "2.68GB": bytes in the largest unit (TB, GB, MB, KB) they exceed, with two
// decimals, trailing zeros and a trailing point removed; plain bytes get "B".
std::string FormatByteSize(uint64_t bytes);
