#include "server/socketshutdown.h"

#include <winsock2.h>

void shutdownSocketDescriptor(qintptr descriptor)
{
    ::shutdown(static_cast<SOCKET>(descriptor), SD_BOTH);
}
