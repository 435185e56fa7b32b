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
class StreamDevice : public QIODevice
{
public:
    StreamDevice() { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return pending() + QIODevice::bytesAvailable(); }
    void feed(const QByteArray &bytes)
    {
        m_pending.remove(0, m_offset);
        m_offset = 0;
        m_pending += bytes;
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

    QByteArray m_pending;
    int m_offset = 0;
};

// A little more than one largest message, so that skipping one can be reached.
constexpr qint64 kMaxStreamBytes = DeviceMsgReader::MAX_TEXT_SIZE + (256 << 10);
// Thousands of tiny messages teach nothing new and only slow the search.
constexpr int kMaxMessages = 2000;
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
    StreamDevice stream;
    DeviceMsgReader reader;
    qint64 total = 0;
    int handled = 0;
    size_t i = 0;
    while (i < size && total < kMaxStreamBytes && handled < kMaxMessages) {
        const uint8_t op = data[i++];
        QByteArray piece;
        if ((op & 1) == 0) {
            if (i >= size) {
                break;
            }
            const size_t want = data[i++];
            const size_t n = qMin<size_t>(want, size - i);
            piece = QByteArray(reinterpret_cast<const char *>(data + i), static_cast<int>(n));
            i += n;
        } else {
            if (i + 4 > size) {
                break;
            }
            const int count = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
            piece = QByteArray(qMin<qint64>(count, kMaxStreamBytes - total), static_cast<char>(data[i + 3]));
            i += 4;
        }
        total += piece.size();
        for (int at = 0; at < piece.size() && handled < kMaxMessages; at += kSlice) {
            stream.feed(piece.mid(at, kSlice));
            handled += reader.readFrom(&stream, [](DeviceMsg *m) {
                if (m->kind() != DeviceMsg::DM_CLIPBOARD) {
                    std::abort();
                }
                (void)m->clipboardText();
            });
            // What stays buffered is less than one largest message.
            if (stream.bytesAvailable()
                >= static_cast<qint64>(DeviceMsgReader::MAX_TEXT_SIZE) + DeviceMsg::HEADER_SIZE) {
                std::abort();
            }
        }
    }
    return 0;
}
