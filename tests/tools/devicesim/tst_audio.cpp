// The audio script stand-in: two arguments (serial, port), exits once the
// stream is ready, then the port serves 48 kHz stereo s16le PCM of a sine.

#include "simclient.h"

#include <QtEndian>
#include <QtMath>
#include <QStandardPaths>
#include <QtTest>

// Each test starts the audio script as a separate process against a DeviceSim whose home is passed
// in the DEVICESIM_HOME environment variable.
class TestAudio : public QObject
{
    Q_OBJECT

private:
    // Asks the system for a free localhost port, then releases it when the server is destroyed on
    // return. The port may be taken again before use, and serverPort() is 0 if listen failed.
    static quint16 freePort()
    {
        QTcpServer s;
        s.listen(QHostAddress::LocalHost, 0);
        return s.serverPort();
    }

    // Returns the exit code. It returns -1 if the process did not start within 10 s, did not
    // finish within 30 s (it is then killed), or crashed. With MergedChannels, out holds stdout
    // and stderr together.
    static int runScript(const DeviceSim &sim, const QStringList &args, QByteArray *out = nullptr)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DEVICESIM_HOME"), sim.home());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        // By bare name through the program search, as the product starts it.
        p.start(DeviceSim::sndcpyName(), args);
        if (!p.waitForStarted(10000) || !p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished(2000);
            return -1;
        }
        if (out) {
            *out = p.readAll();
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

private slots:
    void initTestCase()
    {
        DeviceSim::addToolDirToPath();
        // The script must be found on PATH by bare name, and that match must be the simulator's
        // own copy.
        QCOMPARE(QStandardPaths::findExecutable(DeviceSim::sndcpyName()), DeviceSim::sndcpyPath());
    }

    void streamsSine()
    {
        DeviceSim::Device d;
        d.serial = QStringLiteral("AUD");
        DeviceSim sim({d});
        // A port the system just handed out may be taken again by another
        // process before the forward binds it: then take another one.
        quint16 port = 0;
        QByteArray out;
        int rc = -1;
        // Up to three attempts, each with a new port, stopping at the first exit 0.
        for (int attempt = 0; attempt < 3 && rc != 0; ++attempt) {
            port = freePort();
            rc = runScript(sim, {QStringLiteral("AUD"), QString::number(port)}, &out);
        }
        QVERIFY2(rc == 0, out.constData());
        QVERIFY(out.contains("ready"));

        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(s.waitForConnected(5000));
        QByteArray pcm;
        // 100 ms at 48000 frames per second is 4800 frames. Each frame is two 16-bit channels, so
        // 4 bytes, giving 19200 bytes.
        const int want = 48000 / 10 * 4; // 100 ms
        QElapsedTimer t;
        t.start();
        // Reads until 19200 bytes have arrived or 10 s have passed. Each wait is capped at 1 s, so
        // the loop keeps checking the deadline.
        while (pcm.size() < want && t.elapsed() < 10000) {
            if (s.waitForReadyRead(1000)) {
                pcm.append(s.readAll());
            }
        }
        QVERIFY(pcm.size() >= want);
        // The stream must hold whole stereo frames only.
        QCOMPARE(pcm.size() % 4, 0);
        const auto *p = reinterpret_cast<const uchar *>(pcm.constData());
        for (int n = 0; n < want / 4; ++n) {
            const qint16 left = qFromLittleEndian<qint16>(p + 4 * n);
            const qint16 right = qFromLittleEndian<qint16>(p + 4 * n + 2);
            QCOMPARE(left, right);
            // Sample n of a 440 Hz sine at amplitude 16384 and 48 kHz. Example: n = 0 gives 0, so
            // the first frame must be within 1 of silence.
            const double expected = 16384.0 * std::sin(2.0 * M_PI * 440.0 * n / 48000.0);
            QVERIFY2(std::abs(left - expected) <= 1.0,
                     qPrintable(QStringLiteral("sample %1: %2 vs %3").arg(n).arg(left).arg(expected)));
        }
    }

    void badArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("none") << QStringList{};
        QTest::newRow("one") << QStringList{QStringLiteral("AUD")};
        QTest::newRow("unknown serial") << QStringList{QStringLiteral("NOPE"), QStringLiteral("28200")};
    }
    // Too few arguments or a serial not in the simulator must all end with a non-zero exit code,
    // or -1 on timeout.
    void badArguments()
    {
        QFETCH(QStringList, args);
        DeviceSim::Device d;
        d.serial = QStringLiteral("AUD");
        DeviceSim sim({d});
        QVERIFY(runScript(sim, args) != 0);
    }
};

QTEST_GUILESS_MAIN(TestAudio)
#include "tst_audio.moc"
