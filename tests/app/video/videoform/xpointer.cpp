/*
 * Queries the X screen size and pointer position and warps the pointer, sharing one display
 * connection opened on first use; without a display, calls return an empty size or (-1, -1), or do
 * nothing.
 */
#include "xpointer.h"

#include <X11/Xlib.h>

namespace xpointer {
namespace {

Display *display()
{
    static Display *const d = XOpenDisplay(nullptr);
    return d;
}

} // namespace

QSize screenSize()
{
    Display *d = display();
    return d ? QSize(DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))) : QSize();
}

QPoint position()
{
    Display *d = display();
    if (!d) {
        return QPoint(-1, -1);
    }
    Window root = 0, child = 0;
    int x = -1, y = -1, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
    return QPoint(x, y);
}

void warpTo(const QPoint &p)
{
    if (Display *d = display()) {
        XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, p.x(), p.y());
        // XSync waits until the server has applied the warp, so a following position() sees it.
        XSync(d, False);
    }
}

} // namespace xpointer
