// Text conversions shared by the setup program and the uninstaller.
// Windows text is UTF-16 (wchar_t); documents and archive paths are UTF-8.
#pragma once

#include <string>
#include <string_view>

// UTF-8 to wide text (UTF-16 on Windows). Empty input gives empty output.
std::wstring Utf8ToWide(std::string_view text);
// Wide text to UTF-8.
std::string WideToUtf8(std::wstring_view text);
// Case-insensitive equality as the Windows file system compares names.
bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b);
