#ifndef DEVICEMSGPARSER_H
#define DEVICEMSGPARSER_H

#include <functional>

#include <QtGlobal>

class DeviceMsg;

// The framing of the device-message stream, with no socket: decides what the
// bytes at the front of the stream are (a whole message, bytes to drop, or
// not enough yet) and keeps the state that spans reads.
//
// Bad input never stalls the stream or grows memory without bound:
// - a message of a kind we do not know cannot be measured, so nothing after
//   it can be framed: one warning, and from then on every byte is dropped;
// - a clipboard message longer than MAX_TEXT_SIZE is dropped as its bytes
//   arrive, without being buffered, and the message after it is read normally.
class DeviceMsgParser
{
public:
    static constexpr quint32 MAX_TEXT_SIZE = 1u << 20;

    using Handler = std::function<void(DeviceMsg *msg)>;

    struct Step
    {
        enum Action {
            NeedMore, // an incomplete message: wait for more bytes
            Drop, // the first `bytes` bytes are to be dropped
            Message, // the first `bytes` bytes are one whole message
        };
        Action action = NeedMore;
        qint64 bytes = 0;
    };

    // What to do with the front of the buffered stream: head holds its first
    // min(available, HEADER_SIZE) bytes, available is how many are buffered.
    // The parser's state moves on as if the step were carried out in full.
    Step next(const char *head, qint64 headSize, qint64 available);

    // The whole reading over bytes in memory: hands every whole message at
    // the front of data to handler, in order, and drops what is to be
    // dropped. Returns the number of bytes used; an incomplete message at
    // the end is left. *handled (if given) receives the number of messages.
    qint64 parse(const char *data, qint64 size, const Handler &handler, int *handled = nullptr);

    // Bytes of an oversized message still to be dropped.
    quint64 pendingSkip() const { return m_skip; }
    // An unknown message was met: nothing more is read.
    bool hasStopped() const { return m_stopped; }

private:
    quint64 m_skip = 0;
    bool m_stopped = false;
};

#endif // DEVICEMSGPARSER_H
