#ifndef CONTROLMSG_H
#define CONTROLMSG_H

#include <QByteArray>
#include <QRect>
#include <QString>

#include "control/keycodes.h"
#include "control/orvexevent.h"

// One message from the PC to the device-side server. Built by the controller
// and the input converters, posted to the controller as an application event
// (the event queue owns it from then on) and turned into its wire bytes by
// serialize() right before it is written to the control socket.
//
// The constructor takes only the kind; exactly one setter then fills the
// payload. Every payload field starts at zero, so a message never carries
// uninitialised bytes.
class ControlMsg : public OrvexEvent
{
public:
    enum ControlMsgKind {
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

    // Key the device presses before it reads its clipboard for a
    // CM_GET_CLIPBOARD request. We always ask for the clipboard as it is.
    enum CopyKey {
        COPY_KEY_NONE = 0,
        COPY_KEY_COPY = 1,
        COPY_KEY_CUT = 2,
    };

    // Longest text injected as typing, in UTF-16 code units.
    static constexpr int TEXT_MAX_LENGTH = 300;
    // Longest clipboard text, in UTF-16 code units and, once encoded, in UTF-8
    // bytes: the device-side server takes messages of at most 256 KiB
    // (262144 bytes, 14 of them the header) and drops the control connection
    // on a longer one.
    static constexpr int CLIPBOARD_TEXT_MAX_LENGTH = 262130;

    explicit ControlMsg(ControlMsgKind kind);
    ~ControlMsg() override;

    ControlMsgKind kind() const { return static_cast<ControlMsgKind>(m_kind); }

    void setKeycode(int action, int keycode, quint32 repeat, int metastate);
    void setText(const QString &text);
    void setTouch(quint64 id, int action, int actionButton, int buttons, const QRect &position,
                  float pressure);
    void setScroll(const QRect &position, qint32 hScroll, qint32 vScroll, int buttons);
    void setBackOrScreenOn(bool down);
    void setClipboard(const QString &text, bool paste);
    void setPowerMode(int mode);

    // The wire bytes. Empty for a CM_SET_CLIPBOARD that holds no text: such a
    // message has nothing to tell the device and is not sent.
    QByteArray serialize() const;

private:
    // Cuts text to at most maxUnits UTF-16 code units, and its UTF-8 form to
    // at most maxBytes bytes, without splitting a character; returns the
    // NUL-terminated UTF-8.
    static QByteArray toLimitedUtf8(const QString &text, int maxUnits, int maxBytes);

    struct Keycode {
        qint32 action;
        qint32 keycode;
        quint32 repeat;
        qint32 metastate;
    };
    struct Touch {
        quint64 id;
        qint32 action;
        qint32 actionButton;
        qint32 buttons;
        qint32 x, y, width, height;
        float pressure;
    };
    struct Scroll {
        qint32 x, y, width, height;
        qint32 hScroll;
        qint32 vScroll;
        qint32 buttons;
    };
    struct BackOrScreenOn {
        qint32 action;
    };
    struct GetClipboard {
        qint32 copyKey;
    };
    struct SetClipboard {
        quint64 sequence;
        bool paste;
        bool hasText;
    };
    struct PowerMode {
        qint32 mode;
    };

    qint32 m_kind;
    union {
        Keycode keycode;
        Touch touch;
        Scroll scroll;
        BackOrScreenOn backOrScreenOn;
        GetClipboard getClipboard;
        SetClipboard setClipboard;
        PowerMode powerMode;
    } m_payload;
    // Owned UTF-8 text with its NUL terminator, for CM_TEXT and CM_SET_CLIPBOARD.
    QByteArray m_text;
};

#endif // CONTROLMSG_H
