// The uninstaller's rules that need no Windows call. Built natively for tests
// and fuzzing as well.
#pragma once

#include <string>
#include <string_view>

// The switch the temporary copy of the uninstaller is started with.
extern const wchar_t kTempUninstallSwitch[];

// The value of "--from=" on the command line: a quoted value runs to the next
// double quote that is followed by a space (or, without one, to one character
// before the end of the line); an unquoted one to the next space or the end.
// Empty when the key is absent.
std::wstring FromArgument(std::wstring_view commandLine);

// The arguments of the temporary copy: the switch and the quoted folder the
// uninstaller came from (with its trailing backslash).
std::wstring TempCopyArguments(std::wstring_view ownFolderWithBackslash);

// The install folder named by an uninstall command: quotes stripped and the
// file name removed. Empty when nothing is left.
std::wstring InstallDirFromUninstallString(std::wstring_view uninstallString);

// True when the folder that --from= names is this product's install folder:
// its last component equals the product name, case ignored.
bool FromFolderMatchesProduct(std::wstring_view fromValue, std::wstring_view productName);

// The vendor folder the default install folder sits in: the install folder's
// parent when its last component equals parent_dir (case ignored). Empty
// otherwise, so a folder the user chose is never touched.
std::wstring VendorFolderOf(std::wstring_view installDir, std::wstring_view parentDir);
