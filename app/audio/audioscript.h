#ifndef AUDIOSCRIPT_H
#define AUDIOSCRIPT_H

#include <QString>

// Where the audio-forwarding script is found. On Windows the installed
// "sndcpy.bat" lies beside the executable and is started by its bare name, so
// the system's program search finds it there; elsewhere the executable
// counterpart "sndcpy.sh" is looked for beside the program first, then on PATH.
namespace AudioScript {

// The program handed to QProcess: a bare name or an absolute path. Never empty;
// when nothing is found the bare name is returned so that starting it fails the
// usual way (and the caller logs it).
QString program();

} // namespace AudioScript

#endif // AUDIOSCRIPT_H
