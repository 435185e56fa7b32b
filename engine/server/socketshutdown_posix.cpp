#include "server/socketshutdown.h"

#include <sys/socket.h>

void shutdownSocketDescriptor(qintptr descriptor)
{
    ::shutdown(static_cast<int>(descriptor), SHUT_RDWR);
}
