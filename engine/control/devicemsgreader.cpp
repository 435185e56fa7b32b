/*
 * Runs DeviceMsgParser directly against a QIODevice. It peeks at up to a header's worth of bytes
 * and lets the parser choose a step. It then skips dropped bytes, or reads and deserializes one
 * whole message, and repeats until the parser needs more bytes or the device has none buffered.
 */
#include "control/devicemsgreader.h"

#include <QIODevice>

#include "control/devicemsg.h"

int DeviceMsgReader::readFrom(QIODevice *device, const Handler &handler)
{
    int handled = 0;
    if (!device) {
        return handled;
    }
    while (device->bytesAvailable() > 0) {
        const qint64 available = device->bytesAvailable();
        char head[DeviceMsg::HEADER_SIZE];
        const qint64 headSize = device->peek(head, qMin<qint64>(available, DeviceMsg::HEADER_SIZE));
        if (headSize <= 0) {
            break;
        }
        const DeviceMsgParser::Step step = m_parser.next(head, headSize, available);
        if (step.action == DeviceMsgParser::Step::NeedMore) {
            break;
        }
        if (step.action == DeviceMsgParser::Step::Drop) {
            // A failed skip ends the loop rather than spinning on bytes that never leave the
            // buffer.
            if (device->skip(step.bytes) <= 0) {
                break;
            }
            continue;
        }
        DeviceMsg msg;
        const QByteArray bytes = device->read(step.bytes);
        if (msg.deserialize(bytes) != step.bytes) {
            break; // cannot happen: the header was checked
        }
        ++handled;
        if (handler) {
            handler(&msg);
        }
    }
    return handled;
}
