#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

class CancelToken;

// Telling a TLS server from a plain one by what it sends: a TLS server answers
// any hello at once, with its own or with an alert, and a plain one never
// sends such bytes.

// A probe waits at most so long for the answer, whatever the caller's bound.
inline constexpr int TlsProbeMaxMs = 5000;

// Whether the bytes begin as a TLS record from a server does: a handshake or
// an alert of TLS 1.0 to 1.3.
bool looksLikeTls(QByteArrayView bytes);
// A handshake that failed (its error text, from Qt or libcurl) because the
// first bytes of the reply were no TLS record: the peer speaks plain text.
bool plainReplyToHandshake(QByteArrayView handshakeError);
// A TLS 1.2 client hello that any TLS server answers.
const QByteArray& tlsHello();
// Connects to the numeric address, sends the hello and tells whether the
// answer looks like TLS; each wait within waitMs (at most TlsProbeMaxMs). The
// socket is registered with the token while it is open.
bool answersTls(const QByteArray& numericAddress, quint16 port, int waitMs, CancelToken* token);
