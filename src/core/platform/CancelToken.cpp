#include "CancelToken.h"

#include "Sockets.h"

void CancelToken::cancel() {
    const std::lock_guard lock(m_mutex);
    m_cancelled = true;
    for (const qintptr socket : m_sockets)
        shutdownSocket(socket);
    for (const auto& [key, wake] : m_wakers)
        wake();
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

bool CancelToken::addWaker(const void* key, std::function<void()> wake) {
    const std::lock_guard lock(m_mutex);
    if (m_cancelled)
        return false;
    m_wakers[key] = std::move(wake);
    return true;
}

void CancelToken::removeWaker(const void* key) {
    const std::lock_guard lock(m_mutex);
    m_wakers.erase(key);
}
