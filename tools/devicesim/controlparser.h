#ifndef DEVICESIM_CONTROLPARSER_H
#define DEVICESIM_CONTROLPARSER_H

// Decoding of the control messages a client sends to the device-side server.
// Pure functions over bytes: no sockets, no state, so they can be tested with
// literal byte tables and fuzzed.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace sim {

enum ControlKind {
    CM_KEYCODE = 0,
    CM_TEXT = 1,
    CM_TOUCH = 2,
    CM_SCROLL = 3,
    CM_BACK_OR_SCREEN_ON = 4,
    CM_EXPAND_NOTIFICATION_PANEL = 5,
    CM_EXPAND_SETTINGS_PANEL = 6,
    CM_COLLAPSE_PANELS = 7,
    CM_GET_CLIPBOARD = 8,
    CM_SET_CLIPBOARD = 9,
    CM_SET_SCREEN_POWER_MODE = 10,
    CM_ROTATE_DEVICE = 11,
};

// Largest message the server accepts (256 KiB, kind byte included).
constexpr int kControlMessageMax = 1 << 18;

struct ControlParse
{
    enum Status { NeedMore, Message, Error };
    Status status = NeedMore;
    int consumed = 0;     // bytes of a complete message (Message only)
    QJsonObject message;  // "kind", "name", "hex" and the decoded fields
    QString error;        // what is wrong (Error only)
};

// Decodes the message at the head of `data`.
ControlParse parseControlMessage(const char *data, int size);
QString controlKindName(int kind);

// Device messages from the server to the client.
QByteArray clipboardDeviceMessage(const QString &text);

} // namespace sim

#endif
