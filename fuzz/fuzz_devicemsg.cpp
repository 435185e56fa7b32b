// Device messages are outside input: any byte sequence, arriving in any
// pieces, must be parsed without a crash, without stalling the stream for
// good and without buffering more than one message's worth of bytes.
//
// Input layout: a list of operations. Each starts with one byte:
//   even: the next byte n, then n literal bytes are appended to the stream;
//   odd:  a 3-byte big-endian count and one byte value; that many copies of
//         the value are appended (lets short inputs build long messages).
// After every operation the reading loop runs over what has arrived so far.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <QByteArray>
#include <QIODevice>
#include <QtGlobal>

#include "control/devicemsg.h"
#include "control/devicemsgreader.h"

namespace {

// A socket-like sequential device whose incoming bytes the harness supplies.
// Its buffer is shared by all inputs, so that a long message costs no fresh
// memory (and no page faults) on every run.
class StreamDevice : public QIODevice
{
public:
    explicit StreamDevice(QByteArray &buffer)
        : m_pending(buffer)
    {
        m_pending.resize(0); // keeps the capacity
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return pending() + QIODevice::bytesAvailable(); }
    void feed(const char *bytes, int size)
    {
        compact();
        m_pending.append(bytes, size);
    }
    void feedRun(int count, char value)
    {
        compact();
        const int at = m_pending.size();
        m_pending.resize(at + count);
        std::memset(m_pending.data() + at, value, static_cast<size_t>(count));
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const int n = static_cast<int>(qMin<qint64>(maxSize, pending()));
        if (n <= 0) {
            return 0;
        }
        std::memcpy(data, m_pending.constData() + m_offset, static_cast<size_t>(n));
        m_offset += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 pending() const { return m_pending.size() - m_offset; }
    void compact()
    {
        if (m_offset > 0) {
            m_pending.remove(0, m_offset);
            m_offset = 0;
        }
    }

    QByteArray &m_pending;
    int m_offset = 0;
};

#ifdef FUZZ_DEVICEMSG_LONG_STREAMS
// A little more than one largest message, so that skipping one can be reached
// and the message after it read (the slower variant, fuzz_devicemsg_stream).
constexpr qint64 kMaxStreamBytes = DeviceMsgReader::MAX_TEXT_SIZE + (256 << 10);
#else
// A few socket reads' worth: an oversized message is still entered and
// skipped as it arrives, but its end is left to the slower variant, so that
// every run stays short.
constexpr qint64 kMaxStreamBytes = 16 << 10;
#endif
// Thousands of tiny messages teach nothing new and only slow the search.
#ifdef FUZZ_DEVICEMSG_LONG_STREAMS
constexpr int kMaxMessages = 2000;
#else
constexpr int kMaxMessages = 64;
#endif
// Long pieces arrive in socket-sized slices.
constexpr int kSlice = 4096;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Bad input is expected here; its warnings would only drown the fuzzer's output.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The parser on its own, over the raw input.
    {
        DeviceMsg msg;
        const QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<int>(size));
        const qint64 used = msg.deserialize(raw);
        if (used > static_cast<qint64>(size) || used < -1) {
            std::abort();
        }
        if (used > 0) {
            (void)msg.clipboardText();
        }
    }

    // The reading loop over the input cut into pieces.
    static QByteArray buffer;
    StreamDevice stream(buffer);
    DeviceMsgReader reader;
    qint64 total = 0;
    int handled = 0;
    const auto readAll = [&]() {
        handled += reader.readFrom(&stream, [](DeviceMsg *m) {
            if (m->kind() != DeviceMsg::DM_CLIPBOARD) {
                std::abort();
            }
            (void)m->clipboardText();
        });
        // What stays buffered is less than one largest message.
        if (stream.bytesAvailable() >= static_cast<qint64>(DeviceMsgReader::MAX_TEXT_SIZE) + DeviceMsg::HEADER_SIZE) {
            std::abort();
        }
    };
    size_t i = 0;
    while (i < size && total < kMaxStreamBytes && handled < kMaxMessages) {
        const uint8_t op = data[i++];
        if ((op & 1) == 0) {
            if (i >= size) {
                break;
            }
            const size_t want = data[i++];
            const int n = static_cast<int>(qMin<size_t>(want, size - i));
            stream.feed(reinterpret_cast<const char *>(data + i), n);
            i += static_cast<size_t>(n);
            total += n;
            readAll();
        } else {
            if (i + 4 > size) {
                break;
            }
            const int count = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
            const char value = static_cast<char>(data[i + 3]);
            i += 4;
            // Long runs arrive in socket-sized slices.
            for (qint64 left = qMin<qint64>(count, kMaxStreamBytes - total); left > 0 && handled < kMaxMessages;) {
                const int n = static_cast<int>(qMin<qint64>(left, kSlice));
                stream.feedRun(n, value);
                left -= n;
                total += n;
                readAll();
            }
        }
    }
    return 0;
}
