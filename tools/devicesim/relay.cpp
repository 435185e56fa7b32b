// The Linux end of the Windows adb.exe stand-in. A Windows program under Wine
// cannot start a Linux program and see it run, so adb.exe sends its command
// line over loopback TCP and this relay runs the Linux adb for it, sending
// the output back as it comes and the exit status at the end (frames:
// relayproto.h). Everything runs on the main thread's event loop: one
// Session per connection owns its socket and its child process.

#include "relay.h"

#include "relayproto.h"
#include "simhome.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

namespace sim {

namespace {

void logLine(const QString &text)
{
    const QByteArray b = (nowIso() + QStringLiteral(" relay: ") + text + QLatin1Char('\n')).toUtf8();
    fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
    fflush(stderr);
}

QString shortText(const QStringList &args)
{
    QString s = args.join(QLatin1Char(' '));
    if (s.size() > 200) {
        s = s.left(200) + QStringLiteral("...");
    }
    return s;
}

// A child that ends with the relay, however the relay ends (a test that
// kills the relay must not leave device-side servers behind).
class ChildProcess : public QProcess
{
public:
    explicit ChildProcess(QObject *parent) : QProcess(parent), m_relayPid(::getpid()) {}

protected:
    void setupChildProcess() override
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != m_relayPid) {
            ::_exit(127); // the relay is already gone
        }
    }

private:
    pid_t m_relayPid;
};

class Session : public QObject
{
    Q_OBJECT
public:
    Session(QTcpSocket *socket, int id, QObject *parent)
        : QObject(parent), m_socket(socket), m_id(id), m_reader(relayproto::kToRelay)
    {
        socket->setParent(this);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, &Session::readRequest);
        connect(socket, &QTcpSocket::disconnected, this, &Session::clientGone);
        readRequest();
    }

private:
    void readRequest()
    {
        while (m_socket->bytesAvailable() > 0) {
            const QByteArray chunk = m_socket->read(64 * 1024);
            if (m_closing) {
                continue; // a refused or finished request: nothing more is read
            }
            if (m_child) {
                refuse(QStringLiteral("data after the run frame"));
                continue;
            }
            m_reader.feed(chunk.constData(), static_cast<size_t>(chunk.size()));
            relayproto::Frame frame;
            std::string error;
            while (!m_closing && !m_child) {
                const auto status = m_reader.next(&frame, &error);
                if (status == relayproto::FrameReader::NeedMore) {
                    break;
                }
                if (status == relayproto::FrameReader::Error) {
                    refuse(QString::fromStdString(error));
                    break;
                }
                const auto built = m_request.add(frame, &error);
                if (built == relayproto::RequestBuilder::Error) {
                    refuse(QString::fromStdString(error));
                } else if (built == relayproto::RequestBuilder::Complete) {
                    if (m_reader.buffered() > 0) {
                        refuse(QStringLiteral("data after the run frame"));
                    } else {
                        startChild();
                    }
                }
            }
        }
    }

    void startChild()
    {
        QStringList args;
        for (const std::string &a : m_request.args()) {
            args << QString::fromStdString(a);
        }
        QString program = QCoreApplication::applicationFilePath();
        if (!args.isEmpty() && args.first() == QLatin1String(relayproto::kSndcpyArg)) {
            program = QCoreApplication::applicationDirPath() + QStringLiteral("/sndcpy.sh");
            args.removeFirst();
        }
        // The caller's environment decides the forwarded variables: one it
        // did not set is not set for the child either.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : relayproto::kForwardedEnv) {
            env.remove(QString::fromLatin1(name));
        }
        for (const auto &e : m_request.env()) {
            env.insert(QString::fromStdString(e.first), QString::fromStdString(e.second));
        }
        m_child = new ChildProcess(this);
        m_child->setProcessEnvironment(env);
        m_child->setStandardInputFile(QProcess::nullDevice());
        connect(m_child, &QProcess::readyReadStandardOutput, this, [this] { forwardOutput(); });
        connect(m_child, &QProcess::readyReadStandardError, this, [this] { forwardOutput(); });
        connect(m_child, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
                &Session::childFinished);
        connect(m_child, &QProcess::errorOccurred, this, [this, program](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart) {
                m_childDone = true;
                refuse(QStringLiteral("cannot start %1: %2").arg(program, m_child->errorString()));
            }
        });
        m_what = QFileInfo(program).fileName() + QLatin1Char(' ') + shortText(args);
        m_child->start(program, args, QIODevice::ReadOnly);
    }

    void send(const std::string &frame)
    {
        if (m_socket->state() == QAbstractSocket::ConnectedState) {
            m_socket->write(frame.data(), static_cast<qint64>(frame.size()));
        }
    }

    void forwardOutput()
    {
        for (const auto channel : {QProcess::StandardOutput, QProcess::StandardError}) {
            m_child->setReadChannel(channel);
            while (m_child->bytesAvailable() > 0) {
                const QByteArray b = m_child->read(relayproto::kMaxOutputChunk);
                if (b.isEmpty()) {
                    break;
                }
                send(relayproto::encodeFrame(channel == QProcess::StandardOutput ? relayproto::kFrameStdout
                                                                                 : relayproto::kFrameStderr,
                                             b.toStdString()));
            }
        }
    }

    void childFinished(int code, QProcess::ExitStatus status)
    {
        m_childDone = true;
        if (m_clientGone) {
            logLine(QStringLiteral("[%1] %2: ended after its caller went away").arg(m_id).arg(m_what));
            deleteLater();
            return;
        }
        if (m_closing) {
            return; // refused while running: the failure frame was the answer
        }
        forwardOutput();
        const bool crashed = status == QProcess::CrashExit;
        send(relayproto::encodeExit(crashed ? relayproto::kExitSignal : relayproto::kExitNormal, code));
        logLine(QStringLiteral("[%1] %2: %3 %4").arg(m_id).arg(m_what, crashed ? QStringLiteral("signal")
                                                                                 : QStringLiteral("exit"))
                    .arg(code));
        m_closing = true;
        m_socket->disconnectFromHost();
    }

    void refuse(const QString &why)
    {
        if (m_closing) {
            return;
        }
        m_closing = true;
        logLine(QStringLiteral("[%1] refused: %2").arg(m_id).arg(why));
        if (m_child && !m_childDone) {
            m_child->kill();
        }
        send(relayproto::encodeFrame(relayproto::kFrameFailure, why.toStdString()));
        m_socket->disconnectFromHost();
    }

    // The caller is gone (adb.exe ended or was killed): its program goes too,
    // as a killed Linux adb would have.
    void clientGone()
    {
        if (m_clientGone) {
            return;
        }
        m_clientGone = true;
        if (m_child && !m_childDone) {
            logLine(QStringLiteral("[%1] %2: caller went away, killing pid %3")
                        .arg(m_id)
                        .arg(m_what)
                        .arg(m_child->processId()));
            m_child->kill();
            return; // deleted once the child has ended
        }
        deleteLater();
    }

    QTcpSocket *m_socket;
    int m_id;
    relayproto::FrameReader m_reader;
    relayproto::RequestBuilder m_request;
    QPointer<ChildProcess> m_child;
    QString m_what;
    bool m_childDone = false;
    bool m_closing = false;
    bool m_clientGone = false;
};

} // namespace

int runRelay(const QStringList &args)
{
    QString portFile;
    for (int i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--port-file") && i + 1 < args.size()) {
            portFile = args.at(++i);
        } else {
            portFile.clear();
            break;
        }
    }
    if (portFile.isEmpty()) {
        fprintf(stderr, "usage: adb devicesim relay --port-file FILE\n");
        return 2;
    }
    // One relay serves one state directory: the one it was started for.
    qputenv("DEVICESIM_HOME", QFile::encodeName(homeDir()));

    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        logLine(QStringLiteral("cannot listen on 127.0.0.1: %1").arg(server.errorString()));
        return 1;
    }
    int sessions = 0;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, &sessions] {
        while (QTcpSocket *s = server.nextPendingConnection()) {
            new Session(s, ++sessions, &server);
        }
    });
    QSaveFile f(portFile);
    if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray::number(server.serverPort()) + '\n') < 0 || !f.commit()) {
        logLine(QStringLiteral("cannot write the port file %1").arg(portFile));
        return 1;
    }
    logLine(QStringLiteral("listening on 127.0.0.1:%1 for %2").arg(server.serverPort()).arg(homeDir()));
    return QCoreApplication::exec();
}

} // namespace sim

#include "relay.moc"
