#ifndef LOCALPORTCHOOSER_H
#define LOCALPORTCHOOSER_H

#include <QtGlobal>

// Picks the local TCP port for one session's adb tunnel. Sessions that start
// at the same moment would otherwise all take the same port, and only the
// first could listen on it. A port counts as free when no session of this
// process holds it and it can be bound on 127.0.0.1 right now; the preferred
// port comes first, then the ports above it.
//
// GUI thread only (the claims are process-wide and unguarded).
class LocalPortChooser
{
public:
    // How many ports above the preferred one are tried before giving up.
    static constexpr int SEARCH_SPAN = 2048;

    // Claims and returns the first free port from preferred on, or 0 when
    // none is free within SEARCH_SPAN.
    static quint16 acquire(quint16 preferred);
    // Gives a claimed port back; unknown ports are ignored.
    static void release(quint16 port);
    static bool isClaimed(quint16 port);
    // The port can be bound on 127.0.0.1 right now.
    static bool isFree(quint16 port) { return canBind(port); }

private:
    static bool canBind(quint16 port);
};

#endif // LOCALPORTCHOOSER_H
