/*
 * Carries Unix signals into the Qt event loop: the signal handler writes the signal's number as
 * one byte to a socket pair, and a notifier at the other end reads it and runs the function
 * registered for that number. So these functions run as ordinary code, free of the limits on
 * signal handlers. On other systems registering does nothing and threads start plainly.
 */
#include "core/platform/UnixSignals.h"

#include <QThread>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <csignal>
#include <map>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The signal handler writes to the first end, the notifier reads from the second; -1 until the
// first registration.
int signalPipe[2] = {-1, -1};
// Read by the notifier without a lock, so register on the thread that runs it.
std::map<int, std::function<void()>> handlers;

void notify(int sig) {
    const unsigned char byte = static_cast<unsigned char>(sig);
    // Only async-signal-safe calls here; the event loop does the rest.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

} // namespace

void onUnixSignal(QObject* context, int sig, std::function<void()> handler) {
    if (signalPipe[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
            return;
        // Made once for all signals, so the context of the first registration must live as long as
        // any handler is needed.
        auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, context);
        QObject::connect(notifier, &QSocketNotifier::activated, context, [] {
            unsigned char byte;
            if (::read(signalPipe[1], &byte, 1) != 1)
                return;
            const auto found = handlers.find(byte);
            if (found != handlers.end())
                found->second();
        });
    }
    // Stored before the signal is hooked up, so its first arrival already finds a handler.
    // Registering a signal again replaces its handler.
    handlers[sig] = std::move(handler);
    struct sigaction action = {};
    action.sa_handler = notify;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(sig, &action, nullptr);
}

void onTerminationRequest(QObject* context, std::function<void()> handler) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        onUnixSignal(context, sig, handler);
}

void startWithoutSignals(QThread* thread) {
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1})
        sigaddset(&blocked, sig);
    // A new thread inherits the mask of the one that starts it.
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    // Must stand between the two mask changes: the thread takes over the blocked mask, then the
    // caller gets its own back.
    thread->start();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

#else

void startWithoutSignals(QThread* thread) {
    thread->start();
}

void onUnixSignal(QObject*, int, std::function<void()>) {}

void onTerminationRequest(QObject*, std::function<void()>) {}

#endif
