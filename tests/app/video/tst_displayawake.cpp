// Full screen asks the desktop to keep the display on and gives the request
// back when it ends: checked against a screen-saver service of our own on a
// private session bus.

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMutex>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include "startup/startup.h"
#include "video/displayawake.h"
#include "video/videoform.h"

// Stands in for the desktop's screen saver; lives on its own thread so that
// the product's blocking calls from the GUI thread can be answered.
class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }

public slots:
    Q_SCRIPTABLE uint Inhibit(const QString &application, const QString &reason)
    {
        QMutexLocker lock(&m_mutex);
        ++m_next;
        m_calls << QString("Inhibit(%1,%2)=%3").arg(application, reason.isEmpty() ? "-" : "reason").arg(m_next);
        return m_next;
    }
    Q_SCRIPTABLE void UnInhibit(uint cookie)
    {
        QMutexLocker lock(&m_mutex);
        m_calls << QString("UnInhibit(%1)").arg(cookie);
    }

private:
    mutable QMutex m_mutex;
    QStringList m_calls;
    uint m_next = 40;
};

class TestDisplayAwake : public QObject
{
    Q_OBJECT
public:
    static QProcess *s_bus;

private:
    QThread m_thread;
    FakeScreenSaver *m_saver = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY2(s_bus && s_bus->state() == QProcess::Running, "dbus-daemon did not start");
        m_saver = new FakeScreenSaver;
        m_saver->moveToThread(&m_thread);
        m_thread.start();
        QDBusConnection service = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                                                "fake-screensaver");
        QVERIFY(service.isConnected());
        QVERIFY(service.registerObject("/org/freedesktop/ScreenSaver", m_saver, QDBusConnection::ExportScriptableSlots));
        QVERIFY(service.registerService("org.freedesktop.ScreenSaver"));
    }
    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus("fake-screensaver");
        m_thread.quit();
        m_thread.wait();
        delete m_saver;
    }

    void fullScreenHoldsTheDisplayOn()
    {
        VideoForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.toggleFullScreen();
        QTRY_COMPARE(m_saver->calls().size(), 1);
        QVERIFY2(m_saver->calls().at(0).startsWith("Inhibit("), qPrintable(m_saver->calls().join(' ')));
        QVERIFY(m_saver->calls().at(0).endsWith("=41"));
        form.toggleFullScreen();
        QTRY_COMPARE(m_saver->calls().size(), 2);
        QCOMPARE(m_saver->calls().at(1), QStringLiteral("UnInhibit(41)"));
        // A second round takes a new request and ends that one.
        form.toggleFullScreen();
        form.toggleFullScreen();
        QTRY_COMPARE(m_saver->calls().size(), 4);
        QCOMPARE(m_saver->calls().at(3), QStringLiteral("UnInhibit(42)"));
    }

    void endingWithoutARequestIsHarmless()
    {
        const int before = m_saver->calls().size();
        DisplayAwake::setKeepDisplayOn(false);
        // A request made afterwards is the sentinel: calls on the bus keep
        // their order, so a wrong release would come in ahead of it.
        DisplayAwake::setKeepDisplayOn(true);
        QTRY_COMPARE(m_saver->calls().size(), before + 1);
        QVERIFY2(m_saver->calls().at(before).startsWith("Inhibit("), qPrintable(m_saver->calls().join(' ')));
        DisplayAwake::setKeepDisplayOn(false);
        QTRY_COMPARE(m_saver->calls().size(), before + 2);
        QVERIFY(m_saver->calls().at(before + 1).startsWith("UnInhibit("));
    }
};

QProcess *TestDisplayAwake::s_bus = nullptr;

int main(int argc, char *argv[])
{
    // A private session bus for this run only.
    QProcess bus;
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
    if (bus.waitForStarted(5000) && bus.waitForReadyRead(5000)) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.readLine().trimmed());
    }
    TestDisplayAwake::s_bus = &bus;
    Startup::prepareGraphics();
    int rc = 0;
    {
        QApplication app(argc, argv);
        TestDisplayAwake test;
        rc = QTest::qExec(&test, argc, argv);
    }
    bus.terminate();
    bus.waitForFinished(3000);
    return rc;
}

#include "tst_displayawake.moc"
