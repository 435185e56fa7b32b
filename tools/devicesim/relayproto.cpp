/*
 * Encodes and checks the relay's wire frames. encodeFrame and encodeExit build frames, and
 * frameLimit gives the payload cap for each frame type in each direction. FrameReader takes raw
 * bytes and hands out one whole frame at a time, and RequestBuilder checks each frame of a request
 * in order. Both classes stay refused after their first error, so a caller can stop at any Error
 * status without tracking this itself.
 */
#include "relayproto.h"

#include <algorithm>

namespace relayproto {

const char *const kForwardedEnv[3] = {"DEVICESIM_SCENARIO", "DEVICESIM_SEED", "ANDROID_SERIAL"};

namespace {

void putU32(std::string *out, std::uint32_t v)
{
    // The most significant byte goes first (big-endian), the order getU32 reads back.
    out->push_back(static_cast<char>((v >> 24) & 0xff));
    out->push_back(static_cast<char>((v >> 16) & 0xff));
    out->push_back(static_cast<char>((v >> 8) & 0xff));
    out->push_back(static_cast<char>(v & 0xff));
}

std::uint32_t getU32(const char *p)
{
    // Each byte is cast through unsigned char so that bytes of 0x80 and above are not
    // sign-extended into the high bits.
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) << 24)
           | (static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 16)
           | (static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 8)
           | static_cast<std::uint32_t>(static_cast<unsigned char>(p[3]));
}

// Arguments and variables end up in an execve() vector and in QString: no
// NUL bytes, and well-formed UTF-8 (no overlong forms, no surrogates).
bool cleanUtf8(const std::string &s)
{
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == 0) {
            return false;
        }
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t cp = 0;
        std::uint32_t min = 0;
        // The lead byte gives the sequence length and its own payload bits. min is the smallest
        // code point that needs that length, so shorter encodings can be refused.
        if ((c & 0xe0) == 0xc0) {
            len = 2;
            cp = c & 0x1f;
            min = 0x80;
        } else if ((c & 0xf0) == 0xe0) {
            len = 3;
            cp = c & 0x0f;
            min = 0x800;
        } else if ((c & 0xf8) == 0xf0) {
            len = 4;
            cp = c & 0x07;
            min = 0x10000;
        } else {
            return false;
        }
        if (n - i < len) {
            return false;
        }
        for (std::size_t k = 1; k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xc0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3f);
        }
        // For example, C0 80 decodes to 0, which is below min 0x80 and is refused as overlong. ED
        // A0 80 decodes to 0xD800, a surrogate. F4 90 80 80 decodes to 0x110000, which is above
        // the Unicode maximum.
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
            return false;
        }
        i += len;
    }
    return true;
}

} // namespace

bool isForwardedEnv(const std::string &name)
{
    // Names are compared exactly and case-sensitively against the three forwarded names.
    return std::any_of(std::begin(kForwardedEnv), std::end(kForwardedEnv),
                       [&](const char *known) { return name == known; });
}

std::string encodeFrame(unsigned char type, const std::string &payload)
{
    // For example, type 'A' with payload "ls" gives 7 bytes: 'A', then 00 00 00 02, then "ls".
    std::string out;
    out.reserve(kHeaderSize + payload.size());
    out.push_back(static_cast<char>(type));
    putU32(&out, static_cast<std::uint32_t>(payload.size()));
    out += payload;
    return out;
}

std::string encodeExit(unsigned char how, std::int32_t code)
{
    // The payload is one how byte plus four code bytes, 5 in all. That matches both the 'X' cap in
    // frameLimit and the size check in decodeExit.
    std::string payload(1, static_cast<char>(how));
    putU32(&payload, static_cast<std::uint32_t>(code));
    return encodeFrame(kFrameExit, payload);
}

// On any failure the outputs are left untouched.
bool decodeExit(const std::string &payload, unsigned char *how, std::int32_t *code)
{
    if (payload.size() != 5) {
        return false;
    }
    const unsigned char h = static_cast<unsigned char>(payload[0]);
    if (h != kExitNormal && h != kExitSignal) {
        return false;
    }
    *how = h;
    *code = static_cast<std::int32_t>(getU32(payload.data() + 1));
    return true;
}

bool frameLimit(Direction direction, unsigned char type, std::uint32_t *maxPayload)
{
    std::uint32_t cap = 0;
    if (direction == kToRelay) {
        switch (type) {
        case kFrameHello:
            // The hello payload is the text of kHello without its terminating NUL, and the builder
            // compares it exactly.
            cap = sizeof kHello - 1;
            break;
        case kFrameArg:
        case kFrameEnv:
            cap = kMaxArgBytes;
            break;
        case kFrameRun:
            // A cap of 0 means a run frame that carries any payload fails in the reader.
            cap = 0;
            break;
        default:
            return false;
        }
    } else {
        switch (type) {
        case kFrameStdout:
        case kFrameStderr:
            cap = kMaxOutputChunk;
            break;
        case kFrameExit:
            cap = 5;
            break;
        case kFrameFailure:
            cap = kMaxFailureBytes;
            break;
        default:
            return false;
        }
    }
    *maxPayload = cap;
    return true;
}

FrameReader::Status FrameReader::next(Frame *frame, std::string *error)
{
    // Refusal is sticky, so bytes fed after an error can never be read as a new frame.
    if (m_failed) {
        *error = "frame stream already refused";
        return Error;
    }
    if (m_buffer.size() < kHeaderSize) {
        return NeedMore;
    }
    const unsigned char type = static_cast<unsigned char>(m_buffer[0]);
    const std::uint32_t length = getU32(m_buffer.data() + 1);
    std::uint32_t cap = 0;
    if (!frameLimit(m_direction, type, &cap)) {
        m_failed = true;
        *error = "unknown frame type " + std::to_string(static_cast<unsigned>(type));
        return Error;
    }
    // The cap is checked as soon as the 5-byte header is in, before any payload is buffered. For
    // example, an 'A' frame announcing 200000 bytes fails at once against 131071.
    if (length > cap) {
        m_failed = true;
        *error = "frame '" + std::string(1, static_cast<char>(type)) + "' of " + std::to_string(length)
                 + " bytes exceeds its limit of " + std::to_string(cap);
        return Error;
    }
    if (m_buffer.size() < kHeaderSize + length) {
        return NeedMore;
    }
    frame->type = type;
    frame->payload.assign(m_buffer, kHeaderSize, length);
    // Only this frame is consumed; any following bytes stay buffered for the next call.
    m_buffer.erase(0, kHeaderSize + length);
    return GotFrame;
}

RequestBuilder::Status RequestBuilder::add(const Frame &frame, std::string *error)
{
    auto refuse = [&](const std::string &why) {
        m_failed = true;
        *error = why;
        return Error;
    };
    if (m_failed) {
        return refuse("request already refused");
    }
    if (m_done) {
        return refuse("data after the run frame");
    }
    // Every frame counts, headers included: hello, arguments, environment entries and run. m_bytes
    // is 64-bit, so adding payloads up to the frame caps cannot overflow it.
    m_bytes += kHeaderSize + frame.payload.size();
    if (m_bytes > kMaxRequestBytes) {
        return refuse("request larger than " + std::to_string(kMaxRequestBytes) + " bytes");
    }
    if (!m_hello) {
        if (frame.type != kFrameHello || frame.payload != kHello) {
            return refuse("the first frame is not the hello of this protocol version");
        }
        m_hello = true;
        return Incomplete;
    }
    switch (frame.type) {
    case kFrameArg:
        if (m_args.size() >= kMaxArgs) {
            return refuse("more than " + std::to_string(kMaxArgs) + " arguments");
        }
        if (!cleanUtf8(frame.payload)) {
            // The reported index is zero-based: the first argument is argument 0.
            return refuse("argument " + std::to_string(m_args.size()) + " is not clean UTF-8");
        }
        m_args.push_back(frame.payload);
        return Incomplete;
    case kFrameEnv: {
        // The name ends at the first '=', so a value may itself contain '='.
        const std::size_t eq = frame.payload.find('=');
        if (eq == std::string::npos) {
            return refuse("environment entry without '='");
        }
        const std::string name = frame.payload.substr(0, eq);
        if (!isForwardedEnv(name)) {
            // The echoed name is cut to 64 bytes so the failure message stays short.
            return refuse("environment variable '" + name.substr(0, 64) + "' is not forwarded");
        }
        for (const auto &e : m_env) {
            if (e.first == name) {
                return refuse("environment variable " + name + " given twice");
            }
        }
        const std::string value = frame.payload.substr(eq + 1);
        if (!cleanUtf8(value)) {
            return refuse("value of " + name + " is not clean UTF-8");
        }
        m_env.emplace_back(name, value);
        return Incomplete;
    }
    case kFrameRun:
        m_done = true;
        return Complete;
    case kFrameHello:
        return refuse("hello frame twice");
    default:
        return refuse("frame type not valid in a request");
    }
}

} // namespace relayproto
