// The setup program's log, "installer.log" in the user's roaming
// application-data folder: UTF-16 little-endian text without a byte-order
// mark, one time-stamped line per call, flushed before the call returns.
//
// Threads: the UI thread and the installation worker both log; a critical
// section keeps lines whole and in call order.
#pragma once

#include <string>
#include <string_view>

// Creates the log file anew (an earlier log is overwritten) and writes the
// start line. Without a successful call every LogLine does nothing.
bool OpenLog(const std::wstring& path);

// Appends one line stamped with the local time of day.
void LogLine(std::wstring_view text);
// The same for UTF-8 text.
void LogLineUtf8(std::string_view text);

// Where the log lives: the roaming application-data folder plus
// "\installer.log"; empty when that folder is unknown.
std::wstring DefaultLogPath();
