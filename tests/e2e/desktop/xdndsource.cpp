// Qt's headers before Xlib's: Xlib defines Bool, which Qt's meta types must not see.
#include <QDateTime>
#include <QThread>
#include <QUrl>

#include "xdndsource.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>

namespace {
// The newest protocol version this source speaks; a target that speaks an
// older one is spoken to in its own.
const long kVersion = 5;
const char kUriList[] = "text/uri-list";

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}
} // namespace

XdndSource::XdndSource(Display *display)
    : m_dpy(display)
{
    // Never mapped: it only owns the dragged data and receives the target's
    // answers, which are sent to it by id.
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    m_window = XCreateWindow(m_dpy, DefaultRootWindow(m_dpy), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                             CopyFromParent, CWEventMask, &attributes);
}

XdndSource::~XdndSource()
{
    if (m_window) {
        XDestroyWindow(m_dpy, m_window);
        XSync(m_dpy, False);
    }
}

Atom XdndSource::atom(const char *name) const
{
    return XInternAtom(m_dpy, name, False);
}

// The X server's time now, as the protocol wants real timestamps: ownership
// of the selection taken at CurrentTime would be later than a drop stamped
// with an earlier time, and the target's request for the data would fail.
Time XdndSource::serverTime()
{
    const Atom stamp = atom("_MIROVIA_XDND_STAMP");
    XChangeProperty(m_dpy, m_window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XWindowEvent(m_dpy, m_window, PropertyChangeMask, &event);
    return event.xproperty.time;
}

void XdndSource::sendToTarget(const char *message, long l1, long l2, long l3, long l4)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = m_dpy;
    event.xclient.window = m_target;
    event.xclient.message_type = atom(message);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(m_window);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(m_dpy, m_target, False, NoEventMask, &event);
    XSync(m_dpy, False);
}

void XdndSource::answerSelectionRequest(const XSelectionRequestEvent &request)
{
    // Old clients name no property: the target's name serves.
    const Atom property = request.property != None ? request.property : request.target;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = m_dpy;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    if (request.selection == atom("XdndSelection") && request.owner == m_window) {
        if (request.target == atom("TARGETS")) {
            const Atom targets[] = {atom("TARGETS"), atom(kUriList)};
            XChangeProperty(m_dpy, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(targets), 2);
            reply.property = property;
        } else if (request.target == atom(kUriList)) {
            XChangeProperty(m_dpy, request.requestor, property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(m_uriList.constData()), m_uriList.size());
            reply.property = property;
        }
    }
    XEvent event{};
    event.xselection = reply;
    XSendEvent(m_dpy, request.requestor, False, NoEventMask, &event);
    XSync(m_dpy, False);
}

bool XdndSource::waitFor(const char *message, qint64 deadline, long *data)
{
    const Atom wanted = atom(message);
    while (now() < deadline) {
        while (XPending(m_dpy) > 0) {
            XEvent event;
            XNextEvent(m_dpy, &event);
            if (event.type == SelectionRequest) {
                answerSelectionRequest(event.xselectionrequest);
            } else if (event.type == ClientMessage && event.xclient.window == m_window
                       && event.xclient.message_type == wanted) {
                for (int i = 0; i < 5; ++i) {
                    data[i] = event.xclient.data.l[i];
                }
                return true;
            }
        }
        QThread::msleep(5);
    }
    return false;
}

bool XdndSource::dropFiles(const QPoint &at, const QStringList &paths, int timeoutMs)
{
    const qint64 deadline = now() + timeoutMs;
    m_problem.clear();
    m_uriList.clear();
    for (const QString &path : paths) {
        m_uriList += QUrl::fromLocalFile(path).toEncoded() + "\r\n";
    }

    // The target: the top-level window under the point, or the first window
    // down from it that says it takes drops (XdndAware holds its version).
    const Window root = DefaultRootWindow(m_dpy);
    m_target = 0;
    Window candidate = root;
    long theirVersion = 0;
    while (candidate) {
        int x = 0, y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(m_dpy, root, candidate, at.x(), at.y(), &x, &y, &child) || !child) {
            break;
        }
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *value = nullptr;
        if (XGetWindowProperty(m_dpy, child, atom("XdndAware"), 0, 1, False, XA_ATOM, &type, &format, &count,
                               &after, &value)
                == Success
            && value) {
            if (count == 1) {
                theirVersion = long(*reinterpret_cast<Atom *>(value));
            }
            XFree(value);
        }
        if (theirVersion > 0) {
            m_target = child;
            break;
        }
        candidate = child;
    }
    if (!m_target) {
        m_problem = QStringLiteral("no window that takes drops at %1,%2").arg(at.x()).arg(at.y());
        return false;
    }
    m_version = qMin(kVersion, theirVersion);

    XTestFakeMotionEvent(m_dpy, DefaultScreen(m_dpy), at.x(), at.y(), CurrentTime);
    m_time = serverTime();
    XSetSelectionOwner(m_dpy, atom("XdndSelection"), m_window, m_time);
    if (XGetSelectionOwner(m_dpy, atom("XdndSelection")) != m_window) {
        m_problem = QStringLiteral("could not own XdndSelection");
        return false;
    }

    sendToTarget("XdndEnter", m_version << 24, long(atom(kUriList)), 0, 0);
    // The target may answer a position with "no" while it is still taking
    // the drag in (Wine asks the Windows side first): the position is sent
    // again until it says yes.
    long status[5] = {};
    bool accepted = false;
    while (!accepted && now() < deadline) {
        sendToTarget("XdndPosition", 0, (long(at.x()) << 16) | long(at.y()), long(m_time),
                     long(atom("XdndActionCopy")));
        if (waitFor("XdndStatus", qMin(deadline, now() + 500), status)) {
            accepted = (status[1] & 1) != 0;
        }
        if (!accepted) {
            QThread::msleep(100);
        }
    }
    if (!accepted) {
        sendToTarget("XdndLeave", 0, 0, 0, 0);
        m_problem = QStringLiteral("the target did not accept the drag");
        return false;
    }

    sendToTarget("XdndDrop", 0, long(m_time), 0, 0);
    long finished[5] = {};
    if (!waitFor("XdndFinished", deadline, finished)) {
        m_problem = QStringLiteral("the target did not finish the drop");
        return false;
    }
    if (m_version >= 5 && !(finished[1] & 1)) {
        m_problem = QStringLiteral("the target finished without taking the drop");
        return false;
    }
    return true;
}
