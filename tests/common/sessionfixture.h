#ifndef SESSIONFIXTURE_H
#define SESSIONFIXTURE_H

// Shared pieces of the device-session tests and benchmarks: a capture of Qt
// log messages, an observer that keeps what a session tells it, the session
// parameters for a simulated phone, and counts of what a process holds
// (threads, descriptors, child processes, resident memory) from /proc.
// Header-only.

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QHostAddress>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTimer>
#include <QVector>

#include <atomic>
#include <functional>
#include <mutex>

#include <unistd.h>

#include "adb/adbprocessimpl.h"
#include "control/controller.h"
#include "devicesim.h"
#include "eventsentinel.h"
#include "server/tunnelqueue.h"
#include "session/deviceobserver.h"
#include "session/idevicemanage.h"
#include "session/sessionparams.h"

namespace sessionfixture {

// Collects every Qt message of the process while it exists (from any thread).
// Warnings and worse are passed on to the previous handler as well, so that
// a failing test still shows them (everything, with MIROVIA_TEST_VERBOSE set).
class MessageLog
{
public:
    MessageLog()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&MessageLog::handler);
    }
    ~MessageLog()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }

    QStringList texts(QtMsgType type) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        QStringList list;
        for (const auto &m : m_messages) {
            if (m.first == type) {
                list << m.second;
            }
        }
        return list;
    }
    int count(QtMsgType type, const QString &text) const { return texts(type).count(text); }
    bool containsPrefix(QtMsgType type, const QString &prefix) const
    {
        for (const QString &t : texts(type)) {
            if (t.startsWith(prefix)) {
                return true;
            }
        }
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.clear();
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        MessageLog *self = s_current;
        if (!self) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_messages.append(qMakePair(type, text));
        }
        static const bool verbose = qEnvironmentVariableIsSet("MIROVIA_TEST_VERBOSE");
        if ((verbose || (type != QtDebugMsg && type != QtInfoMsg)) && self->m_previous) {
            self->m_previous(type, context, text);
        }
    }

    // Read by every thread that logs; std types so that sanitizers see the
    // synchronisation (Qt itself is not instrumented).
    static inline std::atomic<MessageLog *> s_current{nullptr};
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    QVector<QPair<QtMsgType, QString>> m_messages;
};

// Keeps what a session tells its observers: frames (size and the simulator's
// frame stamp), frame-rate ticks and the names of the operation notifications.
class RecordingObserver : public orvex::DeviceObserver
{
public:
    void onFrameReady(int width, int height, uint8_t *dataY, uint8_t *, uint8_t *, int linesizeY, int,
                      int) override
    {
        ++frames;
        lastSize = QSize(width, height);
        if (sizes.isEmpty() || sizes.last() != lastSize) {
            sizes.append(lastSize);
        }
        devicesim::FrameStamp stamp;
        if (DeviceSim::readFrameStamp(dataY, linesizeY, width, height, &stamp)) {
            stamps.append(stamp.frame);
        } else {
            ++unreadableFrames;
        }
    }
    void onFpsUpdated(quint32 fps) override { fpsTicks.append(fps); }
    void onGrabCursor(bool grab) override { calls << QString("onGrabCursor(%1)").arg(grab); }
    void onSendMouseEvent(const QMouseEvent *, const QSize &f, const QSize &s) override
    {
        calls << QString("onSendMouseEvent(%1x%2,%3x%4)").arg(f.width()).arg(f.height()).arg(s.width()).arg(s.height());
    }
    void onSendWheelEvent(const QWheelEvent *, const QSize &f, const QSize &s) override
    {
        calls << QString("onSendWheelEvent(%1x%2,%3x%4)").arg(f.width()).arg(f.height()).arg(s.width()).arg(s.height());
    }
    void onSendKeyEvent(const QKeyEvent *, const QSize &f, const QSize &s) override
    {
        calls << QString("onSendKeyEvent(%1x%2,%3x%4)").arg(f.width()).arg(f.height()).arg(s.width()).arg(s.height());
    }
    void onPressBack() override { calls << "onPressBack"; }
    void onPressHome() override { calls << "onPressHome"; }
    void onPressMenu() override { calls << "onPressMenu"; }
    void onPressAppSwitch() override { calls << "onPressAppSwitch"; }
    void onPressPower() override { calls << "onPressPower"; }
    void onPressVolumeUp() override { calls << "onPressVolumeUp"; }
    void onPressVolumeDown() override { calls << "onPressVolumeDown"; }
    void onPressCopy() override { calls << "onPressCopy"; }
    void onPressCut() override { calls << "onPressCut"; }
    void onSetScreenPower(bool on) override { calls << QString("onSetScreenPower(%1)").arg(on); }
    void onExpandNotifications() override { calls << "onExpandNotifications"; }
    void onCollapsePanels() override { calls << "onCollapsePanels"; }
    void onSendBackOrScreenOn(bool down) override { calls << QString("onSendBackOrScreenOn(%1)").arg(down); }
    void onSendText(const QString &text) override { calls << QString("onSendText(%1)").arg(text); }
    void onRequestClipboard() override { calls << "onRequestClipboard"; }
    void onSendClipboard(bool paste) override { calls << QString("onSendClipboard(%1)").arg(paste); }
    void onPasteClipboardAsText() override { calls << "onPasteClipboardAsText"; }
    void onPushFile(const QString &file, const QString &devicePath) override
    {
        calls << QString("onPushFile(%1,%2)").arg(file, devicePath);
    }
    void onInstallApk(const QString &apkFile) override { calls << QString("onInstallApk(%1)").arg(apkFile); }
    void onTakeScreenshot() override { calls << "onTakeScreenshot"; }
    void onSetShowTouches(bool show) override { calls << QString("onSetShowTouches(%1)").arg(show); }

    int frames = 0;
    int unreadableFrames = 0;
    QSize lastSize;
    QList<QSize> sizes;
    QVector<uint32_t> stamps;
    QList<quint32> fpsTicks;
    QStringList calls;
};

// A simulated phone with a small screen; its server version matches the
// session parameters' default.
inline DeviceSim::Device phone(const QString &serial, const QJsonObject &scenario = QJsonObject(), int width = 360,
                               int height = 640)
{
    DeviceSim::Device d;
    d.serial = serial;
    d.width = width;
    d.height = height;
    d.serverVersion = QStringLiteral("2.1.1");
    d.scenario = scenario;
    return d;
}

// The first-choice tunnel port of this test process: one the system handed
// out, not the product's 27183, so that test runs, benchmarks and a running
// copy of the program can share the machine. Sessions go upwards from it
// through the product's own port chooser when it is taken.
inline quint16 basePort()
{
    static const quint16 port = [] {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }();
    return port;
}

inline SessionParams params(const QString &serial)
{
    SessionParams p;
    p.serial = serial;
    p.localPort = basePort();
    // The file says the version these parameters ask for.
    p.serverLocalPath = DeviceSim::serverFile(p.serverVersion);
    p.logLevel = QStringLiteral("info");
    return p;
}

// Points every adb runner of this process at the given program.
inline void useAdb(const QString &path)
{
    qputenv("ORVEX_ADB_PATH", QFile::encodeName(path));
    AdbProcessImpl::resetResolvedAdbPath();
}

inline int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

inline int descriptorCount()
{
    // The listing itself holds one descriptor while it runs; the count is
    // only ever compared with another count taken the same way.
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size();
}

// Processes whose parent is this process.
inline QList<int> childProcesses()
{
    QList<int> children;
    const int self = int(getpid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric) {
            continue;
        }
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray text = stat.readAll();
        // pid (comm) state ppid ...; comm may hold spaces and parentheses.
        const int close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toInt() == self) {
            children << pid;
        }
    }
    return children;
}

// Resident set size of this process in KiB.
inline qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

struct Holdings
{
    int threads = 0;
    int descriptors = 0;
    int children = 0;

    static Holdings now() { return {threadCount(), descriptorCount(), int(childProcesses().size())}; }
    bool operator==(const Holdings &o) const
    {
        return threads == o.threads && descriptors == o.descriptors && children == o.children;
    }
    QString toString() const
    {
        return QStringLiteral("threads %1, descriptors %2, children %3").arg(threads).arg(descriptors).arg(children);
    }
};

// The adb runners under root that are busy when it is made, watched until
// each has reported how its command ended (or is gone): from then on none of
// them can lead anywhere any more.
class RunnerEnds
{
public:
    explicit RunnerEnds(QObject *root)
    {
        for (orvex::AdbProcess *runner : root->findChildren<orvex::AdbProcess *>()) {
            if (!runner->isRunning()) {
                continue;
            }
            m_open.insert(runner);
            QObject::connect(runner, &orvex::AdbProcess::adbProcessResult, &m_context,
                             [this, runner](orvex::AdbProcess::ADB_EXEC_RESULT result) {
                                 if (result != orvex::AdbProcess::ADB_STARTED) {
                                     m_open.remove(runner);
                                 }
                             });
            QObject::connect(runner, &QObject::destroyed, &m_context, [this, runner]() { m_open.remove(runner); });
        }
        m_watched = m_open.size();
    }
    RunnerEnds(const RunnerEnds &) = delete;
    RunnerEnds &operator=(const RunnerEnds &) = delete;

    int watched() const { return m_watched; }
    bool allEnded() const { return m_open.isEmpty(); }

private:
    QObject m_context;
    QSet<QObject *> m_open;
    int m_watched = 0;
};

// Waits until nothing under root can still report anything: the adb runners
// busy now have reported their ends (or are gone), and what those reports and
// anything else before them queued has run. With withTimers, no timer of root
// or its children may be left running either. Returns whether all that holds.
inline bool nothingMoreToCome(QObject *root, bool withTimers, int timeoutMs = 20000)
{
    RunnerEnds ends(root);
    if (!spinEventsUntil([&]() { return ends.allEnded(); }, timeoutMs) || !flushPostedEvents(timeoutMs)) {
        return false;
    }
    if (withTimers) {
        QList<QObject *> objects = root->findChildren<QObject *>();
        objects << root;
        for (QObject *o : qAsConst(objects)) {
            if (!QAbstractEventDispatcher::instance()->registeredTimers(o).isEmpty()) {
                return false;
            }
        }
    }
    return true;
}

// A sentinel on one phone's control connection: a text message sent now
// through its session's controller, behind everything sent to that phone
// before (group control replays included, which are sent at once). Once the
// phone has logged it, all of that is in its log too. The session's observers
// are not told, so it is never replayed on other phones.
inline bool controlSentinel(const DeviceSim &sim, const QString &serial, int timeoutMs = 10000)
{
    static int sent = 0;
    const QString token = QStringLiteral("sentinel-%1").arg(++sent);
    QObject *session = orvex::IDeviceManage::instance().device(serial).data();
    Controller *controller = session ? session->findChild<Controller *>() : nullptr;
    if (!controller) {
        return false;
    }
    controller->sendText(token);
    return spinEventsUntil(
        [&]() {
            for (const QJsonObject &m : sim.controlMessages(serial, QStringLiteral("CM_TEXT"))) {
                if (m.value(QStringLiteral("text")).toString() == token) {
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
}

// What the process holds once the sessions' after-effects are over: no child
// process, no tunnel removal queued or running, and whatever was posted to the
// GUI thread (deferred deletions among it) has run.
inline Holdings settledHoldings(int timeoutMs = 20000)
{
    spinEventsUntil([]() { return childProcesses().isEmpty() && TunnelQueue::instance().busyCount() == 0; }, timeoutMs);
    flushPostedEvents(timeoutMs);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return Holdings::now();
}

} // namespace sessionfixture

#endif // SESSIONFIXTURE_H
