// libFuzzer target: the demuxer's packet reader, the join of configuration
// packets and the H.264 parser's key-frame verdict, over bytes in memory on
// the calling thread (no decoder: that is fuzz_demuxer's end-to-end job).
//
// What comes out is checked against a plain reading of the same bytes:
// configuration packets are handed on as they came, with no time stamp;
// every media packet carries the configuration data that came before it
// followed by its own payload, its time stamp and its key-frame flag. The
// reader may stop early only at a packet it refuses for its size.

#include <QByteArray>
#include <QtEndian>

#include <cstdint>
#include <cstring>
#include <vector>

#include "video/demuxer.h"

namespace {

class MemoryDemuxer : public Demuxer
{
public:
    MemoryDemuxer(const uint8_t *data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    void runHere() { run(); }

protected:
    qint32 readExact(quint8 *buf, qint32 len) override
    {
        if (len < 0) {
            return 0;
        }
        const size_t n = qMin(size_t(len), m_size - m_offset);
        if (n > 0) {
            memcpy(buf, m_data + m_offset, n);
        }
        m_offset += n;
        return qint32(n);
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_offset = 0;
};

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
// Lengths this far beyond the input only cost time (a huge allocation that
// the cut-short stream then frees); they are raised past what any packet can
// hold, which takes the refusal path instead. Shorter overshoots stay and
// exercise the truncated-payload path.
constexpr quint32 kOvershoot = 65536;

QByteArray boundLengths(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    size_t offset = 0;
    while (offset + 12 <= size) {
        uchar *field = reinterpret_cast<uchar *>(bytes.data()) + offset + 8;
        const quint32 length = qFromBigEndian<quint32>(field);
        if (length > size - offset - 12 + kOvershoot) {
            qToBigEndian<quint32>(0xffffffffu, field);
            break;
        }
        offset += 12 + length;
    }
    return bytes;
}

std::vector<Expected> readPlainly(const QByteArray &bytes)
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
            // tells whether the reader may refuse it before reading.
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
    return out;
}

void quietHandler(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quietHandler);
    Demuxer::initFfmpeg();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = boundLengths(data, size);
    const std::vector<Expected> expected = readPlainly(input);
    size_t next = 0;

    MemoryDemuxer demuxer(reinterpret_cast<const uint8_t *>(input.constData()), size_t(input.size()));
    QObject::connect(&demuxer, &Demuxer::getConfigFrame, [&](AVPacket *packet) {
        if (next >= expected.size() || !expected[next].config || packet->pts != AV_NOPTS_VALUE
            || packet->size != expected[next].data.size()
            || (packet->size > 0 && memcmp(packet->data, expected[next].data.constData(), size_t(packet->size)))) {
            __builtin_trap();
        }
        ++next;
    });
    QObject::connect(&demuxer, &Demuxer::getFrame, [&](AVPacket *packet) {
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
        ++next;
    });
    demuxer.runHere();

    // Everything complete was handed on, unless the reader refused a packet
    // for its size, or for the configuration data piled up before it (both
    // far beyond any real frame).
    if (next < expected.size() && expected[next].pts >= 0
        && qint64(expected[next].declared) + expected[next].pendingBefore < (qint64(1) << 20)) {
        __builtin_trap();
    }
    return 0;
}
