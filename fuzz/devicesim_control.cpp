// Control messages reach the simulated phone's server from the client: any
// byte sequence, arriving in any pieces, must decode or fail cleanly, and the
// reading loop must always make progress or stop.
//
// Input: the first byte picks the piece size (1..256), the rest is the stream.

#include "controlparser.h"

#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const size_t piece = static_cast<size_t>(data[0]) + 1;
    const char *stream = reinterpret_cast<const char *>(data + 1);
    const size_t total = size - 1;
    QByteArray buffer;
    size_t fed = 0;
    while (fed < total) {
        const size_t n = qMin(piece, total - fed);
        buffer.append(stream + fed, static_cast<int>(n));
        fed += n;
        int offset = 0;
        while (offset < buffer.size()) {
            const sim::ControlParse r = sim::parseControlMessage(buffer.constData() + offset, buffer.size() - offset);
            if (r.status == sim::ControlParse::NeedMore) {
                break;
            }
            if (r.status == sim::ControlParse::Error) {
                if (r.error.isEmpty()) {
                    abort();
                }
                return 0; // the server closes the connection here
            }
            if (r.consumed <= 0 || r.consumed > buffer.size() - offset || r.consumed > sim::kControlMessageMax) {
                abort();
            }
            QJsonDocument(r.message).toJson(QJsonDocument::Compact);
            offset += r.consumed;
        }
        buffer.remove(0, offset);
        if (buffer.size() > sim::kControlMessageMax) {
            abort(); // an incomplete message can never be larger than the limit
        }
    }
    return 0;
}
