#pragma once

#include <QHostAddress>
#include <QString>
#include <optional>

// A host field's text, "host" or "host:port"; an IPv6 literal in brackets,
// "[2001:db8::1]" or "[2001:db8::1]:port".
struct HostPort {
    QString host;
    // 0 when the text after the colon is not a number from 1 to 65535.
    quint16 port = 0;
};

HostPort splitHostPort(const QString& text, quint16 defaultPort);

class CancelToken;

// A host that is an address literal: the address, null when it is not of the
// family (IPv4Protocol or IPv6Protocol); none when host is a name.
std::optional<QHostAddress> literalAddress(const QString& host,
                                           QAbstractSocket::NetworkLayerProtocol family);

// The first address of the family the host name resolves to, blocking until
// the resolver answers or the token is cancelled; null when none.
QHostAddress firstAddress(const QString& host, QAbstractSocket::NetworkLayerProtocol family,
                          CancelToken* token = nullptr);
