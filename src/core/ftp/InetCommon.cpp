#include "InetCommon.h"

#include <algorithm>
#include <cerrno>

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

quint32 connectWait(quint32 boundMs, qint64 elapsedMs, long osErrno) {
    if (osErrno != ETIMEDOUT || elapsedMs >= qint64(boundMs))
        return boundMs;
    // In whole seconds, as the kernel counts its SYN retries.
    return quint32(std::clamp<qint64>((elapsedMs + 500) / 1000 * 1000, 1000, boundMs));
}

QString lastOpenFailure() {
    return lastCall().openFailure;
}

} // namespace inet
