/*
 * Puts the platform's socket calls behind one qintptr handle, with -1 for a socket that could not
 * be made on either system.
 */
#include "core/platform/Sockets.h"

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

qintptr openSocket(int family, int type, int protocol) {
#ifdef Q_OS_WIN
    const SOCKET s = ::socket(family, type, protocol);
    return s == INVALID_SOCKET ? -1 : qintptr(s);
#else
    const int s = ::socket(family, type, protocol);
    // Closes on exec, so a program started later does not inherit the socket.
    if (s >= 0)
        ::fcntl(s, F_SETFD, FD_CLOEXEC);
    return qintptr(s);
#endif
}

void shutdownSocket(qintptr socket) {
#ifdef Q_OS_WIN
    ::shutdown(SOCKET(socket), SD_BOTH);
#else
    ::shutdown(int(socket), SHUT_RDWR);
#endif
}

void closeSocket(qintptr socket) {
#ifdef Q_OS_WIN
    ::closesocket(SOCKET(socket));
#else
    ::close(int(socket));
#endif
}
