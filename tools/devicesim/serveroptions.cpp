/*
 * Checks the device-side server's command line and fills a ServerOptions, then sizes the encoded
 * picture from the parsed options. parseServerArgs checks the three fixed leading arguments, then
 * each key=value option in order. It stops at the first bad one, setting an error text styled like
 * the server's own messages. Each accepted pair is also recorded in `given`. logLevelRank both
 * validates log_level and ranks levels; socketName builds on scidText; computeVideoSize takes the
 * parsed crop and maxSize.
 */
#include "serveroptions.h"

#include <QRegularExpression>
#include <QtMath>

namespace sim {

// Has to match args[1] exactly; any other class name is reported as a Java ClassNotFoundException.
const char kServerClass[] = "com.genymobile.scrcpy.Server";

namespace {

// Only the exact lower-case words "true" and "false" are accepted; "1", "True" or an empty value
// fail and leave *out untouched.
bool parseBool(const QString &value, bool *out)
{
    if (value == QLatin1String("true")) {
        *out = true;
        return true;
    }
    if (value == QLatin1String("false")) {
        *out = false;
        return true;
    }
    return false;
}

// Rejects text that is not a whole base-10 number as well as values outside [min, max], both ends
// inclusive; *out is written only on success.
bool parseInt(const QString &value, qint64 min, qint64 max, qint64 *out)
{
    bool ok = false;
    const qint64 v = value.toLongLong(&ok);
    if (!ok || v < min || v > max) {
        return false;
    }
    *out = v;
    return true;
}

} // namespace

// Rank is the level's index from verbose (0) to error (4), or -1 for any other text, which
// parseServerArgs treats as an invalid log_level.
int logLevelRank(const QString &level)
{
    static const QStringList order = {QStringLiteral("verbose"), QStringLiteral("debug"), QStringLiteral("info"),
                                      QStringLiteral("warn"), QStringLiteral("error")};
    return order.indexOf(level);
}

// Zero-padded to eight lower-case hex digits, so scid 0x270f gives "0000270f"; empty without a
// scid.
QString ServerOptions::scidText() const
{
    return hasScid ? QStringLiteral("%1").arg(scid, 8, 16, QLatin1Char('0')) : QString();
}

QString ServerOptions::socketName() const
{
    return hasScid ? QStringLiteral("scrcpy_") + scidText() : QStringLiteral("scrcpy");
}

// Options may come in any order, and a repeated key overwrites both its field and its entry in
// `given`. On failure, fields set by earlier options stay set in *o.
bool parseServerArgs(const QStringList &args, ServerOptions *o, QString *error)
{
    if (args.size() < 2 || args.at(0) != QLatin1String("/")) {
        *error = QStringLiteral("Usage: app_process [java-options] cmd-dir start-class-name [options]");
        return false;
    }
    if (args.at(1) != QLatin1String(kServerClass)) {
        *error = QStringLiteral("Exception in thread \"main\" java.lang.ClassNotFoundException: %1").arg(args.at(1));
        return false;
    }
    // The version must be non-empty and contain no '=', so a first option given in its place is
    // reported as a missing version.
    if (args.size() < 3 || args.at(2).isEmpty() || args.at(2).contains(QLatin1Char('='))) {
        *error = QStringLiteral("[server] ERROR: missing client version");
        return false;
    }
    o->version = args.at(2);
    for (int i = 3; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        const int eq = arg.indexOf(QLatin1Char('='));
        // Rejects both a missing '=' (eq is -1) and an empty key (eq is 0); an empty value is
        // passed on and left to each key's own check.
        if (eq <= 0) {
            *error = QStringLiteral("[server] ERROR: invalid key=value pair: \"%1\"").arg(arg);
            return false;
        }
        const QString key = arg.left(eq);
        const QString value = arg.mid(eq + 1);
        auto bad = [&]() {
            *error = QStringLiteral("[server] ERROR: invalid value for %1: \"%2\"").arg(key, value);
            return false;
        };
        qint64 n = 0;
        if (key == QLatin1String("video_bit_rate")) {
            // Upper bound is the largest quint32, so the cast below cannot truncate; 0 is refused.
            if (!parseInt(value, 1, 0xffffffffLL, &n)) {
                return bad();
            }
            o->videoBitRate = static_cast<quint32>(n);
        } else if (key == QLatin1String("log_level")) {
            if (logLevelRank(value) < 0) {
                return bad();
            }
            o->logLevel = value;
        } else if (key == QLatin1String("max_size")) {
            if (!parseInt(value, 0, 65535, &n)) {
                return bad();
            }
            // Clearing bit 0 rounds an odd size down, e.g. 1081 becomes 1080; 0 stays 0, meaning
            // no limit.
            o->maxSize = static_cast<int>(n) & ~1;
        } else if (key == QLatin1String("max_fps")) {
            bool ok = false;
            const double f = value.toDouble(&ok);
            // Written as !(f >= 0) so that NaN, which fails every comparison, is refused along
            // with negative values.
            if (!ok || !(f >= 0) || f > 1000) {
                return bad();
            }
            o->maxFps = f;
        } else if (key == QLatin1String("lock_video_orientation")) {
            if (!parseInt(value, -2, 3, &n)) {
                return bad();
            }
            o->lockVideoOrientation = static_cast<int>(n);
        } else if (key == QLatin1String("tunnel_forward")) {
            if (!parseBool(value, &o->tunnelForward)) {
                return bad();
            }
        } else if (key == QLatin1String("crop")) {
            // Accepts "W:H:X:Y" with up to five digits per field, which cannot overflow int.
            static const QRegularExpression re(QStringLiteral("^(\\d{1,5}):(\\d{1,5}):(\\d{1,5}):(\\d{1,5})$"));
            const auto m = re.match(value);
            if (!m.hasMatch() || m.captured(1).toInt() < 16 || m.captured(2).toInt() < 16) {
                return bad();
            }
            // Fields are reordered into QRect's (x, y, width, height): "1080:1920:0:240" becomes a
            // 1080x1920 rectangle at (0, 240).
            o->crop = QRect(m.captured(3).toInt(), m.captured(4).toInt(), m.captured(1).toInt(), m.captured(2).toInt());
        } else if (key == QLatin1String("control")) {
            if (!parseBool(value, &o->control)) {
                return bad();
            }
        } else if (key == QLatin1String("stay_awake")) {
            if (!parseBool(value, &o->stayAwake)) {
                return bad();
            }
        } else if (key == QLatin1String("codec_options")) {
            o->codecOptions = value;
            // The whole string is stored first; entries are then only checked for "name=value"
            // form, and only i-frame-interval has its value checked.
            for (const QString &item : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const int e = item.indexOf(QLatin1Char('='));
                if (e <= 0) {
                    return bad();
                }
                // Drops a type suffix after ':', so "i-frame-interval:float=2" is matched by the
                // name "i-frame-interval" and its value is 2.
                const QString name = item.left(e).section(QLatin1Char(':'), 0, 0);
                if (name == QLatin1String("i-frame-interval")) {
                    bool ok = false;
                    const double s = item.mid(e + 1).toDouble(&ok);
                    if (!ok || s <= 0 || s > 3600) {
                        return bad();
                    }
                    o->iFrameIntervalS = s;
                }
            }
        } else if (key == QLatin1String("encoder_name")) {
            // Only these two encoder names pass; any other returns the multi-line error listing
            // them.
            if (value != QLatin1String("c2.android.avc.encoder") && value != QLatin1String("OMX.google.h264.encoder")) {
                *error = QStringLiteral("[server] ERROR: Encoder '%1' for h264 not found\n"
                                        "[server] ERROR: Try to use one of the available encoders:\n"
                                        "    --video-codec=h264 --video-encoder='c2.android.avc.encoder'\n"
                                        "    --video-codec=h264 --video-encoder='OMX.google.h264.encoder'")
                             .arg(value);
                return false;
            }
            o->encoderName = value;
        } else if (key == QLatin1String("audio")) {
            if (!parseBool(value, &o->audio)) {
                return bad();
            }
        } else if (key == QLatin1String("scid")) {
            // One to eight hex digits, so toUInt below always fits in 32 bits; the range check
            // then refuses values with the top bit set.
            static const QRegularExpression re(QStringLiteral("^[0-9a-fA-F]{1,8}$"));
            if (!re.match(value).hasMatch()) {
                return bad();
            }
            o->scid = value.toUInt(nullptr, 16);
            if (o->scid > 0x7fffffffu) {
                return bad();
            }
            o->hasScid = true;
        } else {
            *error = QStringLiteral("[server] ERROR: Unknown server option: %1").arg(key);
            return false;
        }
        // Reached only when the option passed its check.
        o->given.insert(key, value);
    }
    return true;
}

// Example: a 1080x2400 screen with maxSize 1024 has 2400 as longest side, f = 1024/2400; the width
// becomes qRound(230.4)*2 = 460, giving 460x1024.
QSize computeVideoSize(const QSize &screen, const QRect &crop, int maxSize)
{
    // A null crop, as in the default QRect, means the whole screen.
    QSize s = crop.isNull() ? screen : crop.size();
    int w = s.width();
    int h = s.height();
    const int longest = qMax(w, h);
    if (maxSize > 0 && longest > maxSize) {
        const double f = static_cast<double>(maxSize) / longest;
        if (w >= h) {
            // Scaling by f/2, rounding, then doubling keeps the scaled side even while staying as
            // close as possible to the exact ratio.
            h = qRound(h * f / 2.0) * 2;
            w = maxSize;
        } else {
            w = qRound(w * f / 2.0) * 2;
            h = maxSize;
        }
    }
    // Rounds the sides down to even even when no scaling happened, e.g. 1081 becomes 1080; the
    // 16-pixel floor below covers tiny crops or screens.
    w &= ~1;
    h &= ~1;
    return QSize(qMax(w, 16), qMax(h, 16));
}

} // namespace sim
