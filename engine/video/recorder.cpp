/*
 * Turns one session's H.264 packets into an MP4 or Matroska file through libavformat, on a thread
 * of its own. open() picks the muxer from the file suffix, adds a single H.264 stream with the
 * declared size and opens the output file. The header is not written until the thread meets the
 * first configuration packet, whose bytes become the stream's extradata. push() queues new
 * references, and run() holds each media packet back until the next one arrives, so that the pts
 * difference can give it a duration. Time stamps are rebased on the first pts and rescaled from
 * microseconds. The owner calls setVideoSize, open, startThread, then push as often as needed,
 * then requestStop, a wait for the thread, and finally close.
 */
#include "video/recorder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace {
// Stream time stamps are microseconds.
const AVRational SCRCPY_TIME_BASE = {1, 1000000};
// Duration given to the last packet, whose successor never comes: 0.1 s.
constexpr int64_t LAST_PACKET_DURATION = 100000;
} // namespace

// The format is fixed at construction, so renaming the file later never changes the muxer.
Recorder::Recorder(const QString &fileName, QObject *parent)
    : QThread(parent)
    , m_fileName(fileName)
    , m_format(guessRecordFormat(fileName))
{
}

Recorder::~Recorder()
{
    // The owner stops and waits for the thread first; this only keeps a
    // forgotten wait from destroying a running thread.
    if (isRunning()) {
        requestStop();
        wait();
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    clearQueue();
    av_packet_free(&m_previous);
}

// Names of fewer than four characters are refused outright. Otherwise the suffix is compared
// exactly and case-sensitively, so "clip.mkv" gives MKV while "clip.MKV" gives NULL.
Recorder::RecorderFormat Recorder::guessRecordFormat(const QString &fileName)
{
    if (fileName.length() < 4) {
        return RECORDER_FORMAT_NULL;
    }
    const QString suffix = QFileInfo(fileName).suffix();
    if (suffix == QLatin1String("mp4")) {
        return RECORDER_FORMAT_MP4;
    }
    if (suffix == QLatin1String("mkv")) {
        return RECORDER_FORMAT_MKV;
    }
    return RECORDER_FORMAT_NULL;
}

// Maps the format to libavformat's short muxer name; NULL and any other value take the default
// branch.
const char *Recorder::recorderGetFormatName(RecorderFormat format) const
{
    switch (format) {
    case RECORDER_FORMAT_MP4:
        return "mp4";
    case RECORDER_FORMAT_MKV:
        return "matroska";
    default:
        return "";
    }
}

void Recorder::setVideoSize(const QSize &declaredFrameSize)
{
    m_declaredFrameSize = declaredFrameSize;
}

bool Recorder::open()
{
    // The decoder is looked up only to hand avformat_new_stream a codec; nothing is decoded here.
    const AVCodec *inputCodec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!inputCodec) {
        qCritical("H.264 decoder not found");
        return false;
    }

    const char *formatName = recorderGetFormatName(m_format);
    const AVOutputFormat *format = nullptr;
    void *opaque = nullptr;
    // Walks every registered muxer and keeps the first whose name matches exactly.
    while (const AVOutputFormat *candidate = av_muxer_iterate(&opaque)) {
        if (candidate->name && strcmp(candidate->name, formatName) == 0) {
            format = candidate;
            break;
        }
    }
    if (!format) {
        qCritical("Could not find muxer");
        return false;
    }

    m_formatCtx = avformat_alloc_context();
    if (!m_formatCtx) {
        qCritical("Could not allocate output context");
        return false;
    }
    m_formatCtx->oformat = format;

    const QString comment = QStringLiteral("Recorded by Orvex ") + QCoreApplication::applicationVersion();
    av_dict_set(&m_formatCtx->metadata, "comment", comment.toUtf8().constData(), 0);

    // On every failure path the context is freed and reset to null, which makes close() a no-op
    // and makes write() refuse every packet.
    AVStream *outStream = avformat_new_stream(m_formatCtx, inputCodec);
    if (!outStream) {
        avformat_free_context(m_formatCtx);
        m_formatCtx = nullptr;
        return false;
    }
    // The stream parameters come from setVideoSize, so it must be called before open(); the
    // extradata is filled in later by recorderWriteHeader.
    outStream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    outStream->codecpar->codec_id = AV_CODEC_ID_H264;
    outStream->codecpar->format = AV_PIX_FMT_YUV420P;
    outStream->codecpar->width = m_declaredFrameSize.width();
    outStream->codecpar->height = m_declaredFrameSize.height();

    const int ret = avio_open(&m_formatCtx->pb, m_fileName.toUtf8().constData(), AVIO_FLAG_WRITE);
    if (ret < 0) {
        char errorBuf[AV_ERROR_MAX_STRING_SIZE] = {0};
        av_strerror(ret, errorBuf, sizeof(errorBuf));
        qCritical("%s", QString("Failed to open output file: %1 %2")
                            .arg(QString::fromUtf8(errorBuf), m_fileName)
                            .toUtf8()
                            .constData());
        avformat_free_context(m_formatCtx);
        m_formatCtx = nullptr;
        return false;
    }
    // The header waits for the first configuration packet, which carries the
    // parameter sets.
    return true;
}

// Must run only after the thread has ended, because it uses the output context without the lock. A
// trailer is written only when a header was; otherwise the recording counts as failed, and the
// failed flag then makes any later push() return false.
void Recorder::close()
{
    if (!m_formatCtx) {
        return;
    }
    bool headerWritten = false;
    {
        // The thread has ended; its lock makes what it wrote visible here.
        std::lock_guard<std::mutex> guard(m_mutex);
        headerWritten = m_headerWritten;
    }
    bool failed = false;
    if (headerWritten) {
        if (av_write_trailer(m_formatCtx) < 0) {
            qCritical("%s", QString("Failed to write trailer to %1").arg(m_fileName).toUtf8().constData());
            failed = true;
        } else {
            qInfo("%s", QString("success record %1").arg(m_fileName).toUtf8().constData());
        }
    } else {
        // Nothing was recorded: no header, so no trailer either.
        failed = true;
    }
    if (failed) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_failed = true;
    }
    avio_close(m_formatCtx->pb);
    avformat_free_context(m_formatCtx);
    m_formatCtx = nullptr;
}

// Starts the thread even when open() failed. The first write() then returns false, and run() marks
// the recording failed and exits.
bool Recorder::startThread()
{
    start();
    return true;
}

// Setting the flag under the mutex keeps run()'s wait predicate from missing it. Packets already
// queued are still written before run() leaves.
void Recorder::requestStop()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_stopped = true;
    m_recvDataCond.notify_one();
}

// Refuses everything once the recording has failed. av_packet_ref gives the queue its own
// reference, so the caller may release its packet as soon as push returns. On a failed allocation
// or reference the packet is simply not recorded.
bool Recorder::push(const AVPacket *packet)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_failed) {
        return false;
    }
    AVPacket *rec = av_packet_alloc();
    if (!rec) {
        return false;
    }
    if (av_packet_ref(rec, packet) < 0) {
        av_packet_free(&rec);
        return false;
    }
    m_queue.enqueue(rec);
    m_recvDataCond.notify_one();
    return true;
}

void Recorder::run()
{
    int64_t ptsOrigin = AV_NOPTS_VALUE;

    // Rebases a packet's time stamps on the first one seen.
    auto rebase = [&ptsOrigin](AVPacket *packet) {
        if (packet->pts == AV_NOPTS_VALUE) {
            return;
        }
        if (ptsOrigin == AV_NOPTS_VALUE) {
            ptsOrigin = packet->pts;
        }
        packet->pts -= ptsOrigin;
        packet->dts = packet->pts;
    };

    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_recvDataCond.wait(lock, [this]() { return !m_queue.isEmpty() || m_stopped; });

        // The loop ends only when a stop has been requested and the queue is empty, so requestStop
        // drains the queue rather than discarding it.
        if (m_stopped && m_queue.isEmpty()) {
            if (m_previous) {
                // The lock is dropped while writing so that push() on the demuxer thread is never
                // held up by the disk.
                lock.unlock();
                m_previous->duration = LAST_PACKET_DURATION;
                rebase(m_previous);
                if (!write(m_previous)) {
                    qWarning("Could not record last packet");
                }
                av_packet_free(&m_previous);
                lock.lock();
            }
            break;
        }

        AVPacket *rec = m_queue.dequeue();
        // From here to the next lock() only the recorder's thread touches m_previous and the
        // output context.
        lock.unlock();

        // The newly taken packet is held back until its successor tells its
        // duration; the one held so far is written now.
        AVPacket *previous = m_previous;
        m_previous = rec;
        // The very first packet is only held. It is normally the configuration packet, and it
        // reaches write() (and so the header) once a second packet arrives.
        if (!previous) {
            lock.lock();
            continue;
        }

        // Example: 1,000,000 followed by 1,033,333 gives a duration of 33,333 µs. It is computed
        // before rebasing, since rebasing shifts both values equally. When either packet carries
        // no pts, the duration is left as it is.
        if (previous->pts != AV_NOPTS_VALUE && rec->pts != AV_NOPTS_VALUE) {
            previous->duration = rec->pts - previous->pts;
        }
        rebase(previous);

        const bool ok = write(previous);
        av_packet_free(&previous);
        lock.lock();
        // After a failure everything still queued is freed, and push() refuses new packets from
        // then on.
        if (!ok) {
            qCritical("Could not record packet");
            m_failed = true;
            clearQueue();
            break;
        }
    }
    // After a failure the held packet is never written.
    av_packet_free(&m_previous);
    lock.unlock();
    qDebug("Recorder thread ended");
}

// The first packet written must be a configuration packet. A media packet in that place fails the
// whole recording, because without the parameter sets there is no header.
bool Recorder::write(AVPacket *packet)
{
    if (!m_formatCtx) {
        // The session starts the thread even when open() failed.
        return false;
    }
    if (!m_headerWritten) {
        if (packet->pts != AV_NOPTS_VALUE) {
            qCritical("The first packet is not a config packet");
            return false;
        }
        if (!recorderWriteHeader(packet)) {
            return false;
        }
        m_headerWritten = true;
        return true;
    }

    if (packet->pts == AV_NOPTS_VALUE) {
        // Later configurations travel inside the media packets, which the
        // demuxer has already prefixed with them.
        return true;
    }

    // Written with av_write_frame and not the interleaving variant: the file holds only this one
    // stream.
    recorderRescalePacket(packet);
    return av_write_frame(m_formatCtx, packet) >= 0;
}

// Replaces any extradata already present with a copy of the configuration packet's bytes.
bool Recorder::recorderWriteHeader(const AVPacket *packet)
{
    AVStream *outStream = m_formatCtx->streams[0];

    // FFmpeg reads extradata with zeroed padding behind it.
    uint8_t *extradata = static_cast<uint8_t *>(
        av_malloc(size_t(packet->size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!extradata) {
        qCritical("Cannot allocate extradata");
        return false;
    }
    if (packet->size > 0) {
        memcpy(extradata, packet->data, size_t(packet->size));
    }
    memset(extradata + packet->size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    av_freep(&outStream->codecpar->extradata);
    outStream->codecpar->extradata = extradata;
    outStream->codecpar->extradata_size = packet->size;

    // avformat_write_header may change the stream's time_base. That is why recorderRescalePacket
    // reads time_base from the stream for every packet instead of caching it.
    if (avformat_write_header(m_formatCtx, nullptr) < 0) {
        qCritical("Failed to write header recorder file");
        return false;
    }
    return true;
}

void Recorder::recorderRescalePacket(AVPacket *packet)
{
    AVStream *outStream = m_formatCtx->streams[0];
    // Example: if the muxer settled on 1/90000, a pts of 33,333 µs becomes 3,000.
    av_packet_rescale_ts(packet, SCRCPY_TIME_BASE, outStream->time_base);
}

// Frees every queued packet along with the reference it holds.
void Recorder::clearQueue()
{
    // The caller holds the lock (or the thread is not running).
    while (!m_queue.isEmpty()) {
        AVPacket *packet = m_queue.dequeue();
        av_packet_free(&packet);
    }
}
