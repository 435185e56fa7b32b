#ifndef DEVICEMSGREADER_H
#define DEVICEMSGREADER_H

#include <functional>

#include <QtGlobal>

#include "control/devicemsgparser.h"

class DeviceMsg;
class QIODevice;

// Takes whole device messages off the front of the control socket's buffered
// bytes, framed by DeviceMsgParser (which says how bad input is handled). An
// incomplete message stays buffered in the socket until the rest has
// arrived. Called on every readyRead of the socket, on its thread.
class DeviceMsgReader
{
public:
    static constexpr quint32 MAX_TEXT_SIZE = DeviceMsgParser::MAX_TEXT_SIZE;

    using Handler = DeviceMsgParser::Handler;

    // Hands every whole message now buffered in device to handler, in order.
    // Returns the number of messages handed over.
    int readFrom(QIODevice *device, const Handler &handler);

    // Bytes of an oversized message still to be skipped.
    quint64 pendingSkip() const { return m_parser.pendingSkip(); }
    // An unknown message was met: nothing more is read.
    bool hasStopped() const { return m_parser.hasStopped(); }

private:
    DeviceMsgParser m_parser;
};

#endif // DEVICEMSGREADER_H
