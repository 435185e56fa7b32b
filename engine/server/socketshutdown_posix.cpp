/*
 * POSIX version of the socket helpers: each call casts the qintptr to an int file descriptor and
 * acts on it directly.
 */
#include "server/socketshutdown.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

void shutdownSocketDescriptor(qintptr descriptor)
{
    ::shutdown(static_cast<int>(descriptor), SHUT_RDWR);
}

qintptr duplicateSocketDescriptor(qintptr descriptor)
{
    // A negative descriptor fails at once with -1, without a system call.
    if (descriptor < 0) {
        return -1;
    }
    // Close-on-exec: adb children must not inherit it.
    return ::fcntl(static_cast<int>(descriptor), F_DUPFD_CLOEXEC, 0);
}

void closeSocketDescriptor(qintptr descriptor)
{
    if (descriptor >= 0) {
        ::close(static_cast<int>(descriptor));
    }
}
