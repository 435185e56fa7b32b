#ifndef TESTS_DEVICESIM_WINDOWS_WINCHILD_H
#define TESTS_DEVICESIM_WINDOWS_WINCHILD_H

// A child process started the way QProcess on Windows starts one: a quoted
// command line, pipes for stdout and stderr, an environment block of the
// caller's environment with changes, and TerminateProcess for a kill. Its
// output is read on two threads as it comes, so a test can wait for a line
// while the child still runs.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wintest {

inline std::string utf8(const std::wstring &w)
{
    if (w.empty()) {
        return std::string();
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

inline std::wstring wide(const std::string &s)
{
    if (s.empty()) {
        return std::wstring();
    }
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

// One argument quoted for the Microsoft C runtime's command-line parser,
// as QProcess quotes it.
inline std::wstring quoteArgument(const std::wstring &arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

// NAME -> value to set, or no value to remove the variable.
using EnvChanges = std::vector<std::pair<std::wstring, std::optional<std::wstring>>>;

inline std::vector<wchar_t> environmentBlock(const EnvChanges &changes)
{
    std::vector<std::wstring> entries;
    if (wchar_t *env = GetEnvironmentStringsW()) {
        for (const wchar_t *p = env; *p; p += wcslen(p) + 1) {
            entries.emplace_back(p);
        }
        FreeEnvironmentStringsW(env);
    }
    for (const auto &change : changes) {
        const std::wstring prefix = change.first + L"=";
        std::vector<std::wstring> kept;
        for (const std::wstring &e : entries) {
            if (_wcsnicmp(e.c_str(), prefix.c_str(), prefix.size()) != 0) {
                kept.push_back(e);
            }
        }
        if (change.second) {
            kept.push_back(prefix + *change.second);
        }
        entries = kept;
    }
    std::vector<wchar_t> block;
    for (const std::wstring &e : entries) {
        block.insert(block.end(), e.begin(), e.end());
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

class Child
{
public:
    Child() = default;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    ~Child()
    {
        if (m_process) {
            if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) {
                TerminateProcess(m_process, 1);
            }
            WaitForSingleObject(m_process, 10000);
        }
        for (std::thread &t : m_readers) {
            if (t.joinable()) {
                t.join();
            }
        }
        if (m_process) {
            CloseHandle(m_process);
        }
    }

    // program: the file to start; args: its arguments (argv[1...]).
    bool start(const std::wstring &program, const std::vector<std::wstring> &args, const EnvChanges &env = {},
               const std::wstring &workingDir = std::wstring())
    {
        std::wstring cmd = quoteArgument(program);
        for (const std::wstring &a : args) {
            cmd += L" " + quoteArgument(a);
        }
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
        if (!CreatePipe(&outRead, &outWrite, &sa, 0) || !CreatePipe(&errRead, &errWrite, &sa, 0)) {
            return false;
        }
        SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
        HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                                 nullptr);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = nul;
        si.hStdOutput = outWrite;
        si.hStdError = errWrite;
        PROCESS_INFORMATION pi{};
        std::vector<wchar_t> block = environmentBlock(env);
        std::vector<wchar_t> line(cmd.begin(), cmd.end());
        line.push_back(L'\0');
        // No application name, as QProcess does: the command line's first
        // word is looked up, and a batch file runs in cmd.exe.
        const BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                       CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(),
                                       workingDir.empty() ? nullptr : workingDir.c_str(), &si, &pi);
        CloseHandle(outWrite);
        CloseHandle(errWrite);
        if (nul != INVALID_HANDLE_VALUE) {
            CloseHandle(nul);
        }
        if (!ok) {
            CloseHandle(outRead);
            CloseHandle(errRead);
            return false;
        }
        CloseHandle(pi.hThread);
        m_process = pi.hProcess;
        m_readers.emplace_back([this, outRead] { pump(outRead, &m_out); });
        m_readers.emplace_back([this, errRead] { pump(errRead, &m_err); });
        return true;
    }

    // Waits until the output read so far satisfies `done`; false on timeout
    // or when both pipes have closed without it.
    bool waitForOutput(const std::function<bool(const std::string &out, const std::string &err)> &done, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return done(m_out, m_err) || m_closedPipes == 2; })
               && done(m_out, m_err);
    }

    // The exit code, or nothing while it still runs after timeoutMs.
    std::optional<DWORD> wait(int timeoutMs)
    {
        const DWORD waited = WaitForSingleObject(m_process, static_cast<DWORD>(timeoutMs));
        if (waited == WAIT_FAILED) {
            // Seen now and then under Wine on a loaded machine: the wait fails
            // at once for a process that is running. Ask for its end instead.
            DWORD code = STILL_ACTIVE;
            for (int ms = 0; ms < timeoutMs && GetExitCodeProcess(m_process, &code) && code == STILL_ACTIVE; ms += 10) {
                Sleep(10);
            }
            if (code == STILL_ACTIVE) {
                return std::nullopt;
            }
        } else if (waited != WAIT_OBJECT_0) {
            return std::nullopt;
        }
        for (std::thread &t : m_readers) {
            if (t.joinable()) {
                t.join();
            }
        }
        DWORD code = 0;
        GetExitCodeProcess(m_process, &code);
        return code;
    }

    // What QProcess::kill() does on Windows.
    void kill() { TerminateProcess(m_process, 0xf291); }

    std::string out()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_out;
    }
    std::string err()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_err;
    }

private:
    void pump(HANDLE pipe, std::string *into)
    {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            into->append(buffer, n);
            m_changed.notify_all();
        }
        CloseHandle(pipe);
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_closedPipes;
        m_changed.notify_all();
    }

    HANDLE m_process = nullptr;
    std::vector<std::thread> m_readers;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_out;
    std::string m_err;
    int m_closedPipes = 0;
};

struct Result
{
    DWORD code = 0;
    bool finished = false;
    std::string out;
    std::string err;
};

inline Result run(const std::wstring &program, const std::vector<std::wstring> &args, const EnvChanges &env = {},
                  const std::wstring &workingDir = std::wstring(), int timeoutMs = 60000)
{
    Result r;
    Child c;
    if (!c.start(program, args, env, workingDir)) {
        r.err = "cannot start the program";
        return r;
    }
    const std::optional<DWORD> code = c.wait(timeoutMs);
    r.finished = code.has_value();
    r.code = code.value_or(0);
    r.out = c.out();
    r.err = c.err();
    return r;
}

} // namespace wintest

#endif
