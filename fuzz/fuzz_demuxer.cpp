// libFuzzer target: the video stream's framing and the real H.264 decoder,
// the way the session forwards packets: the bytes go through the same
// VideoStreamParser the demuxer thread uses, and every media packet it hands
// on is decoded. The parser and the decoder are opened once; between inputs
// the parser is reset and the decoder flushed. FFmpeg's log bridge is
// installed: a fatal FFmpeg message would end the process and show up as a
// crash.

#include <QByteArray>

#include <cstdint>

#include "video/decoder.h"
#include "video/demuxer.h"
#include "video/videostreamparser.h"

namespace {

void quietHandler(QtMsgType, const QMessageLogContext &, const QString &)
{
    // Fatal messages still end the process after the handler returns.
}

VideoStreamParser *parser = nullptr;
Decoder *decoder = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quietHandler);
    if (!Demuxer::initFfmpeg()) {
        __builtin_trap();
    }
    parser = new VideoStreamParser;
    decoder = new Decoder(nullptr);
    if (!parser->open(QSize(1080, 2400)) || !decoder->openCodec()) {
        __builtin_trap();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (size_t(1) << 24)) {
        return 0;
    }
    parser->reset();
    decoder->flush();
    const auto onConfig = [](AVPacket *packet) {
        if (packet->pts != AV_NOPTS_VALUE) {
            __builtin_trap();
        }
    };
    const auto onFrame = [](AVPacket *packet) {
        if (packet->pts == AV_NOPTS_VALUE || packet->dts != packet->pts || packet->size < 0) {
            __builtin_trap();
        }
        decoder->decodePacket(packet);
    };
    parser->parse(data, qint64(size), onConfig, onFrame, nullptr);
    return 0;
}
