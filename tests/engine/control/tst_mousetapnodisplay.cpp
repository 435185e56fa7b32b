#include <QtTest>

#include "control/mousetap.h"

// Without an X display cursor capture reports once and then does nothing.
class TestMouseTapNoDisplay : public QObject
{
    Q_OBJECT

private slots:
    void noDisplay()
    {
        qunsetenv("DISPLAY");
        MouseTap *tap = MouseTap::instance();
        QVERIFY(tap);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cursor capture unavailable"));
        tap->initCapture();
        tap->confineCursor(QRect(0, 0, 100, 100), true);
        tap->confineCursor(QRect(0, 0, 100, 100), false);
        tap->quitCapture();
        QCOMPARE(MouseTap::instance(), tap);
    }
};

QTEST_APPLESS_MAIN(TestMouseTapNoDisplay)
#include "tst_mousetapnodisplay.moc"
