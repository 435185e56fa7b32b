// Device messages are outside input: any byte sequence, arriving in any
// pieces, must be framed without a crash, without stalling the stream for
// good and without buffering more than one message's worth of bytes, and
// the messages handed on must be exactly those a plain reading of the whole
// stream finds.
//
// Input layout: a list of operations. Each starts with one byte:
//   even: the next byte n, then n literal bytes are appended to the stream;
//   odd:  a 3-byte big-endian count and one byte value; that many copies of
//         the value are appended (lets short inputs build long messages).
// After every operation the reading runs over what has arrived so far.
//
// fuzz_devicemsg feeds DeviceMsgParser from a byte buffer in memory; the
// slower variant fuzz_devicemsg_stream takes far longer streams through
// DeviceMsgReader, the socket's own reading loop, over an in-memory device.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QtEndian>
#include <QtGlobal>

#include "control/devicemsg.h"
#include "control/devicemsgparser.h"
#include "control/devicemsgreader.h"

namespace {


#ifdef FUZZ_DEVICEMSG_LONG_STREAMS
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

#endif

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


// The texts of the messages a plain reading of the whole stream finds: a
// clipboard message is handed on, an oversized one skipped whole, and an
// unknown kind ends the reading.
QList<QByteArray> readPlainly(const QByteArray &stream)
{
    QList<QByteArray> texts;
    qint64 pos = 0;
    const qint64 total = stream.size();
    const auto *bytes = reinterpret_cast<const uchar *>(stream.constData());
    while (pos < total) {
        if (bytes[pos] != 0) {
            break;
        }
        if (pos + DeviceMsg::HEADER_SIZE > total) {
            break;
        }
        const quint32 len = qFromBigEndian<quint32>(bytes + pos + 1);
        if (len > DeviceMsgParser::MAX_TEXT_SIZE) {
            pos += DeviceMsg::HEADER_SIZE + qint64(len);
            continue;
        }
        if (pos + DeviceMsg::HEADER_SIZE + qint64(len) > total) {
            break;
        }
        texts << stream.mid(int(pos) + DeviceMsg::HEADER_SIZE, int(len));
        pos += DeviceMsg::HEADER_SIZE + qint64(len);
    }
    return texts;
}

#ifdef FUZZ_DEVICEMSG_LONG_STREAMS
// The socket's reading loop over a device that holds what has arrived.
class Reading
{
public:
    explicit Reading(QByteArray &buffer)
        : m_stream(buffer)
    {
    }
    void feed(const char *bytes, int size) { m_stream.feed(bytes, size); }
    void feedRun(int count, char value) { m_stream.feedRun(count, value); }
    int readAll(const DeviceMsgParser::Handler &handler) { return m_reader.readFrom(&m_stream, handler); }
    qint64 buffered() const { return m_stream.bytesAvailable(); }

private:
    StreamDevice m_stream;
    DeviceMsgReader m_reader;
};
#else
// The parser over a byte buffer: what it leaves stays at the buffer's end.
class Reading
{
public:
    explicit Reading(QByteArray &buffer)
        : m_buffer(buffer)
    {
        m_buffer.resize(0); // keeps the capacity
    }
    void feed(const char *bytes, int size) { m_buffer.append(bytes, size); }
    void feedRun(int count, char value) { m_buffer.append(count, value); }
    int readAll(const DeviceMsgParser::Handler &handler)
    {
        int handled = 0;
        const qint64 left = m_buffer.size() - m_offset;
        const qint64 used = m_parser.parse(m_buffer.constData() + m_offset, left, handler, &handled);
        if (used < 0 || used > left) {
            std::abort();
        }
        m_offset += int(used);
        if (m_offset == m_buffer.size()) {
            m_buffer.resize(0);
            m_offset = 0;
        }
        return handled;
    }
    qint64 buffered() const { return m_buffer.size() - m_offset; }

private:
    QByteArray &m_buffer;
    int m_offset = 0;
    DeviceMsgParser m_parser;
};
#endif

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Bad input is expected here; its warnings would only drown the fuzzer's output.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The message on its own, over the raw input.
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

    // The reading over the input cut into pieces. The buffers are shared by
    // all inputs, so that a long message costs no fresh memory (and no page
    // faults) on every run.
    static QByteArray buffer;
    static QByteArray whole;
    whole.resize(0);
    Reading reading(buffer);
    QList<QByteArray> seen;
    qint64 total = 0;
    int handled = 0;
    const auto readAll = [&]() {
        handled += reading.readAll([&seen](DeviceMsg *m) {
            if (m->kind() != DeviceMsg::DM_CLIPBOARD) {
                std::abort();
            }
            seen << m->clipboardText().toUtf8();
        });
        // What stays buffered is less than one largest message.
        if (reading.buffered() >= static_cast<qint64>(DeviceMsgParser::MAX_TEXT_SIZE) + DeviceMsg::HEADER_SIZE) {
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
            reading.feed(reinterpret_cast<const char *>(data + i), n);
            whole.append(reinterpret_cast<const char *>(data + i), n);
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
                reading.feedRun(n, value);
                whole.append(n, value);
                left -= n;
                total += n;
                readAll();
            }
        }
    }

    // The messages handed on are those of a plain reading, in order (all of
    // them unless the message cap stopped the feeding), each text as far as
    // its first NUL byte.
    const QList<QByteArray> texts = readPlainly(whole);
    if (seen.size() > texts.size() || (handled < kMaxMessages && seen.size() != texts.size())) {
        std::abort();
    }
    for (int k = 0; k < seen.size(); ++k) {
        const QByteArray &text = texts.at(k);
        const int nul = text.indexOf('\0');
        if (seen.at(k) != QString::fromUtf8(nul < 0 ? text : text.left(nul)).toUtf8()) {
            std::abort();
        }
    }
    return 0;
}
