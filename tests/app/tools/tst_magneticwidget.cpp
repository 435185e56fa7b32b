// Docking of a tool window to its host under Xvfb: the eight sides, the 30 px
// snapping limit, following moves and resizes of the host.

#include <QtTest>

#include "eventsentinel.h"

#include "tools/magneticwidget.h"

using Side = MagneticWidget::DockSide;

namespace {
const QPoint kHostPos(300, 200);
const QSize kHostSize(400, 600);
} // namespace

class TestMagneticWidget : public QObject
{
    Q_OBJECT

private:
    static bool place(QWidget &w, const QPoint &at)
    {
        w.move(at);
        return QTest::qWaitFor([&]() { return w.isVisible(); }, 2000);
    }

private slots:
    void snapping_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<QSize>("toolSize");
        QTest::addColumn<QPoint>("dropAt");
        QTest::addColumn<bool>("docks");
        QTest::addColumn<QPoint>("expected");

        const QSize tall(63, 537);
        const QSize wide(100, 50);
        // Host spans x 300..700, y 200..800.
        for (int gap : {29, 30}) {
            const bool docks = gap < 30;
            const QString g = QStringLiteral(" %1 px").arg(gap);
            auto row = [&](const char *name, Side side, QSize size, QPoint drop, QPoint snapped) {
                QTest::newRow(qPrintable(QString::fromLatin1(name) + g))
                    << int(side) << size << drop << docks << (docks ? snapped : drop);
            };
            row("outside right", Side::DS_OUTSIDE_RIGHT, tall, QPoint(700 + gap, 250), QPoint(700, 250));
            row("outside right, overlapping", Side::DS_OUTSIDE_RIGHT, tall, QPoint(700 - gap, 250), QPoint(700, 250));
            row("outside left", Side::DS_OUTSIDE_LEFT, tall, QPoint(300 - 63 - gap, 250), QPoint(237, 250));
            row("inside left", Side::DS_INSIDE_LEFT, tall, QPoint(300 + gap, 250), QPoint(300, 250));
            row("inside right", Side::DS_INSIDE_RIGHT, tall, QPoint(700 - 63 - gap, 250), QPoint(637, 250));
            row("outside top", Side::DS_OUTSIDE_TOP, wide, QPoint(350, 200 - 50 - gap), QPoint(350, 150));
            row("outside bottom", Side::DS_OUTSIDE_BOTTOM, wide, QPoint(350, 800 + gap), QPoint(350, 800));
            row("inside top", Side::DS_INSIDE_TOP, wide, QPoint(350, 200 + gap), QPoint(350, 200));
            row("inside bottom", Side::DS_INSIDE_BOTTOM, wide, QPoint(350, 800 - 50 - gap), QPoint(350, 750));
        }
        // Close to the edge but beside the host: no overlap on the other axis.
        QTest::newRow("outside right, below the host")
            << int(Side::DS_OUTSIDE_RIGHT) << tall << QPoint(710, 830) << false << QPoint(710, 830);
        // Close to a side that is not allowed.
        QTest::newRow("outside right not allowed")
            << int(Side::DS_OUTSIDE_LEFT) << tall << QPoint(710, 250) << false << QPoint(710, 250);
    }

    void snapping()
    {
        QFETCH(int, side);
        QFETCH(QSize, toolSize);
        QFETCH(QPoint, dropAt);
        QFETCH(bool, docks);
        QFETCH(QPoint, expected);

        QWidget host;
        host.setGeometry(QRect(kHostPos, kHostSize));
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTRY_COMPARE(host.pos(), kHostPos);

        MagneticWidget tool(&host, MagneticWidget::DockSides(side));
        tool.resize(toolSize);
        tool.move(QPoint(1200, 900)); // far from the host
        tool.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tool));
        QVERIFY(!tool.isDocked());

        QVERIFY(place(tool, dropAt));
        QTRY_COMPARE(tool.pos(), expected);
        QCOMPARE(tool.isDocked(), docks);
        if (docks) {
            QCOMPARE(int(tool.dockSide()), side);
            QCOMPARE(tool.relativePosition(), host.pos() - tool.pos());
        }

        // Moving the host carries a docked tool window along, and only then.
        host.move(kHostPos + QPoint(40, 30));
        QTRY_COMPARE(host.pos(), kHostPos + QPoint(40, 30));
        const QPoint carried = docks ? expected + QPoint(40, 30) : expected;
        QTRY_COMPARE(tool.pos(), carried);
        // A wrong later move would be queued before this sentinel.
        QVERIFY(flushPostedEvents());
        QCOMPARE(tool.pos(), carried);
    }

    void followsResize_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<QPoint>("dropAt");
        QTest::addColumn<QPoint>("afterResize");
        // Host 300..700 x 200..800 grows to 500 x 700 (300..800 x 200..900); tool 63 x 100.
        QTest::newRow("outside right") << int(Side::DS_OUTSIDE_RIGHT) << QPoint(710, 300) << QPoint(800, 300);
        QTest::newRow("outside left") << int(Side::DS_OUTSIDE_LEFT) << QPoint(230, 300) << QPoint(237, 300);
        QTest::newRow("inside right") << int(Side::DS_INSIDE_RIGHT) << QPoint(630, 300) << QPoint(737, 300);
        QTest::newRow("inside bottom") << int(Side::DS_INSIDE_BOTTOM) << QPoint(400, 690) << QPoint(400, 800);
        QTest::newRow("outside bottom") << int(Side::DS_OUTSIDE_BOTTOM) << QPoint(400, 810) << QPoint(400, 900);
        QTest::newRow("outside top") << int(Side::DS_OUTSIDE_TOP) << QPoint(400, 90) << QPoint(400, 100);
    }

    void followsResize()
    {
        QFETCH(int, side);
        QFETCH(QPoint, dropAt);
        QFETCH(QPoint, afterResize);

        QWidget host;
        host.setGeometry(QRect(kHostPos, kHostSize));
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTRY_COMPARE(host.pos(), kHostPos);
        MagneticWidget tool(&host, MagneticWidget::DockSides(side));
        tool.resize(63, 100);
        tool.move(QPoint(1200, 900));
        tool.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tool));
        QVERIFY(place(tool, dropAt));
        QTRY_VERIFY(tool.isDocked());

        host.resize(500, 700);
        QTRY_COMPARE(host.size(), QSize(500, 700));
        QTRY_COMPARE(tool.pos(), afterResize);
        QVERIFY(tool.isDocked());
    }

    void hostShownAgainBringsTheDockedToolBack()
    {
        QWidget host;
        host.setGeometry(QRect(kHostPos, kHostSize));
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        MagneticWidget tool(&host, MagneticWidget::DS_OUTSIDE_RIGHT);
        tool.resize(63, 100);
        tool.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tool));
        QVERIFY(place(tool, QPoint(705, 300)));
        QTRY_VERIFY(tool.isDocked());
        host.hide();
        tool.hide();
        host.show();
        QTRY_VERIFY(tool.isVisible());
    }

    // A docked tool window that is destroyed leaves its host where and as
    // it is, and the host's later moves and resizes are its own: nothing
    // snaps, follows or re-places anything any more. A tool docked to the
    // same host afterwards is the only one that follows it.
    void destroyedToolLeavesTheHostAlone()
    {
        QWidget host;
        host.setGeometry(QRect(kHostPos, kHostSize));
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTRY_COMPARE(host.pos(), kHostPos);
        auto *tool = new MagneticWidget(&host, MagneticWidget::DS_OUTSIDE_RIGHT);
        QCOMPARE(tool->parentWidget(), &host);
        QVERIFY(tool->windowFlags() & Qt::Tool);
        tool->resize(63, 100);
        tool->show();
        QVERIFY(QTest::qWaitForWindowExposed(tool));
        QVERIFY(place(*tool, QPoint(705, 300)));
        QTRY_VERIFY(tool->isDocked());
        delete tool;
        QVERIFY(flushPostedEvents());
        QCOMPARE(host.geometry(), QRect(kHostPos, kHostSize));
        QVERIFY(host.findChildren<MagneticWidget *>().isEmpty());

        const QRect moved(kHostPos + QPoint(10, 10), QSize(300, 300));
        host.move(moved.topLeft());
        host.resize(moved.size());
        QTRY_COMPARE(host.geometry(), moved);
        QVERIFY(flushPostedEvents());
        QCOMPARE(host.geometry(), moved);

        MagneticWidget next(&host, MagneticWidget::DS_OUTSIDE_RIGHT);
        next.resize(63, 100);
        next.show();
        QVERIFY(QTest::qWaitForWindowExposed(&next));
        QVERIFY(place(next, QPoint(moved.right() + 6, 300)));
        QTRY_VERIFY(next.isDocked());
        QTRY_COMPARE(next.pos(), QPoint(moved.right() + 1, 300));
        host.move(moved.topLeft() + QPoint(20, 0));
        QTRY_COMPARE(next.pos(), QPoint(moved.right() + 21, 300));
        QVERIFY(flushPostedEvents());
        QCOMPARE(host.geometry(), moved.translated(20, 0));
    }

    // The host is only watched while it exists: a tool window that outlived
    // its host (taken from it first) is moved and destroyed without reaching
    // for the host that is gone.
    void toolOutlivingItsHostLeavesItBe()
    {
        auto *host = new QWidget;
        host->setGeometry(QRect(kHostPos, kHostSize));
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        auto *tool = new MagneticWidget(host, MagneticWidget::DS_OUTSIDE_RIGHT);
        tool->resize(63, 100);
        tool->show();
        QVERIFY(QTest::qWaitForWindowExposed(tool));
        QVERIFY(place(*tool, QPoint(705, 300)));
        QTRY_VERIFY(tool->isDocked());
        tool->setParent(nullptr, tool->windowFlags());
        delete host;
        QVERIFY(flushPostedEvents());
        // Near where the host's right edge was: nothing to snap to any more.
        tool->move(QPoint(710, 320));
        tool->show();
        QTRY_COMPARE(tool->pos(), QPoint(710, 320));
        QVERIFY(flushPostedEvents());
        QCOMPARE(tool->pos(), QPoint(710, 320));
        delete tool;
    }
};

QTEST_MAIN(TestMagneticWidget)
#include "tst_magneticwidget.moc"
