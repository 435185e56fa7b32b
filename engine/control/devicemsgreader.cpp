#include "control/devicemsgreader.h"

#include <QIODevice>
#include <QtEndian>

#include "control/devicemsg.h"

int DeviceMsgReader::readFrom(QIODevice *device, const Handler &handler)
{
    int handled = 0;
    if (!device) {
        return handled;
    }
    if (m_stopped) {
        // Nothing after an unknown message can be trusted; the bytes are
        // still taken off the socket so that they do not pile up.
        device->skip(device->bytesAvailable());
        return handled;
    }
    while (device->bytesAvailable() > 0) {
        const qint64 available = device->bytesAvailable();
        if (m_skip > 0) {
            const qint64 n = static_cast<qint64>(qMin<quint64>(m_skip, static_cast<quint64>(available)));
            const qint64 skipped = device->skip(n);
            if (skipped <= 0) {
                break;
            }
            m_skip -= static_cast<quint64>(skipped);
            continue;
        }

        char kind = 0;
        if (device->peek(&kind, 1) != 1) {
            break;
        }
        if (static_cast<qint8>(kind) != DeviceMsg::DM_CLIPBOARD) {
            // Its length is unknown, so where the next message starts is
            // unknown too: reading on would take the middle of a message for
            // a header. Device messages end here for this session.
            qWarning("Unsupported device msg type: %d", static_cast<qint8>(kind));
            m_stopped = true;
            device->skip(device->bytesAvailable());
            break;
        }
        if (available < DeviceMsg::HEADER_SIZE) {
            break;
        }
        uchar header[DeviceMsg::HEADER_SIZE];
        if (device->peek(reinterpret_cast<char *>(header), DeviceMsg::HEADER_SIZE) != DeviceMsg::HEADER_SIZE) {
            break;
        }
        const quint32 len = qFromBigEndian<quint32>(header + 1);
        if (len > MAX_TEXT_SIZE) {
            qWarning("Device clipboard of %u bytes is too large, skipped", len);
            device->skip(DeviceMsg::HEADER_SIZE);
            m_skip = len;
            continue;
        }
        const qint64 total = static_cast<qint64>(len) + DeviceMsg::HEADER_SIZE;
        if (available < total) {
            break;
        }

        DeviceMsg msg;
        const QByteArray bytes = device->read(total);
        if (msg.deserialize(bytes) != total) {
            break; // cannot happen: the header was checked above
        }
        ++handled;
        if (handler) {
            handler(&msg);
        }
    }
    return handled;
}
