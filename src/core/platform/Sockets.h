#pragma once

#include <QtGlobal>

// A socket for a library that lets its caller make them; -1 when none.
qintptr openSocket(int family, int type, int protocol);
// Closes a socket of openSocket, or one that connectTcp returned and nothing
// took over.
void closeSocket(qintptr socket);
// Ends both directions of a connected socket; waits on it end at once.
void shutdownSocket(qintptr socket);
