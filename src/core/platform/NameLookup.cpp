/*
 * Asks the system resolver about a host name on a detached thread and hands the result back
 * through a State that the thread and the lookup share. The caller takes it either as a callback
 * queued to the receiver's event loop or by blocking in wait(). The constructor starts the query,
 * and whichever comes second, the answer or onAnswer(), posts the callback. The mutex in State
 * guards the answer, the done flag and the receiver.
 */
#include "core/platform/NameLookup.h"

#include "core/platform/CancelToken.h"

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <QMetaObject>
#include <QObject>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

// Both the lookup and its thread hold this by shared_ptr, so a thread still inside getaddrinfo has
// valid memory to write to after the lookup is destroyed.
struct NameLookup::State {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    NameAnswer answer;
    // Set and read on the owner's thread only.
    std::atomic<bool> abandoned{false};
    QObject* receiver = nullptr;
    std::function<void(const NameAnswer&)> deliver;

    // With the mutex held: hands the answer to the receiver, once.
    static void post(const std::shared_ptr<State>& state) {
        // Null when onAnswer() has not been called yet, when the callback is already queued, or
        // when the lookup is gone. In the first case onAnswer() finds done set and posts.
        if (!state->receiver)
            return;
        QMetaObject::invokeMethod(
            state->receiver,
            [state, answer = state->answer, deliver = state->deliver] {
                if (!state->abandoned)
                    deliver(answer);
            },
            Qt::QueuedConnection);
        state->receiver = nullptr;
    }
};

namespace {

// As Qt's own lookup asks: every family, only those the computer has an
// address of; the full name as getaddrinfo's canonical name.
NameAnswer resolve(const QByteArray& name, bool canonical) {
    NameAnswer answer;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    if (canonical) {
        hints.ai_flags = AI_CANONNAME;
        hints.ai_socktype = SOCK_STREAM;
    } else {
        hints.ai_flags = AI_ADDRCONFIG;
    }
    addrinfo* found = nullptr;
    int result = ::getaddrinfo(name.constData(), nullptr, &hints, &found);
    // A resolver that rejects AI_ADDRCONFIG is asked once more without it.
    if (result == EAI_BADFLAGS && !canonical) {
        hints.ai_flags = 0;
        result = ::getaddrinfo(name.constData(), nullptr, &hints, &found);
    }
    if (result != 0 || !found)
        return answer;
    if (canonical && found->ai_canonname)
        answer.canonicalName = QString::fromLocal8Bit(found->ai_canonname);
    for (const addrinfo* node = found; node; node = node->ai_next) {
        if (node->ai_family != AF_INET && node->ai_family != AF_INET6)
            continue;
        const QHostAddress address(node->ai_addr);
        if (!answer.addresses.contains(address))
            answer.addresses.append(address);
    }
    ::freeaddrinfo(found);
    return answer;
}

} // namespace

NameLookup::NameLookup(const QString& host, bool canonical)
    : m_state(std::make_shared<State>()) {
    // A name Qt's lookup would take; the conversion needs Qt, the thread does not.
    const QByteArray name = canonical ? host.toLocal8Bit() : QUrl::toAce(host);
    if (!name.isEmpty()) {
        try {
            std::thread([state = m_state, name, canonical] {
                NameAnswer answer = resolve(name, canonical);
                const std::lock_guard lock(state->mutex);
                state->answer = std::move(answer);
                state->done = true;
                State::post(state);
                state->answered.notify_all();
            }).detach();
            return;
        } catch (const std::system_error&) {
            // No thread: no answer.
        }
    }
    // An empty name or a failed thread start counts as answered with no addresses, so wait()
    // returns and onAnswer() still delivers.
    m_state->done = true;
}

// The flag stops a callback that is already queued, and clearing the receiver stops one not yet
// posted. Neither step waits for the resolver.
NameLookup::~NameLookup() {
    m_state->abandoned = true;
    const std::lock_guard lock(m_state->mutex);
    m_state->receiver = nullptr;
}

void NameLookup::onAnswer(QObject* receiver, std::function<void(const NameAnswer&)> done) {
    const std::lock_guard lock(m_state->mutex);
    m_state->receiver = receiver;
    m_state->deliver = std::move(done);
    if (m_state->done)
        State::post(m_state);
}

std::optional<NameAnswer> NameLookup::wait(CancelToken* token) {
    // Registered before the lock: cancel() holds the token's lock while it wakes us.
    const std::shared_ptr<State> state = m_state;
    if (token && !token->addWaker(this, [state] {
            const std::lock_guard lock(state->mutex);
            state->answered.notify_all();
        }))
        return std::nullopt;
    std::unique_lock lock(state->mutex);
    state->answered.wait(lock, [&] { return state->done || (token && token->cancelled()); });
    std::optional<NameAnswer> answer;
    // An answer that is already there is returned even if the token was cancelled as well.
    if (state->done)
        answer = state->answer;
    // Unlocked before the waker is removed: a running cancel() holds the token's lock while the
    // waker waits for this mutex.
    lock.unlock();
    if (token)
        token->removeWaker(this);
    return answer;
}

QHostAddress firstOfFamily(const QList<QHostAddress>& addresses,
                           QAbstractSocket::NetworkLayerProtocol family) {
    for (const QHostAddress& address : addresses) {
        if (address.protocol() == family)
            return address;
    }
    return {};
}
