#include "startup/setuplog.h"

#include "system/pathutil.h"
#include "system/textconv.h"

#include <windows.h>
#include <shlobj.h>

#include <cwchar>

namespace {

constexpr size_t kLineBufferChars = 4096;

struct Log
{
    HANDLE file = INVALID_HANDLE_VALUE;
    CRITICAL_SECTION lock;
    bool lockReady = false;
};

Log& theLog()
{
    static Log log;
    return log;
}

// Writes and flushes, so that a line survives a crash right after it.
void writeText(HANDLE file, const wchar_t* text, size_t length)
{
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(length * sizeof(wchar_t)), &written, nullptr);
    FlushFileBuffers(file);
}

// The log lives in the user's own folder, where the user (or any program the
// user ran) may have put a link or a hard link at its name: opening that
// name to write, this elevated program would overwrite whatever it leads
// to. Such a name is removed (that removes the link, not its target) and the
// log is made anew; a link on the way to the folder means no log at all.
HANDLE createLogFile(const std::wstring& path)
{
    if (!FindReparsePoint(FolderOf(NormalizePath(path))).empty())
        return INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            if (!DeleteFileW(path.c_str()))
                return INVALID_HANDLE_VALUE;
            continue;
        }
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return file;
        // Checked through the handle: what was opened is a file of its own.
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(file, &info) && info.nNumberOfLinks == 1
            && !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
            SetEndOfFile(file);  // created anew: an earlier log is emptied
            return file;
        }
        CloseHandle(file);
        if (!DeleteFileW(path.c_str()))
            return INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
}

} // namespace

bool OpenLog(const std::wstring& path)
{
    Log& log = theLog();
    if (!log.lockReady) {
        InitializeCriticalSection(&log.lock);
        log.lockReady = true;
    }
    HANDLE file = createLogFile(path);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t buffer[kLineBufferChars];
    const int n = std::swprintf(buffer, kLineBufferChars, L"=== Log started at %04d-%02d-%02d %02d:%02d:%02d ===\r\n",
                                now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
    EnterCriticalSection(&log.lock);
    log.file = file;
    if (n > 0)
        writeText(file, buffer, static_cast<size_t>(n));
    LeaveCriticalSection(&log.lock);
    return true;
}

void LogLine(std::wstring_view text)
{
    Log& log = theLog();
    if (!log.lockReady || log.file == INVALID_HANDLE_VALUE)
        return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t buffer[kLineBufferChars];
    int n = std::swprintf(buffer, kLineBufferChars, L"[%02d:%02d:%02d.%03d] ", now.wHour, now.wMinute,
                          now.wSecond, now.wMilliseconds);
    if (n < 0)
        return;
    size_t length = static_cast<size_t>(n);
    // Room for the text and the line end; a longer text is cut.
    const size_t room = kLineBufferChars - length - 2;
    const size_t take = text.size() < room ? text.size() : room;
    wmemcpy(buffer + length, text.data(), take);
    length += take;
    buffer[length++] = L'\r';
    buffer[length++] = L'\n';
    EnterCriticalSection(&log.lock);
    writeText(log.file, buffer, length);
    LeaveCriticalSection(&log.lock);
}

void LogLineUtf8(std::string_view text)
{
    LogLine(Utf8ToWide(text));
}

std::wstring DefaultLogPath()
{
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)))
        return std::wstring();
    return std::wstring(folder) + L"\\installer.log";
}
