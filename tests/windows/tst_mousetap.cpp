// Cursor confinement through ClipCursor, read back with GetClipCursor under
// Wine: Windows' right and bottom edges are exclusive, so a rectangle of Qt's
// (inclusive edges) must reach Windows one past its right and bottom.

#include <QRect>
#include <QtTest>

#include <windows.h>

#include "control/mousetap.h"

class TestMouseTap : public QObject
{
    Q_OBJECT

private:
    static QRect clip()
    {
        RECT r{};
        GetClipCursor(&r);
        return QRect(QPoint(r.left, r.top), QPoint(r.right, r.bottom)); // as Windows holds it
    }

private slots:
    void cleanup() { MouseTap::instance()->confineCursor(QRect(), false); }

    void confinementKeepsTheWholeRectangle_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::newRow("small") << QRect(10, 20, 100, 50);
        QTest::newRow("one pixel") << QRect(200, 200, 1, 1);
        QTest::newRow("from the origin") << QRect(0, 0, 640, 480);
    }

    void confinementKeepsTheWholeRectangle()
    {
        QFETCH(QRect, rect);
        MouseTap::instance()->confineCursor(rect, true);
        // Windows' rectangle: left/top inclusive, right/bottom exclusive.
        QCOMPARE(clip(), QRect(rect.topLeft(), rect.bottomRight() + QPoint(1, 1)));
    }

    void emptyRectangleLeavesTheCursorAsItWas()
    {
        MouseTap::instance()->confineCursor(QRect(10, 20, 100, 50), true);
        const QRect before = clip();
        MouseTap::instance()->confineCursor(QRect(), true);
        QCOMPARE(clip(), before);
    }

    void releaseFreesTheCursor()
    {
        RECT all{};
        ClipCursor(nullptr);
        GetClipCursor(&all);
        MouseTap::instance()->confineCursor(QRect(10, 20, 100, 50), true);
        MouseTap::instance()->confineCursor(QRect(10, 20, 100, 50), false);
        RECT now{};
        GetClipCursor(&now);
        QCOMPARE(QRect(QPoint(now.left, now.top), QPoint(now.right, now.bottom)),
                 QRect(QPoint(all.left, all.top), QPoint(all.right, all.bottom)));
    }
};

QTEST_GUILESS_MAIN(TestMouseTap)
#include "tst_mousetap.moc"
