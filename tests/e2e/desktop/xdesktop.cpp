// Qt's headers before Xlib's (xdesktop.h): Xlib's macros clash with Qt's names.
#include <QDir>
#include <QThread>

#include "xdesktop.h"
#include "xdndsource.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {
// The pause between the halves of a click and between the two clicks of a
// double-click: short enough for the double-click interval (400 ms), long
// enough that the events are not merged by anything on the way.
const unsigned long kClickGapMs = 40;

// Windows come and go while they are looked at (a window listed a moment ago
// may be gone when its title is read): such a request fails, and its result
// is simply empty rather than the end of the test.
int ignoreXError(Display *, XErrorEvent *)
{
    // Returning 0 discards the error. Xlib's error handler is process-wide, so once installed it
    // also silences errors on any other display connection.
    return 0;
}
} // namespace

XDesktop::XDesktop()
    : m_dpy(XOpenDisplay(nullptr))
{
    if (m_dpy) {
        // The handler is installed only when a display opened; m_hasXTest records whether fake
        // input is available, which isValid checks.
        XSetErrorHandler(ignoreXError);
        int event = 0, error = 0, major = 0, minor = 0;
        m_hasXTest = XTestQueryExtension(m_dpy, &event, &error, &major, &minor);
    }
}

XDesktop::~XDesktop()
{
    if (m_dpy) {
        XCloseDisplay(m_dpy);
    }
}

QString XDesktop::displayName() const
{
    // XOpenDisplay with no name uses DISPLAY; the result is empty when no display opened.
    return m_dpy ? QString::fromLocal8Bit(DisplayString(m_dpy)) : QString();
}

QRect XDesktop::screenRect() const
{
    if (!m_dpy) {
        return QRect();
    }
    // Covers only the default screen, with its origin at 0,0; grabScreen clips every request to
    // it.
    const int screen = DefaultScreen(m_dpy);
    return QRect(0, 0, DisplayWidth(m_dpy, screen), DisplayHeight(m_dpy, screen));
}

void XDesktop::flush() const
{
    // XSync with False waits until the server has handled every request sent so far, without
    // discarding queued events, so each fake input event takes effect before the following sleep.
    XSync(m_dpy, False);
}

QString XDesktop::titleOf(Window w) const
{
    // _NET_WM_NAME is tried first and used only when its type is UTF8_STRING; at most 1024 32-bit
    // units (4 KiB) are read.
    const Atom netName = XInternAtom(m_dpy, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(m_dpy, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(m_dpy, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data)
            == Success
        && data) {
        // With format 8, count is the byte length. The data is freed before the type check because
        // title already holds a copy; a property of any other type falls through to WM_NAME.
        const QString title = QString::fromUtf8(reinterpret_cast<const char *>(data), int(count));
        XFree(data);
        if (type == utf8) {
            return title;
        }
    }
    char *name = nullptr;
    // XFetchName reads WM_NAME, decoded as local 8-bit text; a window with neither name gets an
    // empty title.
    if (XFetchName(m_dpy, w, &name) && name) {
        const QString title = QString::fromLocal8Bit(name);
        XFree(name);
        return title;
    }
    return QString();
}

QList<XDesktop::TopLevel> XDesktop::topLevels() const
{
    QList<TopLevel> result;
    if (!m_dpy) {
        return result;
    }
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    // Only the root's direct children are listed, not their descendants; if XQueryTree fails, the
    // list is empty.
    if (!XQueryTree(m_dpy, DefaultRootWindow(m_dpy), &root, &parent, &children, &count)) {
        return result;
    }
    for (unsigned int i = 0; i < count; ++i) {
        TopLevel t;
        t.id = children[i];
        t.title = titleOf(children[i]);
        XWindowAttributes a;
        // A window that disappears between the tree query and this call stays in the list with an
        // empty geometry and viewable false, because the error handler swallows the failure.
        if (XGetWindowAttributes(m_dpy, children[i], &a)) {
            t.geometry = QRect(a.x, a.y, a.width, a.height);
            t.viewable = a.map_state == IsViewable;
        }
        result.append(t);
    }
    if (children) {
        XFree(children);
    }
    return result;
}

XDesktop::TopLevel XDesktop::findViewable(const QString &title) const
{
    // Returns the first match in stacking order, i.e. the lowest window when several share a
    // title.
    const QList<TopLevel> all = topLevels();
    for (const TopLevel &t : all) {
        if (t.viewable && t.title == title) {
            return t;
        }
    }
    return TopLevel();
}

QRect XDesktop::geometryOf(Window id) const
{
    // Each call lists all top levels again, so the answer reflects the current moment; an id that
    // has gone gives an invalid QRect.
    for (const TopLevel &t : topLevels()) {
        if (t.id == id) {
            return t.geometry;
        }
    }
    return QRect();
}

bool XDesktop::isViewable(Window id) const
{
    for (const TopLevel &t : topLevels()) {
        if (t.id == id) {
            return t.viewable;
        }
    }
    return false;
}

bool XDesktop::saveScreenshot(const QRect &area, const QString &name, QString *path) const
{
    const QString dir = qEnvironmentVariable("MIROVIA_SCREENSHOT_DIR");
    if (dir.isEmpty()) {
        // With the variable unset or empty, nothing is written and true is returned, and path is
        // left untouched.
        return true;
    }
    QDir().mkpath(dir);
    const QString file = dir + QLatin1Char('/') + name;
    // path is filled before saving, so it names the file even when the save fails.
    if (path) {
        *path = file;
    }
    return grabScreen(area).save(file, "PNG");
}

QImage XDesktop::grabScreen(const QRect &area) const
{
    // The area is clipped to the screen first; an area wholly off screen, or a missing display,
    // gives a null image.
    const QRect clipped = area.intersected(screenRect());
    if (!m_dpy || clipped.isEmpty()) {
        return QImage();
    }
    XImage *image = XGetImage(m_dpy, DefaultRootWindow(m_dpy), clipped.x(), clipped.y(), unsigned(clipped.width()),
                              unsigned(clipped.height()), AllPlanes, ZPixmap);
    if (!image) {
        return QImage();
    }
    QImage result(clipped.size(), QImage::Format_RGB32);
    for (int y = 0; y < clipped.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < clipped.width(); ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            // The channels are masked and shifted by a fixed 16, 8 and 0 bits, matching 8 bits per
            // channel in 0xRRGGBB order; e.g. pixel 0x20A0F0 gives (0x20, 0xA0, 0xF0).
            line[x] = qRgb(int((p & image->red_mask) >> 16), int((p & image->green_mask) >> 8),
                           int(p & image->blue_mask));
        }
    }
    XDestroyImage(image);
    return result;
}

void XDesktop::moveTo(const QPoint &at)
{
    // Absolute motion on the default screen; with CurrentTime the server stamps the event.
    XTestFakeMotionEvent(m_dpy, DefaultScreen(m_dpy), at.x(), at.y(), CurrentTime);
    flush();
}

// Moves, pauses, presses, pauses and releases, flushing after each step, so the 40 ms gaps
// separate the events at the server and not merely in the client's buffer.
void XDesktop::click(const QPoint &at, unsigned int button)
{
    moveTo(at);
    QThread::msleep(kClickGapMs);
    XTestFakeButtonEvent(m_dpy, button, True, CurrentTime);
    flush();
    QThread::msleep(kClickGapMs);
    XTestFakeButtonEvent(m_dpy, button, False, CurrentTime);
    flush();
}

void XDesktop::doubleClick(const QPoint &at)
{
    // A full click, the 40 ms gap, then a second left press and release at the same place, with no
    // further motion.
    click(at);
    QThread::msleep(kClickGapMs);
    XTestFakeButtonEvent(m_dpy, 1, True, CurrentTime);
    flush();
    QThread::msleep(kClickGapMs);
    XTestFakeButtonEvent(m_dpy, 1, False, CurrentTime);
    flush();
}

void XDesktop::drag(const QPoint &from, const QPoint &to)
{
    moveTo(from);
    QThread::msleep(kClickGapMs);
    XTestFakeButtonEvent(m_dpy, 1, True, CurrentTime);
    flush();
    // Ten intermediate moves 40 ms apart, so a drag takes about half a second. Step i lands at
    // from + (to − from)·i/10, rounded; e.g. from (0,0) to (100,50), step 3 is at (30,15).
    const int steps = 10;
    for (int i = 1; i <= steps; ++i) {
        QThread::msleep(kClickGapMs);
        moveTo(from + (to - from) * i / steps);
    }
    QThread::msleep(kClickGapMs);
    XTestFakeButtonEvent(m_dpy, 1, False, CurrentTime);
    flush();
}

bool XDesktop::dropFiles(const QPoint &at, const QStringList &paths, int timeoutMs, QString *problem)
{
    // A helper that lives only for this call runs the XDND exchange on this display connection;
    // its problem text is copied out whether or not the drop succeeded.
    XdndSource source(m_dpy);
    const bool ok = source.dropFiles(at, paths, timeoutMs);
    if (problem) {
        *problem = source.problem();
    }
    return ok;
}

bool XDesktop::typeChord(const QStringList &keysyms)
{
    QList<KeyCode> codes;
    for (const QString &name : keysyms) {
        // Every name is resolved before any key is pressed, so an unknown keysym, or one with no
        // keycode on this keyboard, returns false with no key left held down.
        const KeySym sym = XStringToKeysym(name.toLatin1().constData());
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(m_dpy, sym);
        if (!code) {
            return false;
        }
        codes.append(code);
    }
    for (KeyCode code : codes) {
        // Keys go down in list order and come up in reverse, each event flushed and followed by 40
        // ms. So Control_L, f presses Control, then f, releases f, then releases Control.
        XTestFakeKeyEvent(m_dpy, code, True, CurrentTime);
        flush();
        QThread::msleep(kClickGapMs);
    }
    for (int i = codes.size() - 1; i >= 0; --i) {
        XTestFakeKeyEvent(m_dpy, codes.at(i), False, CurrentTime);
        flush();
        QThread::msleep(kClickGapMs);
    }
    return true;
}
