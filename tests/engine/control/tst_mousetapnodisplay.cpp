/*
 * Checks that, with no X display, cursor capture logs exactly one warning and keeps the same
 * instance. DISPLAY is unset, a handler collects warnings while the capture calls run, and then
 * the previous handler is put back.
 */
#include <QtTest>

#include "control/mousetap.h"

namespace {

// Filled only while collectWarnings is installed, so it holds just the warnings from the capture
// calls.
QStringList g_warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // Other message types are ignored.
    if (type == QtWarningMsg) {
        g_warnings << text;
    }
}

} // namespace

// Without an X display cursor capture reports once and then does nothing.
class TestMouseTapNoDisplay : public QObject
{
    Q_OBJECT

private slots:
    void noDisplay()
    {
        // Unset before any capture call, so no call can reach a display.
        qunsetenv("DISPLAY");
        MouseTap *tap = MouseTap::instance();
        QVERIFY(tap);
        const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
        tap->initCapture();
        tap->confineCursor(QRect(0, 0, 100, 100), true);
        tap->confineCursor(QRect(0, 0, 100, 100), false);
        tap->confineCursor(QRect(10, 10, 50, 50), true);
        tap->quitCapture();
        qInstallMessageHandler(previous);
        // Exactly one warning, whatever was tried afterwards.
        QCOMPARE(g_warnings.size(), 1);
        QVERIFY2(g_warnings.first().startsWith("Cursor capture unavailable"), qPrintable(g_warnings.first()));
        QCOMPARE(MouseTap::instance(), tap);
    }
};

QTEST_APPLESS_MAIN(TestMouseTapNoDisplay)
#include "tst_mousetapnodisplay.moc"
