// X11 cursor confinement with XFixes pointer barriers: four one-way barriers
// around the rectangle let the pointer in but not out. They belong to our own
// connection to the X server, so they also vanish if the process dies.
// GUI thread only.
#include "control/mousetap.h"

#include <QByteArray>
#include <QVector>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace {

// Errors from our own requests must not reach Xlib's default handler, which
// ends the process. Installed only around our calls.
int s_lastXError = 0;
int recordXError(Display *, XErrorEvent *event)
{
    s_lastXError = event->error_code;
    return 0;
}

class XErrorTrap
{
public:
    explicit XErrorTrap(Display *display)
        : m_display(display)
    {
        s_lastXError = 0;
        m_previous = XSetErrorHandler(recordXError);
    }
    ~XErrorTrap()
    {
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }
    // Flushes the requests and tells whether any failed.
    bool failed()
    {
        XSync(m_display, False);
        return s_lastXError != 0;
    }

private:
    Display *m_display;
    XErrorHandler m_previous = nullptr;
};

class X11MouseTap : public MouseTap
{
public:
    ~X11MouseTap() override { closeDisplay(); }

    void initCapture() override { openDisplay(); }

    void quitCapture() override { closeDisplay(); }

    void confineCursor(const QRect rect, bool enabled) override
    {
        if (!enabled) {
            removeBarriers();
            return;
        }
        if (rect.isEmpty()) {
            return;
        }
        if (!openDisplay()) {
            return;
        }
        removeBarriers();
        createBarriers(rect);
        moveInside(rect);
        XFlush(m_display);
    }

private:
    bool openDisplay()
    {
        if (m_display) {
            return true;
        }
        if (m_unavailable) {
            return false;
        }
        m_display = XOpenDisplay(nullptr);
        if (!m_display) {
            qWarning("Cursor capture unavailable: cannot open X display \"%s\"",
                     qgetenv("DISPLAY").constData());
            m_unavailable = true;
            return false;
        }
        int eventBase = 0;
        int errorBase = 0;
        int major = 5;
        int minor = 0;
        if (!XFixesQueryExtension(m_display, &eventBase, &errorBase)
            || !XFixesQueryVersion(m_display, &major, &minor) || major < 5) {
            qWarning("Cursor capture unavailable: the X server has no XFixes pointer barriers");
            XCloseDisplay(m_display);
            m_display = nullptr;
            m_unavailable = true;
            return false;
        }
        return true;
    }

    void closeDisplay()
    {
        if (!m_display) {
            return;
        }
        removeBarriers();
        XCloseDisplay(m_display);
        m_display = nullptr;
    }

    void createBarriers(const QRect &rect)
    {
        const Window root = DefaultRootWindow(m_display);
        // The pointer may stand on any pixel of rect. A vertical barrier at x
        // stops leftward motion at x and rightward motion at x - 1, so the
        // right and bottom barriers sit one pixel past the rect's last pixel.
        // Each barrier spans the whole side including the corners.
        const int l = rect.left();
        const int t = rect.top();
        const int r = rect.right() + 1;
        const int b = rect.bottom() + 1;
        struct Side {
            int x1, y1, x2, y2, open;
        };
        const Side sides[] = {
            {l, t, l, b, BarrierPositiveX}, // left: only inward (rightward) motion crosses
            {r, t, r, b, BarrierNegativeX}, // right
            {l, t, r, t, BarrierPositiveY}, // top
            {l, b, r, b, BarrierNegativeY}, // bottom
        };
        XErrorTrap trap(m_display);
        for (const Side &s : sides) {
            const PointerBarrier barrier =
                XFixesCreatePointerBarrier(m_display, root, s.x1, s.y1, s.x2, s.y2, s.open, 0, nullptr);
            if (barrier != None) {
                m_barriers.append(barrier);
            }
        }
        if (trap.failed()) {
            qWarning("Cursor capture: the X server refused a pointer barrier");
        }
    }

    void removeBarriers()
    {
        if (!m_display || m_barriers.isEmpty()) {
            return;
        }
        XErrorTrap trap(m_display);
        for (PointerBarrier barrier : qAsConst(m_barriers)) {
            XFixesDestroyPointerBarrier(m_display, barrier);
        }
        m_barriers.clear();
        XFlush(m_display);
    }

    // Barriers do not move the pointer; bring it in as the Windows confinement does.
    void moveInside(const QRect &rect)
    {
        const Window root = DefaultRootWindow(m_display);
        Window rootReturn = None;
        Window childReturn = None;
        int x = 0;
        int y = 0;
        int winX = 0;
        int winY = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(m_display, root, &rootReturn, &childReturn, &x, &y, &winX, &winY, &mask)) {
            return; // the pointer is on another screen
        }
        if (rect.contains(x, y)) {
            return;
        }
        const int nx = qBound(rect.left(), x, rect.right());
        const int ny = qBound(rect.top(), y, rect.bottom());
        XWarpPointer(m_display, None, root, 0, 0, 0, 0, nx, ny);
    }

    Display *m_display = nullptr;
    bool m_unavailable = false;
    QVector<PointerBarrier> m_barriers;
};

} // namespace

MouseTap *MouseTap::instance()
{
    static X11MouseTap tap;
    return &tap;
}
