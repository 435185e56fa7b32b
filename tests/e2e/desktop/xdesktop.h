#ifndef XDESKTOP_H
#define XDESKTOP_H

// The X server as a user sits in front of it: what top-level windows are
// there (by title), where they are, what the screen shows, and a mouse and
// keyboard driven through XTest. Nothing here talks to the program under
// test other than through the X server, so the program is seen and driven
// exactly as a person would see and drive it.

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <X11/Xlib.h>

class XDesktop
{
public:
    struct TopLevel
    {
        Window id = 0;
        QString title; // _NET_WM_NAME (UTF-8), else WM_NAME
        QRect geometry; // in root coordinates
        bool viewable = false;
    };

    XDesktop();
    ~XDesktop();
    XDesktop(const XDesktop &) = delete;
    XDesktop &operator=(const XDesktop &) = delete;

    // True when the display opened and has the XTest extension.
    bool isValid() const { return m_dpy && m_hasXTest; }
    QString displayName() const;
    QRect screenRect() const;

    // Every child of the root window, in stacking order (bottom first).
    QList<TopLevel> topLevels() const;
    // The viewable top-level whose title is exactly `title`; id 0 when none.
    TopLevel findViewable(const QString &title) const;
    // Current geometry of a window in root coordinates (invalid when gone).
    QRect geometryOf(Window id) const;
    bool isViewable(Window id) const;

    // What the screen shows inside `area` (root coordinates), as RGB32.
    QImage grabScreen(const QRect &area) const;
    // With MIROVIA_SCREENSHOT_DIR set, writes what the screen shows inside
    // `area` there as the PNG file `name`. False only when that was asked
    // for and failed; `path` then names the file.
    bool saveScreenshot(const QRect &area, const QString &name, QString *path = nullptr) const;

    // Pointer and buttons. Positions are in root coordinates.
    void moveTo(const QPoint &at);
    void click(const QPoint &at, unsigned int button = 1);
    void doubleClick(const QPoint &at);
    // Presses the left button at `from`, moves the pointer to `to` in small
    // steps (as a hand does) and releases it there.
    void drag(const QPoint &from, const QPoint &to);
    // Drags local files from outside (as a file manager does, through XDND)
    // and drops them on the window at `at`: true when that window took them.
    // On false, `problem` says which step failed.
    bool dropFiles(const QPoint &at, const QStringList &paths, int timeoutMs, QString *problem);
    // Presses the keys named by X keysym names ("Control_L", "f"), in order,
    // then releases them in reverse order.
    bool typeChord(const QStringList &keysyms);

private:
    void flush() const;
    QString titleOf(Window w) const;

    Display *m_dpy = nullptr;
    bool m_hasXTest = false;
};

#endif
