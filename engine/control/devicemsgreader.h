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
// - a message of a kind we do not know cannot be measured, so nothing after
//   it can be framed: one warning, and from then on every byte is dropped
//   (the control socket stays open; control messages still go out);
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
    // An unknown message was met: nothing more is read.
    bool hasStopped() const { return m_stopped; }

private:
    quint64 m_skip = 0;
    bool m_stopped = false;
};

#endif // DEVICEMSGREADER_H
