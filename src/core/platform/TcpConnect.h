#pragma once

#include "core/platform/Sockets.h"

#include <QHostAddress>
#include <QString>

class CancelToken;

// Connects a stream socket to address:port within timeoutMs, blocking. The
// socket is registered with the token before the connect starts, so cancelling
// ends the wait at once; it stays registered for the caller to remove. Returns
// the connected descriptor, or -1.
qintptr connectTcp(const QHostAddress& address, quint16 port, int timeoutMs, CancelToken* token);

// This computer's name as the resolver knows it in full (the host name itself
// when it holds a dot); the bare host name when there is no more to it.
// Blocking: it may ask the resolver, until the token is cancelled.
QString canonicalHostName(CancelToken* token = nullptr);
