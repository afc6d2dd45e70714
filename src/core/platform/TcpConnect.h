#pragma once

#include <QHostAddress>

class CancelToken;

// Connects a stream socket to address:port within timeoutMs, blocking. The
// socket is registered with the token before the connect starts, so cancelling
// ends the wait at once; it stays registered for the caller to remove. Returns
// the connected descriptor, or -1.
qintptr connectTcp(const QHostAddress& address, quint16 port, int timeoutMs, CancelToken* token);

// A socket for a library that lets its caller make them; -1 when none.
qintptr openSocket(int family, int type, int protocol);
// Closes a socket of openSocket, or one that connectTcp returned and nothing
// took over.
void closeSocket(qintptr socket);
