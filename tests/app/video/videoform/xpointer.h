#ifndef XPOINTER_H
#define XPOINTER_H

#include <QPoint>
#include <QSize>

// The X server's pointer in its own (device) pixels, which the cursor
// confinement works in; Qt's QCursor reports scaled positions. Kept apart
// from the test so that Xlib's macros stay out of Qt code.
namespace xpointer {

// Size of the default screen; empty without a display.
QSize screenSize();
QPoint position();
// Moves the pointer there at once (a jump, not motion a barrier holds back).
void warpTo(const QPoint &p);

} // namespace xpointer

#endif // XPOINTER_H
