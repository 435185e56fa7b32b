#ifndef XDNDSOURCE_H
#define XDNDSOURCE_H

// Files dragged from outside and dropped on a window, as a file manager does
// it on X11: the XDND protocol played from a window of the test's own. The
// drop goes to the top-level window under the point, whatever program owns
// it (a Qt program through its xcb plugin, a Windows program through Wine's
// translation into OLE drag and drop). The pointer is moved there first, so
// the target sees the drag where its messages say it is.

#include <QPoint>
#include <QString>
#include <QStringList>

#include <X11/Xlib.h>

class XdndSource
{
public:
    // Talks through `display` (not owned; its error handler stays as it is).
    explicit XdndSource(Display *display);
    ~XdndSource();
    XdndSource(const XdndSource &) = delete;
    XdndSource &operator=(const XdndSource &) = delete;

    // Drags the local files `paths` onto the point `at` (root coordinates)
    // and drops them there: true once the target has taken the drop and said
    // it is finished with it. On false, problem() says which step failed.
    bool dropFiles(const QPoint &at, const QStringList &paths, int timeoutMs);
    QString problem() const { return m_problem; }
    // The window the last drop went to.
    Window target() const { return m_target; }

private:
    Atom atom(const char *name) const;
    Time serverTime();
    void sendToTarget(const char *message, long l1, long l2, long l3, long l4);
    // Serves the target's requests for the dragged data until a client
    // message `message` arrives for the source window or the deadline passes;
    // its data.l goes to `data`.
    bool waitFor(const char *message, qint64 deadline, long *data);
    void answerSelectionRequest(const XSelectionRequestEvent &request);

    Display *m_dpy;
    Window m_window = 0;
    Window m_target = 0;
    long m_version = 5;
    Time m_time = CurrentTime;
    QByteArray m_uriList;
    QString m_problem;
};

#endif
