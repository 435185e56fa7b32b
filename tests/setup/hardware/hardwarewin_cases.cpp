// The hardware check run for real under Wine: a probe program calls it in a
// process of its own while this test watches that process as its debugger
// and collects the lines the check writes to the debugger output. The
// processor name and Wine's 3D renderer are set in the prefix's registry for
// each case; Wine's DXGI then offers its own adapters, or none.
#include "system/textconv.h"
#include "testutil.h"

#include <doctest/doctest.h>

#include <string>
#include <vector>

using namespace testutil;

namespace {

struct ProbeRun
{
    std::vector<std::wstring> lines;
    long exitCode = -1;
    bool crashed = false;
};

std::wstring ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info)
{
    const size_t unit = info.fUnicode ? sizeof(wchar_t) : 1;
    std::string bytes(static_cast<size_t>(info.nDebugStringLength) * unit, '\0');
    SIZE_T got = 0;
    if (!ReadProcessMemory(process, info.lpDebugStringData, &bytes[0], bytes.size(), &got))
        return std::wstring();
    bytes.resize(got);
    if (info.fUnicode) {
        std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0')
            text.pop_back();
        return text;
    }
    while (!bytes.empty() && bytes.back() == '\0')
        bytes.pop_back();
    std::wstring text(bytes.size(), L'\0');
    text.resize(MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0],
                                    static_cast<int>(text.size())));
    return text;
}

// Runs the probe as its debugger; every debugger-output string is a line.
ProbeRun RunProbe(const std::wstring& probe = ExeDir() + L"\\hardware_probe.exe")
{
    ProbeRun run;
    std::wstring command = L"\"" + probe + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    REQUIRE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr,
                           &si, &pi));
    // The wide variant reports the check's text as it was written.
    using WaitEx = BOOL(WINAPI*)(LPDEBUG_EVENT, DWORD);
    auto waitEx = reinterpret_cast<WaitEx>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "WaitForDebugEventEx")));
    const DWORD start = GetTickCount();
    for (;;) {
        DEBUG_EVENT event{};
        const BOOL got = waitEx ? waitEx(&event, 1000) : WaitForDebugEvent(&event, 1000);
        if (!got) {
            if (GetTickCount() - start > 60000) {
                TerminateProcess(pi.hProcess, 99);
                FAIL("the probe did not end within a minute");
            }
            continue;
        }
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            if (event.u.CreateProcessInfo.hFile)
                CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile)
                CloseHandle(event.u.LoadDll.hFile);
            break;
        case OUTPUT_DEBUG_STRING_EVENT: {
            std::wstring text = ReadDebugString(pi.hProcess, event.u.DebugString);
            // Wine's own debugger messages, if any reach here, are not the check's.
            if (!text.empty())
                run.lines.push_back(text);
            break;
        }
        case EXCEPTION_DEBUG_EVENT:
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
                status = DBG_EXCEPTION_NOT_HANDLED;
                if (!event.u.Exception.dwFirstChance)
                    run.crashed = true;
            }
            break;
        default:
            break;
        }
        if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
            run.exitCode = static_cast<long>(event.u.ExitProcess.dwExitCode);
            ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return run;
}

// A registry string for the length of a case, restored (or removed) after.
class ScopedRegString
{
public:
    ScopedRegString(HKEY root, const wchar_t* path, const wchar_t* name, const wchar_t* value) : m_name(name)
    {
        REQUIRE(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &m_key, nullptr) ==
                ERROR_SUCCESS);
        wchar_t old[512] = {};
        DWORD size = sizeof(old) - sizeof(wchar_t);
        DWORD type = 0;
        m_had = RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS &&
                type == REG_SZ;
        if (m_had)
            m_old = old;
        set(value);
    }
    ~ScopedRegString()
    {
        if (m_had)
            set(m_old.c_str());
        else
            RegDeleteValueW(m_key, m_name.c_str());
        RegCloseKey(m_key);
    }

private:
    void set(const wchar_t* value)
    {
        if (!value) {
            RegDeleteValueW(m_key, m_name.c_str());
            return;
        }
        RegSetValueExW(m_key, m_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    }
    HKEY m_key = nullptr;
    std::wstring m_name;
    std::wstring m_old;
    bool m_had = false;
};

// Wine hands the debugger the text in the ANSI code page, where the
// check's Chinese becomes question marks; lines are compared after the
// same conversion (which changes nothing where the text arrives whole).
std::wstring ThroughAnsi(const std::wstring& text)
{
    if (text.empty())
        return text;
    const int bytes = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                          nullptr);
    std::string narrow(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &narrow[0], bytes, nullptr, nullptr);
    std::wstring back(narrow.size(), L'\0');
    back.resize(MultiByteToWideChar(CP_ACP, 0, narrow.data(), bytes, &back[0], static_cast<int>(back.size())));
    return back;
}

bool StartsWith(const std::wstring& line, const std::wstring& prefix)
{
    const std::wstring a = ThroughAnsi(line), p = ThroughAnsi(prefix);
    return a.compare(0, p.size(), p) == 0;
}

size_t CountStarting(const std::vector<std::wstring>& lines, const std::wstring& prefix)
{
    size_t n = 0;
    for (const auto& line : lines)
        n += StartsWith(line, prefix);
    return n;
}

std::wstring Joined(const std::vector<std::wstring>& lines)
{
    std::wstring all;
    for (const auto& line : lines)
        all += line;
    return all;
}

} // namespace

TEST_CASE("Hardware check under Wine: printed lines, the adapter walk and the result")
{
    struct Case
    {
        const char* what;
        const wchar_t* processor;
        const wchar_t* renderer;  // Wine's 3D renderer; null: Wine's default
    };
    const Case cases[] = {
        {"accepted processor, default renderer", L"Intel(R) Core(TM) i7-12700H", nullptr},
        {"accepted processor, no 3D renderer", L"Intel(R) Core(TM) Ultra 7 155H", L"no3d"},
        {"accepted processor, GDI renderer", L"Intel(R) Core(TM) i7-12700H", L"gdi"},
        {"refused processor", L"AMD Ryzen 7 7840HS", nullptr},
    };
    for (const Case& c : cases) {
        CAPTURE(std::string(c.what));
        ScopedRegString cpu(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                            L"ProcessorNameString", c.processor);
        ScopedRegString renderer(HKEY_CURRENT_USER, L"Software\\Wine\\Direct3D", L"renderer", c.renderer);
        const ProbeRun run = RunProbe();
        const std::wstring all = Joined(run.lines);
        CAPTURE(WideToUtf8(all));
        CHECK_FALSE(run.crashed);
        REQUIRE((run.exitCode == 0 || run.exitCode == 1));
        REQUIRE(!run.lines.empty());

        // Memory: the total in decimal gigabytes, then (on this machine) on.
        const std::wstring& memory = run.lines.front();
        CHECK(StartsWith(memory, L"[内存检测] 总内存: "));
        CHECK(memory.size() > 8);
        CHECK(memory.compare(memory.size() - 4, 4, L" GB\n") == 0);
        MEMORYSTATUSEX status{};
        status.dwLength = sizeof(status);
        REQUIRE(GlobalMemoryStatusEx(&status));
        if (status.ullTotalPhys < 16000000000ull) {
            CHECK(run.exitCode == 1);
            continue;
        }
        // Processor: the name as read from the registry.
        CHECK(CountStarting(run.lines, std::wstring(L"[CPU检测] CPU型号: ") + c.processor + L"\n") == 1);
        // Graphics: every adapter found is printed and judged once. Wine's
        // default renderer needs OpenGL for the program's architecture; where
        // that is missing DXGI does not start, and the check says so.
        const size_t noDxgi = CountStarting(run.lines, L"[错误] 无法初始化DXGI\n");
        const size_t found = CountStarting(run.lines, L"[GPU检测] 找到显卡: ");
        const size_t skipped = CountStarting(run.lines, L"[过滤] 忽略无效或虚拟显卡\n");
        const size_t discrete = CountStarting(run.lines, L"这是只有独立显卡的情况\n");
        const size_t intelDriver = CountStarting(run.lines, L"[版本检测] Intel驱动: ") +
                                   CountStarting(run.lines, L"[警告] 未找到Intel驱动版本\n") +
                                   CountStarting(run.lines, L"[错误] 无法打开注册表（错误码: ");
        if (c.renderer) {
            // These renderers need no OpenGL: DXGI offers their adapter.
            CHECK(noDxgi == 0);
            CHECK(found >= 1);
        }
        CHECK(noDxgi <= 1);
        if (noDxgi)
            CHECK(found == 0);
        CHECK(skipped + discrete + intelDriver == found);
        // The result line closes the output and matches the exit code.
        const bool passed = run.exitCode == 0;
        CHECK(ThroughAnsi(run.lines.back()) ==
              ThroughAnsi(passed ? L"[最终结果] 通过检测\n" : L"[最终结果] 未通过检测\n"));
        const bool graphicsAccepted = discrete > 0 && intelDriver == 0;
        if (std::wstring(c.processor).find(L"Core") == std::wstring::npos)
            CHECK_FALSE(passed);
        else if (intelDriver == 0)
            CHECK(passed == graphicsAccepted);
        MESSAGE(std::string(c.what) << ": " << found << " adapter(s), " << skipped << " skipped, "
                                    << (noDxgi ? "no DXGI, " : "") << (passed ? "passed" : "refused"));
    }
}

TEST_CASE("Hardware check: a dxgi.dll beside the program is not loaded")
{
    TempDir temp;
    const std::wstring probe = temp / L"hardware_probe.exe";
    REQUIRE(CopyFileW((ExeDir() + L"\\hardware_probe.exe").c_str(), probe.c_str(), FALSE));
    REQUIRE(CopyFileW((ExeDir() + L"\\planted.dll").c_str(), (temp / L"dxgi.dll").c_str(), FALSE));
    ScopedRegString renderer(HKEY_CURRENT_USER, L"Software\\Wine\\Direct3D", L"renderer", L"no3d");
    NativeDllsFirst windowsOrder(L"hardware_probe.exe", {L"dxgi"});
    const ProbeRun run = RunProbe(probe);
    CHECK_FALSE(run.crashed);
    CHECK_FALSE(FileExists(temp / L"dxgi.dll.loaded"));
    // With enough memory the check goes on to the graphics adapters: the
    // system's DXGI answered instead, and its software adapter is listed.
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    REQUIRE(GlobalMemoryStatusEx(&status));
    if (status.ullTotalPhys < 16000000000ull)
        return;
    CHECK(CountStarting(run.lines, L"[\u9519\u8bef] \u65e0\u6cd5\u521d\u59cb\u5316DXGI\n") == 0);
    CHECK(CountStarting(run.lines, L"[GPU\u68c0\u6d4b] \u627e\u5230\u663e\u5361: ") >= 1);
}
