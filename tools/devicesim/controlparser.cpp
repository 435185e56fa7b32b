/*
 * Decodes one control message at a time from the head of a byte buffer into a ControlParse, and
 * builds the clipboard message sent back the other way. parseControlMessage reads the kind byte
 * and looks up its fixed size. For the two text-bearing kinds it also reads a 4-byte big-endian
 * length and adds it to the total. It reports NeedMore until the whole message is present, then
 * fills a JSON object with the decoded fields and a hex dump. The helpers read big-endian
 * integers, fixed-point fractions and UTF-8 text, and keep no state between calls.
 */
#include "controlparser.h"

namespace sim {

namespace {

// Reads n bytes as a big-endian unsigned integer, so n must be at most 8; bytes 00 01 02 give
// 0x102.
quint64 be(const char *p, int n)
{
    quint64 v = 0;
    for (int i = 0; i < n; ++i) {
        v = (v << 8) | static_cast<quint8>(p[i]);
    }
    return v;
}

// Fixed size of each kind without its variable text; -1 for unknown kinds.
int fixedSize(int kind)
{
    switch (kind) {
    case CM_KEYCODE:
        // 1 kind + 1 action + 4 keycode + 4 repeat + 4 metaState; the other sizes add up the same
        // way, e.g. touch is 1+1+8+4+4+2+2+2+4+4 = 32.
        return 14;
    case CM_TEXT:
        // Kind byte plus the 4-byte text length; the text itself follows and is counted in
        // parseControlMessage.
        return 5;
    case CM_TOUCH:
        return 32;
    case CM_SCROLL:
        return 21;
    case CM_BACK_OR_SCREEN_ON:
    case CM_GET_CLIPBOARD:
    case CM_SET_SCREEN_POWER_MODE:
        return 2;
    case CM_EXPAND_NOTIFICATION_PANEL:
    case CM_EXPAND_SETTINGS_PANEL:
    case CM_COLLAPSE_PANELS:
    case CM_ROTATE_DEVICE:
        return 1;
    case CM_SET_CLIPBOARD:
        // 1 kind + 8 sequence + 1 paste + 4 text length.
        return 14;
    default:
        return -1;
    }
}

// Dumps at most limit bytes; 100 bytes with limit 64 give 128 hex digits followed by "...".
QString hexOf(const char *data, int size, int limit = 64)
{
    const QByteArray raw(data, qMin(size, limit));
    QString h = QString::fromLatin1(raw.toHex());
    if (size > limit) {
        h += QStringLiteral("...");
    }
    return h;
}

// Decodes a 16-bit unsigned fixed-point fraction (0xffff means 1.0).
double unsignedFixed16(quint16 v)
{
    // 0x8000 gives 0.5; 0xffff is special-cased so full scale decodes to exactly 1.0 instead of
    // 0.99998.
    return v == 0xffff ? 1.0 : v / 65536.0;
}

// Decodes a 16-bit signed fixed-point value in [-1, 1] (0x7fff means 1.0).
double signedFixed16(qint16 v)
{
    // -32768 gives -1.0 and 0x7fff gives exactly 1.0, so the range is symmetric.
    return v == 0x7fff ? 1.0 : v / 32768.0;
}

void putText(QJsonObject *m, const char *p, quint32 n)
{
    const QByteArray bytes(p, static_cast<int>(n));
    const QString text = QString::fromUtf8(bytes);
    m->insert(QStringLiteral("length"), static_cast<double>(n));
    m->insert(QStringLiteral("text"), text);
    // Invalid sequences become replacement characters when decoded, so the re-encoded bytes differ
    // and the text is flagged.
    if (text.toUtf8() != bytes) {
        m->insert(QStringLiteral("invalidUtf8"), true);
    }
}

} // namespace

QString controlKindName(int kind)
{
    static const char *const names[] = {"CM_KEYCODE",
                                        "CM_TEXT",
                                        "CM_TOUCH",
                                        "CM_SCROLL",
                                        "CM_BACK_OR_SCREEN_ON",
                                        "CM_EXPAND_NOTIFICATION_PANEL",
                                        "CM_EXPAND_SETTINGS_PANEL",
                                        "CM_COLLAPSE_PANELS",
                                        "CM_GET_CLIPBOARD",
                                        "CM_SET_CLIPBOARD",
                                        "CM_SET_SCREEN_POWER_MODE",
                                        "CM_ROTATE_DEVICE"};
    // The table is indexed by the enum value, so its order must match ControlKind. Any other value
    // yields an empty string.
    return kind >= 0 && kind <= CM_ROTATE_DEVICE ? QLatin1String(names[kind]) : QString();
}

ControlParse parseControlMessage(const char *data, int size)
{
    ControlParse r;
    // Nothing has arrived yet: NeedMore with consumed 0.
    if (size < 1) {
        return r;
    }
    const int kind = static_cast<quint8>(data[0]);
    const int fixed = fixedSize(kind);
    if (fixed < 0) {
        r.status = ControlParse::Error;
        r.error = QStringLiteral("unknown control message kind %1").arg(kind);
        r.message.insert(QStringLiteral("hex"), hexOf(data, size));
        return r;
    }
    // The kind is known but its fixed part is incomplete, so the caller must wait for more bytes.
    if (size < fixed) {
        return r;
    }
    int total = fixed;
    quint32 textLen = 0;
    if (kind == CM_TEXT || kind == CM_SET_CLIPBOARD) {
        // The length is the last 4 bytes of the fixed part: offset 1 for CM_TEXT and offset 10 for
        // CM_SET_CLIPBOARD.
        textLen = static_cast<quint32>(be(data + fixed - 4, 4));
        // The limit is compared before the addition, so total stays at most kControlMessageMax and
        // the int cannot overflow.
        if (textLen > static_cast<quint32>(kControlMessageMax - fixed)) {
            r.status = ControlParse::Error;
            r.error = QStringLiteral("%1 text length %2 exceeds the %3-byte message limit")
                          .arg(controlKindName(kind))
                          .arg(textLen)
                          .arg(kControlMessageMax);
            r.message.insert(QStringLiteral("hex"), hexOf(data, size));
            return r;
        }
        // For example, CM_TEXT with length 3 takes 5 + 3 = 8 bytes.
        total = fixed + static_cast<int>(textLen);
        if (size < total) {
            return r;
        }
    }
    QJsonObject &m = r.message;
    m.insert(QStringLiteral("kind"), kind);
    m.insert(QStringLiteral("name"), controlKindName(kind));
    m.insert(QStringLiteral("size"), total);
    const char *p = data;
    switch (kind) {
    case CM_KEYCODE:
        m.insert(QStringLiteral("action"), static_cast<int>(static_cast<quint8>(p[1])));
        m.insert(QStringLiteral("keycode"), static_cast<double>(be(p + 2, 4)));
        m.insert(QStringLiteral("repeat"), static_cast<double>(be(p + 6, 4)));
        m.insert(QStringLiteral("metaState"), static_cast<double>(be(p + 10, 4)));
        break;
    case CM_TEXT:
        putText(&m, p + 5, textLen);
        break;
    case CM_TOUCH: {
        const quint64 id = be(p + 2, 8);
        m.insert(QStringLiteral("action"), static_cast<int>(static_cast<quint8>(p[1])));
        // Reinterpreted as signed, so all-ones becomes -1. The hex form keeps all 64 bits exactly.
        m.insert(QStringLiteral("pointerId"), static_cast<double>(static_cast<qint64>(id)));
        m.insert(QStringLiteral("pointerIdHex"), QStringLiteral("%1").arg(id, 16, 16, QLatin1Char('0')));
        // Coordinates are reinterpreted as signed 32-bit, so negative positions survive.
        m.insert(QStringLiteral("x"), static_cast<qint32>(be(p + 10, 4)));
        m.insert(QStringLiteral("y"), static_cast<qint32>(be(p + 14, 4)));
        m.insert(QStringLiteral("width"), static_cast<int>(be(p + 18, 2)));
        m.insert(QStringLiteral("height"), static_cast<int>(be(p + 20, 2)));
        const quint16 pressure = static_cast<quint16>(be(p + 22, 2));
        m.insert(QStringLiteral("pressureRaw"), pressure);
        m.insert(QStringLiteral("pressure"), unsignedFixed16(pressure));
        m.insert(QStringLiteral("actionButton"), static_cast<double>(be(p + 24, 4)));
        m.insert(QStringLiteral("buttons"), static_cast<double>(be(p + 28, 4)));
        break;
    }
    case CM_SCROLL: {
        m.insert(QStringLiteral("x"), static_cast<qint32>(be(p + 1, 4)));
        m.insert(QStringLiteral("y"), static_cast<qint32>(be(p + 5, 4)));
        m.insert(QStringLiteral("width"), static_cast<int>(be(p + 9, 2)));
        m.insert(QStringLiteral("height"), static_cast<int>(be(p + 11, 2)));
        const auto h = static_cast<qint16>(be(p + 13, 2));
        const auto v = static_cast<qint16>(be(p + 15, 2));
        m.insert(QStringLiteral("hScrollRaw"), h);
        m.insert(QStringLiteral("vScrollRaw"), v);
        m.insert(QStringLiteral("hScroll"), signedFixed16(h));
        m.insert(QStringLiteral("vScroll"), signedFixed16(v));
        m.insert(QStringLiteral("buttons"), static_cast<double>(be(p + 17, 4)));
        break;
    }
    case CM_BACK_OR_SCREEN_ON:
        m.insert(QStringLiteral("action"), static_cast<int>(static_cast<quint8>(p[1])));
        break;
    case CM_GET_CLIPBOARD:
        m.insert(QStringLiteral("copyKey"), static_cast<int>(static_cast<quint8>(p[1])));
        break;
    case CM_SET_CLIPBOARD: {
        const quint64 seq = be(p + 1, 8);
        // Doubles hold integers exactly only up to 2^53, so larger sequences are stored as decimal
        // strings.
        if (seq <= (1ull << 53)) {
            m.insert(QStringLiteral("sequence"), static_cast<double>(seq));
        } else {
            m.insert(QStringLiteral("sequence"), QString::number(seq));
        }
        const quint8 paste = static_cast<quint8>(p[9]);
        m.insert(QStringLiteral("paste"), paste != 0);
        m.insert(QStringLiteral("pasteRaw"), paste);
        putText(&m, p + 14, textLen);
        break;
    }
    case CM_SET_SCREEN_POWER_MODE:
        m.insert(QStringLiteral("mode"), static_cast<int>(static_cast<quint8>(p[1])));
        break;
    // The panel and rotate kinds carry nothing beyond the kind byte.
    default:
        break;
    }
    // Only complete messages get the longer 96-byte dump.
    m.insert(QStringLiteral("hex"), hexOf(data, total, 96));
    r.status = ControlParse::Message;
    // Tells the caller how many bytes to drop from the head before parsing the next message.
    r.consumed = total;
    return r;
}

QByteArray clipboardDeviceMessage(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray m;
    m.reserve(5 + utf8.size());
    // Layout is a zero type byte, a big-endian 4-byte UTF-8 length, then the text. For example,
    // "hé" becomes 00 00 00 00 03 68 c3 a9.
    m.append(char(0));
    const quint32 n = static_cast<quint32>(utf8.size());
    m.append(static_cast<char>(n >> 24));
    m.append(static_cast<char>(n >> 16));
    m.append(static_cast<char>(n >> 8));
    m.append(static_cast<char>(n));
    m.append(utf8);
    return m;
}

} // namespace sim
