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

// Whether the serial can be handed to the script as one plain argument. On
// Windows a batch script always runs through cmd.exe, which reads &, |, ^, %
// and their kind in its arguments as commands whatever the quoting; serials
// come from the phone, so one holding such characters is refused rather than
// run. Elsewhere the script is started without a shell and every serial is fine.
bool isPlainArgument(const QString &serial);

} // namespace AudioScript

#endif // AUDIOSCRIPT_H
