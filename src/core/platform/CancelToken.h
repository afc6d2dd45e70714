#pragma once

#include <QtGlobal>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

// Abandons blocking network work from another thread: once cancelled, every
// registered socket is shut down (its waits end at once), every registered
// waker runs, and every later registration fails.
class CancelToken {
public:
    void cancel();
    bool cancelled() const { return m_cancelled.load(); }
    // False when already cancelled; the caller then gives up.
    bool add(qintptr socket);
    void remove(qintptr socket);
    // wake runs once, from cancel(), while registered under key; false when
    // already cancelled.
    bool addWaker(const void* key, std::function<void()> wake);
    void removeWaker(const void* key);

private:
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex;
    std::set<qintptr> m_sockets;
    std::map<const void*, std::function<void()>> m_wakers;
};

// Cancels a token once its time is up, unless it is destroyed first: a watch
// thread for waits that block where nothing of ours runs (a TLS handshake in
// libcurl, a tidy-up on a server that stopped answering).
class CancelAfter {
public:
    CancelAfter(std::shared_ptr<CancelToken> token, int ms);

private:
    std::jthread m_thread;
};
