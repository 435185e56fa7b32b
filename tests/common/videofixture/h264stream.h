#ifndef VIDEOFIXTURE_H264STREAM_H
#define VIDEOFIXTURE_H264STREAM_H

// Small fixtures for the video-path tests and benchmarks: real H.264 made with
// libx264 through libavcodec, the 12-byte packet framing of the video socket,
// a thread that feeds bytes into a real local TCP connection, and a capture of
// Qt log messages. Header-only; shared by the video-path tests
// and bench/bench_*.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPair>
#include <QRegularExpression>
#include <QTest>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QThread>
#include <QVector>
#include <QtEndian>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "server/tcpserver.h"
#include "server/videosocket.h"

#include "../../../tools/devicesim/framestamp.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace videofixture {

struct EncodedFrame
{
    QByteArray data;
    qint64 pts = 0; // microseconds
    bool key = false;
};

struct EncodedStream
{
    int width = 0;
    int height = 0;
    QByteArray config; // the parameter sets (SPS and PPS), Annex B
    QVector<EncodedFrame> frames;
    bool isValid() const { return !config.isEmpty() && !frames.isEmpty(); }
};

// Paints frame `index` into a YUV 4:2:0 frame. The default paints a flat grey
// whose level depends on the index, with the simulator's frame stamp on top
// when the picture is wide enough to hold it.
using Painter = std::function<void(int index, AVFrame *frame)>;

inline void paintDefault(int index, AVFrame *frame)
{
    const int w = frame->width;
    const int h = frame->height;
    const int level = 40 + (index * 37) % 160;
    for (int y = 0; y < h; ++y) {
        memset(frame->data[0] + y * frame->linesize[0], level, size_t(w));
    }
    for (int y = 0; y < h / 2; ++y) {
        memset(frame->data[1] + y * frame->linesize[1], 128, size_t(w / 2));
        memset(frame->data[2] + y * frame->linesize[2], 128, size_t(w / 2));
    }
    if (devicesim::stampBlockWidth(w) <= w && devicesim::stampBlockHeight(w) <= h) {
        devicesim::drawFrameStamp(frame->data[0], frame->linesize[0], w, h, uint32_t(index), 0);
    }
}

struct EncodeOptions
{
    int fps = 60;
    qint64 bitRate = 2000000;
    int gop = 60;                 // frames between key frames
    qint64 firstPts = 0;          // microseconds
    QString preset = "ultrafast";
    int bFrames = 0;              // > 0: reordered frames, so the decoder's output lags its input
};

// Encodes `count` frames like the phone's encoder does: parameter sets once,
// up front (global header), then one packet per frame, no B-frames, no delay.
inline EncodedStream encodeH264(int width, int height, int count, const EncodeOptions &opt = EncodeOptions(),
                                const Painter &paint = paintDefault)
{
    EncodedStream out;
    out.width = width;
    out.height = height;
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        return out;
    }
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    ctx->width = width;
    ctx->height = height;
    ctx->time_base = AVRational{1, 1000000};
    ctx->framerate = AVRational{opt.fps, 1};
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->bit_rate = opt.bitRate;
    ctx->gop_size = opt.gop;
    ctx->max_b_frames = opt.bFrames;
    ctx->thread_count = 1;
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(ctx->priv_data, "preset", opt.preset.toUtf8().constData(), 0);
    if (opt.bFrames == 0) {
        av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    }
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return out;
    }
    out.config = QByteArray(reinterpret_cast<const char *>(ctx->extradata), ctx->extradata_size);

    AVFrame *frame = av_frame_alloc();
    frame->width = width;
    frame->height = height;
    frame->format = AV_PIX_FMT_YUV420P;
    av_frame_get_buffer(frame, 0);
    AVPacket *pkt = av_packet_alloc();

    auto drain = [&]() {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            EncodedFrame f;
            f.data = QByteArray(reinterpret_cast<const char *>(pkt->data), pkt->size);
            f.pts = pkt->pts;
            f.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
            out.frames.append(f);
            av_packet_unref(pkt);
        }
    };
    for (int i = 0; i < count; ++i) {
        av_frame_make_writable(frame);
        paint(i, frame);
        frame->pts = opt.firstPts + qint64(i) * 1000000 / opt.fps;
        avcodec_send_frame(ctx, frame);
        drain();
    }
    avcodec_send_frame(ctx, nullptr);
    drain();

    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
}

// --- the video socket's framing -------------------------------------------

constexpr quint64 FLAG_CONFIG = quint64(1) << 63;
constexpr quint64 FLAG_KEY = quint64(1) << 62;

inline QByteArray header(quint64 ptsAndFlags, quint32 length)
{
    QByteArray h(12, '\0');
    qToBigEndian<quint64>(ptsAndFlags, h.data());
    qToBigEndian<quint32>(length, h.data() + 8);
    return h;
}

inline QByteArray configPacket(const QByteArray &payload)
{
    return header(FLAG_CONFIG, quint32(payload.size())) + payload;
}

inline QByteArray mediaPacket(const QByteArray &payload, qint64 pts, bool key)
{
    return header(quint64(pts) | (key ? FLAG_KEY : 0), quint32(payload.size())) + payload;
}

// The stream as the server sends it after the device information: the
// configuration packet, then one packet per frame.
inline QVector<QByteArray> wirePackets(const EncodedStream &stream)
{
    QVector<QByteArray> packets;
    packets << configPacket(stream.config);
    for (const EncodedFrame &f : stream.frames) {
        packets << mediaPacket(f.data, f.pts, f.key);
    }
    return packets;
}

// --- feeding a real TCP connection ----------------------------------------

// Writes chunks of bytes into a local TCP connection from a thread of its own
// and hands out the accepted end as a VideoSocket (made by the product's
// TcpServer), as the server launcher would.
struct FeedOptions
{
    bool closeAtEnd = true; // close once everything is written
    qint64 intervalUs = 0;  // pacing between chunks (0 = as fast as possible)
    // Called on the feeder thread right before chunk i is written and right
    // after it has left.
    std::function<void(int index)> beforeChunk;
    std::function<void(int index)> afterChunk;
};

class SocketFeeder
{
public:
    SocketFeeder() = default;
    ~SocketFeeder()
    {
        release();
        wait();
    }

    // Connects and returns the accepted socket (no parent; the caller owns
    // it), or null. The chunks are written once start() is called.
    VideoSocket *connect(const QVector<QByteArray> &chunks, const FeedOptions &options = FeedOptions())
    {
        m_chunks = chunks;
        m_options = options;
        if (!m_server.listen(QHostAddress::LocalHost, 0)) {
            return nullptr;
        }
        const quint16 port = m_server.serverPort();
        m_thread = std::thread([this, port]() { run(port); });
        if (!m_server.waitForNewConnection(10000)) {
            return nullptr;
        }
        auto *socket = qobject_cast<VideoSocket *>(m_server.nextPendingConnection());
        m_server.close();
        return socket;
    }

    void start() { raise(m_go); }
    // Lets a feeder created with closeAtEnd = false close its end.
    void release()
    {
        raise(m_go);
        raise(m_release);
    }
    // Joins the feeder thread (it ends once everything is written, or once
    // released when it keeps its end open).
    bool wait()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return true;
    }
    bool allWritten() const { return m_allWritten.load(); }

private:
    void raise(bool &flag)
    {
        std::lock_guard<std::mutex> guard(m_flagMutex);
        flag = true;
        m_flagCond.notify_all();
    }
    void waitFor(const bool &flag)
    {
        std::unique_lock<std::mutex> guard(m_flagMutex);
        m_flagCond.wait(guard, [&flag]() { return flag; });
    }

    void run(quint16 port)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(10000)) {
            return;
        }
        waitFor(m_go);
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < m_chunks.size(); ++i) {
            if (m_options.intervalUs > 0) {
                const qint64 due = i * m_options.intervalUs;
                while (clock.nsecsElapsed() / 1000 < due) {
                    QThread::usleep(200);
                }
            }
            if (m_options.beforeChunk) {
                m_options.beforeChunk(i);
            }
            socket.write(m_chunks[i]);
            while (socket.bytesToWrite() > 0) {
                if (!socket.waitForBytesWritten(10000)) {
                    return;
                }
            }
            if (m_options.afterChunk) {
                m_options.afterChunk(i);
            }
        }
        m_allWritten = true;
        if (!m_options.closeAtEnd) {
            waitFor(m_release);
        }
        socket.close();
    }

    TcpServer m_server;
    std::thread m_thread;
    QVector<QByteArray> m_chunks;
    FeedOptions m_options;
    std::mutex m_flagMutex;
    std::condition_variable m_flagCond;
    bool m_go = false;
    bool m_release = false;
    std::atomic<bool> m_allWritten{false};
};

// --- Qt log capture ---------------------------------------------------------

// Collects every Qt log message (from any thread) while it exists.
class MessageLog
{
public:
    MessageLog()
    {
        instance() = this;
        m_previous = qInstallMessageHandler(&MessageLog::handler);
    }
    ~MessageLog()
    {
        qInstallMessageHandler(m_previous);
        instance() = nullptr;
    }

    QVector<QPair<QtMsgType, QString>> messages() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_messages;
    }
    // Texts of the messages of one type.
    QStringList texts(QtMsgType type) const
    {
        QStringList list;
        for (const auto &m : messages()) {
            if (m.first == type) {
                list << m.second;
            }
        }
        return list;
    }
    bool contains(QtMsgType type, const QString &text) const { return texts(type).contains(text); }
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_messages.clear();
    }

private:
    static MessageLog *&instance()
    {
        static MessageLog *log = nullptr;
        return log;
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        MessageLog *log = instance();
        if (!log) {
            return;
        }
        {
            std::lock_guard<std::mutex> guard(log->m_mutex);
            log->m_messages.append({type, text});
        }
        if (type != QtDebugMsg && log->m_previous) {
            log->m_previous(type, context, text);
        }
    }

    mutable std::mutex m_mutex;
    QVector<QPair<QtMsgType, QString>> m_messages;
    QtMessageHandler m_previous = nullptr;
};

// Waits until every adb command logged so far has ended (tunnel removal runs
// on runners of its own) and deletes the finished runners, so that nothing of
// one test outlives it. False when commands are still running after timeoutMs.
inline bool waitForAdbCommandsToEnd(const MessageLog &log, int timeoutMs = 15000)
{
    auto count = [&log](const char *pattern) {
        return log.texts(QtDebugMsg).filter(QRegularExpression(QString::fromLatin1(pattern))).size();
    };
    const bool ended = QTest::qWaitFor([&]() { return count("^adb return ") == count("^(?!qprocess )\"?[^\"]*/adb\"? "); },
                                       timeoutMs);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ended;
}

} // namespace videofixture

#endif // VIDEOFIXTURE_H264STREAM_H
