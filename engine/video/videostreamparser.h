#ifndef VIDEOSTREAMPARSER_H
#define VIDEOSTREAMPARSER_H

#include <QSize>
#include <QtGlobal>

#include <cstdint>
#include <functional>

extern "C" {
#include <libavcodec/avcodec.h>
}

// The byte-level half of reading a video stream, with no socket and no
// thread: cuts bytes into packets by their 12-byte headers, joins
// configuration packets (the H.264 parameter sets) to the media packet that
// follows and lets the H.264 parser flag key frames.
//
// Header (big-endian): 8 bytes of time stamp and flags (bit 63: a
// configuration packet, bit 62: a key frame, the rest: the time stamp in
// microseconds), then the payload's length (u32).
//
// The Demuxer reads the header and the payload off its socket and hands them
// here; parse() does the same framing over bytes already in memory.
class VideoStreamParser
{
public:
    static constexpr int HEADER_SIZE = 12;
    // Largest payload one packet may announce. A 4K key frame at a very high
    // bit rate stays far below it; anything larger ends the stream.
    static constexpr quint32 MAX_PACKET_SIZE = 32u << 20;
    // Largest amount of configuration data held for the next media packet.
    static constexpr quint32 MAX_CONFIG_SIZE = 1u << 20;

    struct Header
    {
        bool config = false;
        bool keyFrame = false;
        // Microseconds; meaningless for a configuration packet.
        int64_t pts = 0;
        quint32 length = 0;
    };

    // Called with every packet handed on; the packet is released (or reused)
    // as soon as the handler returns.
    using PacketHandler = std::function<void(AVPacket *packet)>;

    VideoStreamParser();
    ~VideoStreamParser();
    VideoStreamParser(const VideoStreamParser &) = delete;
    VideoStreamParser &operator=(const VideoStreamParser &) = delete;

    // Sets up the H.264 parser (and the codec context it reports into);
    // logs why and returns false when that fails.
    bool open(const QSize &frameSize);
    void close();
    bool isOpen() const { return m_parser != nullptr; }
    // Forgets the configuration data waiting for a media packet and the H.264
    // parser's state: the next packet starts a new stream.
    bool reset();

    // Reads a header from HEADER_SIZE bytes. A length beyond MAX_PACKET_SIZE
    // is refused (one critical line): the stream must end there.
    static bool parseHeader(const quint8 *bytes, Header *header);
    // Gives a packet whose payload is in place its time stamp and flags.
    static void applyHeader(const Header &header, AVPacket *packet);

    // Hands on one whole packet: a configuration packet goes to onConfig and
    // is kept for the next media packet; a media packet, with the kept
    // configuration data in front of it and its key-frame flag set by the
    // H.264 parser where it finds one, goes to onFrame. Returns false when
    // the stream must end (configuration data over its limit, no memory).
    bool push(AVPacket *packet, const PacketHandler &onConfig, const PacketHandler &onFrame);

    enum class Stop {
        NeedMore, // every whole packet was handed on; the rest is incomplete
        Ended, // the stream must end here (see parseHeader and push)
    };
    // Frames and hands on every whole packet at the front of data. Returns
    // the number of bytes used (whole packets only) and sets *stop to why it
    // stopped.
    qint64 parse(const quint8 *data, qint64 size, const PacketHandler &onConfig, const PacketHandler &onFrame,
                 Stop *stop);

private:
    void flagKeyFrame(AVPacket *packet);

    QSize m_frameSize;
    AVCodecContext *m_codecCtx = nullptr;
    AVCodecParserContext *m_parser = nullptr;
    // The parser has seen a packet since it was made.
    bool m_parserUsed = false;
    // Configuration data waiting to be put in front of the next media packet.
    AVPacket *m_pending = nullptr;
};

#endif // VIDEOSTREAMPARSER_H
