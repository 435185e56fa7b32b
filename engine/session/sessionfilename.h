#ifndef SESSIONFILENAME_H
#define SESSIONFILENAME_H

#include <QDateTime>
#include <QString>

// Names of the files a session writes (recordings and screenshots): the serial
// followed by the local time as "_yyyyMMdd_hhmmss_zzz" and the suffix.
//
// Serials are not always valid in file names: a network serial such as
// "192.168.1.20:5555" holds a ':' (on NTFS that names an alternate data stream
// of "192.168.1.20"). Every character a Windows file name cannot hold
// (< > : " / \ | ? * and the control characters) becomes '_'; the rest of the
// serial is kept as it is.
class SessionFileName
{
public:
    static QString sanitize(const QString &namePart);
    // suffix without the dot: "mp4", "mkv", "png".
    static QString build(const QString &serial, const QDateTime &localTime, const QString &suffix);
};

#endif // SESSIONFILENAME_H
