/*
 * Client side of the helper's line protocol. Each call opens its own connection to daemonSocket(),
 * writes one request line, and reads until a line that is not a "| " data line. ensureDaemon
 * launches a detached copy of the running program with the arguments "devicesim daemon" when ping
 * gets no answer. It then polls with ping every 20 ms for up to 10 seconds; if several commands
 * launch helpers at once, the helper's state-directory lock leaves one serving. daemonRegister
 * returns the open socket, which the caller owns and must keep open for as long as the
 * registration should count.
 */
#include "daemonclient.h"

#include "simhome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>

namespace sim {

namespace {

QLocalSocket *connectDaemon(int timeoutMs)
{
    auto *s = new QLocalSocket;
    s->connectToServer(daemonSocket());
    // A local connection can complete inside connectToServer, so the state is checked before
    // waiting.
    if (s->state() == QLocalSocket::ConnectedState || s->waitForConnected(timeoutMs)) {
        return s;
    }
    delete s;
    return nullptr;
}

bool readReply(QLocalSocket *s, QString *detail, QStringList *lines, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (true) {
        while (s->canReadLine()) {
            const QString line = QString::fromUtf8(s->readLine()).remove(QLatin1Char('\n'));
            if (line.startsWith(QLatin1String("| "))) {
                if (lines) {
                    lines->append(line.mid(2));
                }
                continue;
            }
            // Example: "OK 41235" returns true with detail "41235". "FAIL cannot rebind existing
            // socket" returns false, and detail gets everything after the first space.
            const bool ok = line.startsWith(QLatin1String("OK"));
            if (detail) {
                *detail = line.section(QLatin1Char(' '), 1);
            }
            return ok;
        }
        const int left = timeoutMs - static_cast<int>(t.elapsed());
        if (left <= 0 || s->state() != QLocalSocket::ConnectedState || !s->waitForReadyRead(left)) {
            // The helper may write its answer and close in the same step, so lines already
            // buffered are still read before giving up.
            if (s->canReadLine()) {
                continue;
            }
            if (detail) {
                *detail = QStringLiteral("no answer from the devicesim daemon");
            }
            return false;
        }
    }
}

} // namespace

bool daemonRunning()
{
    QLocalSocket *s = connectDaemon(500);
    if (!s) {
        return false;
    }
    s->write("ping\n");
    s->flush();
    const bool ok = readReply(s, nullptr, nullptr, 3000);
    delete s;
    return ok;
}

bool ensureDaemon(QString *error)
{
    if (daemonRunning()) {
        return true;
    }
    if (!ensureHomeDir(error)) {
        return false;
    }
    QProcess p;
    p.setProgram(QCoreApplication::applicationFilePath());
    p.setArguments({QStringLiteral("devicesim"), QStringLiteral("daemon")});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DEVICESIM_HOME"), homeDir());
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    // stdout and stderr are appended to the log file that the helper's logLine messages go to.
    p.setStandardOutputFile(daemonLogFile(), QIODevice::Append);
    p.setStandardErrorFile(daemonLogFile(), QIODevice::Append);
    p.setWorkingDirectory(homeDir());
    if (!p.startDetached()) {
        if (error) {
            *error = QStringLiteral("cannot start the devicesim daemon");
        }
        return false;
    }
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
        if (daemonRunning()) {
            return true;
        }
        QThread::msleep(20);
    }
    if (error) {
        *error = QStringLiteral("the devicesim daemon did not come up");
    }
    return false;
}

bool daemonRequest(const QString &request, QString *detail, QStringList *lines, bool startIfNeeded)
{
    if (startIfNeeded) {
        QString error;
        if (!ensureDaemon(&error)) {
            if (detail) {
                *detail = error;
            }
            return false;
        }
    }
    QLocalSocket *s = connectDaemon(2000);
    if (!s) {
        if (detail) {
            *detail = QStringLiteral("cannot connect to the devicesim daemon");
        }
        return false;
    }
    s->write(request.toUtf8() + '\n');
    s->flush();
    const bool ok = readReply(s, detail, lines, 10000);
    delete s;
    return ok;
}

QLocalSocket *daemonRegister(const QString &request, QString *error)
{
    if (!ensureDaemon(error)) {
        return nullptr;
    }
    QLocalSocket *s = connectDaemon(2000);
    if (!s) {
        if (error) {
            *error = QStringLiteral("cannot connect to the devicesim daemon");
        }
        return nullptr;
    }
    s->write(request.toUtf8() + '\n');
    s->flush();
    QString detail;
    if (!readReply(s, &detail, nullptr, 10000)) {
        if (error) {
            *error = detail;
        }
        delete s;
        return nullptr;
    }
    return s;
}

} // namespace sim
