/*
 * Shuts down registered sockets so that blocked threads wake. One mutex guards flag and set
 * together: a socket is either registered in time for cancel to reach it, or refused by add.
 */
#include "CancelToken.h"

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

void CancelToken::cancel() {
    const std::lock_guard lock(m_mutex);
    m_cancelled = true;
    for (const qintptr socket : m_sockets) {
#ifdef Q_OS_WIN
        ::shutdown(SOCKET(socket), SD_BOTH);
#else
        ::shutdown(int(socket), SHUT_RDWR);
#endif
    }
}

bool CancelToken::add(qintptr socket) {
    const std::lock_guard lock(m_mutex);
    if (m_cancelled)
        return false;
    m_sockets.insert(socket);
    return true;
}

void CancelToken::remove(qintptr socket) {
    const std::lock_guard lock(m_mutex);
    m_sockets.erase(socket);
}
