/*
 * Ends blocking waits from another thread, by way of sockets and wakers registered under one
 * mutex; CancelAfter does so from a timer thread of its own.
 */
#include "core/platform/CancelToken.h"

#include "core/platform/Sockets.h"

#include <chrono>
#include <condition_variable>

// Flag and registrations share one lock, so a socket is either registered in time to be shut down
// or refused. Wakers run with the lock held and must not call back into this token's locking
// methods.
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

// Once this returns, cancel() no longer touches the socket, so its owner can close it.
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

CancelAfter::CancelAfter(std::shared_ptr<CancelToken> token, int ms)
    : m_thread([token = std::move(token), ms](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any ended;
        std::unique_lock lock(mutex);
        // The predicate stays false, so only the time limit or the stop request from the jthread's
        // destructor ends the wait.
        ended.wait_for(lock, stop, std::chrono::milliseconds(ms), [] { return false; });
        if (!stop.stop_requested())
            token->cancel();
    }) {}
