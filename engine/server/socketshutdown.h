#ifndef SOCKETSHUTDOWN_H
#define SOCKETSHUTDOWN_H

#include <QtGlobal>

// Shuts both directions of a connected socket down by its native descriptor.
// Safe to call from a thread other than the one blocked reading the socket:
// that read then returns as if the peer had closed the connection.
void shutdownSocketDescriptor(qintptr descriptor);

// A second descriptor for the same socket, owned by the caller (-1 on
// failure). The socket stays alive, and the number stays ours, until the
// duplicate is closed, whatever happens to the original descriptor.
qintptr duplicateSocketDescriptor(qintptr descriptor);
void closeSocketDescriptor(qintptr descriptor);

#endif // SOCKETSHUTDOWN_H
