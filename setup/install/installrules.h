// The rules of the installation that need no Windows call: choosing the
// install folder, the free-space limit, the progress fraction and the texts
// written to the registry. Built natively for tests as well.
#pragma once

#include "system/pathutil.h"

#include <cstdint>
#include <string>
#include <string_view>

// The folder the user picked becomes the install folder: when it does not
// already contain the product folder name (exact, case-sensitive search)
// that name is appended.
std::wstring NormalizeChosenDir(std::wstring_view path, std::wstring_view productDir);

// The folder of an earlier installation, from its uninstall command: quotes
// stripped, a generic "unins000.exe" uninstaller means the product lives one
// level up, and the file name itself is removed. Empty when nothing is left.
std::wstring DirFromUninstallString(std::wstring_view uninstallString);

// True when `freeBytes` leaves strictly more whole MiB than `minimumMiB`.
bool FreeSpaceSufficient(uint64_t freeBytes, int32_t minimumMiB);

// Progress of the installation as the window shows it: 0 before the worker
// starts, 1 once done, the extraction fraction (capped just below 1) while
// extracting, 0 between extraction and completion.
double InstallProgressValue(bool started, bool done, bool extracting, double extractFraction);

// The autostart command: the quoted program path, then a space and the
// arguments when there are any.
std::wstring StartupCommand(std::wstring_view installDir, std::wstring_view path, std::wstring_view cmd);

// A REG_DWORD value given as text: read as a signed decimal number with
// leading white space and sign allowed (as wcstol does with base 10, clamped
// to 32 bits); text without a number gives 0.
int32_t RegDwordFromText(std::wstring_view text);

// The uninstall entry's EstimatedSize: whole KiB of `totalBytes`, clamped to
// the 32 bits of a REG_DWORD.
uint32_t EstimatedSizeKiB(uint64_t totalBytes);

// True for a payload item that holds what the user made of the product and
// is kept when it exists already (a reinstall or an upgrade): the user's
// settings, phone names and window positions ("config\userdata.ini") and
// the key maps ("keymap\" and below). Either separator, any letter case.
bool IsUserDataItem(std::wstring_view item);

// How an installation ended.
enum class InstallOutcome
{
    Running,          // not started, or the worker has not finished
    Installed,        // every file written, every action run
    FolderRedirected, // the folder turned out to be a junction or link
    FilesNotWritten,  // the payload could not be extracted: nothing registered
    Cancelled,        // the window was closed during the installation
};

// Why an installation with `outcome` did not install, for the log (empty
// for one that did or still runs).
std::wstring InstallFailureReason(InstallOutcome outcome);

// What the installer window says instead of "安装完成" when the installation
// did not install: a short title and the reason.
std::wstring InstallFailureTitle();
std::wstring InstallFailureText(InstallOutcome outcome);

// Exit codes of the unattended installation.
constexpr int kExitInstalled = 0;
constexpr int kExitRefusedFolder = 2;     // a drive root, a system folder, a junction or link
constexpr int kExitBadDescription = 3;    // the built-in setup description is malformed
constexpr int kExitFilesNotWritten = 4;   // the payload could not be written: nothing registered
constexpr int kExitAlreadyRunning = 5;    // another setup program of the product runs
constexpr int kExitCancelled = 6;         // the window was closed during the installation

// The exit code of an unattended installation that ended with `outcome`.
int UnattendedExitCode(InstallOutcome outcome);
