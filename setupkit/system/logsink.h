// Where the shared setup-side code reports what the user or a support person
// should be able to read later (a refused folder, a redirected write). The
// setup program points this at its log file; without a sink lines are dropped.
#pragma once

#include <string>

using SetupLogSink = void (*)(const std::wstring& line);

// Installs `sink` (nullptr: none). Set it before any worker thread starts.
void SetSetupLogSink(SetupLogSink sink);
// Hands `line` to the installed sink, from any thread.
void LogSetupLine(const std::wstring& line);
