/*
 * Takes a host field apart into host and port, and turns a host into an address of one family,
 * with a name lookup only where the host is not an address already.
 */
#include "core/platform/HostPort.h"

#include "core/platform/NameLookup.h"

HostPort splitHostPort(const QString& text, quint16 defaultPort) {
    // An IPv6 literal stands in brackets, its port after them.
    const qsizetype close = text.startsWith(u'[') ? text.indexOf(u']') : -1;
    // For [2001:db8::1]:53 close is 12, hostEnd 13 and the host the 11 characters between the
    // brackets. Without brackets the first colon ends the host; with no colon either, left(-1)
    // keeps the whole text.
    const qsizetype hostEnd = close >= 0 ? close + 1 : text.indexOf(u':');
    const QString host = close >= 0 ? text.mid(1, close - 1) : text.left(hostEnd);
    if (hostEnd < 0 || hostEnd == text.size())
        return {host, defaultPort};

    HostPort result{host, 0};
    if (text[hostEnd] != u':')
        return result;
    const QStringView digits = QStringView(text).sliced(hostEnd + 1);
    // Five digits reach at most 99999, so port cannot overflow before the range check.
    if (digits.isEmpty() || digits.size() > 5)
        return result;
    int port = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return result;
        port = port * 10 + (c.unicode() - u'0');
    }
    if (port <= 65535)
        result.port = quint16(port);
    return result;
}

std::optional<QHostAddress> literalAddress(const QString& host,
                                           QAbstractSocket::NetworkLayerProtocol family) {
    const QHostAddress literal(host);
    if (literal.isNull())
        return std::nullopt;
    // A null address inside the optional marks a literal of the other family; firstAddress() then
    // returns it without a lookup.
    return literal.protocol() == family ? literal : QHostAddress();
}

QHostAddress firstAddress(const QString& host, QAbstractSocket::NetworkLayerProtocol family,
                          CancelToken* token) {
    // A literal needs no lookup.
    if (const std::optional<QHostAddress> literal = literalAddress(host, family))
        return *literal;
    const std::optional<NameAnswer> answer = NameLookup(host).wait(token);
    return answer ? firstOfFamily(answer->addresses, family) : QHostAddress();
}
