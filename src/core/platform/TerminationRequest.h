#pragma once

#include <QObject>
#include <functional>

// Runs the handler on the UI thread when the system asks the program to end
// (SIGTERM, SIGINT, SIGHUP on Unix: a logout or a service manager), so the
// program can close as if the user had closed its window.
void onTerminationRequest(QObject* context, std::function<void()> handler);
