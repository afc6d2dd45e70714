/*
 * Opens TCP connections whose wait a time-out or a cancel can end: the socket is made
 * non-blocking, registered with the token, and only then connected and polled. Each failure path
 * closes the socket, and once it is registered the token gives it up first. On success the caller
 * gets it still registered and still non-blocking. Separately, the host's full name is asked of
 * the resolver when the local name has no dot.
 */
#include "core/platform/TcpConnect.h"

#include "core/platform/CancelToken.h"
#include "core/platform/NameLookup.h"

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
using NativeSocket = SOCKET;
#else
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using NativeSocket = int;
#endif

#include <QSysInfo>

#include <cstring>

namespace {

// Must run straight after connect(), before another system call overwrites the error code it
// reads.
bool connectPending() {
#ifdef Q_OS_WIN
    return WSAGetLastError() == WSAEWOULDBLOCK;
#else
    return errno == EINPROGRESS;
#endif
}

// Waits for the connect to finish; false on time-out or failure.
bool waitConnected(NativeSocket s, int timeoutMs) {
#ifdef Q_OS_WIN
    WSAPOLLFD p{s, POLLWRNORM, 0};
    if (::WSAPoll(&p, 1, timeoutMs) <= 0)
        return false;
#else
    pollfd p{s, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return false;
#endif
    // The poll also reports a socket whose connect failed. SO_ERROR tells the two apart: 0 is
    // connected, ECONNREFUSED for instance is not.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return false;
    return error == 0;
}

} // namespace

qintptr connectTcp(const QHostAddress& address, quint16 port, int timeoutMs, CancelToken* token) {
    sockaddr_storage target{};
    socklen_t targetLength = 0;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* in = reinterpret_cast<sockaddr_in*>(&target);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        // toIPv4Address() gives the number in host order, so it is swapped here; the IPv6 bytes
        // below are already in network order and are copied as they are.
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        targetLength = sizeof *in;
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&target);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
        targetLength = sizeof *in6;
    } else {
        return -1;
    }

    const NativeSocket s = ::socket(target.ss_family, SOCK_STREAM, 0);
#ifdef Q_OS_WIN
    if (s == INVALID_SOCKET)
        return -1;
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
#else
    if (s < 0)
        return -1;
    ::fcntl(s, F_SETFD, FD_CLOEXEC);
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
#endif
    // A token that refuses the socket does not hold it, so it is closed without a remove().
    if (token && !token->add(qintptr(s))) {
        closeSocket(qintptr(s));
        return -1;
    }
    const bool connected =
        ::connect(s, reinterpret_cast<const sockaddr*>(&target), targetLength) == 0 ||
        (connectPending() && waitConnected(s, timeoutMs));
    // A cancel may come just as the connect succeeds, so the token is asked once more. It must
    // forget the socket before the close, since the system may give the same number to another
    // one.
    if (!connected || (token && token->cancelled())) {
        if (token)
            token->remove(qintptr(s));
        closeSocket(qintptr(s));
        return -1;
    }
    return qintptr(s);
}

QString canonicalHostName(CancelToken* token) {
    const QString host = QSysInfo::machineHostName();
    if (host.contains(u'.'))
        return host;
    // No answer, or one without a canonical name, falls back to the bare host name.
    const std::optional<NameAnswer> answer = NameLookup(host, true).wait(token);
    return answer && !answer->canonicalName.isEmpty() ? answer->canonicalName : host;
}
