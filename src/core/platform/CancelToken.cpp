#include "CancelToken.h"

#include "Sockets.h"

void CancelToken::cancel() {
    const std::lock_guard lock(m_mutex);
    m_cancelled = true;
    for (const qintptr socket : m_sockets)
        shutdownSocket(socket);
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
