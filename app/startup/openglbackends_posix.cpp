#include "startup/openglbackends.h"

// On X11 Qt picks GLX or EGL as the attributes ask, and the software choice
// is the system's own OpenGL (Mesa renders in software where no GPU is):
// every value works.
namespace OpenGlBackends {

bool available(int useDesktopOpenGL)
{
    Q_UNUSED(useDesktopOpenGL)
    return true;
}

QString workingValues()
{
    return QStringLiteral("-1, 0, 1, 2");
}

} // namespace OpenGlBackends
