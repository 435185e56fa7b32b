// The file operations extraction needs, one implementation per platform.
#pragma once

#include <cstdint>
#include <string>

using OutputFile = intptr_t;
constexpr OutputFile kNoOutputFile = -1;

// Creates or replaces (truncates) `path`. kNoOutputFile when it cannot be created.
OutputFile CreateOutputFile(const std::wstring& path);
// Writes all `length` bytes; true when every byte was written.
bool WriteOutputFile(OutputFile file, const void* data, uint32_t length);
void CloseOutputFile(OutputFile file);
// True when a file (not a folder) exists at `path`.
bool OutputFileExists(const std::wstring& path);
