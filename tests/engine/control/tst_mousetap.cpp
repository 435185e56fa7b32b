#include <QGuiApplication>
#include <QtTest>

#include "control/mousetap.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

// Cursor confinement on the X server the test runs under. Only relative
// motion (what a mouse produces) is held back by the confinement; absolute
// warps jump anywhere and are used here only to place the pointer.
class TestMouseTap : public QObject
{
    Q_OBJECT

    Display *m_dpy = nullptr;

    QPoint pointer() const
    {
        Window root, child;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(m_dpy, DefaultRootWindow(m_dpy), &root, &child, &x, &y, &wx, &wy, &mask);
        return QPoint(x, y);
    }

    void warp(QPoint p)
    {
        XWarpPointer(m_dpy, None, DefaultRootWindow(m_dpy), 0, 0, 0, 0, p.x(), p.y());
        XSync(m_dpy, False);
        QVERIFY(QTest::qWaitFor([&] { return pointer() == p; }, 5000));
    }

    // Moves the pointer by (dx, dy) as a mouse would and returns where it
    // settled (the server applies the motion asynchronously).
    QPoint moveBy(int dx, int dy)
    {
        const QPoint before = pointer();
        XTestFakeRelativeMotionEvent(m_dpy, dx, dy, CurrentTime);
        XSync(m_dpy, False);
        QPoint last = before;
        int stable = 0;
        // Settled when the position has stopped changing for a few polls
        // after it has moved (or clearly is not going to).
        (void)QTest::qWaitFor([&] {
            const QPoint now = pointer();
            stable = (now == last) ? stable + 1 : 0;
            last = now;
            return now != before ? stable >= 3 : stable >= 20;
        }, 5000);
        return last;
    }

    static MouseTap *tap() { return MouseTap::instance(); }

private slots:
    void initTestCase()
    {
        m_dpy = XOpenDisplay(nullptr);
        QVERIFY2(m_dpy, "needs an X display (run under xvfb-run)");
        int ev, err, major, minor;
        QVERIFY(XTestQueryExtension(m_dpy, &ev, &err, &major, &minor));
        const QRect screen(0, 0, DisplayWidth(m_dpy, DefaultScreen(m_dpy)), DisplayHeight(m_dpy, DefaultScreen(m_dpy)));
        QVERIFY(screen.width() >= 800 && screen.height() >= 600);
        tap()->initCapture();
    }

    void cleanup() { tap()->confineCursor(QRect(), false); }

    void cleanupTestCase()
    {
        tap()->quitCapture();
        if (m_dpy) {
            XCloseDisplay(m_dpy);
        }
    }

    // Each side of the rectangle holds the pointer on its last pixel.
    void stopsAtEachEdge_data()
    {
        QTest::addColumn<QPoint>("motion");
        QTest::addColumn<QPoint>("expected");
        const QRect r(200, 150, 300, 200); // x 200..499, y 150..349
        QTest::newRow("left") << QPoint(-400, 0) << QPoint(r.left(), 250);
        QTest::newRow("right") << QPoint(600, 0) << QPoint(r.right(), 250);
        QTest::newRow("up") << QPoint(0, -400) << QPoint(300, r.top());
        QTest::newRow("down") << QPoint(0, 500) << QPoint(300, r.bottom());
    }

    void stopsAtEachEdge()
    {
        QFETCH(QPoint, motion);
        QFETCH(QPoint, expected);
        warp(QPoint(300, 250));
        tap()->confineCursor(QRect(200, 150, 300, 200), true);
        QCOMPARE(moveBy(motion.x(), motion.y()), expected);
        // Motion back into the rectangle is free.
        QCOMPARE(moveBy(-motion.x() / 20, -motion.y() / 20) != expected, true);
    }

    void releaseLetsThePointerOut()
    {
        warp(QPoint(300, 250));
        tap()->confineCursor(QRect(200, 150, 300, 200), true);
        QCOMPARE(moveBy(-400, 0).x(), 200);
        tap()->confineCursor(QRect(200, 150, 300, 200), false);
        QVERIFY(moveBy(-150, 0).x() < 200);
        // Releasing again, with nothing confined, is harmless.
        tap()->confineCursor(QRect(), false);
        QVERIFY(moveBy(0, -100).y() < 250);
    }

    void emptyRectLeavesCursorAsItIs()
    {
        warp(QPoint(300, 250));
        tap()->confineCursor(QRect(300, 250, 0, 0), true);
        QVERIFY(moveBy(-250, 0).x() < 200);

        // With a confinement in force, an empty grab keeps it.
        warp(QPoint(300, 250));
        tap()->confineCursor(QRect(200, 150, 300, 200), true);
        tap()->confineCursor(QRect(10, 10, 0, 5), true);
        QCOMPARE(moveBy(-400, 0).x(), 200);
    }

    void secondGrabReplacesFirst()
    {
        warp(QPoint(300, 250));
        tap()->confineCursor(QRect(200, 150, 300, 200), true);
        tap()->confineCursor(QRect(100, 100, 500, 400), true); // x 100..599, y 100..499
        // The first rectangle's left edge no longer holds ...
        QCOMPARE(moveBy(-400, 0).x(), 100);
        // ... and the second one's bottom does.
        QCOMPARE(moveBy(0, 600).y(), 499);
    }

    // Like the Windows confinement, a grab brings an outside pointer in.
    void grabBringsPointerInside()
    {
        warp(QPoint(20, 30));
        tap()->confineCursor(QRect(200, 150, 300, 200), true);
        QVERIFY(QTest::qWaitFor([&] { return pointer() == QPoint(200, 150); }, 5000));
        QCOMPARE(moveBy(-50, -50), QPoint(200, 150));
    }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    TestMouseTap test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mousetap.moc"
