#pragma once

#include "InetSession.h"

#include <QString>
#include <QtGlobal>

namespace inet {

// What both implementations of InetSession.h share: the status callback of a
// handle and how a report reaches it, and what the last call on this thread
// leaves behind for lastError(), lastResponseInfo(), lastTimeout() and
// lastOpenFailure().
struct LastCall {
    quint32 error = 0;
    QString response;
    quint32 timeout = 0;
    QString openFailure;
};

LastCall& lastCall();

// Calls callback with a report; the byte count goes with the two reports that
// carry one (RequestSent, ResponseReceived).
void reportStatus(StatusCallback callback, Handle* handle, void* context, quint32 status,
                  quint32 count);

} // namespace inet
