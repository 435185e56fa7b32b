/*
 * Runs the audio-forwarding script, then receives a raw 48 kHz stereo 16-bit PCM stream from a
 * localhost TCP port and plays it on the default output device. The call order is fixed:
 * startAudio blocks on runScript, then calls prepareAudioOutput, then startReceiving, which starts
 * the worker thread with a fresh socket. Each chunk read on the worker is posted back through a
 * queued call to writeChunk on the object's own thread. A generation counter and m_running let
 * stopAudio and restarts discard chunks that are still queued.
 */
#include "audio/audiooutput.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QAudioOutput>
#include <QDebug>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include "audio/audioscript.h"

namespace {
// Bounds each of the two blocking waits in runScript separately, so a call with wait can hold the
// calling thread for up to 60 s in all.
const int kScriptWaitMs = 30000;
// How long the worker thread blocks in waitForConnected; the owning thread is not held by this
// wait.
const int kConnectWaitMs = 500;
// 150 ms of 48 kHz, 2 channels, 16-bit samples: bounds the playback latency.
const int kAudioBufferBytes = 28800;

// Received bytes are written to the device as they come, with no header parsed, so they are always
// played as this format.
QAudioFormat streamFormat()
{
    QAudioFormat format;
    format.setSampleRate(48000);
    format.setChannelCount(2);
    format.setSampleSize(16);
    format.setSampleType(QAudioFormat::SignedInt);
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setCodec(QStringLiteral("audio/pcm"));
    return format;
}
} // namespace

AudioOutput::AudioOutput(QObject *parent) : QObject(parent)
{
    m_worker.setObjectName(QStringLiteral("AudioOutput worker"));
    // Both output channels go to the same logger, so the script's error text appears among the
    // info lines.
    connect(&m_script, &QProcess::readyReadStandardOutput, this,
            [this]() { logScriptOutput(m_script.readAllStandardOutput()); });
    connect(&m_script, &QProcess::readyReadStandardError, this,
            [this]() { logScriptOutput(m_script.readAllStandardError()); });
}

// The script is killed and waited for (up to 3 s) before stopAudio joins the worker, so neither
// the process nor the thread is left running when the members are destroyed.
AudioOutput::~AudioOutput()
{
    if (m_script.state() != QProcess::NotRunning) {
        m_script.kill();
        m_script.waitForFinished(3000);
    }
    stopAudio();
}

// Example: "a\r\nb\r\n" splits into "a\r", "b\r" and "", which logs "AudioOutput::a" and
// "AudioOutput::b"; the empty tail is dropped.
void AudioOutput::logScriptOutput(const QByteArray &text)
{
    const QStringList lines = QString::fromLocal8Bit(text).split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        if (!line.isEmpty()) {
            qInfo().noquote() << QStringLiteral("AudioOutput::") + line;
        }
    }
}

bool AudioOutput::runScript(const QString &serial, int port, bool wait)
{
    // One QProcess runs one program at a time, so an earlier script still running is killed first.
    if (m_script.state() != QProcess::NotRunning) {
        m_script.kill();
        m_script.waitForFinished(3000);
    }
    if (!AudioScript::isPlainArgument(serial)) {
        qWarning().noquote() << QStringLiteral("AudioOutput::refused the serial \"%1\": the audio script cannot be "
                                               "given it safely")
                                    .arg(serial);
        return false;
    }
    m_script.start(AudioScript::program(), {serial, QString::number(port)}, QIODevice::ReadWrite);
    // Without wait, true only means the serial was accepted; whether the program actually started
    // is not checked.
    if (!wait) {
        return true;
    }
    if (!m_script.waitForStarted(kScriptWaitMs)) {
        qWarning() << "AudioOutput::start sndcpy.bat failed";
        return false;
    }
    if (!m_script.waitForFinished(kScriptWaitMs)) {
        qWarning() << "AudioOutput::sndcpy.bat crashed";
        return false;
    }
    return true;
}

bool AudioOutput::startAudio(const QString &serial, int port)
{
    // A restart first tears down the previous run completely.
    if (m_running) {
        stopAudio();
    }

    QElapsedTimer stopwatch;
    stopwatch.start();
    const bool scriptOk = runScript(serial, port, true);
    qInfo() << "AudioOutput::run sndcpy cost:" << stopwatch.elapsed() << "milliseconds";
    if (!scriptOk) {
        return false;
    }

    // A missing or unsupported output device does not make startAudio fail: it still returns true,
    // and the stream is received and dropped.
    prepareAudioOutput();
    startReceiving(port);
    m_running = true;
    return true;
}

void AudioOutput::stopAudio()
{
    // Returns early when nothing runs, which lets the destructor call it unconditionally.
    if (!m_running) {
        return;
    }
    // Cleared first so that writeChunk calls still queued from the worker find the run stopped and
    // drop their chunks.
    m_running = false;
    if (m_worker.isRunning()) {
        // The socket is deleted as the thread finishes, before wait() returns.
        m_worker.quit();
        m_worker.wait();
    }
    if (m_audioOutput) {
        m_audioOutput->stop();
        delete m_audioOutput;
        m_audioOutput = nullptr;
    }
    // startReceiving reads this pointer to choose between playing and dropping, so a later run
    // must not see the old device.
    m_outputDevice = nullptr;
}

void AudioOutput::prepareAudioOutput()
{
    // An existing output is kept; otherwise the default device is opened in push mode, where
    // start() returns the device to write PCM into.
    if (m_audioOutput) {
        return;
    }
    const QAudioFormat format = streamFormat();
    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultOutputDevice();
    if (device.isNull() || !device.isFormatSupported(format)) {
        qWarning() << "AudioOutput::audio format not supported, cannot play audio.";
        return;
    }
    m_audioOutput = new QAudioOutput(device, format, this);
    connect(m_audioOutput, &QAudioOutput::stateChanged, this,
            [](QAudio::State state) { qInfo() << "AudioOutput::audio state changed:" << state; });
    // Set before start(), because a buffer size set after start has no effect on the running
    // output.
    m_audioOutput->setBufferSize(kAudioBufferBytes);
    m_outputDevice = m_audioOutput->start();
}

void AudioOutput::startReceiving(int port)
{
    if (m_worker.isRunning()) {
        m_worker.quit();
        m_worker.wait();
    }
    // Example: the first run is tagged 1; after a restart the counter is 2, so chunks tagged 1
    // that are still queued are dropped in writeChunk.
    ++m_generation;
    const quint64 generation = m_generation;
    // Without an output device the stream is still read (and dropped) so that
    // it does not pile up in the socket's unbounded read buffer.
    const bool playing = !m_outputDevice.isNull();

    // Created without a parent so it can be moved to the worker; it is deleted when the worker's
    // thread finishes.
    auto *socket = new QTcpSocket();
    socket->moveToThread(&m_worker);
    connect(&m_worker, &QThread::finished, socket, &QObject::deleteLater);

    // Everything below runs on the worker thread: the socket is the context.
    connect(this, &AudioOutput::connectTo, socket, [socket](int toPort) {
        socket->connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(toPort),
                              QIODevice::ReadWrite);
        if (socket->waitForConnected(kConnectWaitMs)) {
            qInfo() << "AudioOutput::audio socket connect success";
        } else {
            qWarning() << "AudioOutput::audio socket connect failed";
        }
    });
    // generation and playing are captured by value, so a later run cannot change what this socket
    // does.
    connect(socket, &QIODevice::readyRead, socket, [this, socket, generation, playing]() {
        const qint64 available = socket->bytesAvailable();
        if (available <= 0) {
            return;
        }
        if (!playing) {
            socket->skip(available);
            return;
        }
        // The buffer only grows: with 4096 bytes waiting and a 1024-byte buffer, it is resized to
        // 4096 and stays that size for smaller reads.
        if (m_receiveBuffer.size() < available) {
            m_receiveBuffer.resize(static_cast<int>(available));
        }
        const qint64 got = socket->read(m_receiveBuffer.data(), available);
        if (got <= 0) {
            return;
        }
        // Copied out because the next readyRead on the worker reuses m_receiveBuffer while this
        // chunk waits in the owning thread's queue.
        const QByteArray chunk(m_receiveBuffer.constData(), static_cast<int>(got));
        QMetaObject::invokeMethod(
            this, [this, generation, chunk]() { writeChunk(generation, chunk); }, Qt::QueuedConnection);
    });
    connect(socket, &QAbstractSocket::stateChanged, socket, [](QAbstractSocket::SocketState state) {
        qInfo() << "AudioOutput::audio socket state changed:" << state;
    });
    connect(socket, &QAbstractSocket::errorOccurred, socket, [](QAbstractSocket::SocketError error) {
        qInfo() << "AudioOutput::audio socket error occurred:" << error;
    });

    // Started before the emit; connectTo reaches the socket as a queued call on the worker, so the
    // connect and its wait run there.
    m_worker.start(QThread::InheritPriority);
    emit connectTo(port);
}

// Runs on the owning thread, where the push device lives.
void AudioOutput::writeChunk(quint64 generation, const QByteArray &chunk)
{
    // Chunks still queued from a stopped run must not reach a newer output.
    if (generation != m_generation || !m_running || !m_outputDevice) {
        return;
    }
    m_outputDevice->write(chunk);
}
