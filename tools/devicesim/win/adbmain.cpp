// adb.exe of the simulated phone: the Windows face of the Linux adb stand-in.
//
// A Windows program under Wine cannot run a Linux program and watch it, so
// this program hands its whole invocation to the relay ("adb devicesim relay"
// on the Linux side) over loopback TCP, at the port in DEVICESIM_RELAY_PORT,
// and plays back what the Linux adb does: its stdout and stderr bytes as they
// come, then its exit code. When this process is killed its connection drops
// and the relay kills the Linux adb it started. Frames: relayproto.h.
//
// Arguments that name files on this PC (push sources, the package to
// install) are turned into the Unix names of the same files with Wine's
// wine_get_unix_file_name; on Windows proper, where that export is absent,
// they travel unchanged.

#include "localpaths.h"
#include "relayproto.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The arguments reach us as the caller wrote them: no wildcard expansion by
// the C runtime ("adb shell ls *" must send the star).
extern "C" {
int _dowildcard = 0;
}

namespace {

// What a console program ended from outside exits with; QProcess on
// Windows reports such an exit code as a crash, as it does on Linux for a
// program ended by a signal.
constexpr UINT kExitBySignal = 0xC000013A;

std::string toUtf8(const std::wstring &w)
{
    if (w.empty()) {
        return std::string();
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

void writeAll(DWORD which, const char *data, std::size_t size)
{
    const HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        return;
    }
    while (size > 0) {
        DWORD written = 0;
        const DWORD chunk = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
        if (!WriteFile(h, data, chunk, &written, nullptr) || written == 0) {
            return; // the reader went away; the Linux adb ignores that too
        }
        data += written;
        size -= written;
    }
}

[[noreturn]] void failWith(const std::string &message)
{
    const std::string line = "adb: " + message + "\n";
    writeAll(STD_ERROR_HANDLE, line.data(), line.size());
    ExitProcess(1);
}

// The Unix name of a Windows path under Wine; the path itself elsewhere or
// when Wine cannot map it (the Linux adb then reports it as missing).
std::string unixFileName(const std::wstring &path)
{
    using UnixName = char *(CDECL *)(LPCWSTR);
    static const UnixName unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName || path.empty()) {
        return toUtf8(path);
    }
    char *name = unixName(path.c_str());
    if (!name) {
        return toUtf8(path);
    }
    std::string result(name);
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// Value of an environment variable; false when it is not set at all.
bool environmentValue(const wchar_t *name, std::wstring *value)
{
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return false;
        }
        value->clear();
        return true;
    }
    std::wstring buffer(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(name, &buffer[0], size);
    if (n >= size) {
        return false; // changed under us; cannot happen in this single-threaded program
    }
    buffer.resize(n);
    *value = buffer;
    return true;
}

std::wstring widen(const char *ascii)
{
    std::wstring w;
    for (const char *p = ascii; *p; ++p) {
        w.push_back(static_cast<wchar_t>(*p));
    }
    return w;
}

unsigned short relayPort()
{
    std::wstring text;
    if (!environmentValue(L"DEVICESIM_RELAY_PORT", &text) || text.empty()) {
        failWith("DEVICESIM_RELAY_PORT is not set: start the relay (adb devicesim relay --port-file FILE on the "
                 "Linux side) and put the port it wrote into DEVICESIM_RELAY_PORT");
    }
    unsigned long port = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9' || port > 65535) {
            port = 0;
            break;
        }
        port = port * 10 + static_cast<unsigned long>(c - L'0');
    }
    if (port == 0 || port > 65535) {
        failWith("DEVICESIM_RELAY_PORT is not a port number: " + toUtf8(text));
    }
    return static_cast<unsigned short>(port);
}

void sendAll(SOCKET s, const std::string &data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const std::size_t left = data.size() - done;
        const int n = send(s, data.data() + done, left > 0x10000 ? 0x10000 : static_cast<int>(left), 0);
        if (n <= 0) {
            failWith("cannot send the command to the devicesim relay (error " + std::to_string(WSAGetLastError())
                     + ")");
        }
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    std::vector<std::wstring> wide;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        wide.emplace_back(argv[i]);
        args.push_back(toUtf8(argv[i]));
    }
    if (!(args.size() > 0 && args[0] == relayproto::kSndcpyArg)) {
        for (const std::size_t i : devicesimwin::localPathArguments(args)) {
            args[i] = unixFileName(wide[i]);
        }
    }

    std::string request = relayproto::encodeFrame(relayproto::kFrameHello, relayproto::kHello);
    for (const std::string &a : args) {
        request += relayproto::encodeFrame(relayproto::kFrameArg, a);
    }
    for (const char *name : relayproto::kForwardedEnv) {
        std::wstring value;
        if (environmentValue(widen(name).c_str(), &value)) {
            request += relayproto::encodeFrame(relayproto::kFrameEnv, std::string(name) + "=" + toUtf8(value));
        }
    }
    request += relayproto::encodeFrame(relayproto::kFrameRun, std::string());

    const unsigned short port = relayPort();
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        failWith("cannot start Windows sockets");
    }
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        failWith("cannot create a socket (error " + std::to_string(WSAGetLastError()) + ")");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        failWith("cannot reach the devicesim relay at 127.0.0.1:" + std::to_string(port) + " (error "
                 + std::to_string(WSAGetLastError()) + ")");
    }
    const BOOL noDelay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&noDelay), sizeof noDelay);
    sendAll(s, request);

    relayproto::FrameReader reader(relayproto::kFromRelay);
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const int n = recv(s, buffer.data(), static_cast<int>(buffer.size()), 0);
        if (n <= 0) {
            failWith("the devicesim relay closed the connection before the command ended");
        }
        reader.feed(buffer.data(), static_cast<std::size_t>(n));
        relayproto::Frame frame;
        std::string error;
        for (;;) {
            const auto status = reader.next(&frame, &error);
            if (status == relayproto::FrameReader::NeedMore) {
                break;
            }
            if (status == relayproto::FrameReader::Error) {
                failWith("malformed answer from the devicesim relay: " + error);
            }
            switch (frame.type) {
            case relayproto::kFrameStdout:
                writeAll(STD_OUTPUT_HANDLE, frame.payload.data(), frame.payload.size());
                break;
            case relayproto::kFrameStderr:
                writeAll(STD_ERROR_HANDLE, frame.payload.data(), frame.payload.size());
                break;
            case relayproto::kFrameFailure:
                failWith("devicesim relay: " + frame.payload);
            case relayproto::kFrameExit: {
                unsigned char how = 0;
                std::int32_t code = 0;
                if (!relayproto::decodeExit(frame.payload, &how, &code)) {
                    failWith("malformed exit frame from the devicesim relay");
                }
                closesocket(s);
                ExitProcess(how == relayproto::kExitSignal ? kExitBySignal : static_cast<UINT>(code));
            }
            default:
                failWith("unexpected frame from the devicesim relay");
            }
        }
    }
}
