#include "InetCommon.h"

namespace inet {

LastCall& lastCall() {
    thread_local LastCall last;
    return last;
}

StatusCallback setStatusCallback(Handle* handle, StatusCallback callback) {
    if (!handle)
        return nullptr;
    const StatusCallback previous = handle->m_callback;
    handle->m_callback = callback;
    return previous;
}

void reportStatus(StatusCallback callback, Handle* handle, void* context, quint32 status,
                  quint32 count) {
    if (status == StatusRequestSent || status == StatusResponseReceived)
        callback(handle, context, status, &count, sizeof count);
    else
        callback(handle, context, status, nullptr, 0);
}

quint32 lastError() {
    return lastCall().error;
}

bool lastResponseInfo(quint32& error, QString& text) {
    error = lastCall().error;
    text = lastCall().response;
    return !text.isEmpty();
}

quint32 lastTimeout() {
    return lastCall().timeout;
}

QString lastOpenFailure() {
    return lastCall().openFailure;
}

} // namespace inet
