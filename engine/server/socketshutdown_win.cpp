/*
 * Winsock version of the socket helpers, which treats the qintptr as a SOCKET handle; both -1 and
 * INVALID_SOCKET count as no socket.
 */
#include "server/socketshutdown.h"

#include <winsock2.h>
#include <windows.h>

void shutdownSocketDescriptor(qintptr descriptor)
{
    ::shutdown(static_cast<SOCKET>(descriptor), SD_BOTH);
}

qintptr duplicateSocketDescriptor(qintptr descriptor)
{
    if (descriptor == -1 || static_cast<SOCKET>(descriptor) == INVALID_SOCKET) {
        return -1;
    }
    WSAPROTOCOL_INFOW info;
    // The target process is this one: WSADuplicateSocketW fills a protocol record, and WSASocketW
    // then opens a new handle from it.
    if (::WSADuplicateSocketW(static_cast<SOCKET>(descriptor), ::GetCurrentProcessId(), &info) != 0) {
        return -1;
    }
    // The copy allows overlapped I/O and is not inherited by child processes.
    const SOCKET copy = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (copy == INVALID_SOCKET) {
        return -1;
    }
    return static_cast<qintptr>(copy);
}

void closeSocketDescriptor(qintptr descriptor)
{
    if (descriptor != -1 && static_cast<SOCKET>(descriptor) != INVALID_SOCKET) {
        ::closesocket(static_cast<SOCKET>(descriptor));
    }
}
