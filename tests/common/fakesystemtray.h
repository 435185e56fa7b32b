#ifndef FAKESYSTEMTRAY_H
#define FAKESYSTEMTRAY_H

// A minimal notification-area host for tests under Xvfb: it owns the
// _NET_SYSTEM_TRAY_S<screen> selection, which is all Qt looks for before it
// docks a QSystemTrayIcon and shows its balloons as widgets of its own. Create
// it before the first QSystemTrayIcon. Header-only; needs libX11.

#include <X11/Xlib.h>

#include <QByteArray>

class FakeSystemTray
{
public:
    FakeSystemTray()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display) {
            return;
        }
        const int screen = DefaultScreen(m_display);
        const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
        const Atom selection = XInternAtom(m_display, name.constData(), False);
        m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(m_display, selection, m_window, CurrentTime);
        m_owned = XGetSelectionOwner(m_display, selection) == m_window;
        XSync(m_display, False);
    }
    ~FakeSystemTray()
    {
        if (m_display) {
            XDestroyWindow(m_display, m_window);
            XCloseDisplay(m_display);
        }
    }
    FakeSystemTray(const FakeSystemTray &) = delete;
    FakeSystemTray &operator=(const FakeSystemTray &) = delete;

    bool isValid() const { return m_display && m_owned; }

private:
    Display *m_display = nullptr;
    Window m_window = 0;
    bool m_owned = false;
};

#endif // FAKESYSTEMTRAY_H
