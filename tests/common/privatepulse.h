#ifndef PRIVATEPULSE_H
#define PRIVATEPULSE_H

#include <algorithm>

// A PulseAudio server of the test's own: a private runtime directory, one null
// sink ("nullsink") as the only (so default) output, anonymous access over the
// private unix socket. start() points this process at it (PULSE_SERVER and
// XDG_RUNTIME_DIR), so call it before the first use of Qt's audio classes.
// record() starts parec on the sink's monitor: what the process plays comes
// back as 48 kHz stereo s16le. Header-only.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <QVector>

#include <cmath>

class PrivatePulse
{
public:
    PrivatePulse() : m_dir(QDir::tempPath() + QStringLiteral("/pulse-XXXXXX")) {}
    ~PrivatePulse()
    {
        stopRecording();
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000)) {
                m_server.kill();
                m_server.waitForFinished(2000);
            }
        }
    }

    QString socketPath() const { return m_dir.path() + QStringLiteral("/pulse/native"); }
    QString serverAddress() const { return QStringLiteral("unix:") + socketPath(); }
    QString errorText() const { return m_error; }

    bool start()
    {
        if (!m_dir.isValid()) {
            m_error = QStringLiteral("no temporary directory");
            return false;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.remove(QStringLiteral("PULSE_SERVER"));
        m_server.setProcessEnvironment(env);
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                        QStringLiteral("--disallow-exit"), QStringLiteral("--use-pid-file=no"),
                        QStringLiteral("--load=module-null-sink sink_name=nullsink rate=48000 channels=2"),
                        QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1")});
        if (!m_server.waitForStarted(10000)) {
            m_error = QStringLiteral("pulseaudio did not start: ") + m_server.errorString();
            return false;
        }
        QElapsedTimer t;
        t.start();
        while (!QFileInfo::exists(socketPath()) && t.elapsed() < 15000) {
            if (m_server.state() == QProcess::NotRunning) {
                m_error = QStringLiteral("pulseaudio ended: ") + QString::fromLocal8Bit(m_server.readAll());
                return false;
            }
            QThread::msleep(50);
        }
        if (!QFileInfo::exists(socketPath())) {
            m_error = QStringLiteral("pulseaudio socket never appeared");
            return false;
        }
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
        qputenv("PULSE_SERVER", serverAddress().toLocal8Bit());
        return true;
    }

    // Starts recording the null sink's monitor.
    bool record()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), serverAddress());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        env.insert(QStringLiteral("HOME"), m_dir.path());
        m_recorder.setProcessEnvironment(env);
        m_recorder.start(QStringLiteral("parec"),
                         {QStringLiteral("-d"), QStringLiteral("nullsink.monitor"), QStringLiteral("--format=s16le"),
                          QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"),
                          QStringLiteral("--latency-msec=20")});
        return m_recorder.waitForStarted(10000);
    }

    // Everything recorded so far (the recorder keeps running).
    QByteArray recorded()
    {
        m_recorder.waitForReadyRead(10);
        m_recorded.append(m_recorder.readAllStandardOutput());
        return m_recorded;
    }

    void stopRecording()
    {
        if (m_recorder.state() != QProcess::NotRunning) {
            m_recorder.kill();
            m_recorder.waitForFinished(3000);
        }
    }

    // Left channel of interleaved stereo s16le.
    static QVector<double> leftChannel(const QByteArray &pcm)
    {
        QVector<double> out;
        const int frames = pcm.size() / 4;
        out.reserve(frames);
        const auto *p = reinterpret_cast<const unsigned char *>(pcm.constData());
        for (int i = 0; i < frames; ++i) {
            out.append(static_cast<qint16>(p[4 * i] | (p[4 * i + 1] << 8)));
        }
        return out;
    }

    static double rms(const QVector<double> &s, int from, int count)
    {
        double sum = 0;
        for (int i = from; i < from + count; ++i) {
            sum += s[i] * s[i];
        }
        return count > 0 ? std::sqrt(sum / count) : 0.0;
    }

    // Power of one frequency in a window (Goertzel), normalised by the window length.
    static double powerAt(const QVector<double> &s, int from, int count, double freq, double rate = 48000.0)
    {
        const double w = 2.0 * M_PI * freq / rate;
        const double coeff = 2.0 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (int i = from; i < from + count; ++i) {
            const double s0 = s[i] + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        return (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (double(count) * count);
    }

    // Frequency estimated from the rising zero crossings in a window.
    // The tone's frequency from the median spacing of its rising zero
    // crossings (placed between samples by linear interpolation). A loaded
    // machine can leave gaps of silence in the recording; a gap makes one
    // long spacing, which the median ignores, where a crossing count over the
    // whole window would read a lower tone.
    static double zeroCrossingFrequency(const QVector<double> &s, int from, int count, double rate = 48000.0)
    {
        QVector<double> periods;
        double previous = -1.0;
        for (int i = from + 1; i < from + count && i < s.size(); ++i) {
            if (s[i - 1] < 0 && s[i] >= 0) {
                const double at = (i - 1) + (-s[i - 1]) / (s[i] - s[i - 1]);
                if (previous >= 0) {
                    periods << at - previous;
                }
                previous = at;
            }
        }
        if (periods.isEmpty()) {
            return 0.0;
        }
        std::sort(periods.begin(), periods.end());
        const double median = periods[periods.size() / 2];
        return median > 0 ? rate / median : 0.0;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_server;
    QProcess m_recorder;
    QByteArray m_recorded;
    QString m_error;
};

#endif // PRIVATEPULSE_H
