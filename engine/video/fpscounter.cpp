#include "video/fpscounter.h"

#include <QTimerEvent>

FpsCounter::FpsCounter(QObject *parent)
    : QObject(parent)
{
}

FpsCounter::~FpsCounter() = default;

void FpsCounter::startCounting()
{
    resetCounter();
    if (m_counterTimer) {
        killTimer(m_counterTimer);
    }
    m_counterTimer = startTimer(1000, Qt::CoarseTimer);
}

void FpsCounter::stopCounting()
{
    if (m_counterTimer) {
        killTimer(m_counterTimer);
        m_counterTimer = 0;
    }
    resetCounter();
}

bool FpsCounter::isCounting() const
{
    return m_counterTimer != 0;
}

void FpsCounter::countShown()
{
    ++m_curRendered;
}

void FpsCounter::countDropped()
{
    ++m_curSkipped;
}

void FpsCounter::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_counterTimer) {
        return;
    }
    // exchange() so that a frame counted between the read and the clear is
    // kept for the next second rather than lost.
    m_skipped = m_curSkipped.exchange(0);
    m_rendered = m_curRendered.exchange(0);
    emit updateFPS(m_rendered.load());
}

void FpsCounter::resetCounter()
{
    m_curRendered = 0;
    m_curSkipped = 0;
}
