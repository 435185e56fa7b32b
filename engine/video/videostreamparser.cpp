/*
 * Cuts the video stream into packets and prepares them for decoding and recording. parse() walks a
 * buffer header by header, parseHeader() enforces the size limit, applyHeader() sets the time
 * stamp and flags, and push() hands each packet on. Configuration packets go to onConfig and pile
 * up in m_pending until the next media packet, which onFrame receives with that data in front of
 * it. flagKeyFrame runs the H.264 parser, set up by open() and renewed by reset() only when it has
 * been used.
 */
#include "video/videostreamparser.h"

#include <QDebug>
#include <QtEndian>

#include <cstring>

namespace {

constexpr quint64 PACKET_FLAG_CONFIG = quint64(1) << 63;
constexpr quint64 PACKET_FLAG_KEY_FRAME = quint64(1) << 62;
// The mask keeps bits 0 to 61. Example: 0x4000000000001F40 is a key frame with pts 8000 that is
// not a configuration packet.
constexpr quint64 PACKET_PTS_MASK = PACKET_FLAG_KEY_FRAME - 1;

} // namespace

VideoStreamParser::VideoStreamParser() = default;

VideoStreamParser::~VideoStreamParser()
{
    close();
}

bool VideoStreamParser::open(const QSize &frameSize)
{
    // Reopening first discards everything, the pending configuration data included.
    close();
    m_frameSize = frameSize;
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) {
        qCritical("H.264 decoder not found");
        return false;
    }
    if (!(m_codecCtx = avcodec_alloc_context3(codec))) {
        qCritical("Could not allocate codec context");
        return false;
    }
    // Asks for low delay, so frames are not held back for reordering.
    m_codecCtx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    m_codecCtx->width = frameSize.width();
    m_codecCtx->height = frameSize.height();
    m_codecCtx->pix_fmt = AV_PIX_FMT_YUV420P;
    if (!(m_parser = av_parser_init(AV_CODEC_ID_H264))) {
        qCritical("Could not initialize parser");
        avcodec_free_context(&m_codecCtx);
        return false;
    }
    // Every payload is a whole frame: the parser need not look ahead.
    m_parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    m_parserUsed = false;
    return true;
}

// Every step accepts a null pointer, so close() may run more than once; the destructor runs it
// again.
void VideoStreamParser::close()
{
    av_packet_free(&m_pending);
    if (m_parser) {
        av_parser_close(m_parser);
        m_parser = nullptr;
    }
    avcodec_free_context(&m_codecCtx);
}

bool VideoStreamParser::reset()
{
    // Without a parser the pending data is still dropped, but the result is false. If the new
    // parser cannot be made, m_parser stays null: isOpen() turns false and flagKeyFrame stops
    // flagging.
    if (!m_parser) {
        av_packet_free(&m_pending);
        return false;
    }
    av_packet_free(&m_pending);
    if (!m_parserUsed) {
        return true; // nothing to forget (and a fresh parser is costly to make)
    }
    av_parser_close(m_parser);
    m_parserUsed = false;
    if (!(m_parser = av_parser_init(AV_CODEC_ID_H264))) {
        qCritical("Could not initialize parser");
        return false;
    }
    m_parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    return true;
}

bool VideoStreamParser::parseHeader(const quint8 *bytes, Header *header)
{
    // The first 8 bytes hold the flags and the pts; bytes 8 to 11 hold the length, all big-endian.
    const quint64 ptsFlags = qFromBigEndian<quint64>(bytes);
    header->config = (ptsFlags & PACKET_FLAG_CONFIG) != 0;
    header->keyFrame = (ptsFlags & PACKET_FLAG_KEY_FRAME) != 0;
    header->pts = static_cast<int64_t>(ptsFlags & PACKET_PTS_MASK);
    header->length = qFromBigEndian<quint32>(bytes + 8);
    // A length no real frame comes near is a broken or hostile stream: it
    // ends the session instead of allocating whatever the header asks for.
    if (header->length > MAX_PACKET_SIZE) {
        qCritical("Packet of %u bytes is over the limit of %u bytes", header->length, MAX_PACKET_SIZE);
        return false;
    }
    return true;
}

void VideoStreamParser::applyHeader(const Header &header, AVPacket *packet)
{
    // A configuration packet loses its pts. A missing pts is how push() and the recorder recognise
    // one.
    packet->pts = header.config ? AV_NOPTS_VALUE : header.pts;
    if (header.keyFrame) {
        packet->flags |= AV_PKT_FLAG_KEY;
    }
    packet->dts = packet->pts;
}

bool VideoStreamParser::push(AVPacket *packet, const PacketHandler &onConfig, const PacketHandler &onFrame)
{
    const bool isConfig = packet->pts == AV_NOPTS_VALUE;

    // The limit covers the pending data plus the new packet. Example: 900 KiB pending plus 200 KiB
    // new is 1,100 KiB, over 1,024 KiB, so the stream ends. Media packets are not checked here;
    // parseHeader caps each one.
    if (isConfig && quint64(m_pending ? m_pending->size : 0) + quint64(packet->size) > MAX_CONFIG_SIZE) {
        // Parameter sets are a few hundred bytes; a stream of configuration
        // packets that never ends in a frame would otherwise pile up.
        qCritical("Configuration data over the limit of %u bytes", MAX_CONFIG_SIZE);
        return false;
    }
    // With data pending, the packet is appended whatever its kind: a configuration packet extends
    // the pending data, and a media packet follows it. A media packet with nothing pending is used
    // as it is, with no copy.
    if (m_pending) {
        const int offset = m_pending->size;
        if (av_grow_packet(m_pending, packet->size) < 0) {
            qCritical("Could not grow packet");
            return false;
        }
        if (packet->size > 0) {
            memcpy(m_pending->data + offset, packet->data, size_t(packet->size));
        }
    } else if (isConfig) {
        m_pending = av_packet_alloc();
        if (!m_pending || av_new_packet(m_pending, packet->size) < 0) {
            av_packet_free(&m_pending);
            qCritical("Could not create packet");
            return false;
        }
        if (packet->size > 0) {
            memcpy(m_pending->data, packet->data, size_t(packet->size));
        }
    }

    if (isConfig) {
        // The recorder sees each configuration packet once, on its own; the
        // data stays pending for the next media packet.
        if (onConfig) {
            // onConfig receives only this packet, not the accumulated data.
            onConfig(packet);
        }
        return true;
    }

    AVPacket *out = packet;
    if (m_pending) {
        // The joined packet takes the media packet's timing and flags, because it is that packet
        // with a prefix.
        m_pending->pts = packet->pts;
        m_pending->dts = packet->dts;
        m_pending->flags = packet->flags;
        out = m_pending;
    }

    flagKeyFrame(out);
    if (onFrame) {
        onFrame(out);
    }

    // The pending data is cleared once a frame has gone out, so the next configuration packet
    // starts a new accumulation.
    av_packet_free(&m_pending);
    return true;
}

void VideoStreamParser::flagKeyFrame(AVPacket *packet)
{
    if (m_parser) {
        // Marks the parser as used, so that reset() knows it must be renewed.
        m_parserUsed = true;
        quint8 *outData = nullptr;
        int outLen = 0;
        // Only the parser's verdict on key frames is wanted, not its output.
        av_parser_parse2(m_parser, m_codecCtx, &outData, &outLen, packet->data, packet->size, AV_NOPTS_VALUE,
                         AV_NOPTS_VALUE, -1);
        if (m_parser->key_frame == 1) {
            packet->flags |= AV_PKT_FLAG_KEY;
        }
    }
    packet->dts = packet->pts;
}

qint64 VideoStreamParser::parse(const quint8 *data, qint64 size, const PacketHandler &onConfig,
                                const PacketHandler &onFrame, Stop *stop)
{
    qint64 used = 0;
    Stop why = Stop::NeedMore;
    AVPacket *packet = nullptr;
    // Example: in 200 bytes whose first header announces 100, the first packet uses 112 bytes. The
    // next header then announces 100 with only 76 bytes behind it, so the loop stops with NeedMore
    // and returns 112, leaving the caller to keep bytes 112 onward.
    while (size - used >= HEADER_SIZE) {
        Header header;
        // An oversized header ends the parse without being counted, so used stays at the start of
        // that header.
        if (!parseHeader(data + used, &header)) {
            why = Stop::Ended;
            break;
        }
        if (qint64(header.length) > size - used - HEADER_SIZE) {
            break; // the rest of the payload has not arrived
        }
        // One AVPacket is allocated when first needed and reused: av_packet_unref after each push
        // empties it for the next one.
        if (!packet && !(packet = av_packet_alloc())) {
            qCritical("OOM");
            why = Stop::Ended;
            break;
        }
        if (av_new_packet(packet, static_cast<int>(header.length)) < 0) {
            qCritical("Could not allocate packet");
            why = Stop::Ended;
            break;
        }
        if (header.length > 0) {
            memcpy(packet->data, data + used + HEADER_SIZE, header.length);
        }
        applyHeader(header, packet);
        // used moves on before push(), so a packet that push() refuses still counts as used.
        used += HEADER_SIZE + qint64(header.length);
        const bool ok = push(packet, onConfig, onFrame);
        av_packet_unref(packet);
        if (!ok) {
            why = Stop::Ended;
            break;
        }
    }
    av_packet_free(&packet);
    if (stop) {
        *stop = why;
    }
    return used;
}
