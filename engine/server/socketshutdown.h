#ifndef SOCKETSHUTDOWN_H
#define SOCKETSHUTDOWN_H

#include <QtGlobal>

// Shuts both directions of a connected socket down by its native descriptor.
// Safe to call from a thread other than the one blocked reading the socket:
// that read then returns as if the peer had closed the connection.
void shutdownSocketDescriptor(qintptr descriptor);

#endif // SOCKETSHUTDOWN_H
