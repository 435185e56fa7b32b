/*
 * Runs adb as a child process, one command at a time, and reports its progress as ADB_EXEC_RESULT
 * values through adbProcessImplResult. execute builds the argument list, resolves the adb binary
 * and starts it. The binary is resolved once per process through two file-scope paths that every
 * instance shares. The connected lambdas collect stdout and stderr into member strings and map
 * started, errorOccurred and finished to results. The parse functions read that collected stdout,
 * or any text passed to them, and killOnRequest marks the next crash as expected until execute
 * clears the mark.
 */
#include "adb/adbprocessimpl.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QMetaEnum>
#include <QRegularExpression>

namespace {
// Set through setConfiguredAdbPath; read only while no path has been resolved yet.
QString s_configuredAdbPath;
// Cache of the resolved path, shared by every instance; empty means the next call resolves again.
QString s_resolvedAdbPath;

bool isExistingFile(const QString &path)
{
    // An empty path, a directory or a missing path all count as absent.
    return !path.isEmpty() && QFileInfo(path).isFile();
}
} // namespace

AdbProcessImpl::AdbProcessImpl(QObject *parent)
    : QProcess(parent)
{
    initSignals();
}

AdbProcessImpl::~AdbProcessImpl()
{
    // close() kills a still-running child, so the command does not outlive this object.
    if (state() != QProcess::NotRunning) {
        close();
    }
}

void AdbProcessImpl::initSignals()
{
    connect(this, &QProcess::started, this, [this]() {
        emit adbProcessImplResult(orvex::AdbProcess::ADB_STARTED);
    });

    connect(this, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // FailedToStart is what QProcess reports when the program cannot be found or launched.
        if (error == QProcess::FailedToStart) {
            emit adbProcessImplResult(orvex::AdbProcess::ADB_MISSING);
        } else {
            // Every other error maps here, including the crash a kill produces; a crash also ends
            // in finished with CrashExit, so listeners then see ADB_FINISHED_ERROR as well.
            emit adbProcessImplResult(orvex::AdbProcess::ADB_START_FAILED);
            if (error == QProcess::Crashed && m_killRequested) {
                // We ended it ourselves (a session that stops kills its server
                // command): nothing went wrong.
                qDebug("qprocess start error:%s %s", program().toUtf8().constData(),
                       arguments().join(" ").toUtf8().constData());
            } else {
                qCritical("qprocess start error:%s %s", program().toUtf8().constData(),
                          arguments().join(" ").toUtf8().constData());
            }
        }
    });

    connect(this, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this](int exitCode, QProcess::ExitStatus exitStatus) {
                // Only a normal exit with code 0 counts as success; a crash or any nonzero code
                // gives ADB_FINISHED_ERROR.
                if (exitStatus == QProcess::NormalExit && exitCode == 0) {
                    emit adbProcessImplResult(orvex::AdbProcess::ADB_FINISHED_OK);
                } else {
                    emit adbProcessImplResult(orvex::AdbProcess::ADB_FINISHED_ERROR);
                }
                qDebug().noquote().nospace()
                    << "adb return " << exitCode << " exit status "
                    << QMetaEnum::fromType<QProcess::ExitStatus>().valueToKey(exitStatus);
            });

    connect(this, &QProcess::readyReadStandardOutput, this, [this]() {
        // Each chunk is trimmed on its own, so a line break at a chunk edge is lost.
        const QString chunk = QString::fromUtf8(readAllStandardOutput()).trimmed();
        m_standardOutput += chunk;
        qInfo().noquote() << QString("AdbProcessImpl::out:%1").arg(chunk);
    });

    connect(this, &QProcess::readyReadStandardError, this, [this]() {
        const QString chunk = QString::fromUtf8(readAllStandardError()).trimmed();
        m_errorOutput += chunk;
        qWarning().noquote() << QString("AdbProcessImpl::error:%1").arg(chunk);
    });
}

void AdbProcessImpl::killOnRequest()
{
    if (state() != QProcess::NotRunning) {
        // Set only while a child is running, so an error from an idle object is never taken as
        // requested.
        m_killRequested = true;
        kill();
    }
}

void AdbProcessImpl::execute(const QString &serial, const QStringList &args)
{
    // Output and the kill mark from the previous command are dropped, so the parsers and the error
    // logging see only this run.
    m_standardOutput.clear();
    m_errorOutput.clear();
    m_killRequested = false;

    QStringList adbArgs;
    // adb's -s option must come before the command: serial "abc" with args {"shell","ip"} runs adb
    // -s abc shell ip, while an empty serial leaves adb to pick the device.
    if (!serial.isEmpty()) {
        adbArgs << "-s" << serial;
    }
    adbArgs << args;

    const QString adb = resolveAdbPath();
    qDebug().noquote() << adb << adbArgs.join(" ");
    start(adb, adbArgs, QIODevice::ReadWrite);
}

QStringList AdbProcessImpl::parseDeviceSerials(const QString &text)
{
    // Built once: compiling the pattern costs more than splitting a listing.
    static const QRegularExpression lineBreak("\r\n|\n");
    QStringList serials;
    const QStringList lines = text.split(lineBreak, Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList parts = line.split('\t', Qt::SkipEmptyParts);
        // Keeps only lines with exactly two tab-separated fields whose state is device:
        // "emulator-5554\tdevice" yields emulator-5554, while "abc\toffline", "abc\tunauthorized"
        // and the header line without a tab are skipped.
        if (parts.size() == 2 && parts[1] == QLatin1String("device")) {
            serials << parts[0];
        }
    }
    return serials;
}

QString AdbProcessImpl::parseIpFromIpAddr(const QString &text)
{
    static const QRegularExpression re("wlan0    inet [\\d.]*",
                                       QRegularExpression::CaseInsensitiveOption);
    QString ip;
    const QRegularExpressionMatch match = re.match(text);
    if (match.hasMatch()) {
        // "wlan0", four spaces and "inet " make 14 characters, so mid(14) leaves just the dotted
        // address; the first match wins, and no match gives an empty string.
        ip = match.captured(0).mid(14);
    }
    qDebug().noquote().nospace() << "get ip: " << ip;
    return ip;
}

QString AdbProcessImpl::parseIpFromIfconfig(const QString &text)
{
    static const QRegularExpression re("inet addr:[\\d.]*",
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = re.match(text);
    if (match.hasMatch()) {
        // "inet addr:" is 10 characters, so mid(10) keeps only the address from the first match;
        // no match gives an empty string.
        return match.captured(0).mid(10);
    }
    return QString();
}

QString AdbProcessImpl::resolveAdbPath()
{
    // Once resolved, the path sticks: a later setConfiguredAdbPath has no effect until
    // resetResolvedAdbPath is called.
    if (!s_resolvedAdbPath.isEmpty()) {
        return s_resolvedAdbPath;
    }
    // The environment variable wins when it names an existing file; otherwise the configured path
    // is tried, and an unusable environment value is passed over without a warning.
    QString path = QString::fromLocal8Bit(qgetenv("ORVEX_ADB_PATH"));
    if (!isExistingFile(path)) {
        path = s_configuredAdbPath;
        if (!path.isEmpty() && !isExistingFile(path)) {
            // Say why the user's choice is not taken, rather than quietly using another adb.
            qWarning("AdbPath in config.ini names no file: %s; using the adb beside the program",
                     path.toUtf8().constData());
        }
    }
    // Reached when neither source gave an existing file; this fallback is cached without checking
    // that it exists.
    if (!isExistingFile(path)) {
        // Starting the process adds the platform's executable suffix.
        path = QCoreApplication::applicationDirPath() + "/adb";
    }
    s_resolvedAdbPath = path;
    qInfo("adb path: %s", QFileInfo(path).absoluteFilePath().toUtf8().constData());
    return s_resolvedAdbPath;
}

void AdbProcessImpl::setConfiguredAdbPath(const QString &path)
{
    s_configuredAdbPath = path;
}

void AdbProcessImpl::resetResolvedAdbPath()
{
    s_resolvedAdbPath.clear();
}
