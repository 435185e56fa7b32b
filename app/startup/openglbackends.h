#ifndef OPENGLBACKENDS_H
#define OPENGLBACKENDS_H

#include <QString>

// Which UseDesktopOpenGL values the Qt this program runs on can honour. A
// Qt built for one OpenGL back-end ignores the attributes that ask for
// another, so a value it cannot honour is refused out loud instead of
// quietly giving something else (or nothing: a black window).
namespace OpenGlBackends {
// Whether `useDesktopOpenGL` (-1 automatic, 0 software, 1 OpenGL ES,
// 2 desktop OpenGL, anything else automatic) can be honoured.
bool available(int useDesktopOpenGL);
// The values that work here, for the refusal message, e.g. "-1, 2".
QString workingValues();
}

#endif // OPENGLBACKENDS_H
