#ifndef DEVICEMSGREADER_H
#define DEVICEMSGREADER_H

#include <functional>

#include <QtGlobal>

class DeviceMsg;
class QIODevice;

// Takes whole device messages off the front of the control socket's buffered
// bytes. An incomplete message stays buffered in the socket until the rest
// has arrived. Called on every readyRead of the socket, on its thread.
//
// Bad input never stalls the stream or grows memory without bound:
// - a message of a kind we do not know cannot be measured, so every byte
//   buffered at that moment is dropped and reading starts afresh with the
//   bytes that arrive next (the device writes each message in one piece);
// - a clipboard message longer than MAX_TEXT_SIZE is skipped as its bytes
//   arrive, without being buffered, and the message after it is read normally.
class DeviceMsgReader
{
public:
    static constexpr quint32 MAX_TEXT_SIZE = 1u << 20;

    using Handler = std::function<void(DeviceMsg *msg)>;

    // Hands every whole message now buffered in device to handler, in order.
    // Returns the number of messages handed over.
    int readFrom(QIODevice *device, const Handler &handler);

    // Bytes of an oversized message still to be skipped.
    quint64 pendingSkip() const { return m_skip; }

private:
    quint64 m_skip = 0;
};

#endif // DEVICEMSGREADER_H
