#pragma once

#include <QString>
#include <QtGlobal>

namespace inet {

// What both implementations of InetSession.h share: the status callback of a
// handle (InetCommon.cpp), and what the last call on this thread leaves behind
// for lastError(), lastResponseInfo(), lastTimeout() and lastOpenFailure().
struct LastCall {
    quint32 error = 0;
    QString response;
    quint32 timeout = 0;
    QString openFailure;
};

LastCall& lastCall();

} // namespace inet
