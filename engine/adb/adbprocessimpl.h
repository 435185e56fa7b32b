#ifndef ADBPROCESSIMPL_H
#define ADBPROCESSIMPL_H

#include <QProcess>

#include "adb/adbprocess.h"

// The child process behind orvex::AdbProcess. Collects both output streams as
// text (each chunk trimmed before it is appended) and turns QProcess signals
// into ADB_EXEC_RESULT values.
class AdbProcessImpl : public QProcess
{
    Q_OBJECT
public:
    explicit AdbProcessImpl(QObject *parent = nullptr);
    ~AdbProcessImpl() override;

    void execute(const QString &serial, const QStringList &args);
    // Kills the running command on our own request: the crash it then reports
    // is expected and is not logged as an error.
    void killOnRequest();

    QStringList parseDeviceSerials() const { return parseDeviceSerials(m_standardOutput); }
    QString parseIpFromIpAddr() const { return parseIpFromIpAddr(m_standardOutput); }
    QString parseIpFromIfconfig() const { return parseIpFromIfconfig(m_standardOutput); }

    // The parsers on their own, for any text adb printed.
    static QStringList parseDeviceSerials(const QString &text);
    static QString parseIpFromIpAddr(const QString &text);
    static QString parseIpFromIfconfig(const QString &text);

    QString stdOutText() const { return m_standardOutput; }
    QString stdErrText() const { return m_errorOutput; }

    static QString resolveAdbPath();
    static void setConfiguredAdbPath(const QString &path);
    // Forgets the resolved path so that the next command resolves it again.
    // Only tests need this: the product resolves once per process.
    static void resetResolvedAdbPath();

signals:
    void adbProcessImplResult(orvex::AdbProcess::ADB_EXEC_RESULT processResult);

private:
    void initSignals();

    QString m_standardOutput;
    QString m_errorOutput;
    // Set by killOnRequest until the next command starts.
    bool m_killRequested = false;
};

#endif // ADBPROCESSIMPL_H
