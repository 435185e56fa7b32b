// libFuzzer target: the video stream's framing (packet headers, the join of
// configuration packets, the H.264 parser's key-frame verdict) over bytes in
// memory, through the same VideoStreamParser the demuxer thread uses. No
// socket, thread or codec is opened per input: the parser is opened once and
// reset between inputs (no decoder: that is fuzz_demuxer's job).
//
// What comes out is checked against a plain reading of the same bytes:
// configuration packets are handed on as they came, with no time stamp;
// every media packet carries the configuration data that came before it
// followed by its own payload, its time stamp and its key-frame flag. The
// parser may stop early only at a packet it refuses for its size.

#include <QByteArray>
#include <QtEndian>

#include <cstdint>
#include <cstring>
#include <vector>

#include "video/demuxer.h"
#include "video/videostreamparser.h"

namespace {

struct Expected
{
    bool config;
    int64_t pts;
    bool keyFlag;
    QByteArray data;
    quint32 declared; // the packet's own declared length
    qint64 pendingBefore = 0; // configuration bytes waiting before it
};

constexpr quint64 kConfigFlag = quint64(1) << 63;
constexpr quint64 kKeyFlag = quint64(1) << 62;
constexpr quint64 kPtsMask = kKeyFlag - 1;

std::vector<Expected> readPlainly(const QByteArray &bytes, qint64 *wholeBytes)
{
    std::vector<Expected> out;
    QByteArray pending;
    int offset = 0;
    while (offset + 12 <= bytes.size()) {
        const uchar *head = reinterpret_cast<const uchar *>(bytes.constData()) + offset;
        const quint64 ptsFlags = qFromBigEndian<quint64>(head);
        const quint32 length = qFromBigEndian<quint32>(head + 8);
        if (length > quint32(bytes.size() - offset - 12)) {
            // Cut short: nothing more comes. Its declared length still
            // tells whether the parser may refuse it before the rest comes.
            out.push_back({false, -1, false, QByteArray(), length, pending.size()});
            break;
        }
        const QByteArray payload = bytes.mid(offset + 12, int(length));
        offset += 12 + int(length);
        if (ptsFlags & kConfigFlag) {
            out.push_back({true, 0, (ptsFlags & kKeyFlag) != 0, payload, length, pending.size()});
            pending += payload;
        } else {
            out.push_back({false, int64_t(ptsFlags & kPtsMask), (ptsFlags & kKeyFlag) != 0, pending + payload,
                           length, pending.size()});
            pending.clear();
        }
    }
    *wholeBytes = offset;
    return out;
}

void quietHandler(QtMsgType, const QMessageLogContext &, const QString &) {}

VideoStreamParser *parser = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Bad input is expected here; its messages would only slow the fuzzer down.
    // FFmpeg's own messages go through the product's bridge into the same
    // silent handler (written to the log, they took most of the time): a
    // fatal one still ends the process and shows up as a crash.
    qInstallMessageHandler(quietHandler);
    if (!Demuxer::initFfmpeg()) {
        __builtin_trap();
    }
    parser = new VideoStreamParser;
    if (!parser->open(QSize(1080, 2400))) {
        __builtin_trap();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (size_t(1) << 24)) {
        return 0;
    }
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    qint64 wholeBytes = 0;
    const std::vector<Expected> expected = readPlainly(input, &wholeBytes);
    size_t next = 0;
    qint64 handedOn = 0;

    if (!parser->reset()) {
        __builtin_trap();
    }
    const auto onConfig = [&](AVPacket *packet) {
        if (next >= expected.size() || !expected[next].config || packet->pts != AV_NOPTS_VALUE
            || packet->size != expected[next].data.size()
            || (packet->size > 0 && memcmp(packet->data, expected[next].data.constData(), size_t(packet->size)))) {
            __builtin_trap();
        }
        handedOn += 12 + qint64(expected[next].declared);
        ++next;
    };
    const auto onFrame = [&](AVPacket *packet) {
        if (next >= expected.size() || expected[next].config || expected[next].pts < 0) {
            __builtin_trap();
        }
        const Expected &e = expected[next];
        if (packet->pts != e.pts || packet->dts != e.pts || packet->size != e.data.size()
            || (packet->size > 0 && memcmp(packet->data, e.data.constData(), size_t(packet->size)))) {
            __builtin_trap();
        }
        // The header's key-frame flag is never lost (the parser may add one).
        if (e.keyFlag && !(packet->flags & AV_PKT_FLAG_KEY)) {
            __builtin_trap();
        }
        handedOn += 12 + qint64(e.declared);
        ++next;
    };
    VideoStreamParser::Stop stop = VideoStreamParser::Stop::NeedMore;
    const qint64 used = parser->parse(data, qint64(size), onConfig, onFrame, &stop);

    if (used < 0 || used > qint64(size)) {
        __builtin_trap();
    }
    if (stop == VideoStreamParser::Stop::NeedMore) {
        // Everything whole was handed on, and only that was used.
        if (next != expected.size() - (expected.empty() || expected.back().pts >= 0 ? 0 : 1) || used != wholeBytes
            || handedOn != used) {
            __builtin_trap();
        }
    } else {
        // It stopped at a packet it refused for its size, or for the
        // configuration data piled up before it (both far beyond any real
        // frame); a refused configuration packet still counts as used.
        if (next >= expected.size()) {
            __builtin_trap();
        }
        const Expected &e = expected[next];
        const bool tooLarge = e.declared > VideoStreamParser::MAX_PACKET_SIZE;
        const bool pilesUp = e.config && qint64(e.declared) + e.pendingBefore > VideoStreamParser::MAX_CONFIG_SIZE;
        if (!tooLarge && !pilesUp) {
            __builtin_trap();
        }
        if (used != handedOn + (pilesUp ? 12 + qint64(e.declared) : 0)) {
            __builtin_trap();
        }
    }
    return 0;
}
