// The relay between the Windows adb.exe and the Linux adb reads frames from
// a loopback socket that any local program can reach, and adb.exe reads the
// relay's answer. Input: a byte stream, read both as a request and as an
// answer, in pieces whose sizes come from the input's first byte.

#include "relayproto.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = 1 + data[0] % 64;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const std::size_t n = size - 1;

    relayproto::FrameReader request(relayproto::kToRelay);
    relayproto::RequestBuilder builder;
    relayproto::FrameReader answer(relayproto::kFromRelay);
    bool requestDone = false;
    bool answerDone = false;
    for (std::size_t at = 0; at < n; at += piece) {
        const std::size_t len = n - at < piece ? n - at : piece;
        request.feed(bytes + at, len);
        answer.feed(bytes + at, len);
        relayproto::Frame frame;
        std::string error;
        while (!requestDone) {
            const auto status = request.next(&frame, &error);
            if (status == relayproto::FrameReader::NeedMore) {
                break;
            }
            if (status == relayproto::FrameReader::Error
                || builder.add(frame, &error) != relayproto::RequestBuilder::Incomplete) {
                requestDone = true;
            }
        }
        while (!answerDone) {
            const auto status = answer.next(&frame, &error);
            if (status != relayproto::FrameReader::GotFrame) {
                answerDone = status == relayproto::FrameReader::Error;
                break;
            }
            unsigned char how = 0;
            std::int32_t code = 0;
            if (frame.type == relayproto::kFrameExit) {
                relayproto::decodeExit(frame.payload, &how, &code);
            }
        }
        // Neither side ever holds more than one frame's worth of bytes.
        if (request.buffered() > relayproto::kHeaderSize + relayproto::kMaxArgBytes + piece
            || answer.buffered() > relayproto::kHeaderSize + relayproto::kMaxOutputChunk + piece) {
            __builtin_trap();
        }
    }
    return 0;
}
