#ifndef FPSCOUNTER_H
#define FPSCOUNTER_H

#include <QObject>

#include <atomic>

// Counts the frames the GUI thread took (shown) and the frames that were
// replaced before it could take them (dropped), per second.
//
// Threads: the timer and updateFPS live on the GUI thread. countShown() runs on
// the GUI thread and countDropped() on the decoding thread, both under the
// frame buffer's mutex; the tick reads and clears the counts without that
// mutex, so every count and the timer id are atomics.
class FpsCounter : public QObject
{
    Q_OBJECT
public:
    explicit FpsCounter(QObject *parent = nullptr);
    ~FpsCounter() override;

    void startCounting();
    void stopCounting();
    bool isCounting() const;
    void countShown();
    void countDropped();

    // Counts of the second in progress and of the last completed second.
    quint32 currentShown() const { return m_curRendered.load(); }
    quint32 currentDropped() const { return m_curSkipped.load(); }
    quint32 lastSecondShown() const { return m_rendered.load(); }
    quint32 lastSecondDropped() const { return m_skipped.load(); }

signals:
    void updateFPS(uint fps);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void resetCounter();

    std::atomic<int> m_counterTimer{0};
    std::atomic<quint32> m_curRendered{0};
    std::atomic<quint32> m_curSkipped{0};
    std::atomic<quint32> m_rendered{0};
    std::atomic<quint32> m_skipped{0};
};

#endif // FPSCOUNTER_H
