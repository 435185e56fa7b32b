/*
 * Builds file names from a serial and a local time, replacing the characters Windows file names
 * cannot hold.
 */
#include "session/sessionfilename.h"

QString SessionFileName::sanitize(const QString &namePart)
{
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    QString result = namePart;
    for (QChar &c : result) {
        if (c.unicode() < 0x20 || forbidden.contains(c)) {
            c = QLatin1Char('_');
        }
    }
    return result;
}

QString SessionFileName::build(const QString &serial, const QDateTime &localTime, const QString &suffix)
{
    return sanitize(serial) + localTime.toString(QStringLiteral("_yyyyMMdd_hhmmss_zzz")) + QLatin1Char('.')
           + suffix;
}
