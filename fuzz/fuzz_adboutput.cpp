// adb's output is outside input: the device listing and the Wi-Fi address
// parsers must take any text without crashing or returning garbage shapes.
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "adb/adbprocessimpl.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The parsers log what they found; on every input that only slows the search.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    for (const QString &serial : AdbProcessImpl::parseDeviceSerials(text)) {
        // A serial is the first tab-separated part of a line: never empty, no tab, no line break.
        if (serial.isEmpty() || serial.contains('\t') || serial.contains('\n')) {
            abort();
        }
    }
    for (const QString &ip : {AdbProcessImpl::parseIpFromIpAddr(text), AdbProcessImpl::parseIpFromIfconfig(text)}) {
        for (const QChar c : ip) {
            if (!c.isDigit() && c != '.') {
                abort();
            }
        }
    }
    return 0;
}
