/*
 * Parses one device-to-PC message from the front of a buffer: a kind byte, a big-endian 32-bit
 * length, then that many bytes of clipboard text.
 */
#include "control/devicemsg.h"

#include <QtEndian>

DeviceMsg::DeviceMsg(QObject *parent)
    : QObject(parent)
{
}

DeviceMsg::~DeviceMsg() = default;

qint64 DeviceMsg::deserialize(const QByteArray &bytes)
{
    // Returns 0 while the buffer holds no whole message yet, -1 for any kind but clipboard, and
    // otherwise the count of bytes consumed.
    if (bytes.size() < HEADER_SIZE) {
        return 0;
    }
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    m_kind = static_cast<qint8>(data[0]);
    if (m_kind != DM_CLIPBOARD) {
        qWarning("Unsupported device msg type: %d", m_kind);
        return -1;
    }
    const quint32 len = qFromBigEndian<quint32>(data + 1);
    if (static_cast<quint64>(len) > static_cast<quint64>(bytes.size() - HEADER_SIZE)) {
        return 0;
    }
    m_clipboardText = QByteArray(bytes.constData() + HEADER_SIZE, static_cast<int>(len));
    return static_cast<qint64>(len) + HEADER_SIZE;
}

QString DeviceMsg::clipboardText() const
{
    // Decoded up to the first NUL byte, as the owned text is a C string.
    return QString::fromUtf8(m_clipboardText.constData());
}
