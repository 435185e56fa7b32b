/*
 * Wraps an AdbProcessImpl that it owns, forwarding each call to it and re-emitting the impl's
 * result signal as adbProcessResult. Each command helper builds an adb argument list and passes
 * it, with the serial, to runAdb, which hands both to the impl's execute. The state, argument,
 * output and parse accessors read the impl after a command has run. createDisposable adds deletion
 * of the wrapper after its first real outcome.
 */
#include "adb/adbprocess.h"

#include "adb/adbprocessimpl.h"

namespace orvex {

AdbProcess::AdbProcess(QObject *parent)
    : QObject(parent)
    , m_impl(new AdbProcessImpl())
{
    // Registers the enum under its qualified name, so the meta-type system knows it when it
    // travels as a signal argument.
    qRegisterMetaType<orvex::AdbProcess::ADB_EXEC_RESULT>("orvex::AdbProcess::ADB_EXEC_RESULT");
    connect(m_impl, &AdbProcessImpl::adbProcessImplResult, this, &AdbProcess::adbProcessResult);
}

AdbProcess::~AdbProcess()
{
    // A command still running is killed before its impl is deleted.
    if (isRunning()) {
        kill();
    }
    delete m_impl;
}

void AdbProcess::runAdb(const QString &serial, const QStringList &args)
{
    m_impl->execute(serial, args);
}

void AdbProcess::push(const QString &serial, const QString &local, const QString &remote)
{
    runAdb(serial, {"push", local, remote});
}

void AdbProcess::install(const QString &serial, const QString &apkPath)
{
    runAdb(serial, {"install", "-r", apkPath});
}

void AdbProcess::addReverse(const QString &serial, const QString &socketName, quint16 localPort)
{
    runAdb(serial, {"reverse", QString("localabstract:%1").arg(socketName),
                    QString("tcp:%1").arg(localPort)});
}

void AdbProcess::removeReverse(const QString &serial, const QString &socketName)
{
    runAdb(serial, {"reverse", "--remove", QString("localabstract:%1").arg(socketName)});
}

void AdbProcess::addForward(const QString &serial, quint16 localPort, const QString &socketName)
{
    runAdb(serial, {"forward", QString("tcp:%1").arg(localPort),
                    QString("localabstract:%1").arg(socketName)});
}

void AdbProcess::removeForward(const QString &serial, quint16 localPort)
{
    runAdb(serial, {"forward", "--remove", QString("tcp:%1").arg(localPort)});
}

void AdbProcess::setShowTouches(const QString &serial, bool enabled)
{
    runAdb(serial, {"shell", "settings", "put", "system", "show_touches", enabled ? "1" : "0"});
}

bool AdbProcess::isRunning() const
{
    return m_impl->state() != QProcess::NotRunning;
}

void AdbProcess::kill()
{
    m_impl->killOnRequest();
}

bool AdbProcess::waitForFinished(int msecs)
{
    // With no process running, this returns true at once, so a call made before any command, or
    // after one has ended, counts as finished.
    if (m_impl->state() == QProcess::NotRunning) {
        return true;
    }
    return m_impl->waitForFinished(msecs);
}

QStringList AdbProcess::arguments() const
{
    return m_impl->arguments();
}

QStringList AdbProcess::parseDeviceSerials() const
{
    return m_impl->parseDeviceSerials();
}

QString AdbProcess::parseIpFromIpAddr() const
{
    return m_impl->parseIpFromIpAddr();
}

QString AdbProcess::parseIpFromIfconfig() const
{
    return m_impl->parseIpFromIfconfig();
}

QString AdbProcess::stdOutText() const
{
    return m_impl->stdOutText();
}

QString AdbProcess::stdErrText() const
{
    return m_impl->stdErrText();
}

AdbProcess *AdbProcess::createDisposable()
{
    auto *adb = new AdbProcess();
    // ADB_STARTED comes before the real outcome, so it is skipped. deleteLater defers the deletion
    // until control returns to the event loop, so the object outlives the emission that reports
    // its result.
    connect(adb, &AdbProcess::adbProcessResult, adb, [adb](AdbProcess::ADB_EXEC_RESULT result) {
        if (result != AdbProcess::ADB_STARTED) {
            adb->deleteLater();
        }
    });
    return adb;
}

QString AdbProcess::resolveAdbPath()
{
    return AdbProcessImpl::resolveAdbPath();
}

void AdbProcess::setConfiguredAdbPath(const QString &path)
{
    AdbProcessImpl::setConfiguredAdbPath(path);
}

} // namespace orvex
