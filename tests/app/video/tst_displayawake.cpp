// Full screen asks the desktop to keep the display on and gives the request
// back when it ends: checked against a screen-saver service of our own on a
// private session bus. The request is shared by every full-screen window, ends
// when a full-screen window closes, and never waits for the screen saver.

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QMutex>
#include <QProcess>
#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include "startup/startup.h"
#include "video/displayawake.h"
#include "video/videoform.h"

// Stands in for the desktop's screen saver; lives on its own thread. While
// told to hold, it leaves Inhibit calls unanswered until answerHeld().
class FakeScreenSaver : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }
    void setHolding(bool hold)
    {
        QMutexLocker lock(&m_mutex);
        m_holding = hold;
    }
    int heldCount() const
    {
        QMutexLocker lock(&m_mutex);
        return m_held.size();
    }
    // Answers every held Inhibit with the cookie it was given.
    void answerHeld()
    {
        QMutexLocker lock(&m_mutex);
        for (const auto &held : qAsConst(m_held)) {
            QDBusConnection(m_connectionName).send(held.first.createReply(held.second));
        }
        m_held.clear();
    }

public slots:
    Q_SCRIPTABLE uint Inhibit(const QString &application, const QString &reason)
    {
        QMutexLocker lock(&m_mutex);
        ++m_next;
        m_calls << QString("Inhibit(%1,%2)=%3").arg(application, reason.isEmpty() ? "-" : "reason").arg(m_next);
        if (m_holding) {
            setDelayedReply(true);
            m_connectionName = connection().name();
            m_held.append({message(), m_next});
        }
        return m_next;
    }
    Q_SCRIPTABLE void UnInhibit(uint cookie)
    {
        QMutexLocker lock(&m_mutex);
        m_calls << QString("UnInhibit(%1)").arg(cookie);
    }
    // Not the screen saver's: the tests' marker in the call sequence.
    Q_SCRIPTABLE void Mark()
    {
        QMutexLocker lock(&m_mutex);
        m_calls << QStringLiteral("Mark");
    }

private:
    mutable QMutex m_mutex;
    QStringList m_calls;
    uint m_next = 40;
    bool m_holding = false;
    QString m_connectionName;
    QList<QPair<QDBusMessage, uint>> m_held;
};

class TestDisplayAwake : public QObject
{
    Q_OBJECT
public:
    static QProcess *s_bus;

private:
    QThread m_thread;
    FakeScreenSaver *m_saver = nullptr;

    // Every call the program made before is in the saver's list once this
    // returns: one connection's calls are handled in the order sent.
    static void mark()
    {
        QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "Mark"));
    }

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
        QObject holder;
        DisplayAwake::release(&holder);
        // A request made afterwards is the sentinel: calls on the bus keep
        // their order, so a wrong release would come in ahead of it.
        DisplayAwake::hold(&holder);
        QTRY_COMPARE(m_saver->calls().size(), before + 1);
        QVERIFY2(m_saver->calls().at(before).startsWith("Inhibit("), qPrintable(m_saver->calls().join(' ')));
        DisplayAwake::release(&holder);
        QTRY_COMPARE(m_saver->calls().size(), before + 2);
        QVERIFY(m_saver->calls().at(before + 1).startsWith("UnInhibit("));
        QCOMPARE(DisplayAwake::holderCount(), 0);
    }

    // Two windows full screen share one request: the first to leave does not
    // end it for the other.
    void windowsShareTheRequest()
    {
        const int before = m_saver->calls().size();
        VideoForm a;
        VideoForm b;
        for (VideoForm *w : {&a, &b}) {
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w));
        }
        a.toggleFullScreen();
        b.toggleFullScreen();
        QCOMPARE(DisplayAwake::holderCount(), 2);
        a.toggleFullScreen();
        QCOMPARE(DisplayAwake::holderCount(), 1);
        b.toggleFullScreen();
        QCOMPARE(DisplayAwake::holderCount(), 0);
        QTRY_VERIFY(m_saver->calls().size() > before);
        const QString cookie = m_saver->calls().at(before).section('=', -1);
        QTRY_VERIFY(m_saver->calls().contains(QString("UnInhibit(%1)").arg(cookie)));
        mark();
        const QStringList calls = m_saver->calls().mid(before);
        QCOMPARE(calls.size(), 3);
        QVERIFY2(calls.at(0).startsWith("Inhibit("), qPrintable(calls.join(' ')));
        QCOMPARE(calls.at(1), QString("UnInhibit(%1)").arg(cookie));
    }

    // A window that goes away while full screen (closed by the user, or by
    // the main window when its session ends; or destroyed) ends its request.
    void windowGoneWhileFullScreenReleases_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("closed") << false;
        QTest::newRow("destroyed") << true;
    }
    void windowGoneWhileFullScreenReleases()
    {
        QFETCH(bool, destroy);
        const int before = m_saver->calls().size();
        auto *form = new VideoForm;
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        form->toggleFullScreen();
        QTRY_COMPARE(m_saver->calls().size(), before + 1);
        const QString cookie = m_saver->calls().at(before).section('=', -1);
        if (destroy) {
            delete form;
            form = nullptr;
        } else {
            QVERIFY(form->close());
        }
        QTRY_COMPARE(m_saver->calls().size(), before + 2);
        QCOMPARE(m_saver->calls().at(before + 1), QString("UnInhibit(%1)").arg(cookie));
        QCOMPARE(DisplayAwake::holderCount(), 0);
        delete form;
    }

    // A screen saver that takes its time never stops the window: full screen
    // is entered and left while the answer is still out, and the request
    // that answer opens is ended when it comes.
    void slowScreenSaverDoesNotHoldTheWindow()
    {
        const int before = m_saver->calls().size();
        VideoForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        m_saver->setHolding(true);
        QElapsedTimer clock;
        clock.start();
        form.toggleFullScreen();
        QTRY_COMPARE(m_saver->heldCount(), 1);
        form.toggleFullScreen();
        // Far below the bus's own 25 s time-out that a waiting call would sit out.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!form.isFullScreen());
        m_saver->setHolding(false);
        m_saver->answerHeld();
        QTRY_COMPARE(m_saver->calls().size(), before + 2);
        const QString cookie = m_saver->calls().at(before).section('=', -1);
        QCOMPARE(m_saver->calls().at(before + 1), QString("UnInhibit(%1)").arg(cookie));

        // Left and entered again before the answer, then left: one request,
        // ended once.
        m_saver->setHolding(true);
        form.toggleFullScreen();
        QTRY_COMPARE(m_saver->heldCount(), 1);
        form.toggleFullScreen();
        form.toggleFullScreen();
        m_saver->setHolding(false);
        m_saver->answerHeld();
        form.toggleFullScreen();
        QTRY_COMPARE(m_saver->calls().size(), before + 4);
        const QString second = m_saver->calls().at(before + 2).section('=', -1);
        QCOMPARE(m_saver->calls().at(before + 3), QString("UnInhibit(%1)").arg(second));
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
