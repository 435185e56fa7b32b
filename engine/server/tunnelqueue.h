#ifndef TUNNELQUEUE_H
#define TUNNELQUEUE_H

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QStringList>

#include <functional>

#include "adb/adbprocess.h"

// Runs the adb commands that remove tunnels, one phone's after another, and
// lets a new tunnel for that phone wait until they are done. A removal that
// ran on its own beside a later start could otherwise undo the tunnel that
// start has just made (same reverse name, same forward port).
//
// Removals of different phones run side by side. At exit, finish() waits a
// bounded time for what is still queued or running, so that no adb child and
// no runner is left behind.
//
// GUI thread only.
class TunnelQueue : public QObject
{
    Q_OBJECT
public:
    static TunnelQueue &instance();

    // With Start::Later the removal is queued at once (whenIdle waits for it
    // from now on) but its adb command starts LATER_MS afterwards. Starting a
    // process forks this one, which holds up every other thread of it that
    // maps memory meanwhile (a decoder thread starting, its first frame):
    // right after a session's sockets stand that would delay its first frame.
    // A whenIdle() for the phone in the meantime starts it at once.
    enum class Start { Now, Later };
    static constexpr int LATER_MS = 500;
    void removeReverse(const QString &serial, const QString &socketName, Start start = Start::Now);
    void removeForward(const QString &serial, quint16 localPort, Start start = Start::Now);

    // Calls fn once no removal for serial is queued or running: at once when
    // there is none, else after the last one has ended. Nothing is called
    // when context is gone by then.
    void whenIdle(const QString &serial, QObject *context, std::function<void()> fn);
    bool isBusy(const QString &serial) const;
    int busyCount() const { return m_lanes.size(); }

    // Runs what is queued and waits for it, msecs at most in all; a command
    // still running after that is killed. Every runner is deleted and every
    // waiter dropped. Meant for the end of the program, after the sessions
    // have been closed.
    void finish(int msecs);

private:
    struct Waiter
    {
        QPointer<QObject> context;
        std::function<void()> fn;
    };
    struct Lane
    {
        orvex::AdbProcess *runner = nullptr;
        QQueue<QStringList> commands;
        QList<Waiter> waiters;
        // A delayed start is on its way.
        bool startPending = false;
    };

    TunnelQueue() = default;
    ~TunnelQueue() override;

    void enqueue(const QString &serial, const QStringList &args, Start start);
    void startNext(const QString &serial);
    void onResult(const QString &serial, orvex::AdbProcess *runner, orvex::AdbProcess::ADB_EXEC_RESULT result);
    void retire(orvex::AdbProcess *runner);

    QHash<QString, Lane> m_lanes;
    // Runners whose command has ended, waiting for their deferred deletion.
    QList<QPointer<orvex::AdbProcess>> m_retired;
};

#endif // TUNNELQUEUE_H
