#ifndef ADBPROCESS_H
#define ADBPROCESS_H

#include <QObject>
#include <QStringList>

class AdbProcessImpl;

namespace orvex {

// Runs one adb command at a time as a child process and reports how it ended
// through adbProcessResult. Lives on the GUI thread; all connections are direct.
class AdbProcess : public QObject
{
    Q_OBJECT
public:
    enum ADB_EXEC_RESULT {
        ADB_STARTED = 0,
        ADB_START_FAILED = 1,
        ADB_FINISHED_OK = 2,
        ADB_FINISHED_ERROR = 3,
        ADB_MISSING = 4,
    };
    Q_ENUM(ADB_EXEC_RESULT)

    explicit AdbProcess(QObject *parent = nullptr);
    ~AdbProcess() override;

    void runAdb(const QString &serial, const QStringList &args);
    void push(const QString &serial, const QString &local, const QString &remote);
    void install(const QString &serial, const QString &apkPath);
    void addReverse(const QString &serial, const QString &socketName, quint16 localPort);
    void removeReverse(const QString &serial, const QString &socketName);
    void addForward(const QString &serial, quint16 localPort, const QString &socketName);
    void removeForward(const QString &serial, quint16 localPort);
    void setShowTouches(const QString &serial, bool enabled);

    bool isRunning() const;
    void kill();
    // Blocks until the running command has ended, msecs at most; its results
    // are reported from inside the wait. False when it is still running.
    bool waitForFinished(int msecs);
    QStringList arguments() const;

    QStringList parseDeviceSerials() const;
    QString parseIpFromIpAddr() const;
    QString parseIpFromIfconfig() const;

    QString stdOutText() const;
    QString stdErrText() const;

    // A runner for one short command that deletes itself (deferred) after its
    // first result other than ADB_STARTED. Callers may connect to its result.
    static AdbProcess *createDisposable();

    static QString resolveAdbPath();
    static void setConfiguredAdbPath(const QString &path);

signals:
    void adbProcessResult(orvex::AdbProcess::ADB_EXEC_RESULT processResult);

private:
    AdbProcessImpl *m_impl = nullptr;
};

} // namespace orvex

Q_DECLARE_METATYPE(orvex::AdbProcess::ADB_EXEC_RESULT)

#endif // ADBPROCESS_H
