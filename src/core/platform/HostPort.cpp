/*
 * Reads host fields and finds IPv4 addresses; splitHostPort only takes text apart, while
 * firstIPv4Address may wait for a name lookup.
 */
#include "HostPort.h"

#include <QHostInfo>

HostPort splitHostPort(const QString& text, quint16 defaultPort) {
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0)
        return {text, defaultPort};

    HostPort result{text.left(colon), 0};
    const QStringView digits = QStringView(text).sliced(colon + 1);
    // Five digits at most keep the sum far below the int limit; "99999" still gets through and
    // fails the range check, leaving port 0.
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

QHostAddress firstIPv4Address(const QString& host) {
    // A literal needs no lookup (QHostInfo would ask for its name).
    const QHostAddress literal(host);
    // An IPv6 literal gives a null address at once, without a lookup.
    if (!literal.isNull())
        return literal.protocol() == QAbstractSocket::IPv4Protocol ? literal : QHostAddress();
    for (const QHostAddress& address : QHostInfo::fromName(host).addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    return {};
}
