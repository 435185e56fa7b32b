#ifndef DEVICESIM_DEVICESERVER_H
#define DEVICESIM_DEVICESERVER_H

#include "devicedesc.h"

#include <QString>
#include <QStringList>

namespace sim {

// Runs the device-side server of `device` inside this adb shell process until
// its sockets end, the phone goes away or the process is killed. `serial` is
// the transport the shell command came through, `args` the words after
// "app_process". Returns the exit code of the shell command.
int runDeviceServer(const QString &serial, const DeviceDesc &device, const QString &classpath,
                    const QStringList &args);

// Encodes (once) the replay loop a server started with `options` (the
// key=value words after the version) would send, and prints where it lies.
int prepareReplay(const DeviceDesc &device, const QStringList &options);

} // namespace sim

#endif
