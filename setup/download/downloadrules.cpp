/*
 * Text helpers for the download window. One splits the download program's standard error into
 * carriage-return pieces and picks the piece carrying the progress marker; the other formats a
 * byte count for display.
 */
#include "download/downloadrules.h"

#include <cstdio>

// "当前资源正在下载中... "
const char kDownloadProgressMarker[] =
    "\xe5\xbd\x93\xe5\x89\x8d\xe8\xb5\x84\xe6\xba\x90\xe6\xad\xa3\xe5\x9c\xa8\xe4\xb8\x8b\xe8\xbd\xbd\xe4\xb8\xad... ";

namespace {

// A program that never writes a carriage return must not grow the buffer
// without bound: past this size the oldest text is dropped.
constexpr size_t kMaxPending = 64 * 1024;

} // namespace

bool DownloadOutputParser::feed(std::string_view bytes, std::string& line)
{
    bool found = false;
    for (char c : bytes) {
        if (c != '\r') {
            m_pending.push_back(c);
            continue;
        }
        // Only the first marked piece of one read is reported, though later complete pieces are
        // still cleared. With "a<marker>1%\n\r<marker>2%\r" the result is "<marker>1%" and nothing
        // stays pending.
        if (!found) {
            const size_t at = m_pending.find(kDownloadProgressMarker);
            if (at != std::string::npos) {
                line = m_pending.substr(at);
                // A line end written after the piece is not part of it.
                while (!line.empty() && line.back() == '\n')
                    line.pop_back();
                found = true;
            }
        }
        m_pending.clear();
    }
    // Trimmed only after the whole read, so an unfinished piece over 64 KiB keeps just its last 64
    // KiB and loses a marker in its dropped start.
    if (m_pending.size() > kMaxPending)
        m_pending.erase(0, m_pending.size() - kMaxPending);
    return found;
}

std::string FormatByteSize(uint64_t bytes)
{
    const uint64_t kib = 1024, mib = kib * 1024, gib = mib * 1024, tib = gib * 1024;
    double value = static_cast<double>(bytes);
    const char* unit = "B";
    if (bytes >= tib) {
        value /= static_cast<double>(tib);
        unit = "TB";
    } else if (bytes > gib) {
        value /= static_cast<double>(gib);
        unit = "GB";
    } else if (bytes > mib) {
        value /= static_cast<double>(mib);
        unit = "MB";
    } else if (bytes > kib) {
        value /= static_cast<double>(kib);
        unit = "KB";
    }
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.2f", value);
    std::string text(buffer);
    // For 2048 bytes: 2048 > 1024 picks KB, the value 2.0 prints "2.00", then the zeros and the
    // point go, giving "2KB". For 0 bytes the result is "0B".
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    return text + unit;
}
