#include "control/devicemsgparser.h"

#include <QByteArray>
#include <QtEndian>

#include "control/devicemsg.h"

DeviceMsgParser::Step DeviceMsgParser::next(const char *head, qint64 headSize, qint64 available)
{
    Step step;
    if (available <= 0 || headSize <= 0) {
        return step;
    }
    if (m_stopped) {
        // Nothing after an unknown message can be trusted; the bytes are
        // still taken off the stream so that they do not pile up.
        step.action = Step::Drop;
        step.bytes = available;
        return step;
    }
    if (m_skip > 0) {
        step.action = Step::Drop;
        step.bytes = static_cast<qint64>(qMin<quint64>(m_skip, static_cast<quint64>(available)));
        m_skip -= static_cast<quint64>(step.bytes);
        return step;
    }
    const qint8 kind = static_cast<qint8>(head[0]);
    if (kind != DeviceMsg::DM_CLIPBOARD) {
        // Its length is unknown, so where the next message starts is
        // unknown too: reading on would take the middle of a message for a
        // header. Device messages end here for this session.
        qWarning("Unsupported device msg type: %d", kind);
        m_stopped = true;
        step.action = Step::Drop;
        step.bytes = available;
        return step;
    }
    if (available < DeviceMsg::HEADER_SIZE || headSize < DeviceMsg::HEADER_SIZE) {
        return step;
    }
    const quint32 len = qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(head) + 1);
    if (len > MAX_TEXT_SIZE) {
        qWarning("Device clipboard of %u bytes is too large, skipped", len);
        m_skip = len;
        step.action = Step::Drop;
        step.bytes = DeviceMsg::HEADER_SIZE;
        return step;
    }
    const qint64 total = static_cast<qint64>(len) + DeviceMsg::HEADER_SIZE;
    if (available < total) {
        return step;
    }
    step.action = Step::Message;
    step.bytes = total;
    return step;
}

qint64 DeviceMsgParser::parse(const char *data, qint64 size, const Handler &handler, int *handled)
{
    qint64 used = 0;
    int count = 0;
    while (used < size) {
        const qint64 available = size - used;
        const Step step = next(data + used, qMin<qint64>(available, DeviceMsg::HEADER_SIZE), available);
        if (step.action == Step::NeedMore) {
            break;
        }
        if (step.action == Step::Message) {
            DeviceMsg msg;
            if (msg.deserialize(QByteArray::fromRawData(data + used, static_cast<int>(step.bytes))) != step.bytes) {
                break; // cannot happen: the header was checked
            }
            ++count;
            if (handler) {
                handler(&msg);
            }
        }
        used += step.bytes;
    }
    if (handled) {
        *handled = count;
    }
    return used;
}
