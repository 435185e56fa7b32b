#include "audio/audioscript.h"

QString AudioScript::program()
{
    return QStringLiteral("sndcpy.bat");
}

bool AudioScript::isPlainArgument(const QString &serial)
{
    // What adb serials are made of: USB serials, host:port, mDNS service
    // names and bracketed IPv6 addresses. None of these means anything to cmd.exe.
    if (serial.isEmpty()) {
        return false;
    }
    for (const QChar c : serial) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || QStringLiteral("._:-@[]").contains(c);
        if (!plain) {
            return false;
        }
    }
    return true;
}
