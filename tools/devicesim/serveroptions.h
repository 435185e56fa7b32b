#ifndef DEVICESIM_SERVEROPTIONS_H
#define DEVICESIM_SERVEROPTIONS_H

// The device-side server's command line: "/" (class directory), the class
// name, the client's version and key=value options. Parsing is strict: an
// unknown key or a bad value ends the server with an error, as it would on a
// phone, so that client faults show up.

#include <QJsonObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

namespace sim {

extern const char kServerClass[];

struct ServerOptions
{
    QString version;
    quint32 videoBitRate = 8000000;
    QString logLevel = QStringLiteral("info"); // verbose, debug, info, warn, error
    int maxSize = 0;                           // 0 = no limit
    double maxFps = 0;                         // 0 = no cap
    int lockVideoOrientation = -1;             // -1 unlocked, -2 locked as it starts, 0..3 locked
    bool tunnelForward = false;
    QRect crop;                                // null = whole screen
    bool control = true;
    bool stayAwake = false;
    QString codecOptions;
    double iFrameIntervalS = 10;               // from codec_options "i-frame-interval"
    QString encoderName;
    bool audio = true;                         // the server's own default; clients pass audio=false
    bool hasScid = false;
    quint32 scid = 0;
    QJsonObject given;                         // every key=value as received

    // "scrcpy_" + eight lower-case hex digits, or "scrcpy" without scid.
    QString socketName() const;
    QString scidText() const;
};

bool parseServerArgs(const QStringList &args, ServerOptions *options, QString *error);

// Size of the encoded picture: the (cropped) screen, its longest side scaled
// down to maxSize when larger, both sides even and at least 16.
QSize computeVideoSize(const QSize &screen, const QRect &crop, int maxSize);

int logLevelRank(const QString &level);

} // namespace sim

#endif
