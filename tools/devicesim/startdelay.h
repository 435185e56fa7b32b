#ifndef DEVICESIM_STARTDELAY_H
#define DEVICESIM_STARTDELAY_H

// How long a simulated server takes to come up. A real device-side server
// needs a few hundred milliseconds before it connects or listens; the delay is
// drawn per start from a seeded generator so that a failing run can be
// repeated with the same delays (DEVICESIM_SEED).

#include <QString>

namespace sim {

// The seed of this state directory: DEVICESIM_SEED when set, else the value
// kept in the state directory's "seed" file, created at random on first use.
quint64 simSeed();

// The index of this server start among the starts of one phone (0, 1, ...),
// counted in the phone's directory under the state lock.
quint64 nextStartIndex(const QString &primarySerial);

// A delay from minMs to maxMs (inclusive), a pure function of its arguments.
int drawStartDelay(quint64 seed, const QString &serial, quint64 startIndex, int minMs, int maxMs);

} // namespace sim

#endif
