#ifndef DEVICESIM_RELAYPROTO_H
#define DEVICESIM_RELAYPROTO_H

// The frames the Windows adb.exe stand-in and the relay (a mode of the Linux
// adb stand-in) exchange over one loopback TCP connection per adb command.
// Plain C++17 without Qt: the same code is built into the Windows program and
// into the Linux side.
//
// Every frame is one type byte, a big-endian u32 payload length, the payload.
//
//   adb.exe -> relay   'H' hello, payload exactly kHello; first frame
//                      'A' one argument (UTF-8)
//                      'V' one environment variable "NAME=VALUE" (UTF-8),
//                          NAME one of kForwardedEnv, each at most once
//                      'R' run, empty; ends the request. Nothing may follow.
//   relay -> adb.exe   'O' bytes the program wrote to stdout
//                      'E' bytes the program wrote to stderr
//                      'X' the end: u8 how (0 exited, 1 ended by a signal),
//                          big-endian i32 exit code; the relay then closes
//                      'F' the relay refused the request or could not run
//                          it: a UTF-8 message; the relay then closes
//
// The program's output is sent as it comes, in pieces of at most
// kMaxOutputChunk bytes. A connection that closes before 'X' ends the
// program the relay started for it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace relayproto {

constexpr char kHello[] = "devicesim-relay 1";

enum FrameType : unsigned char {
    kFrameHello = 'H',
    kFrameArg = 'A',
    kFrameEnv = 'V',
    kFrameRun = 'R',
    kFrameStdout = 'O',
    kFrameStderr = 'E',
    kFrameExit = 'X',
    kFrameFailure = 'F',
};

constexpr std::size_t kHeaderSize = 5;
// One argument or environment entry: what Linux passes to a program (128 KiB
// with the terminating NUL). A Windows command line holds at most 32767
// UTF-16 units, so adb.exe never comes near it.
constexpr std::uint32_t kMaxArgBytes = 128 * 1024 - 1;
constexpr std::uint32_t kMaxArgs = 4096;
// Everything before the run frame, headers included.
constexpr std::uint32_t kMaxRequestBytes = 1024 * 1024;
constexpr std::uint32_t kMaxOutputChunk = 64 * 1024;
constexpr std::uint32_t kMaxFailureBytes = 64 * 1024;

// The variables the adb stand-in reads from its caller's environment. The
// state directory's own variables (DEVICESIM_HOME, DEVICESIM_REPLAY_DIR, ...)
// are the relay's: one relay serves one state directory.
extern const char *const kForwardedEnv[3];
bool isForwardedEnv(const std::string &name);

// First argument that makes the relay run the audio script beside the Linux
// adb instead of the adb itself ("sndcpy.bat" passes it). Real adb has no
// such option, so it cannot stand for an adb command line.
constexpr char kSndcpyArg[] = "--devicesim-sndcpy";

constexpr unsigned char kExitNormal = 0;
constexpr unsigned char kExitSignal = 1;

struct Frame
{
    unsigned char type = 0;
    std::string payload;
};

std::string encodeFrame(unsigned char type, const std::string &payload);
std::string encodeExit(unsigned char how, std::int32_t code);
bool decodeExit(const std::string &payload, unsigned char *how, std::int32_t *code);

enum Direction { kToRelay, kFromRelay };

// Whether the direction carries frames of this type, and the largest payload
// such a frame may have.
bool frameLimit(Direction direction, unsigned char type, std::uint32_t *maxPayload);

// Splits a byte stream into frames. A frame type the direction does not know
// or a length above its cap is an error, reported once the header is in:
// the reader never buffers more than one frame.
class FrameReader
{
public:
    enum Status { NeedMore, GotFrame, Error };
    explicit FrameReader(Direction direction) : m_direction(direction) {}

    void feed(const char *data, std::size_t size) { m_buffer.append(data, size); }
    Status next(Frame *frame, std::string *error);
    std::size_t buffered() const { return m_buffer.size(); }

private:
    Direction m_direction;
    std::string m_buffer;
    bool m_failed = false;
};

// Gathers the request frames in order and checks them: hello first, then
// arguments and environment entries within their limits, then run.
class RequestBuilder
{
public:
    enum Status { Incomplete, Complete, Error };
    Status add(const Frame &frame, std::string *error);

    const std::vector<std::string> &args() const { return m_args; }
    // NAME -> VALUE pairs in arrival order.
    const std::vector<std::pair<std::string, std::string>> &env() const { return m_env; }

private:
    bool m_hello = false;
    bool m_done = false;
    bool m_failed = false;
    std::uint64_t m_bytes = 0;
    std::vector<std::string> m_args;
    std::vector<std::pair<std::string, std::string>> m_env;
};

} // namespace relayproto

#endif
