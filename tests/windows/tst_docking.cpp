// Docking against windows that have a frame, under Wine: Windows gives every
// window with a caption a frame around its client area, and a tool window
// docked beside such a window has to stand against the frame's outer edge,
// neither over the border nor off by the caption's height, whichever side it
// docks to and whether or not it has a frame of its own.

#include <QTemporaryDir>
#include <QtTest>

#include "config/config.h"
#include "tools/magneticwidget.h"
#include "tools/toolform.h"
#include "video/videoform.h"

using Side = MagneticWidget::DockSide;

namespace {
const QRect kHost(300, 200, 400, 500); // client area
const int kGap = 20;                   // how far from its place the tool window is dropped

QString text(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Where a tool window of `tool` (outer) size docked on `side` of a host whose
// outer rectangle is `host` stands, `along` pixels from the host's top (or
// left) on the other axis.
QPoint dockedAt(Side side, const QRect &host, const QSize &tool, int along)
{
    const int right = host.x() + host.width(); // one past the last column
    const int bottom = host.y() + host.height();
    switch (side) {
    case Side::DS_OUTSIDE_RIGHT:
        return QPoint(right, host.y() + along);
    case Side::DS_OUTSIDE_LEFT:
        return QPoint(host.x() - tool.width(), host.y() + along);
    case Side::DS_INSIDE_RIGHT:
        return QPoint(right - tool.width(), host.y() + along);
    case Side::DS_OUTSIDE_BOTTOM:
        return QPoint(host.x() + along, bottom);
    case Side::DS_OUTSIDE_TOP:
        return QPoint(host.x() + along, host.y() - tool.height());
    case Side::DS_INSIDE_BOTTOM:
        return QPoint(host.x() + along, bottom - tool.height());
    default:
        return QPoint();
    }
}

// The drop point: `kGap` away from the docked place, away from the host's
// middle for an outside side, towards it for an inside one.
QPoint droppedAt(Side side, const QPoint &docked)
{
    switch (side) {
    case Side::DS_OUTSIDE_RIGHT:
        return docked + QPoint(kGap, 0);
    case Side::DS_OUTSIDE_LEFT:
    case Side::DS_INSIDE_RIGHT:
        return docked - QPoint(kGap, 0);
    case Side::DS_OUTSIDE_BOTTOM:
        return docked + QPoint(0, kGap);
    default:
        return docked - QPoint(0, kGap);
    }
}
} // namespace

class TestDocking : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_configDir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_configDir.isValid());
        qputenv("ORVEX_CONFIG_PATH", QFile::encodeName(m_configDir.path()));
        Config::resetForTests();
    }

    void dockingAgainstTheFrame_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<bool>("toolFramed");
        for (bool framed : {false, true}) {
            const char *tool = framed ? ", framed tool" : "";
            QTest::newRow(qPrintable(QString("outside right%1").arg(tool))) << int(Side::DS_OUTSIDE_RIGHT) << framed;
            QTest::newRow(qPrintable(QString("outside left%1").arg(tool))) << int(Side::DS_OUTSIDE_LEFT) << framed;
            QTest::newRow(qPrintable(QString("inside right%1").arg(tool))) << int(Side::DS_INSIDE_RIGHT) << framed;
            QTest::newRow(qPrintable(QString("outside bottom%1").arg(tool))) << int(Side::DS_OUTSIDE_BOTTOM) << framed;
            QTest::newRow(qPrintable(QString("outside top%1").arg(tool))) << int(Side::DS_OUTSIDE_TOP) << framed;
            QTest::newRow(qPrintable(QString("inside bottom%1").arg(tool))) << int(Side::DS_INSIDE_BOTTOM) << framed;
        }
    }

    // Dropped near a side of a framed host, the tool window snaps to the
    // host's outer edge; it keeps to it while the host grows and moves.
    void dockingAgainstTheFrame()
    {
        QFETCH(int, side);
        QFETCH(bool, toolFramed);
        const Side s = Side(side);
        const bool horizontal = s == Side::DS_OUTSIDE_RIGHT || s == Side::DS_OUTSIDE_LEFT || s == Side::DS_INSIDE_RIGHT;

        QWidget host;
        host.setWindowTitle(QStringLiteral("host"));
        host.setGeometry(kHost);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // The point of the test: the host's frame is wider and taller than its client area.
        QVERIFY2(host.frameGeometry().width() > host.width() && host.frameGeometry().height() > host.height(),
                 qPrintable(text(host.frameGeometry()) + " around " + text(host.geometry())));

        MagneticWidget tool(&host, MagneticWidget::DockSides(side));
        tool.setWindowTitle(QStringLiteral("tool"));
        tool.setWindowFlag(Qt::FramelessWindowHint, !toolFramed);
        tool.resize(horizontal ? QSize(63, 200) : QSize(200, 50));
        tool.move(50, 820); // away from the host
        tool.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tool));
        QVERIFY(!tool.isDocked());
        QCOMPARE(tool.frameGeometry().size() != tool.size(), toolFramed);

        const int along = 50;
        const QPoint docked = dockedAt(s, host.frameGeometry(), tool.frameGeometry().size(), along);
        tool.move(droppedAt(s, docked));
        QTRY_VERIFY2(tool.frameGeometry().topLeft() == docked,
                     qPrintable(QString("tool at %1, host at %2")
                                    .arg(text(tool.frameGeometry()), text(host.frameGeometry()))));
        QVERIFY(tool.isDocked());
        QCOMPARE(int(tool.dockSide()), side);

        // The host grows: the tool window stays against the new edge.
        host.resize(kHost.size() + QSize(100, 80));
        QTRY_COMPARE(host.size(), kHost.size() + QSize(100, 80));
        QTRY_VERIFY2(tool.frameGeometry().topLeft()
                         == dockedAt(s, host.frameGeometry(), tool.frameGeometry().size(), along),
                     qPrintable(QString("tool at %1, host at %2")
                                    .arg(text(tool.frameGeometry()), text(host.frameGeometry()))));

        // The host moves: the tool window goes along.
        host.move(host.pos() + QPoint(40, 30));
        QTRY_VERIFY2(tool.frameGeometry().topLeft()
                         == dockedAt(s, host.frameGeometry(), tool.frameGeometry().size(), along),
                     qPrintable(QString("tool at %1, host at %2")
                                    .arg(text(tool.frameGeometry()), text(host.frameGeometry()))));
    }

    // A video window with a frame places its tool window against the frame's
    // right edge, 30 px below the frame's top, where it docks.
    void aFramedVideoWindowPlacesItsToolWindowOutside()
    {
        VideoForm form;
        form.setWindowFlag(Qt::FramelessWindowHint, false);
        QPointer<ToolForm> tool;
        connect(&form, &VideoForm::toolWindowWanted, &form, [&]() {
            tool = new ToolForm(&form, MagneticWidget::DS_OUTSIDE_RIGHT);
            form.setToolWindow(tool);
        });
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY2(form.frameGeometry().width() > form.width(),
                 qPrintable(text(form.frameGeometry()) + " around " + text(form.geometry())));
        QTRY_VERIFY(tool && tool->isVisible()); // 500 ms after the show
        const QRect frame = form.frameGeometry();
        QTRY_VERIFY2(tool->frameGeometry().topLeft() == QPoint(frame.x() + frame.width(), frame.y() + 30),
                     qPrintable(QString("tool at %1, video window at %2")
                                    .arg(text(tool->frameGeometry()), text(frame))));
        QVERIFY(tool->isDocked());

        form.move(form.pos() + QPoint(-50, 40));
        QTRY_VERIFY2(tool->frameGeometry().topLeft()
                         == QPoint(form.frameGeometry().x() + form.frameGeometry().width(), form.frameGeometry().y() + 30),
                     qPrintable(QString("tool at %1, video window at %2")
                                    .arg(text(tool->frameGeometry()), text(form.frameGeometry()))));
    }
};

QTEST_MAIN(TestDocking)
#include "tst_docking.moc"
