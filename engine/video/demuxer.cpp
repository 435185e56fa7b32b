#include "video/demuxer.h"

#include <QDebug>

#include <cstring>

#include "server/socketshutdown.h"
#include "server/videosocket.h"
#include "session/startuptrace.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace {

// FFmpeg's messages join the application's log. Only the format string is
// logged; its arguments are not filled in.
void avLogCallback(void *avcl, int level, const char *fmt, va_list vl)
{
    Q_UNUSED(avcl)
    Q_UNUSED(vl)
    const QString text = QStringLiteral("[FFmpeg] ") + QString::fromUtf8(fmt ? fmt : "");
    switch (level) {
    case AV_LOG_PANIC:
    case AV_LOG_FATAL:
        qFatal("%s", text.toUtf8().constData());
        break;
    case AV_LOG_ERROR:
        qCritical("%s", text.toUtf8().constData());
        break;
    case AV_LOG_WARNING:
        qWarning("%s", text.toUtf8().constData());
        break;
    case AV_LOG_INFO:
        qInfo("%s", text.toUtf8().constData());
        break;
    default:
        break;
    }
}

} // namespace

Demuxer::Demuxer(QObject *parent)
    : QThread(parent)
{
}

Demuxer::~Demuxer()
{
    // The owner waits for the end of the stream first; this only keeps a
    // forgotten wait from destroying a running thread.
    if (isRunning()) {
        wait();
    }
    releaseDescriptor();
}

void Demuxer::releaseDescriptor()
{
    std::lock_guard<std::mutex> guard(m_descriptorMutex);
    closeSocketDescriptor(m_descriptor);
    m_descriptor = -1;
}

bool Demuxer::initFfmpeg()
{
    if (avformat_network_init() < 0) {
        return false;
    }
    av_log_set_callback(avLogCallback);
    return true;
}

void Demuxer::deinitFfmpeg()
{
    avformat_network_deinit();
}

void Demuxer::attachSocket(VideoSocket *videoSocket)
{
    if (videoSocket) {
        videoSocket->moveToThread(this);
    }
    m_videoSocket = videoSocket;
    // Qt closes its own descriptor as soon as it sees the far end close, and
    // the number may then be reused at once for another socket of this
    // process. interrupt() therefore works on a duplicate of our own, which
    // keeps its number (and the socket) until run() has finished with it.
    releaseDescriptor();
    std::lock_guard<std::mutex> guard(m_descriptorMutex);
    m_descriptor = videoSocket ? duplicateSocketDescriptor(videoSocket->socketDescriptor()) : -1;
}

void Demuxer::interrupt()
{
    std::lock_guard<std::mutex> guard(m_descriptorMutex);
    if (m_descriptor != -1) {
        shutdownSocketDescriptor(m_descriptor);
    }
}

void Demuxer::setVideoSize(const QSize &frameSize)
{
    m_frameSize = frameSize;
}

bool Demuxer::startReading()
{
    if (!m_videoSocket) {
        return false;
    }
    start();
    return true;
}

void Demuxer::waitForEnd()
{
    // No time limit: the stream ends when the server process is killed, which
    // closes the socket.
    wait();
    m_ended.load(std::memory_order_acquire);
}

qint32 Demuxer::readExact(quint8 *buf, qint32 len)
{
    if (!m_videoSocket) {
        return 0;
    }
    return m_videoSocket->readFully(buf, len);
}

void Demuxer::run()
{
    ORVEX_STARTUP_MARK("reading");
    if (m_streamParser.open(m_frameSize)) {
        AVPacket *packet = av_packet_alloc();
        if (!packet) {
            qCritical("OOM");
        } else {
            const VideoStreamParser::PacketHandler onConfig = [this](AVPacket *p) { emit getConfigFrame(p); };
            const VideoStreamParser::PacketHandler onFrame = [this](AVPacket *p) { emit getFrame(p); };
            bool sawPacket = false;
            bool sawMedia = false;
            for (;;) {
                if (!recvPacket(packet)) {
                    break;
                }
                if (!sawMedia) {
                    if (!sawPacket) {
                        sawPacket = true;
                        ORVEX_STARTUP_MARK("first packet");
                    }
                    if (packet->pts != AV_NOPTS_VALUE) {
                        sawMedia = true;
                        ORVEX_STARTUP_MARK("first media packet");
                    }
                }
                const bool ok = m_streamParser.push(packet, onConfig, onFrame);
                av_packet_unref(packet);
                if (!ok) {
                    break;
                }
            }
            qDebug("End of frames");
            av_packet_free(&packet);
        }
        m_streamParser.close();
    }
    releaseDescriptor();
    if (m_videoSocket) {
        m_videoSocket->close();
        delete m_videoSocket;
        m_videoSocket = nullptr;
    }
    emit onStreamStop();
    m_ended.store(true, std::memory_order_release);
}

bool Demuxer::recvPacket(AVPacket *packet)
{
    quint8 header[VideoStreamParser::HEADER_SIZE];
    if (readExact(header, VideoStreamParser::HEADER_SIZE) < VideoStreamParser::HEADER_SIZE) {
        return false;
    }
    VideoStreamParser::Header parsed;
    if (!VideoStreamParser::parseHeader(header, &parsed)) {
        return false;
    }
    if (av_new_packet(packet, static_cast<int>(parsed.length)) < 0) {
        qCritical("Could not allocate packet");
        return false;
    }
    const qint32 r = readExact(packet->data, static_cast<qint32>(parsed.length));
    if (r < 0 || quint32(r) < parsed.length) {
        av_packet_unref(packet);
        return false;
    }
    VideoStreamParser::applyHeader(parsed, packet);
    return true;
}
