#pragma once

#include <QObject>
#include <functional>

// Runs the handler on the event loop's thread when the system asks the
// program to end (SIGTERM, SIGINT, SIGHUP on Unix: a logout or a service
// manager), so the program can close as if the user had closed its window.
void onTerminationRequest(QObject* context, std::function<void()> handler);

// Runs the handler on the event loop's thread whenever the process receives
// the signal (Unix only; elsewhere nothing happens).
void onUnixSignal(QObject* context, int signal, std::function<void()> handler);

class QThread;
// Starts the thread with the signals above blocked in it, so that every
// signal reaches the event loop's thread and in the order it was sent.
void startWithoutSignals(QThread* thread);
