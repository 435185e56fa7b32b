/*
 * Locates sndcpy.sh on POSIX builds, preferring an executable file beside the application over a
 * PATH search. Any non-empty serial is accepted, because QProcess passes it as one argument
 * without a shell.
 */
#include "audio/audioscript.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
const char kScriptName[] = "sndcpy.sh";
}

QString AudioScript::program()
{
    const QString name = QString::fromLatin1(kScriptName);
    // The copy shipped with the program wins over anything on PATH.
    const QFileInfo beside(QCoreApplication::applicationDirPath() + QLatin1Char('/') + name);
    if (beside.isFile() && beside.isExecutable()) {
        return beside.absoluteFilePath();
    }
    const QString onPath = QStandardPaths::findExecutable(name);
    return onPath.isEmpty() ? name : onPath;
}

bool AudioScript::isPlainArgument(const QString &serial)
{
    return !serial.isEmpty();
}
