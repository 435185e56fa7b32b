/*
 * Encodes control messages into the big-endian byte layout the device-side server reads. Each
 * setter copies its arguments into one member of a zeroed payload union, converting text to
 * length-limited UTF-8 and scroll deltas to their sign. serialize then writes the kind byte
 * followed by that member's fields through WireWriter, turning pressure and scroll into 16-bit
 * fixed point. Kinds with no payload become a single byte.
 */
#include "control/controlmsg.h"

#include <cmath>
#include <cstring>

#include <QDebug>
#include <QtEndian>

namespace {

// Appends big-endian integers to one contiguous buffer.
class WireWriter
{
public:
    explicit WireWriter(QByteArray &out)
        : m_out(out)
    {
    }
    // Each writer keeps only the low bits of its argument: u8 the low byte, u16 the low 16 bits.
    void u8(quint32 v) { m_out.append(static_cast<char>(v & 0xFF)); }
    void u16(quint32 v)
    {
        uchar b[2];
        qToBigEndian<quint16>(static_cast<quint16>(v & 0xFFFF), b);
        m_out.append(reinterpret_cast<const char *>(b), 2);
    }
    void u32(quint32 v)
    {
        uchar b[4];
        qToBigEndian<quint32>(v, b);
        m_out.append(reinterpret_cast<const char *>(b), 4);
    }
    void u64(quint64 v)
    {
        uchar b[8];
        qToBigEndian<quint64>(v, b);
        m_out.append(reinterpret_cast<const char *>(b), 8);
    }
    void bytes(const char *data, int n) { m_out.append(data, n); }

private:
    QByteArray &m_out;
};

// Pressure 0.0..1.0 as unsigned 16-bit fixed point; 1.0 saturates to 0xFFFF.
quint16 pressureToFixed(float pressure)
{
    // Example: pressure 0.5 scales to 32768; 1.0 scales to 65536 and saturates to 0xFFFF.
    const double scaled = std::trunc(static_cast<double>(pressure) * 65536.0);
    if (std::isnan(scaled) || scaled == 0.0) {
        return 0;
    }
    // A negative value, taken as an unsigned 32-bit number, is above the limit too.
    if (scaled < 0.0 || scaled >= 0xFFFF) {
        return 0xFFFF;
    }
    return static_cast<quint16>(scaled);
}

// Scroll -1..1 as signed 16-bit fixed point; +1 saturates to 0x7FFF.
quint16 scrollToFixed(qint32 scroll)
{
    // After clampToUnit the input is -1, 0 or 1: -1 gives -32768, sent as 0x8000; 0 gives 0; 1
    // gives 32768, which is held to 0x7FFF.
    const float scaled = static_cast<float>(scroll) * 32768.0f;
    const qint32 value = scaled >= 32767.0f ? 0x7FFF : static_cast<qint32>(std::trunc(scaled));
    return static_cast<quint16>(value & 0xFFFF);
}

void writePosition(WireWriter &w, qint32 x, qint32 y, qint32 width, qint32 height)
{
    // Twelve bytes in all: x and y as 32-bit values, then width and height cut to 16 bits.
    w.u32(static_cast<quint32>(x));
    w.u32(static_cast<quint32>(y));
    w.u16(static_cast<quint32>(width));
    w.u16(static_cast<quint32>(height));
}

// Length up to the NUL terminator, then exactly those bytes.
void writeText(WireWriter &w, const QByteArray &text)
{
    // qstrlen stops at the first NUL, so text with an embedded NUL is sent only up to it; an empty
    // text writes a zero length and no bytes.
    const quint32 len = static_cast<quint32>(qstrlen(text.constData()));
    w.u32(len);
    w.bytes(text.constData(), static_cast<int>(len));
}

qint32 clampToUnit(qint32 v)
{
    // Any delta collapses to its sign: 120 becomes 1, and -240 becomes -1.
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

} // namespace

ControlMsg::ControlMsg(ControlMsgKind kind)
    : OrvexEvent(OrvexEvent::Control)
    , m_kind(kind)
{
    // Because the whole union is zeroed, any field a setter leaves alone serialises as 0; the copy
    // key of a CM_GET_CLIPBOARD is also set to COPY_KEY_NONE explicitly.
    std::memset(&m_payload, 0, sizeof(m_payload));
    if (kind == CM_GET_CLIPBOARD) {
        m_payload.getClipboard.copyKey = COPY_KEY_NONE;
    }
}

ControlMsg::~ControlMsg() = default;

QByteArray ControlMsg::toLimitedUtf8(const QString &text, int maxUnits, int maxBytes)
{
    int n = text.size();
    if (n > maxUnits) {
        n = maxUnits;
        // Never leave half of a surrogate pair at the end: it would reach the
        // device as a replacement character.
        if (n > 0 && text.at(n - 1).isHighSurrogate() && text.at(n).isLowSurrogate()) {
            --n;
        }
    }
    // QByteArray keeps a NUL byte after its data.
    QByteArray utf8 = text.left(n).toUtf8();
    if (utf8.size() > maxBytes) {
        int end = maxBytes;
        // Back up to the first byte of the character that does not fit.
        while (end > 0 && (static_cast<uchar>(utf8.at(end)) & 0xC0) == 0x80) {
            --end;
        }
        utf8.truncate(end);
    }
    return utf8;
}

void ControlMsg::setKeycode(int action, int keycode, quint32 repeat, int metastate)
{
    m_payload.keycode.action = action;
    m_payload.keycode.keycode = keycode;
    m_payload.keycode.repeat = repeat;
    m_payload.keycode.metastate = metastate;
}

void ControlMsg::setText(const QString &text)
{
    // Up to 300 UTF-16 units; each unit needs at most three UTF-8 bytes, so these units always fit
    // within the 1200-byte bound.
    m_text = toLimitedUtf8(text, TEXT_MAX_LENGTH, 4 * TEXT_MAX_LENGTH);
}

void ControlMsg::setTouch(quint64 id, int action, int actionButton, int buttons, const QRect &position,
                          float pressure)
{
    m_payload.touch.id = id;
    m_payload.touch.action = action;
    m_payload.touch.actionButton = actionButton;
    m_payload.touch.buttons = buttons;
    // The rectangle's top-left gives the point, and its width and height travel as the last two
    // position fields.
    m_payload.touch.x = position.left();
    m_payload.touch.y = position.top();
    m_payload.touch.width = position.width();
    m_payload.touch.height = position.height();
    m_payload.touch.pressure = pressure;
}

void ControlMsg::setScroll(const QRect &position, qint32 hScroll, qint32 vScroll, int buttons)
{
    m_payload.scroll.x = position.left();
    m_payload.scroll.y = position.top();
    m_payload.scroll.width = position.width();
    m_payload.scroll.height = position.height();
    m_payload.scroll.hScroll = clampToUnit(hScroll);
    m_payload.scroll.vScroll = clampToUnit(vScroll);
    m_payload.scroll.buttons = buttons;
}

void ControlMsg::setBackOrScreenOn(bool down)
{
    m_payload.backOrScreenOn.action = down ? AKEY_EVENT_ACTION_DOWN : AKEY_EVENT_ACTION_UP;
}

void ControlMsg::setClipboard(const QString &text, bool paste)
{
    // Returning early leaves hasText false from the zeroed payload, which makes serialize return
    // no bytes.
    if (text.isEmpty()) {
        return;
    }
    // The same bound applies to units and to bytes; for text beyond ASCII the byte bound can cut
    // first.
    m_text = toLimitedUtf8(text, CLIPBOARD_TEXT_MAX_LENGTH, CLIPBOARD_TEXT_MAX_LENGTH);
    m_payload.setClipboard.paste = paste;
    m_payload.setClipboard.sequence = 0;
    m_payload.setClipboard.hasText = true;
}

void ControlMsg::setPowerMode(int mode)
{
    m_payload.powerMode.mode = mode;
}

QByteArray ControlMsg::serialize() const
{
    QByteArray out;
    if (m_kind == CM_SET_CLIPBOARD && !m_payload.setClipboard.hasText) {
        return out;
    }
    WireWriter w(out);
    w.u8(static_cast<quint32>(m_kind));
    // The unsigned cast also catches a negative kind; such a message leaves with only its kind
    // byte written.
    if (static_cast<quint32>(m_kind) > CM_ROTATE_DEVICE) {
        qDebug() << "Unknown event type:" << m_kind;
        return out;
    }

    switch (m_kind) {
    case CM_KEYCODE:
        // The reserved sizes are the exact totals: 1 kind + 1 action + three 4-byte fields = 14
        // for a key.
        out.reserve(14);
        w.u8(static_cast<quint32>(m_payload.keycode.action));
        w.u32(static_cast<quint32>(m_payload.keycode.keycode));
        w.u32(m_payload.keycode.repeat);
        w.u32(static_cast<quint32>(m_payload.keycode.metastate));
        break;
    case CM_TEXT:
        writeText(w, m_text);
        break;
    case CM_TOUCH:
        // 32 = 1 kind + 1 action + 8 id + 12 position + 2 pressure + 4 action button + 4 buttons.
        out.reserve(32);
        w.u8(static_cast<quint32>(m_payload.touch.action));
        w.u64(m_payload.touch.id);
        writePosition(w, m_payload.touch.x, m_payload.touch.y, m_payload.touch.width, m_payload.touch.height);
        w.u16(pressureToFixed(m_payload.touch.pressure));
        w.u32(static_cast<quint32>(m_payload.touch.actionButton));
        w.u32(static_cast<quint32>(m_payload.touch.buttons));
        break;
    case CM_SCROLL:
        // 21 = 1 kind + 12 position + 2 horizontal + 2 vertical scroll + 4 buttons.
        out.reserve(21);
        writePosition(w, m_payload.scroll.x, m_payload.scroll.y, m_payload.scroll.width, m_payload.scroll.height);
        w.u16(scrollToFixed(m_payload.scroll.hScroll));
        w.u16(scrollToFixed(m_payload.scroll.vScroll));
        w.u32(static_cast<quint32>(m_payload.scroll.buttons));
        break;
    case CM_BACK_OR_SCREEN_ON:
        w.u8(static_cast<quint32>(m_payload.backOrScreenOn.action));
        break;
    case CM_GET_CLIPBOARD:
        w.u8(static_cast<quint32>(m_payload.getClipboard.copyKey));
        break;
    case CM_SET_CLIPBOARD:
        w.u64(m_payload.setClipboard.sequence);
        // Layout: kind, 8-byte sequence, one paste flag byte, then the 4-byte length and the text.
        w.u8(m_payload.setClipboard.paste ? 1 : 0);
        writeText(w, m_text);
        break;
    case CM_SET_SCREEN_POWER_MODE:
        w.u8(static_cast<quint32>(m_payload.powerMode.mode));
        break;
    // These kinds carry no payload: the message is the kind byte alone.
    case CM_EXPAND_NOTIFICATION_PANEL:
    case CM_EXPAND_SETTINGS_PANEL:
    case CM_COLLAPSE_PANELS:
    case CM_ROTATE_DEVICE:
    default:
        break;
    }
    return out;
}
