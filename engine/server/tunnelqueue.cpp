#include "server/tunnelqueue.h"

#include <QDeadlineTimer>
#include <QTimer>

using orvex::AdbProcess;

TunnelQueue &TunnelQueue::instance()
{
    static TunnelQueue *queue = new TunnelQueue();
    // Never destroyed: it may outlive the application object, and what it
    // still holds at that point is released by finish().
    return *queue;
}

TunnelQueue::~TunnelQueue() = default;

void TunnelQueue::removeReverse(const QString &serial, const QString &socketName, Start start)
{
    enqueue(serial, {"reverse", "--remove", QString("localabstract:%1").arg(socketName)}, start);
}

void TunnelQueue::removeForward(const QString &serial, quint16 localPort, Start start)
{
    enqueue(serial, {"forward", "--remove", QString("tcp:%1").arg(localPort)}, start);
}

bool TunnelQueue::isBusy(const QString &serial) const
{
    return m_lanes.contains(serial);
}

void TunnelQueue::whenIdle(const QString &serial, QObject *context, std::function<void()> fn)
{
    if (!fn) {
        return;
    }
    auto it = m_lanes.find(serial);
    if (it == m_lanes.end()) {
        fn();
        return;
    }
    it->waiters.append({QPointer<QObject>(context), std::move(fn)});
    if (it->startPending && !it->runner) {
        // Someone waits for it: a removal put off for later runs now.
        it->startPending = false;
        startNext(serial);
    }
}

void TunnelQueue::enqueue(const QString &serial, const QStringList &args, Start start)
{
    Lane &lane = m_lanes[serial];
    lane.commands.enqueue(args);
    if (lane.runner || lane.startPending) {
        return;
    }
    if (start == Start::Now) {
        startNext(serial);
        return;
    }
    lane.startPending = true;
    QTimer::singleShot(
        LATER_MS, this,
        [this, serial]() {
            auto it = m_lanes.find(serial);
            // finish() may have run the lane meanwhile; a lane made again
            // since then has a start of its own.
            if (it == m_lanes.end() || !it->startPending) {
                return;
            }
            it->startPending = false;
            if (!it->runner) {
                startNext(serial);
            }
        });
}

void TunnelQueue::startNext(const QString &serial)
{
    auto it = m_lanes.find(serial);
    if (it == m_lanes.end()) {
        return;
    }
    if (it->commands.isEmpty()) {
        // Done: whoever waits for this phone's tunnels goes on.
        const QList<Waiter> waiters = it->waiters;
        m_lanes.erase(it);
        for (const Waiter &w : waiters) {
            if (w.context) {
                w.fn();
            }
        }
        return;
    }
    const QStringList args = it->commands.dequeue();
    // A fresh runner per command: a crashed command reports twice (start
    // failure, then its exit), and the second report must not end the next
    // command.
    auto *runner = new AdbProcess();
    it->runner = runner;
    connect(runner, &AdbProcess::adbProcessResult, this,
            [this, serial, runner](AdbProcess::ADB_EXEC_RESULT result) { onResult(serial, runner, result); });
    runner->runAdb(serial, args);
}

void TunnelQueue::onResult(const QString &serial, AdbProcess *runner, AdbProcess::ADB_EXEC_RESULT result)
{
    if (result == AdbProcess::ADB_STARTED) {
        return;
    }
    auto it = m_lanes.find(serial);
    if (it == m_lanes.end() || it->runner != runner) {
        return;
    }
    it->runner = nullptr;
    retire(runner);
    startNext(serial);
}

void TunnelQueue::retire(AdbProcess *runner)
{
    runner->disconnect(this);
    // Deleted from the event loop: it is inside its own signal here.
    runner->deleteLater();
    m_retired.append(QPointer<AdbProcess>(runner));
    m_retired.removeAll(QPointer<AdbProcess>());
}

void TunnelQueue::finish(int msecs)
{
    const QDeadlineTimer deadline(msecs);
    // Nobody starts a tunnel any more.
    for (Lane &lane : m_lanes) {
        lane.waiters.clear();
    }
    while (!m_lanes.isEmpty()) {
        const QString serial = m_lanes.begin().key();
        Lane &lane = m_lanes.begin().value();
        if (!lane.runner) {
            startNext(serial);
            continue;
        }
        AdbProcess *runner = lane.runner;
        if (runner->isRunning() && !deadline.hasExpired()) {
            // Its results arrive through this wait and move the lane on.
            runner->waitForFinished(int(qMax<qint64>(1, deadline.remainingTime())));
        }
        if (m_lanes.contains(serial) && m_lanes.value(serial).runner == runner) {
            // Out of time (or a runner that never reported): end it, and
            // drop what this phone still had queued once time is up.
            runner->disconnect(this);
            delete runner;
            Lane &rest = m_lanes[serial];
            rest.runner = nullptr;
            if (deadline.hasExpired()) {
                rest.commands.clear();
            }
            startNext(serial);
        }
    }
    for (const QPointer<AdbProcess> &runner : qAsConst(m_retired)) {
        delete runner.data();
    }
    m_retired.clear();
}
