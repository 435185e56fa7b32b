#include "startup/openglbackends.h"

#include <QtGui/qtguiglobal.h>

// Qt for Windows is built either for one back-end (desktop OpenGL through
// opengl32, or OpenGL ES through ANGLE) or for all of them ("dynamic"), which
// also loads a software renderer (opengl32sw.dll) on request.
namespace OpenGlBackends {

bool available(int useDesktopOpenGL)
{
#if defined(QT_OPENGL_DYNAMIC)
    Q_UNUSED(useDesktopOpenGL)
    return true;
#elif defined(QT_OPENGL_ES_2)
    return useDesktopOpenGL != 0 && useDesktopOpenGL != 2;
#else
    return useDesktopOpenGL != 0 && useDesktopOpenGL != 1;
#endif
}

QString workingValues()
{
#if defined(QT_OPENGL_DYNAMIC)
    return QStringLiteral("-1, 0, 1, 2");
#elif defined(QT_OPENGL_ES_2)
    return QStringLiteral("-1, 1");
#else
    return QStringLiteral("-1, 2");
#endif
}

} // namespace OpenGlBackends
