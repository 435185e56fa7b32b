// Helpers for the setup-side tests that run under Wine.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testutil {

// A build-tree path (Unix) as Wine sees it through its Z: drive.
std::wstring HostPath(const std::string& unixPath);
// Folder of the running test program (holds the helper programs).
std::wstring ExeDir();
std::wstring HelperPath();

// A fresh, empty folder under the temporary folder, removed with its content.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::wstring& path() const { return m_path; }
    std::wstring operator/(const std::wstring& relative) const { return m_path + L"\\" + relative; }

private:
    std::wstring m_path;
};

void RemoveTree(const std::wstring& path);
bool FileExists(const std::wstring& path);
bool DirExists(const std::wstring& path);
std::string ReadFileBytes(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
uint32_t Crc32(const std::string& bytes);

// Every file and folder below `root`, as relative paths with backslashes;
// folders end with a backslash.
std::vector<std::wstring> ListTree(const std::wstring& root);

// Puts the stand-in download program (installer_fakepython, beside the test
// program) and its script where the installation in `installDir` keeps them.
bool StageDownloadProgram(const std::wstring& installDir);

// Polls `condition` every 50 ms until it holds or `timeoutMs` passed.
bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs = 10000);

// Runs `commandLine`, capturing standard output and error into `output`;
// returns the exit code (or -1 when it could not start or did not end in time).
long RunCaptured(const std::wstring& commandLine, std::string& output, DWORD timeoutMs = 60000);

// Makes `link` a symbolic link to the folder `target`. Under Wine the link is
// made on the host side (Wine shows a host symbolic link as a reparse point);
// on Windows it is a directory symbolic link. True when the link exists.
bool MakeFolderLink(const std::wstring& link, const std::wstring& target);

// The DLLs a program file names in its import and delay-import tables, in
// lower case, as read from its PE headers (32- or 64-bit). Empty when the
// file cannot be read as a program.
std::vector<std::string> ImportedDlls(const std::wstring& program);

// True for the DLLs Windows always takes from its system folder (its "known
// DLLs") and ntdll.dll: an import of one of them cannot be redirected to a
// file beside the program.
bool IsKnownSystemDll(const std::string& lowerName);

// The manifest a program file carries (resource 1 of type RT_MANIFEST), as
// text; empty when it has none.
std::string ProgramManifest(const std::wstring& program);

// For the length of a test, the program file named `program` (its name
// only) loads the DLLs `dlls` (names without ".dll") as Windows does: a file
// in the program's folder before the system's own. Wine otherwise prefers
// its built-in DLLs; its per-program settings in the registry say otherwise.
class NativeDllsFirst
{
public:
    NativeDllsFirst(const std::wstring& program, const std::vector<std::wstring>& dlls);
    ~NativeDllsFirst();
    NativeDllsFirst(const NativeDllsFirst&) = delete;
    NativeDllsFirst& operator=(const NativeDllsFirst&) = delete;

private:
    std::wstring m_key;
};

// Collects the lines of the setup log sink for the length of a test.
class CapturedSetupLog
{
public:
    CapturedSetupLog();
    ~CapturedSetupLog();
    CapturedSetupLog(const CapturedSetupLog&) = delete;
    CapturedSetupLog& operator=(const CapturedSetupLog&) = delete;
    std::vector<std::wstring> lines() const;
    bool contains(const std::wstring& text) const;
};

// One archive item of `7zz l -slt`.
struct ListedItem
{
    std::wstring path;  // backslash separators
    bool directory = false;
    uint64_t size = 0;
    uint32_t crc = 0;
    bool hasCrc = false;
};
std::vector<ListedItem> ReadSltListing(const std::wstring& file);

} // namespace testutil
