#ifndef RECORDER_H
#define RECORDER_H

#include <QQueue>
#include <QSize>
#include <QString>
#include <QThread>

#include <condition_variable>
#include <mutex>

struct AVFormatContext;
struct AVPacket;

// Writes one session's H.264 stream, unchanged, into an MP4 or Matroska file.
//
// Threads: push() runs on the demuxer thread and only queues a new reference
// to the packet; the recorder's own thread (run) writes the queue out, so a
// slow disk never holds up the video. setVideoSize, open, startThread,
// requestStop and close belong to the GUI thread; the output context is used
// there only before the thread starts and after it has ended. The mutex
// guards the queue and the stopped and failed flags; the held packet belongs
// to the recorder's thread alone.
class Recorder : public QThread
{
    Q_OBJECT
public:
    enum RecorderFormat {
        RECORDER_FORMAT_NULL = 0,
        RECORDER_FORMAT_MP4,
        RECORDER_FORMAT_MKV,
    };

    explicit Recorder(const QString &fileName, QObject *parent = nullptr);
    ~Recorder() override;

    void setVideoSize(const QSize &declaredFrameSize);
    bool open();
    void close();
    bool startThread();
    void requestStop();
    bool push(const AVPacket *packet);

    RecorderFormat format() const { return m_format; }

protected:
    void run() override;

private:
    static RecorderFormat guessRecordFormat(const QString &fileName);
    const char *recorderGetFormatName(RecorderFormat format) const;
    bool write(AVPacket *packet);
    bool recorderWriteHeader(const AVPacket *packet);
    void recorderRescalePacket(AVPacket *packet);
    void clearQueue();

    const QString m_fileName;
    const RecorderFormat m_format;
    AVFormatContext *m_formatCtx = nullptr;
    QSize m_declaredFrameSize;
    bool m_headerWritten = false;

    std::mutex m_mutex;
    std::condition_variable m_recvDataCond;
    bool m_stopped = false;
    bool m_failed = false;
    QQueue<AVPacket *> m_queue;

    AVPacket *m_previous = nullptr; // the held packet, waiting for its duration
};

#endif // RECORDER_H
