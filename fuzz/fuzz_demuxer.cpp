// libFuzzer target: the demuxer's packet reader and the join of configuration
// packets, fed with arbitrary bytes as if they came from the video socket.
// Every packet it hands on then goes through the real H.264 decoder, the way
// the session forwards it, so that whatever the reader lets through is
// decoded too. FFmpeg's log bridge is installed: a fatal FFmpeg message would
// end the process and show up as a crash.

#include <QByteArray>
#include <QCoreApplication>
#include <QtEndian>

#include <cstdint>
#include <cstring>

#include "video/decoder.h"
#include "video/demuxer.h"

namespace {

// A demuxer that reads from memory instead of a socket and runs on the
// calling thread.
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

// A declared length far beyond the input only makes the reader allocate a
// huge buffer before it finds the stream cut short, which costs the fuzzer
// most of its speed and nothing in coverage. Such lengths are raised beyond
// what a packet can hold, so that the same input takes the allocation
// failure path instead; shorter overshoots keep the truncated-payload path.
QByteArray boundLengths(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    size_t offset = 0;
    while (offset + 12 <= size) {
        uchar *lengthField = reinterpret_cast<uchar *>(bytes.data()) + offset + 8;
        const quint32 length = qFromBigEndian<quint32>(lengthField);
        const size_t remaining = size - offset - 12;
        if (length > remaining + 65536) {
            qToBigEndian<quint32>(0xffffffffu, lengthField);
            break;
        }
        offset += 12 + length;
    }
    return bytes;
}

void quietHandler(QtMsgType, const QMessageLogContext &, const QString &)
{
    // Fatal messages still end the process after the handler returns.
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool initialised = []() {
        qInstallMessageHandler(quietHandler);
        return Demuxer::initFfmpeg();
    }();
    (void)initialised;

    const QByteArray input = boundLengths(data, size);
    Decoder decoder(nullptr);
    decoder.openCodec();
    MemoryDemuxer demuxer(reinterpret_cast<const uint8_t *>(input.constData()), size_t(input.size()));
    int configs = 0;
    QObject::connect(&demuxer, &Demuxer::getConfigFrame, [&configs](AVPacket *packet) {
        if (packet->pts != AV_NOPTS_VALUE) {
            __builtin_trap();
        }
        ++configs;
    });
    QObject::connect(&demuxer, &Demuxer::getFrame, [&decoder](AVPacket *packet) {
        if (packet->pts == AV_NOPTS_VALUE || packet->dts != packet->pts || packet->size < 0) {
            __builtin_trap();
        }
        decoder.decodePacket(packet);
    });
    demuxer.runHere();
    decoder.closeCodec();
    return 0;
}
