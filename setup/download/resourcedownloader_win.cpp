/*
 * Runs the download program with its standard error on a pipe, turns what it writes into progress
 * lines, and moves the downloaded model once the pipe ends. start creates the pipe and the process
 * and keeps only the read end. poll is then called repeatedly, reading without blocking and
 * feeding DownloadOutputParser. When a read fails or returns nothing, poll closes the handle and
 * runs moveModelIntoPlace. CopyTree and DeleteTree are the recursive folder helpers that step
 * uses.
 */
#include "download/resourcedownloader.h"

#include "install/installrules.h"
#include "system/logsink.h"
#include "system/pathutil.h"
#include "system/textconv.h"
#include "system/programrights.h"
#include "system/winservices.h"

#include <windows.h>

const wchar_t kModelAccountFolder[] = L"tavrel";

namespace {

constexpr int kMaxTreeDepth = 260;

std::wstring join(std::initializer_list<const wchar_t*> parts, const std::wstring& base)
{
    std::wstring path = base;
    for (const wchar_t* part : parts)
        path = JoinPath(path, part);
    return path;
}

bool copyLevel(const std::wstring& source, const std::wstring& target, int depth)
{
    if (depth > kMaxTreeDepth)
        return false;
    // The target is created before listing, so an empty or unreadable source still yields an empty
    // target folder.
    if (!CreateDirectoryChain(target))
        return false;
    bool ok = true;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((source + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return true;  // an empty or missing folder copies nothing
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            continue;  // links may point anywhere; the model holds none
        const std::wstring from = source + L"\\" + name;
        const std::wstring to = target + L"\\" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ok = copyLevel(from, to, depth + 1) && ok;
        else
            ok = CopyFileW(from.c_str(), to.c_str(), FALSE) && ok;
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return ok;
}

} // namespace

bool CopyTree(const std::wstring& source, const std::wstring& target)
{
    // A target equal to the source, compared after normalization and without case, or lying inside
    // it, is refused, since the copy would descend into its own output.
    if (IsInsideFolder(source, target) || EqualsIgnoreCase(NormalizePath(source), NormalizePath(target)))
        return false;
    const DWORD attributes = GetFileAttributesW(source.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    return copyLevel(source, target, 0);
}

void DeleteTree(const std::wstring& root)
{
    const DWORD attributes = GetFileAttributesW(root.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        RemoveDirectoryW(root.c_str());  // removes the link, not its target
        return;
    }
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((root + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = root + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                DeleteTree(path);
            } else {
                // Read-only files are set to normal first, since DeleteFileW fails on them.
                // Failures of each delete are not reported.
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(root.c_str());
}

ResourceDownloader::ResourceDownloader(const std::wstring& installDir) : m_installDir(installDir) {}

ResourceDownloader::~ResourceDownloader()
{
    if (m_readEnd)
        CloseHandle(m_readEnd);
}

std::wstring ResourceDownloader::commandLine() const
{
    const std::wstring python = join({L"resources", L"env-ai", L"python.exe"}, m_installDir);
    const std::wstring script = join({L"resources", L"service", L"download_console.pyc"}, m_installDir);
    return L"\"" + python + L"\" \"" + script + L"\"";
}

bool ResourceDownloader::start()
{
    // The pipe's handles are created inheritable, so the child can receive the write end as its
    // standard error.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return false;
    // Only the write end goes to the child.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    PROCESS_INFORMATION process{};
    std::wstring command = commandLine();
    // The download program lies in the install folder, which the user can
    // change when the product is installed for that user: it runs with the
    // user's own rights then, never with the setup program's.
    const std::wstring python = join({L"resources", L"env-ai", L"python.exe"}, m_installDir);
    bool started;
    if (StartRightsFor(python) == StartRights::DesktopUser && IsRunningElevated()) {
        // With an elevated setup and an interpreter in a user-writable folder, there is no
        // fallback to the setup's own rights when this start fails.
        started = CreateProcessAsDesktopUser(command, std::wstring(), writeEnd, CREATE_NO_WINDOW, &process);
        if (!started)
            LogSetupLine(L"Not starting \"" + python + L"\": it lies in a folder that users can change, and it "
                         L"could not be started with the user's own rights");
    } else {
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        // Only standard error is handed over; standard input and output are left null. Inheritance
        // must be TRUE below for the child to get the write end.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdError = writeEnd;
        started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                 &startup, &process)
               != FALSE;
    }
    if (!started) {
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        return false;
    }
    // The parent's write end must be closed. Otherwise the pipe stays open after the child exits,
    // and poll would keep returning Running.
    CloseHandle(writeEnd);
    CloseHandle(process.hThread);
    // The process is never waited on; its end is seen only through the pipe breaking.
    CloseHandle(process.hProcess);
    m_readEnd = readEnd;
    return true;
}

ResourceDownloader::PollResult ResourceDownloader::poll(std::wstring& line)
{
    char buffer[4096];
    DWORD got = 0;
    // Only what the program has written already is read: a read that waits
    // for more would hold the window's thread, which then neither repaints
    // nor answers the user while the program is silent. The pipe reports an
    // error once the program has ended and everything it wrote was read.
    DWORD available = 0;
    // A failed peek is not treated as Running: it falls through, so ReadFile confirms the end.
    if (m_readEnd && PeekNamedPipe(m_readEnd, nullptr, 0, nullptr, &available, nullptr) && available == 0)
        return PollResult::Running;
    // Once m_readEnd is null, any further call reports Finished again and repeats
    // moveModelIntoPlace.
    if (!m_readEnd || !ReadFile(m_readEnd, buffer, sizeof(buffer) - 1, &got, nullptr) || got == 0) {
        if (m_readEnd) {
            CloseHandle(m_readEnd);
            m_readEnd = nullptr;
        }
        moveModelIntoPlace();
        return PollResult::Finished;
    }
    std::string progress;
    if (m_parser.feed(std::string_view(buffer, got), progress)) {
        line = Utf8ToWide(progress);
        return PollResult::Progress;
    }
    return PollResult::Running;
}

void ResourceDownloader::moveModelIntoPlace()
{
    const std::wstring models = join({L"resources", L"service", L"models"}, m_installDir);
    // The model tree under models\tavrel\TR-model\model is copied to resources\service\model. The
    // whole models folder is then removed, whatever CopyTree returned.
    const std::wstring downloaded = join({kModelAccountFolder, L"TR-model", L"model"}, models);
    CopyTree(downloaded, join({L"resources", L"service", L"model"}, m_installDir));
    DeleteTree(models);
}
