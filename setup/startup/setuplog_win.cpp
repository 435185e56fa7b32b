#include "startup/setuplog.h"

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

} // namespace

bool OpenLog(const std::wstring& path)
{
    Log& log = theLog();
    if (!log.lockReady) {
        InitializeCriticalSection(&log.lock);
        log.lockReady = true;
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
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
