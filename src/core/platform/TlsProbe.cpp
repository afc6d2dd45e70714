/*
 * Finds out whether a server speaks TLS without a TLS library: it sends a fixed client hello over
 * a fresh socket and looks at the first three bytes that come back. The hello is built once and
 * shared by later probes. Whatever fails on the way, be it the address, the connect, the send or a
 * time-out, counts as no TLS. The socket is registered with the token before the connect and
 * removed before it is closed.
 */
#include "core/platform/TlsProbe.h"

#include "core/platform/CancelToken.h"
#include "core/platform/Sockets.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <cerrno>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#endif

namespace {

// Puts the body's length in front of it, high byte first, in the given number of bytes: 300 bytes
// with a two-byte length begin 01 2c. The body must be short enough for its length to fit.
QByteArray sized(int bytes, QByteArrayView body) {
    QByteArray out;
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out += char((body.size() >> shift) & 0xff);
    return out + body.toByteArray();
}

QByteArray makeHello() {
    // The ciphers and groups every current server has; nothing is negotiated
    // beyond the server's first answer.
    const QByteArray ciphers = QByteArray::fromHex("c02fc02bc030c02c009c009d002f0035");
    // The lengths inside these extensions are part of the hex text: 0008 counts the bytes after it
    // and 0006 those of the list. A change to a list needs both changed by hand.
    const QByteArray extensions =
        QByteArray::fromHex("000a00080006001d00170018") +        // supported groups
        QByteArray::fromHex("000b00020100") +                    // point formats
        QByteArray::fromHex("000d000c000a08040401040305010601"); // signature algorithms
    // Each layer's length covers the one inside it, so the hello is built from the inside out: 91
    // bytes of body, 95 with the handshake header, 100 with the record header.
    QByteArray hello = QByteArray::fromHex("0303") + QByteArray(32, '\x5a') + '\0' +
                       sized(2, ciphers) + QByteArray::fromHex("0100") + sized(2, extensions);
    const QByteArray handshake = '\x01' + sized(3, hello);
    return QByteArray::fromHex("160301") + sized(2, handshake);
}

// Waits for the socket to become readable or writable; false at the deadline.
bool waitFor(qintptr socket, short events, const QDeadlineTimer& deadline) {
    pollfd entry{};
#ifdef Q_OS_WIN
    entry.fd = SOCKET(socket);
#else
    entry.fd = int(socket);
#endif
    entry.events = events;
    for (;;) {
        // Taken anew on each pass, so a wait that a signal interrupts goes on with the time left
        // and not from the start.
        const int ms = int(std::max<qint64>(0, deadline.remainingTime()));
#ifdef Q_OS_WIN
        const int ready = WSAPoll(&entry, 1, ms);
#else
        const int ready = ::poll(&entry, 1, ms);
#endif
        if (ready > 0)
            return true;
        if (ready == 0 || deadline.hasExpired() || errno != EINTR)
            return false;
    }
}

} // namespace

// Checks the record type (0x16 handshake, 0x15 alert), the major version 3 and a minor version up
// to 4. 15 03 01 passes; "HTT" from a plain HTTP reply does not. Fewer than three bytes never
// pass.
bool looksLikeTls(QByteArrayView bytes) {
    return bytes.size() >= 3 && (bytes[0] == '\x16' || bytes[0] == '\x15') && bytes[1] == '\x03' &&
           quint8(bytes[2]) <= 4;
}

bool plainReplyToHandshake(QByteArrayView handshakeError) {
    // OpenSSL's words for a first record whose version is not TLS's.
    return handshakeError.contains("wrong version number");
}

const QByteArray& tlsHello() {
    static const QByteArray hello = makeHello();
    return hello;
}

bool answersTls(const QByteArray& numericAddress, quint16 port, int waitMs, CancelToken* token) {
    addrinfo hints{};
    // Numbers only, so getaddrinfo() asks no name server, a wait the token could not end.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(numericAddress.constData(), QByteArray::number(port).constData(), &hints,
                      &found) != 0)
        return false;
    const qintptr socket = openSocket(found->ai_family, found->ai_socktype, found->ai_protocol);
    bool tls = false;
    if (socket >= 0 && (!token || token->add(socket))) {
        // The bound holds for each wait by itself: with waitMs 8000, connecting and answering may
        // take 5000 ms each, 10 seconds together.
        const int bound = std::min(waitMs, TlsProbeMaxMs);
#ifdef Q_OS_WIN
        u_long nonBlocking = 1;
        ::ioctlsocket(SOCKET(socket), FIONBIO, &nonBlocking);
        const auto fd = SOCKET(socket);
#else
        ::fcntl(int(socket), F_SETFL, ::fcntl(int(socket), F_GETFL) | O_NONBLOCK);
        const int fd = int(socket);
#endif
        ::connect(fd, found->ai_addr, socklen_t(found->ai_addrlen));
        const QByteArray& hello = tlsHello();
        char answer[3];
        if (waitFor(socket, POLLOUT, QDeadlineTimer(bound)) &&
            ::send(fd, hello.constData(), int(hello.size()), 0) == hello.size() &&
            waitFor(socket, POLLIN, QDeadlineTimer(bound)))
            tls = ::recv(fd, answer, sizeof answer, 0) == sizeof answer &&
                  looksLikeTls(QByteArrayView(answer, sizeof answer));
        // Before the close, or the token could later act on a number that the system has given to
        // another socket.
        if (token)
            token->remove(socket);
    }
    if (socket >= 0)
        closeSocket(socket);
    ::freeaddrinfo(found);
    return tls;
}
