// The simulated phone's Windows face, under Wine: the real adb.exe and
// sndcpy.bat, started the way mirovia.exe starts them, against the relay of
// the host tree's Linux adb. run-case.sh starts the relay and sets:
//   DEVICESIM_HOME        the run's state directory (a Unix path)
//   DEVICESIM_RELAY_PORT  the relay's port
//   DSIM_WIN_TOOLS        the folder with adb.exe, sndcpy.bat, scrcpy-server (Unix path)
//   DSIM_WIN_WORK         a scratch folder of the run (Unix path)
// Files on the Linux side are read through Wine's Z: drive.

#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>
#include <nlohmann/json.hpp>

#include "localpaths.h"
#include "relayproto.h"
#include "winchild.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <sstream>

using wintest::EnvChanges;
using wintest::Result;
using wintest::utf8;
using wintest::wide;

namespace {

// Reads a variable through the wide API and returns it as UTF-8. The first call, made with no
// buffer, asks for the size including the terminating null. A result of 0 means the lookup failed,
// for instance because the variable is unset, and then the function gives an empty string.
std::string envUtf8(const char *name)
{
    const std::wstring w = wide(name);
    const DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
    if (n == 0) {
        return std::string();
    }
    std::wstring value(n, L'\0');
    // The second call returns the length without the null, so the resize drops the extra character
    // the size query counted. For a value of abc, the string is first sized to 4 and then trimmed
    // to 3.
    value.resize(GetEnvironmentVariableW(w.c_str(), &value[0], n));
    return utf8(value);
}

// The Windows name of a Unix path (Wine's Z: drive).
std::wstring dosPath(const std::string &unixPath)
{
    using DosName = WCHAR *(CDECL *)(LPCSTR);
    // kernel32 exports wine_get_dos_file_name only under Wine, so a null lookup stops the test
    // with the message below instead of crashing on the call.
    const auto dosName = reinterpret_cast<DosName>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    REQUIRE_MESSAGE(static_cast<bool>(dosName), "these tests run under Wine");
    WCHAR *name = dosName(unixPath.c_str());
    REQUIRE(name != nullptr);
    std::wstring result(name);
    // Wine allocates the returned name on the process heap, so it is freed with HeapFree once it
    // has been copied into result.
    HeapFree(GetProcessHeap(), 0, name);
    if (result.rfind(L"\\\\?\\", 0) == 0) {
        result.erase(0, 4);
    }
    return result;
}

const std::wstring &tools()
{
    // The value is computed on the first call and kept for the rest of the run. Every later call
    // returns the same folder.
    static const std::wstring dir = dosPath(envUtf8("DSIM_WIN_TOOLS"));
    return dir;
}

std::wstring adbExe() { return tools() + L"\\adb.exe"; }

std::string home() { return envUtf8("DEVICESIM_HOME"); }

// Opening with every share mode lets this read a file another process still holds open for
// writing, such as the server log. It returns false only when the open fails. A read error ends
// the loop and keeps what was read so far.
bool readFile(const std::wstring &path, std::string *content)
{
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    content->clear();
    char buffer[4096];
    DWORD n = 0;
    // ReadFile reports end of file as success with n == 0, which ends the loop.
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        content->append(buffer, n);
    }
    CloseHandle(h);
    return true;
}

// In this form a missing file gives an empty string, the same as an empty file.
std::string readFile(const std::wstring &path)
{
    std::string content;
    readFile(path, &content);
    return content;
}

// CREATE_ALWAYS truncates an existing file. Success requires the whole content to be written by
// the one WriteFile call.
bool writeFile(const std::wstring &path, const std::string &content)
{
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD n = 0;
    const BOOL ok = WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &n, nullptr);
    CloseHandle(h);
    return ok && n == content.size();
}

// A fresh folder on the Windows side (the prefix's temporary folder, on C:).
std::wstring scratchDir(const wchar_t *tag)
{
    // GetTempPathW returns a folder ending in a backslash, so the name below is appended to it
    // without a separator.
    wchar_t temp[MAX_PATH + 1];
    REQUIRE(GetTempPathW(MAX_PATH + 1, temp) > 0);
    static int counter = 0;
    // The process id, the tick count and a per-process counter together keep names apart across
    // runs and across calls within one run. A name that already exists makes CreateDirectoryW fail
    // and stops the test.
    const std::wstring dir = std::wstring(temp) + L"dsim-" + tag + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-"
                             + std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(++counter);
    REQUIRE(CreateDirectoryW(dir.c_str(), nullptr));
    return dir;
}

// Runs adb.exe with the 60-second default timeout of wintest::run. A run that did not finish stops
// the test case, so callers only ever see finished results and their exit code.
Result adb(const std::vector<std::wstring> &args, const EnvChanges &env = {}, const std::wstring &cwd = std::wstring())
{
    Result r = wintest::run(adbExe(), args, env, cwd);
    REQUIRE_MESSAGE(r.finished, "adb.exe did not finish " << r.err);
    return r;
}

// Splits a JSON-lines file. A line that does not parse yields a discarded value, because parse is
// told not to throw, and is skipped like any non-object. A half-written last line therefore does
// no harm.
std::vector<nlohmann::json> jsonLines(const std::wstring &path)
{
    std::vector<nlohmann::json> result;
    std::istringstream in(readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object()) {
            result.push_back(j);
        }
    }
    return result;
}

// Whether a Linux process runs (and is not a zombie), from /proc.
bool linuxProcessAlive(long long pid)
{
    // A missing /proc entry or an empty read counts as not running.
    std::string stat;
    if (!readFile(dosPath("/proc/" + std::to_string(pid) + "/stat"), &stat) || stat.empty()) {
        return false;
    }
    // A stat line reads pid (comm) state and so on, and comm may itself contain ) or spaces. So
    // the last ) is found, and the state letter sits two characters after it. For 123 (sh) S the )
    // is at index 7 and stat[9] is S.
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

template <typename Pred>
bool waitUntil(Pred pred, int timeoutMs)
{
    // The condition is checked before the first sleep, then every 50 ms. Unsigned subtraction of
    // tick counts stays correct when GetTickCount wraps around.
    const DWORD start = GetTickCount();
    while (!pred()) {
        if (GetTickCount() - start > static_cast<DWORD>(timeoutMs)) {
            return false;
        }
        Sleep(50);
    }
    return true;
}

// Holds Winsock started for the lifetime of a test case. freePort, readTcp and FakeRelay need it
// live while they use sockets.
struct Winsock
{
    Winsock()
    {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
    }
    ~Winsock() { WSACleanup(); }
};

// Binding to port 0 makes the system pick a free loopback port. The socket is closed before
// returning, so the port is only free at that moment, which is why the sndcpy test retries.
unsigned short freePort()
{
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    REQUIRE(s != INVALID_SOCKET);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    REQUIRE(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);
    int len = sizeof addr;
    REQUIRE(getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) == 0);
    closesocket(s);
    return ntohs(addr.sin_port);
}

// Reads `want` bytes from 127.0.0.1:port.
std::string readTcp(unsigned short port, std::size_t want)
{
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    REQUIRE(s != INVALID_SOCKET);
    // On Windows, SO_RCVTIMEO takes a DWORD in milliseconds. A silent peer therefore makes recv
    // fail after 10 s instead of blocking forever.
    const DWORD timeout = 10000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&timeout), sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string data;
    // A failed connect returns empty data, and the caller's size check catches it.
    if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        char buffer[4096];
        // The result may exceed want by up to one buffer. It may also be shorter when the peer
        // closes or the timeout ends recv.
        while (data.size() < want) {
            const int n = recv(s, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            data.append(buffer, static_cast<std::size_t>(n));
        }
    }
    closesocket(s);
    return data;
}

// A stand-in relay inside this program, for adb.exe's side of the frames:
// it accepts one connection, reads the request up to its run frame, sends
// `reply` and closes.
class FakeRelay
{
public:
    // If any step of the listener setup fails, the constructor returns with port 0 and no thread.
    // The tests check for that with port() > 0 before starting adb.exe.
    explicit FakeRelay(std::string reply)
    {
        m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof addr;
        if (m_listener == INVALID_SOCKET || bind(m_listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
            || listen(m_listener, 1) != 0
            || getsockname(m_listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
            return;
        }
        m_port = ntohs(addr.sin_port);
        // The thread takes its own copy of reply and handles exactly one connection.
        m_thread = std::thread([this, reply] { serve(reply); });
    }
    // Closing the listener first makes a pending accept return if adb.exe never connected, so the
    // join below can finish.
    ~FakeRelay()
    {
        closesocket(m_listener);
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    unsigned short port() const { return m_port; }
    // The request's frames, once adb.exe has ended.
    const std::vector<relayproto::Frame> &request() const { return m_request; }

private:
    // The reader parses frames in the direction towards the relay. Reading stops after a chunk
    // that held the run frame, or when the peer closes or errors. Either way the reply is then
    // sent in one send and the socket is closed.
    void serve(const std::string &reply)
    {
        const SOCKET s = accept(m_listener, nullptr, nullptr);
        if (s == INVALID_SOCKET) {
            return;
        }
        relayproto::FrameReader reader(relayproto::kToRelay);
        char buffer[4096];
        bool complete = false;
        while (!complete) {
            const int n = recv(s, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            reader.feed(buffer, static_cast<std::size_t>(n));
            relayproto::Frame f;
            std::string error;
            // Each recv drains every complete frame buffered so far. Frames that arrive after the
            // run frame in the same chunk are recorded too.
            while (reader.next(&f, &error) == relayproto::FrameReader::GotFrame) {
                m_request.push_back(f);
                complete = complete || f.type == relayproto::kFrameRun;
            }
        }
        send(s, reply.data(), static_cast<int>(reply.size()), 0);
        closesocket(s);
    }

    SOCKET m_listener = INVALID_SOCKET;
    unsigned short m_port = 0;
    std::thread m_thread;
    // Written only by the serving thread. The tests read it after adb.exe has returned, and
    // adb.exe returns only once the reply has been sent.
    std::vector<relayproto::Frame> m_request;
};

// Builds a frame header by hand: one type byte, then the length as four big-endian bytes. Length
// 65537 becomes 00 01 00 01. No payload follows, which lets the oversized-output row declare a
// length without sending the data.
std::string header(unsigned char type, std::uint32_t length)
{
    std::string h(1, static_cast<char>(type));
    for (int shift = 24; shift >= 0; shift -= 8) {
        h.push_back(static_cast<char>((length >> shift) & 0xff));
    }
    return h;
}

// Removes the variables adb.exe forwards to the Linux adb, as the scenario and frames tests show.
// This keeps values set in the runner's own environment from changing results.
const EnvChanges kNoForwardedEnv = {
    {L"DEVICESIM_SCENARIO", std::nullopt}, {L"DEVICESIM_SEED", std::nullopt}, {L"ANDROID_SERIAL", std::nullopt}};

// environmentBlock applies changes in order, so entries appended after the removals win. A row can
// set a removed variable again, or remove another one with nullopt, as the unreachable test does.
EnvChanges withEnv(EnvChanges changes)
{
    EnvChanges all = kNoForwardedEnv;
    all.insert(all.end(), changes.begin(), changes.end());
    return all;
}

} // namespace

// The bare listing must match byte for byte. With -l only the serial and the model field are
// checked.
TEST_CASE("devices")
{
    Result r = adb({L"devices"}, kNoForwardedEnv);
    CHECK(r.code == 0);
    CHECK(r.out == "List of devices attached\nSIM0001\tdevice\n\n");
    CHECK(r.err.empty());

    r = adb({L"devices", L"-l"}, kNoForwardedEnv);
    CHECK(r.code == 0);
    CHECK(r.out.find("SIM0001") != std::string::npos);
    CHECK(r.out.find("model:Devicesim_Phone") != std::string::npos);
}

// Output bytes and exit codes as the Linux adb produces them, for arguments
// that need quoting on a Windows command line and for non-ASCII text.
TEST_CASE("shell")
{
    struct Row
    {
        std::string name;
        std::vector<std::wstring> args;
        std::string out;
        std::string err;
        DWORD code;
    };
    // Each row fixes stdout, stderr and the exit code exactly. The quoted-spaces row is one
    // argument holding quotes and two spaces, which quoteArgument must escape so the phone's shell
    // still sees both spaces. The non-ASCII row's UTF-16 arguments must come back as the UTF-8
    // bytes shown.
    const std::vector<Row> rows = {
        {"echo", {L"shell", L"echo", L"hello", L"world"}, "hello world\n", "", 0},
        {"quoted spaces", {L"shell", L"echo \"a  b\""}, "a  b\n", "", 0},
        {"non-ASCII", {L"shell", L"echo", L"gr\u00fc\u00df", L"\u65e5\u672c"}, "gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac\n",
         "", 0},
        {"a star stays a star", {L"shell", L"echo", L"*"}, "*\n", "", 0},
        {"false", {L"shell", L"false"}, "", "", 1},
        {"output then failure", {L"shell", L"echo ok; false"}, "ok\n", "", 1},
        {"unknown command", {L"shell", L"nosuchcommand"}, "", "/system/bin/sh: nosuchcommand: inaccessible or not found\n",
         127},
        {"pipe refused", {L"shell", L"echo a | cat"}, "",
         "/system/bin/sh: '|' (pipe, background job or redirection) is not run by the simulated phone\n", 2},
        {"unknown serial", {L"-s", L"NOPE", L"shell", L"true"}, "", "error: device 'NOPE' not found\n", 1},
        {"no command", {}, "", "adb: no command given (this is the Mirovia phone simulator)\n", 1},
    };
    for (const Row &row : rows) {
        CAPTURE(row.name);
        // Running with kNoForwardedEnv keeps a serial or scenario from the runner out of these
        // expectations.
        const Result r = adb(row.args, kNoForwardedEnv);
        CHECK(r.out == row.out);
        CHECK(r.err == row.err);
        CHECK(r.code == row.code);
    }
}

// Local files given by their Windows names land in the phone's storage; the
// phone-side paths are not touched.
TEST_CASE("push")
{
    const std::wstring dir = scratchDir(L"push");
    REQUIRE(writeFile(dir + L"\\file with space.txt", "first file\n"));
    REQUIRE(writeFile(dir + L"\\second.txt", "second file\n"));
    REQUIRE(writeFile(dir + L"\\third.txt", "third file\n"));
    // DSIM_WIN_WORK is a Unix path, so its Windows name must start with Z:\. The check makes sure
    // the Z: row really exercises that drive and not C:.
    const std::wstring zDir = dosPath(envUtf8("DSIM_WIN_WORK"));
    REQUIRE(zDir.rfind(L"Z:\\", 0) == 0);
    REQUIRE(writeFile(zDir + L"\\unix side.txt", "file on the Z: drive\n"));
    // The same kind of C: path written with forward slashes.
    std::wstring forwardSlashes = dir + L"\\second.txt";
    for (wchar_t &c : forwardSlashes) {
        if (c == L'\\') {
            c = L'/';
        }
    }
    // The phone's storage is a folder under the run's home on the Linux side. Phone paths such as
    // /sdcard/x are appended to it and read back through Z:.
    const std::string storage = home() + "/devices/SIM0001/storage";

    struct Row
    {
        std::string name;
        std::vector<std::wstring> args;
        std::wstring cwd;
        std::vector<std::pair<std::string, std::string>> landed; // file under storage, content
    };
    // The relative row runs in dir, so third.txt resolves there. The two-sources row pushes to a
    // folder, and each file lands under its own name.
    const std::vector<Row> rows = {
        {"C: path with a space", {L"push", dir + L"\\file with space.txt", L"/sdcard/Download/"}, L"",
         {{"/sdcard/Download/file with space.txt", "first file\n"}}},
        {"forward slashes", {L"-s", L"SIM0001", L"push", forwardSlashes, L"/data/local/tmp/renamed.txt"}, L"",
         {{"/data/local/tmp/renamed.txt", "second file\n"}}},
        {"relative to the working folder", {L"push", L"--sync", L"third.txt", L"/sdcard/third.txt"}, dir,
         {{"/sdcard/third.txt", "third file\n"}}},
        {"Z: path", {L"push", zDir + L"\\unix side.txt", L"/sdcard/z.txt"}, L"", {{"/sdcard/z.txt", "file on the Z: drive\n"}}},
        {"two sources", {L"push", dir + L"\\second.txt", dir + L"\\third.txt", L"/sdcard/both"}, L"",
         {{"/sdcard/both/second.txt", "second file\n"}, {"/sdcard/both/third.txt", "third file\n"}}},
    };
    for (const Row &row : rows) {
        CAPTURE(row.name);
        const Result r = adb(row.args, kNoForwardedEnv, row.cwd);
        CHECK(r.code == 0);
        CHECK(r.err.empty());
        // Only the summary's tail is checked; the file count and sizes before it differ between
        // rows.
        CHECK(r.out.find(" pushed, 0 skipped.") != std::string::npos);
        for (const auto &file : row.landed) {
            CAPTURE(file.first);
            std::string content;
            CHECK(readFile(dosPath(storage + file.first), &content));
            CHECK(content == file.second);
        }
    }

    // The phone-side path of a shell command is the phone's, not a file here.
    Result r = adb({L"shell", L"ls", L"/sdcard/Download"}, kNoForwardedEnv);
    CHECK(r.code == 0);
    CHECK(r.out == "file with space.txt\n");

    // A missing file is reported by its Unix name, as the Linux adb sees it.
    r = adb({L"push", dir + L"\\missing.txt", L"/sdcard/"}, kNoForwardedEnv);
    CHECK(r.code == 1);
    // The message starts with a Unix path, meaning adb.exe passed on the translated name rather
    // than the C: one.
    CHECK(r.err.rfind("adb: error: cannot stat '/", 0) == 0);
    CHECK(r.err.find("/missing.txt': No such file or directory\n") != std::string::npos);

    // The package to install, by its Windows name.
    REQUIRE(writeFile(dir + L"\\pkg one.apk", std::string("PK\x03\x04 stand-in package", 22)));
    r = adb({L"install", L"-r", dir + L"\\pkg one.apk"}, kNoForwardedEnv);
    CHECK(r.code == 0);
    CHECK(r.out == "Performing Streamed Install\nSuccess\n");
    // Parsing without exceptions turns a missing or broken file into a non-array, which the
    // REQUIRE then rejects.
    const nlohmann::json installed =
        nlohmann::json::parse(readFile(dosPath(home() + "/devices/SIM0001/installed.json")), nullptr, false);
    REQUIRE(installed.is_array());
    REQUIRE(installed.size() == 1);
    CHECK(installed[0].value("name", "") == "pkg one.apk");
    CHECK(installed[0].value("size", 0) == 22);
}

// A long-running server start: its output arrives while it runs, and killing
// adb.exe the way QProcess::kill() does ends the Linux server process.
TEST_CASE("kill")
{
    // The shell command below names /data/local/tmp/scrcpy-server.jar on its CLASSPATH, so the
    // file is pushed there first.
    Result r = adb({L"push", tools() + L"\\scrcpy-server", L"/data/local/tmp/scrcpy-server.jar"}, kNoForwardedEnv);
    REQUIRE(r.code == 0);

    wintest::Child server;
    // This uses Child instead of run because the server does not end by itself. The seed is added
    // on top of the removed variables.
    REQUIRE(server.start(adbExe(),
                         {L"-s", L"SIM0001", L"shell", L"CLASSPATH=/data/local/tmp/scrcpy-server.jar", L"app_process",
                          L"/", L"com.genymobile.scrcpy.Server", L"2.4", L"log_level=info", L"tunnel_forward=true",
                          L"audio=false", L"scid=0000abcd"},
                         withEnv({{L"DEVICESIM_SEED", L"4242"}})));
    // The server's first line comes through while it runs (and the seed
    // given in adb.exe's environment reached it).
    const bool started = server.waitForOutput(
        [](const std::string &out, const std::string &) { return out.find("DEVICESIM_SEED=4242") != std::string::npos; },
        30000);
    INFO("stdout: " << server.out() << "\nstderr: " << server.err());
    REQUIRE(started);
    // wait(0) with no value means adb.exe is still running after its first line has arrived.
    REQUIRE_FALSE(server.wait(0).has_value());

    const std::wstring serverLog = dosPath(home() + "/devices/SIM0001/server.log");
    long long pid = 0;
    // server.log is JSON lines. A start event for this scid gives the Linux pid, and a listening
    // event ends the wait. Entries with other scids are skipped.
    const bool listening = waitUntil(
        [&] {
            bool isListening = false;
            for (const nlohmann::json &e : jsonLines(serverLog)) {
                if (e.value("scid", "") != "0000abcd") {
                    continue;
                }
                if (e.value("event", "") == "start") {
                    pid = e.value("pid", 0LL);
                } else if (e.value("event", "") == "listening") {
                    isListening = true;
                }
            }
            return isListening;
        },
        20000);
    REQUIRE(listening);
    REQUIRE(pid > 0);
    CHECK(linuxProcessAlive(pid));
    // After a pause, both checks are repeated to show the server stays up and does not exit right
    // after listening.
    Sleep(300);
    REQUIRE_FALSE(server.wait(0).has_value());
    CHECK(linuxProcessAlive(pid));

    // This terminates adb.exe only. The Linux pid must then disappear within 5 s.
    server.kill();
    REQUIRE(server.wait(10000).has_value());
    CHECK(waitUntil([&] { return !linuxProcessAlive(pid); }, 5000));
    // Killed, not ended by itself: no stop event.
    for (const nlohmann::json &e : jsonLines(serverLog)) {
        if (e.value("scid", "") == "0000abcd") {
            CHECK(e.value("event", "") != "stop");
        }
    }
}

// The variables the Linux adb reads from its caller's environment come from
// adb.exe's environment.
TEST_CASE("scenario")
{
    // With two phones listed, commands given no serial become ambiguous, which the first row
    // relies on.
    REQUIRE(writeFile(dosPath(home() + "/devices.json"),
                      R"({"devices": [{"serial": "SIM0001"}, {"serial": "SIM0002"}]})"));
    const std::wstring dir = scratchDir(L"scenario");
    REQUIRE(writeFile(dir + L"\\f.txt", "x"));
    struct Row
    {
        std::string name;
        EnvChanges env;
        std::vector<std::wstring> args;
        DWORD code;
        std::string out;
        std::string err;
    };
    // The pushFails row expects an empty err with code 1. The loop below then requires only a
    // substring of stderr.
    const std::vector<Row> rows = {
        {"two phones, no serial", {}, {L"get-serialno"}, 1, "", "error: more than one device/emulator\n"},
        {"ANDROID_SERIAL picks one", {{L"ANDROID_SERIAL", L"SIM0002"}}, {L"get-serialno"}, 0, "SIM0002\n", ""},
        {"ANDROID_SERIAL unknown", {{L"ANDROID_SERIAL", L"NOPE"}}, {L"get-serialno"}, 1, "",
         "error: device 'NOPE' not found\n"},
        {"no scenario", {}, {L"-s", L"SIM0001", L"reverse", L"localabstract:dsim", L"tcp:5"}, 0, "", ""},
        {"reverseRefused", {{L"DEVICESIM_SCENARIO", L"reverseRefused=true"}},
         {L"-s", L"SIM0001", L"reverse", L"localabstract:dsim", L"tcp:5"}, 1, "",
         "adb: error: cannot bind listener: reverse forwarding is not supported by this device\n"},
        {"pushFails", {{L"DEVICESIM_SCENARIO", L"pushFails=true"}}, {L"-s", L"SIM0002", L"push", dir + L"\\f.txt", L"/sdcard/f.txt"},
         1, "", ""},
    };
    for (const Row &row : rows) {
        CAPTURE(row.name);
        const Result r = adb(row.args, withEnv(row.env));
        CHECK(r.code == row.code);
        CHECK(r.out == row.out);
        // With no expected text but a failing code, only the No space left on device part of
        // stderr is checked.
        if (!row.err.empty()) {
            CHECK(r.err == row.err);
        } else if (row.code != 0) {
            CHECK(r.err.find("No space left on device") != std::string::npos);
        }
    }
}

// sndcpy.bat, started through cmd.exe and by its own name as QProcess starts
// a batch file, reaches the Linux audio script: the capture service runs,
// the forward is there and the port serves the sine.
TEST_CASE("sndcpy")
{
    Winsock winsock;
    const std::wstring bat = tools() + L"\\sndcpy.bat";
    wchar_t system[MAX_PATH];
    REQUIRE(GetSystemDirectoryW(system, MAX_PATH) > 0);
    // cmd.exe comes from the system folder and is used to start the batch file as cmd /c bat
    // SERIAL PORT.
    const std::wstring cmd = std::wstring(system) + L"\\cmd.exe";

    // Runs both ways: explicitly through cmd.exe, and by the batch file's own name. In the second
    // case Child::start passes no application name, so CreateProcessW runs the batch file in
    // cmd.exe.
    for (const bool viaCmd : {true, false}) {
        CAPTURE(viaCmd);
        // A port just handed out may be taken by someone else before the
        // forward binds it: then take another.
        unsigned short port = 0;
        Result r;
        // Up to three attempts, stopping at the first run that finished with exit code 0. If all
        // three fail, r holds the last attempt and the REQUIRE below stops the test.
        for (int attempt = 0; attempt < 3 && !(r.finished && r.code == 0); ++attempt) {
            port = freePort();
            const std::vector<std::wstring> args = {L"SIM0001", std::to_wstring(port)};
            if (viaCmd) {
                std::vector<std::wstring> all = {L"/c", bat};
                all.insert(all.end(), args.begin(), args.end());
                r = wintest::run(cmd, all, kNoForwardedEnv);
            } else {
                r = wintest::run(bat, args, kNoForwardedEnv);
            }
        }
        INFO("stderr: " << r.err);
        REQUIRE(r.finished);
        CHECK(r.code == 0);
        CHECK(r.out == "Starting audio capture on SIM0001\n"
                       "Starting: Intent { cmp=org.mirovia.devicesim.audio/.CaptureService }\n"
                       "Audio stream ready on port "
                           + std::to_string(port) + "\n");

        const Result list = adb({L"forward", L"--list"}, kNoForwardedEnv);
        CHECK(list.out.find("SIM0001 tcp:" + std::to_string(port) + " localabstract:devicesim_audio\n")
              != std::string::npos);

        // Each stereo frame is two 16-bit little-endian samples, 4 bytes in all. At 48000 Hz, 4800
        // frames last 100 ms and take 19200 bytes.
        const std::size_t samples = 4800; // 100 ms
        const std::string pcm = readTcp(port, samples * 4);
        REQUIRE(pcm.size() >= samples * 4);
        for (std::size_t n = 0; n < samples; ++n) {
            const auto *p = reinterpret_cast<const unsigned char *>(pcm.data()) + 4 * n;
            const auto left = static_cast<std::int16_t>(p[0] | (p[1] << 8));
            const auto right = static_cast<std::int16_t>(p[2] | (p[3] << 8));
            // The expected sample is a 440 Hz sine of amplitude 16384 sampled at 48 kHz. n = 0
            // gives 0, and n = 12 gives about 10443. Both channels must be equal and within 1 of
            // this value.
            const double expected = 16384.0 * std::sin(2.0 * 3.14159265358979323846 * 440.0 * n / 48000.0);
            if (left != right || std::abs(left - expected) > 1.0) {
                // FAIL ends the test case at the first sample that is off.
                FAIL("sample " << n << ": " << left << "/" << right << " vs " << expected);
            }
        }
    }

    // Given only the serial, the script must exit with 2 and print its usage text.
    const Result bad = wintest::run(bat, {L"SIM0001"}, kNoForwardedEnv);
    CHECK(bad.code == 2);
    CHECK(bad.err == "usage: sndcpy.sh SERIAL PORT\n");
}

// Without a relay adb.exe says why and fails, instead of passing for a
// command that never ran.
TEST_CASE("unreachable")
{
    Winsock winsock;
    struct Row
    {
        std::string name;
        std::optional<std::wstring> port;
        std::string err;
    };
    // nullopt removes the variable altogether. The last row uses a port that was free a moment
    // earlier, so nothing listens on it. err is matched as a prefix, so rows can leave the
    // message's tail open.
    const std::vector<Row> rows = {
        {"variable unset", std::nullopt, "adb: DEVICESIM_RELAY_PORT is not set"},
        {"not a number", std::wstring(L"12ab"), "adb: DEVICESIM_RELAY_PORT is not a port number: 12ab\n"},
        {"out of range", std::wstring(L"70000"), "adb: DEVICESIM_RELAY_PORT is not a port number: 70000\n"},
        {"nothing listens", std::to_wstring(freePort()), "adb: cannot reach the devicesim relay at 127.0.0.1:"},
    };
    for (const Row &row : rows) {
        CAPTURE(row.name);
        const Result r = adb({L"devices"}, withEnv({{L"DEVICESIM_RELAY_PORT", row.port}}));
        CHECK(r.code == 1);
        CHECK(r.out.empty());
        CHECK(r.err.rfind(row.err, 0) == 0);
    }
}

// adb.exe's side of the frames, against a stand-in relay: what it sends, and
// how it plays back every kind of answer.
TEST_CASE("frames")
{
    Winsock winsock;
    using namespace relayproto;

    const std::wstring dir = scratchDir(L"frames");
    REQUIRE(writeFile(dir + L"\\a.txt", "a"));
    {
        // The relay answers a normal exit with code 0 whatever it is asked, so this block examines
        // only what adb.exe sent.
        FakeRelay relay(encodeExit(kExitNormal, 0));
        REQUIRE(relay.port() > 0);
        const Result r = adb({L"-s", L"SIM0001", L"push", dir + L"\\a.txt", L"/sdcard/"},
                             withEnv({{L"DEVICESIM_RELAY_PORT", std::to_wstring(relay.port())},
                                      {L"DEVICESIM_SEED", L"7"},
                                      {L"DEVICESIM_SCENARIO", L"pushFails=true"}}));
        CHECK(r.code == 0);
        const std::vector<Frame> &q = relay.request();
        // Nine frames: hello, five argument frames, two env frames for the forwarded variables
        // that are set, and the run frame. ANDROID_SERIAL is removed, so it sends no env frame.
        REQUIRE(q.size() == 9);
        CHECK(q[0].type == kFrameHello);
        CHECK(q[0].payload == kHello);
        CHECK(q[1].payload == "-s");
        CHECK(q[2].payload == "SIM0001");
        CHECK(q[3].payload == "push");
        CHECK(q[4].type == kFrameArg);
        // The push source reaches the relay as a Unix name ending in /a.txt, even though the relay
        // here is fake.
        CHECK(q[4].payload.rfind("/", 0) == 0); // the Unix name of the file
        CHECK(q[4].payload.size() > 6);
        CHECK(q[4].payload.substr(q[4].payload.size() - 6) == "/a.txt");
        CHECK(q[5].payload == "/sdcard/");
        CHECK(q[6].type == kFrameEnv);
        CHECK(q[6].payload == "DEVICESIM_SCENARIO=pushFails=true");
        CHECK(q[7].payload == "DEVICESIM_SEED=7");
        CHECK(q[8].type == kFrameRun);
        CHECK(q[8].payload.empty());
    }

    struct Row
    {
        std::string name;
        std::string reply;
        DWORD code;
        std::string out;
        std::string err; // prefix
    };
    // Each reply is played back to adb.exe running devices. The oversized row sends only a header
    // declaring one byte more than kMaxOutputChunk, so adb.exe must refuse it from the length
    // alone. A run frame is a request-only type and counts as unknown inside an answer.
    const std::vector<Row> rows = {
        {"exit code and both streams",
         encodeFrame(kFrameStdout, "out 1\n") + encodeFrame(kFrameStderr, "err\n") + encodeFrame(kFrameStdout, "out 2\n")
             + encodeExit(kExitNormal, 42),
         42, "out 1\nout 2\n", "err\n"},
        {"ended by a signal", encodeFrame(kFrameStdout, "partial") + encodeExit(kExitSignal, 9), 0xC000013A, "partial", ""},
        {"refused", encodeFrame(kFrameFailure, "request refused"), 1, "", "adb: devicesim relay: request refused\n"},
        {"closed early", encodeFrame(kFrameStdout, "x"), 1, "x",
         "adb: the devicesim relay closed the connection before the command ended\n"},
        {"unknown frame", encodeFrame('Q', "?"), 1, "", "adb: malformed answer from the devicesim relay: unknown frame type"},
        {"oversized output", header(kFrameStdout, kMaxOutputChunk + 1), 1, "",
         "adb: malformed answer from the devicesim relay: frame 'O' of 65537 bytes exceeds its limit"},
        {"short exit frame", encodeFrame(kFrameExit, std::string(4, '\0')), 1, "",
         "adb: malformed exit frame from the devicesim relay\n"},
        {"request frame in the answer", encodeFrame(kFrameRun, ""), 1, "",
         "adb: malformed answer from the devicesim relay: unknown frame type"},
    };
    for (const Row &row : rows) {
        CAPTURE(row.name);
        FakeRelay relay(row.reply);
        REQUIRE(relay.port() > 0);
        const Result r = adb({L"devices"}, withEnv({{L"DEVICESIM_RELAY_PORT", std::to_wstring(relay.port())}}));
        CHECK(r.code == row.code);
        CHECK(r.out == row.out);
        CHECK(r.err.rfind(row.err, 0) == 0);
        // An empty prefix matches any stderr, so rows expecting no error text also require stderr
        // to be empty.
        if (row.err.empty()) {
            CHECK(r.err.empty());
        }
    }
}

// Which arguments adb.exe turns into Unix names: decided by the adb command,
// as the Linux adb reads the command line, never by what looks like a path.
TEST_CASE("local paths")
{
    struct Row
    {
        std::vector<std::string> args;
        // Indices into args, counting global options, of the arguments adb.exe turns into Unix
        // names.
        std::vector<std::size_t> local;
    };
    // In -s push push a b, the first push is the serial, so only a at index 3 is local. The last
    // push argument is the phone path. pull, shell, reverse and an unknown option such as -x
    // convert nothing.
    const std::vector<Row> rows = {
        {{"push", "a", "/sdcard/"}, {1}},
        {{"push", "a", "b", "/sdcard/dir"}, {1, 2}},
        {{"-s", "SIM0001", "push", "--sync", "C:\\a.apk", "/data/local/tmp/x"}, {4}},
        {{"push", "-z", "-q", "a", "/sdcard/"}, {3}},
        {{"-s", "push", "push", "a", "b"}, {3}},
        {{"-d", "-t", "1", "push", "a", "b"}, {4}},
        {{"push", "a"}, {}},
        {{"push"}, {}},
        {{"install", "-r", "-t", "C:\\x.apk"}, {3}},
        {{"-s", "SIM0001", "install", "Z:\\tmp\\x.apk"}, {3}},
        {{"shell", "ls", "C:\\x"}, {}},
        {{"shell", "CLASSPATH=/data/local/tmp/scrcpy-server.jar", "app_process", "/"}, {}},
        {{"reverse", "localabstract:x", "tcp:5"}, {}},
        {{"pull", "/sdcard/a", "C:\\b"}, {}},
        {{"--version"}, {}},
        {{"-x", "push", "a", "b"}, {}},
        {{"-s"}, {}},
        {{"--devicesim-sndcpy", "SIM0001", "1234"}, {}},
        {{}, {}},
    };
    for (const Row &row : rows) {
        // The arguments joined with spaces, so a failing row can be identified in the report.
        std::string line;
        for (const std::string &a : row.args) {
            line += a + " ";
        }
        CAPTURE(line);
        CHECK(devicesimwin::localPathArguments(row.args) == row.local);
    }
}
