#ifndef DEVICESIM_RELAY_H
#define DEVICESIM_RELAY_H

#include <QStringList>

namespace sim {

// "adb devicesim relay --port-file FILE": serves the Windows adb.exe stand-in.
// Listens on 127.0.0.1 at a port the system picks, writes that port to FILE
// once listening, and runs one Linux adb (or, for the reserved first argument,
// the audio script beside it) per connection with the forwarded arguments and
// environment, streaming its output back. Runs until killed; the programs it
// started end with it.
int runRelay(const QStringList &args);

} // namespace sim

#endif
