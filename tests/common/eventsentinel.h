#ifndef EVENTSENTINEL_H
#define EVENTSENTINEL_H

// Sentinels on the GUI thread's own queue, for tests that must show that
// something did NOT happen in reaction to what they did: instead of waiting
// a while, they let a sentinel go behind whatever the reaction would have
// been queued as, and look once it has run. Header-only.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

// Runs the GUI thread's event loop until done() holds or timeoutMs have
// passed (deferred deletions included); returns done().
inline bool spinEventsUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

// A queued call and a zero timer, started now: they run after the calls
// posted and the zero timers started before them. Returns once both have run.
inline bool flushPostedEvents(int timeoutMs = 10000)
{
    QObject context;
    bool queuedRan = false;
    bool timerRan = false;
    QMetaObject::invokeMethod(&context, [&queuedRan]() { queuedRan = true; }, Qt::QueuedConnection);
    QTimer::singleShot(0, &context, [&timerRan]() { timerRan = true; });
    return spinEventsUntil([&]() { return queuedRan && timerRan; }, timeoutMs);
}

#endif // EVENTSENTINEL_H
