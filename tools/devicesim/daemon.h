#ifndef DEVICESIM_DAEMON_H
#define DEVICESIM_DAEMON_H

namespace sim {

// Runs the long-lived helper of the state directory until it is told to stop
// ("adb kill-server"), its state directory disappears, or it has been idle
// for DEVICESIM_DAEMON_IDLE_MS (default 10000) milliseconds.
int runDaemon();

} // namespace sim

#endif
