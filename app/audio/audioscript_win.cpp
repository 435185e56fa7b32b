#include "audio/audioscript.h"

QString AudioScript::program()
{
    return QStringLiteral("sndcpy.bat");
}
