#ifndef DEVICEMSG_H
#define DEVICEMSG_H

#include <QByteArray>
#include <QObject>
#include <QString>

// One message from the device-side server, read from the control socket.
// The only kind understood is DM_CLIPBOARD: the phone's clipboard text.
//
// Wire format (big-endian): kind (1 byte), n (u32), n bytes of UTF-8 text.
class DeviceMsg : public QObject
{
    Q_OBJECT
public:
    enum DeviceMsgKind {
        DM_UNKNOWN = -1,
        DM_CLIPBOARD = 0,
    };

    static constexpr int HEADER_SIZE = 5;

    explicit DeviceMsg(QObject *parent = nullptr);
    ~DeviceMsg() override;

    // Parses one message from the front of bytes. Returns the number of bytes
    // it occupies (> 0), 0 when bytes do not yet hold a whole message, or -1
    // when the kind is not supported.
    qint64 deserialize(const QByteArray &bytes);

    qint32 kind() const { return m_kind; }
    QString clipboardText() const;

private:
    qint32 m_kind = DM_UNKNOWN;
    // Owned UTF-8 text with its NUL terminator.
    QByteArray m_clipboardText;
};

#endif // DEVICEMSG_H
