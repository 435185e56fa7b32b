#ifndef DEVICESIM_ADBCOMMAND_H
#define DEVICESIM_ADBCOMMAND_H

// The adb command line: global options, device selection and every command the
// simulated phone answers. Returns the process exit code.

#include <QStringList>

namespace sim {

int runAdb(const QStringList &args);

} // namespace sim

#endif
