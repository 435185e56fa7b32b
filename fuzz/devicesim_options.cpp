// The device-side server's start arguments and the shell line they arrive in
// are outside input. Input: the shell command line as text.

#include "serveroptions.h"
#include "shellwords.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString line = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    QStringList words;
    if (!sim::splitShellWords(line, &words)) {
        return 0;
    }
    sim::ServerOptions options;
    QString error;
    if (sim::parseServerArgs(words, &options, &error)) {
        sim::computeVideoSize(QSize(1080, 2400), options.crop, options.maxSize);
        options.socketName();
    }
    // The same words as separate arguments after a valid head.
    sim::ServerOptions second;
    sim::parseServerArgs(QStringList{QStringLiteral("/"), QLatin1String(sim::kServerClass), QStringLiteral("2.4")} + words,
                         &second, &error);
    return 0;
}
