#include "server/localportchooser.h"

#include <QHostAddress>
#include <QSet>
#include <QTcpServer>

namespace {
QSet<quint16> &claimedPorts()
{
    static QSet<quint16> ports;
    return ports;
}
} // namespace

bool LocalPortChooser::canBind(quint16 port)
{
    // Bound the way the server launcher binds it, so that "free" here means
    // its listen will succeed (barring another process in between).
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}

quint16 LocalPortChooser::acquire(quint16 preferred)
{
    const int first = preferred == 0 ? 1 : preferred;
    const int last = qMin(0xffff, first + SEARCH_SPAN);
    for (int port = first; port <= last; ++port) {
        const auto candidate = static_cast<quint16>(port);
        if (claimedPorts().contains(candidate) || !canBind(candidate)) {
            continue;
        }
        claimedPorts().insert(candidate);
        return candidate;
    }
    return 0;
}

void LocalPortChooser::release(quint16 port)
{
    claimedPorts().remove(port);
}

bool LocalPortChooser::isClaimed(quint16 port)
{
    return claimedPorts().contains(port);
}
