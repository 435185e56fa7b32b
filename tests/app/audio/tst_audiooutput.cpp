// Audio forwarding for real: a private PulseAudio server with a null sink, the
// simulated phone's audio script streaming a sine, the sink's monitor recorded
// with parec and checked for that sine. Fake scripts on PATH cover the
// failures (not startable, never finishing, nothing listening, silence).

#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "audio/audiooutput.h"
#include "audio/audioscript.h"
#include "devicesim.h"
#include "privatepulse.h"
#include "sessionfixture.h"

using sessionfixture::Holdings;
using sessionfixture::MessageLog;

namespace {

// Listens on port 0 so the system picks an unused local port, and returns its number. The listener
// is destroyed on return, so nothing is listening on the port that callers get.
quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Puts `dir` in front of PATH for the lifetime of the object.
class PathPrefix
{
public:
    // Saves the current PATH and puts dir first, using the POSIX ':' separator; for example, dir
    // /tmp/x and PATH /usr/bin give /tmp/x:/usr/bin. The destructor writes back the saved value
    // exactly, so nested prefixes must end in reverse order.
    explicit PathPrefix(const QString &dir) : m_old(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(dir) + ':' + m_old);
    }
    ~PathPrefix() { qputenv("PATH", m_old); }

private:
    QByteArray m_old;
};

// Writes a /bin/sh script, replacing any existing file, and leaves only owner permissions. With
// executable false the execute bit stays off, so starting the file as a program fails. Returns
// false if the file cannot be opened or its permissions cannot be set.
bool writeScript(const QString &path, const QByteArray &body, bool executable = true)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    f.write("#!/bin/sh\n" + body);
    f.close();
    QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner;
    if (executable) {
        perms |= QFile::ExeOwner;
    }
    return f.setPermissions(perms);
}

} // namespace

class TestAudioOutput : public QObject
{
    Q_OBJECT

private:
    // One private PulseAudio server with a null sink, started in initTestCase and shared by every
    // test in this class.
    PrivatePulse m_pulse;
    // Collects log output for the whole run; init() empties it before each test, so counts only
    // see that test's messages.
    MessageLog *m_log = nullptr;

    // Polls every 20 ms through QTest::qWait, which runs the event loop, so queued socket and
    // process signals in AudioOutput can fire and log. The check after the loop catches a message
    // that arrived during the last wait.
    bool waitForLog(QtMsgType type, const QString &text, int timeoutMs = 15000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            if (m_log->count(type, text) > 0) {
                return true;
            }
            QTest::qWait(20);
        }
        return m_log->count(type, text) > 0;
    }

    // A directory holding a fake "sndcpy.sh" with the given body.
    static bool fakeScriptDir(QTemporaryDir &dir, const QByteArray &body, bool executable = true)
    {
        return dir.isValid() && writeScript(dir.path() + QStringLiteral("/sndcpy.sh"), body, executable);
    }

private slots:
    void initTestCase()
    {
        // If the server cannot start, every test depends on it, so the whole case aborts with the
        // server's error text.
        QVERIFY2(m_pulse.start(), qPrintable(m_pulse.errorText()));
        m_log = new MessageLog;
    }

    void cleanupTestCase() { delete m_log; }

    void init() { m_log->clear(); }

    void scriptFoundBesideProgramFirst()
    {
        QTemporaryDir onPath;
        QVERIFY(fakeScriptDir(onPath, "exit 0\n"));
        PathPrefix prefix(onPath.path());
        QCOMPARE(AudioScript::program(), onPath.path() + QStringLiteral("/sndcpy.sh"));

        // A script beside the test binary must win over the one already found on PATH. Checking
        // first that none exists keeps the test from overwriting, and then removing, a real file.
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/sndcpy.sh");
        QVERIFY(!QFile::exists(beside));
        QVERIFY(writeScript(beside, "exit 0\n"));
        const QString found = AudioScript::program();
        // Removed before the comparison because a failing QCOMPARE returns at once; a file left
        // here would then win the lookup in every later test.
        QFile::remove(beside);
        QCOMPARE(found, beside);
    }

    void playsTheSimulatedPhonesSine()
    {
        DeviceSim::Device d;
        d.serial = QStringLiteral("AUDIO1");
        // One simulated device whose serial is passed to startAudio. The simulator's tool
        // directory goes first on PATH so the script uses the simulated tools.
        DeviceSim sim({d});
        QVERIFY(sim.isValid());
        PathPrefix prefix(DeviceSim::toolDir());
        const quint16 port = freePort();

        // Recording starts before startAudio so the monitor captures the onset of playback, which
        // the loop below searches for.
        QVERIFY(m_pulse.record());
        AudioOutput audio;
        QVERIFY(audio.startAudio(QStringLiteral("AUDIO1"), port));
        QVERIFY(audio.isRunning());
        QVERIFY(m_log->containsPrefix(QtInfoMsg, QStringLiteral("AudioOutput::run sndcpy cost: ")));
        // The "stream ready" line must appear exactly once and must name the port that was passed
        // in.
        QVERIFY(m_log->count(QtInfoMsg, QStringLiteral("AudioOutput::Audio stream ready on port %1").arg(port)) == 1);
        QVERIFY(waitForLog(QtInfoMsg, QStringLiteral("AudioOutput::audio socket connect success")));
        QCOMPARE(m_log->count(QtWarningMsg, QStringLiteral("AudioOutput::audio format not supported, cannot play audio.")), 0);

        // Wait for one second of sound in the monitor (silence before playback is skipped).
        const int window = 48000 / 2;
        QVector<double> left;
        int start = -1;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            // The whole recording is re-read on each pass, so left always holds every left-channel
            // sample captured so far.
            left = PrivatePulse::leftChannel(m_pulse.recorded());
            if (start < 0) {
                for (int i = 0; i < left.size(); ++i) {
                    // The first sample whose magnitude exceeds 1000 marks the onset; the quieter
                    // samples before it are treated as silence.
                    if (std::abs(left[i]) > 1000) {
                        start = i;
                        break;
                    }
                }
            }
            // Stops once 12000 samples (48000 / 4) past the onset plus the 24000-sample window are
            // recorded; for example, an onset at 5000 needs 41000 samples. Otherwise it polls
            // every 50 ms for up to 20 s.
            if (start >= 0 && left.size() >= start + 48000 / 4 + window) {
                break;
            }
            QTest::qWait(50);
        }
        // Recording stops before the checks, because a failing check returns and would leave parec
        // running.
        m_pulse.stopRecording();
        QVERIFY2(start >= 0, "nothing audible reached the null sink");
        QVERIFY2(left.size() >= start + 48000 / 4 + window, "the sound stopped too early");
        const int from = start + 48000 / 4; // skip the start of playback
        const double level = PrivatePulse::rms(left, from, window);
        QVERIFY2(level > 3000, qPrintable(QStringLiteral("rms %1").arg(level)));
        const double freq = PrivatePulse::zeroCrossingFrequency(left, from, window);
        // The zero-crossing estimate must be within 3 Hz of 440. The power comparison below also
        // rejects signals that cross zero at the right rate without being a clean tone.
        QVERIFY2(std::abs(freq - 440.0) < 3.0, qPrintable(QStringLiteral("frequency %1 Hz").arg(freq)));
        const double p440 = PrivatePulse::powerAt(left, from, window, 440.0);
        for (double other : {220.0, 330.0, 550.0, 880.0, 1000.0}) {
            // The 440 Hz power must be over 100 times the power at each listed neighbour and
            // harmonic.
            QVERIFY2(p440 > 100 * PrivatePulse::powerAt(left, from, window, other),
                     qPrintable(QStringLiteral("440 Hz not dominant over %1 Hz").arg(other)));
        }
        audio.stopAudio();
        QVERIFY(!audio.isRunning());
    }

    void startStopStartLeavesNothingBehind()
    {
        DeviceSim::Device d;
        d.serial = QStringLiteral("AUDIO2");
        DeviceSim sim({d});
        QVERIFY(sim.isValid());
        PathPrefix prefix(DeviceSim::toolDir());
        const quint16 port = freePort();
        AudioOutput audio;

        // Stopping what never started does nothing.
        audio.stopAudio();
        QVERIFY(!audio.isRunning());
        // (the simulator fixture announces its seed; only the forwarder's own lines count)
        int said = 0;
        // Counts info and warning lines that start with "AudioOutput::". A stop with nothing
        // running must log none of them.
        for (QtMsgType type : {QtInfoMsg, QtWarningMsg}) {
            for (const QString &text : m_log->texts(type)) {
                said += text.startsWith(QLatin1String("AudioOutput::")) ? 1 : 0;
            }
        }
        QCOMPARE(said, 0);

        // A first round brings up what stays for the whole process (audio back-end threads).
        QVERIFY(audio.startAudio(QStringLiteral("AUDIO2"), port));
        QVERIFY(waitForLog(QtInfoMsg, QStringLiteral("AudioOutput::audio state changed: ActiveState")));
        audio.stopAudio();
        QVERIFY(!audio.isRunning());
        // The baseline is taken after one full round, so back-end threads that stay alive for the
        // process are part of it. Each later round must return to this baseline.
        const Holdings before = sessionfixture::settledHoldings();

        for (int round = 0; round < 3; ++round) {
            m_log->clear();
            QVERIFY(audio.startAudio(QStringLiteral("AUDIO2"), port));
            QVERIFY(waitForLog(QtInfoMsg, QStringLiteral("AudioOutput::audio socket connect success")));
            // Data flows: the output goes active.
            QVERIFY(waitForLog(QtInfoMsg, QStringLiteral("AudioOutput::audio state changed: ActiveState")));
            // In round 1, starting again while running must log StoppedState and then connect
            // afresh. The log is cleared first so the old connect line cannot satisfy the check.
            if (round == 1) {
                // A start while running stops first.
                m_log->clear();
                QVERIFY(audio.startAudio(QStringLiteral("AUDIO2"), port));
                QVERIFY(waitForLog(QtInfoMsg, QStringLiteral("AudioOutput::audio socket connect success")));
                QVERIFY(m_log->containsPrefix(QtInfoMsg, QStringLiteral("AudioOutput::audio state changed: StoppedState")));
            }
            audio.stopAudio();
            QVERIFY(!audio.isRunning());
        }
        Holdings after = Holdings::now();
        QElapsedTimer t;
        t.start();
        // Released resources may take a moment to go away, so Holdings is polled for up to 5 s
        // before the final comparison.
        while (!(after == before) && t.elapsed() < 5000) {
            QTest::qWait(50);
            after = Holdings::now();
        }
        QVERIFY2(after == before, qPrintable(before.toString() + QStringLiteral(" -> ") + after.toString()));
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("listen");
        QTest::addColumn<bool>("started");
        QTest::addColumn<QString>("warning");

        QTest::newRow("script not startable") << QByteArray("exit 0\n") << false << false << false
                                              << "AudioOutput::start sndcpy.bat failed";
        // The script writes to stderr, exits 1 and nothing listens on the port. startAudio still
        // returns true, and the later socket connect fails.
        QTest::newRow("script fails, nothing listens")
            << QByteArray("echo no device >&2\nexit 1\n") << true << false << true
            << "AudioOutput::audio socket connect failed";
        QTest::newRow("connection refused") << QByteArray("echo ready\nexit 0\n") << true << false << true
                                            << "AudioOutput::audio socket connect failed";
        // A listener accepts the connection but never sends data. The listen branch in failures()
        // then checks that the stream ends cleanly.
        QTest::newRow("silent stream") << QByteArray("echo ready\nexit 0\n") << true << true << true << QString();
    }

    void failures()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, executable);
        QFETCH(bool, listen);
        QFETCH(bool, started);
        QFETCH(QString, warning);

        QTemporaryDir dir;
        QVERIFY(fakeScriptDir(dir, script, executable));
        PathPrefix prefix(dir.path());
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        const quint16 port = server.serverPort();
        // Closing the server frees the port it was given, so the forwarder's connection attempt is
        // refused.
        if (!listen) {
            server.close();
        }

        AudioOutput audio;
        QCOMPARE(audio.startAudio(QStringLiteral("NOPHONE"), port), started);
        QCOMPARE(audio.isRunning(), started);
        QVERIFY(m_log->containsPrefix(QtInfoMsg, QStringLiteral("AudioOutput::run sndcpy cost: ")));
        if (!warning.isEmpty()) {
            QVERIFY(waitForLog(QtWarningMsg, warning));
        }
        if (listen) {
            // Deleting the accepted socket closes the stream from the far side. The forwarder must
            // log UnconnectedState and still report running until stopAudio is called.
            QVERIFY(server.waitForNewConnection(5000));
            QVERIFY(waitForLog(QtInfoMsg, QStringLiteral("AudioOutput::audio socket connect success")));
            QCOMPARE(m_log->count(QtWarningMsg, QStringLiteral("AudioOutput::audio socket connect failed")), 0);
            // The stream ends: logged, still running until stopped.
            delete server.nextPendingConnection();
            QVERIFY(waitForLog(QtInfoMsg, QStringLiteral("AudioOutput::audio socket state changed: QAbstractSocket::UnconnectedState")));
            QVERIFY(audio.isRunning());
        }
        if (script.contains("no device")) {
            // The script's stderr line must be relayed as an info message exactly once.
            QCOMPARE(m_log->count(QtInfoMsg, QStringLiteral("AudioOutput::no device")), 1);
        }
        audio.stopAudio();
        QVERIFY(!audio.isRunning());
    }

    void scriptThatNeverFinishes()
    {
        QTemporaryDir dir;
        // exec makes sleep replace the shell, so the process that AudioOutput started is the sleep
        // itself, and killing that process ends it.
        QVERIFY(fakeScriptDir(dir, "echo waiting for a phone\nexec sleep 120\n"));
        PathPrefix prefix(dir.path());
        AudioOutput audio;
        QElapsedTimer t;
        t.start();
        QVERIFY(!audio.startAudio(QStringLiteral("NOPHONE"), freePort()));
        const qint64 waited = t.elapsed();
        // startAudio blocks until it gives up, then returns false; the elapsed time must fall
        // between 29 s and 45 s.
        QVERIFY2(waited >= 29000 && waited < 45000, qPrintable(QString::number(waited)));
        QCOMPARE(m_log->count(QtWarningMsg, QStringLiteral("AudioOutput::sndcpy.bat crashed")), 1);
        QVERIFY(m_log->containsPrefix(QtInfoMsg, QStringLiteral("AudioOutput::run sndcpy cost: ")));
        QVERIFY(!audio.isRunning());
        // Destruction kills the script that is still running.
    }

    void installReturnsAtOnceAndLogsAsItGoes()
    {
        QTemporaryDir dir;
        QTemporaryDir gate;
        const QString gateFile = gate.path() + QStringLiteral("/go");
        // The script echoes its first two arguments, then waits until the gate file exists before
        // writing to stderr. This proves that output is logged while the script is still running.
        QVERIFY(fakeScriptDir(dir, "echo \"first $1 $2\"\n"
                                   "while [ ! -e '" + gateFile.toLocal8Bit() + "' ]; do sleep 0.05; done\n"
                                   "echo second >&2\n"));
        PathPrefix prefix(dir.path());
        AudioOutput audio;
        // runScript with false as its third argument returns at once; the serial and port reach
        // the script as $1 and $2.
        QVERIFY(audio.runScript(QStringLiteral("SER1"), 28200, false));
        QVERIFY(waitForLog(QtInfoMsg, QStringLiteral("AudioOutput::first SER1 28200")));
        QCOMPARE(m_log->count(QtInfoMsg, QStringLiteral("AudioOutput::second")), 0);
        QFile go(gateFile);
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        QVERIFY(waitForLog(QtInfoMsg, QStringLiteral("AudioOutput::second")));
        // runScript alone does not mark the output as running.
        QVERIFY(!audio.isRunning());
    }
};

// QTEST_MAIN creates the application object and runs the private slots in declaration order, with
// initTestCase first and init before each test.
QTEST_MAIN(TestAudioOutput)
#include "tst_audiooutput.moc"
