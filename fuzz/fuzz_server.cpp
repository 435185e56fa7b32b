// libFuzzer target: the device information that heads the video socket (the
// device's name and screen size), as the server launcher decodes it.

#include <QByteArray>
#include <QSize>
#include <QString>

#include <cstdint>

#include "server/server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QString name;
    QSize screen;
    const bool ok = Server::parseDeviceInfo(bytes, name, screen);
    if (ok != (size >= size_t(Server::DEVICE_INFO_LENGTH))) {
        __builtin_trap();
    }
    if (ok && name.toUtf8().size() > Server::DEVICE_NAME_FIELD_LENGTH * 3) {
        __builtin_trap();
    }
    return 0;
}
