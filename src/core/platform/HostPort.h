#pragma once

#include <QHostAddress>
#include <QString>

// A host field's text, "host" or "host:port"; an IPv6 literal in brackets,
// "[2001:db8::1]" or "[2001:db8::1]:port".
struct HostPort {
    QString host;
    // 0 when the text after the colon is not a number from 1 to 65535.
    quint16 port = 0;
};

HostPort splitHostPort(const QString& text, quint16 defaultPort);

// The first address of the family (IPv4Protocol or IPv6Protocol) the host
// name resolves to (blocking); null when none.
QHostAddress firstAddress(const QString& host, QAbstractSocket::NetworkLayerProtocol family);
