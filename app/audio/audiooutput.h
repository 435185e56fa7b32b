#ifndef AUDIOOUTPUT_H
#define AUDIOOUTPUT_H

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QThread>

class QAudioOutput;
class QIODevice;

// Plays the phone's sound on the PC. An outside script prepares the phone's
// audio-capture app and forwards a local TCP port to it; this class then reads
// the raw PCM stream from that port and plays it on the default output device.
//
// Threads: the script process, the audio output and its push device belong to
// the thread that owns this object (the GUI thread). The TCP socket lives on
// the worker thread and receives there; every chunk it reads is handed back to
// the owning thread through a queued call and written to the push device
// there, because Qt's audio back-ends do not accept writes from a foreign
// thread. The receive buffer belongs to the worker thread alone.
class AudioOutput : public QObject
{
    Q_OBJECT
public:
    explicit AudioOutput(QObject *parent = nullptr);
    ~AudioOutput() override;

    // Starts the script with the serial and the port. With wait, blocks until it
    // has started and finished (30 s each at most) and answers whether it did.
    bool runScript(const QString &serial, int port, bool wait);
    // Runs the script, prepares the audio output and connects to the port from
    // the worker thread. False when the script failed.
    bool startAudio(const QString &serial, int port);
    void stopAudio();

    bool isRunning() const { return m_running; }

signals:
    // Hands the port to the socket on the worker thread.
    void connectTo(int port);

private:
    void logScriptOutput(const QByteArray &text);
    void prepareAudioOutput();
    void startReceiving(int port);
    void writeChunk(quint64 generation, const QByteArray &chunk);

    QProcess m_script;
    QThread m_worker;
    QAudioOutput *m_audioOutput = nullptr;
    QPointer<QIODevice> m_outputDevice;
    QByteArray m_receiveBuffer; // worker thread only
    quint64 m_generation = 0;   // tells chunks of an earlier start from the current ones
    bool m_running = false;
};

#endif // AUDIOOUTPUT_H
