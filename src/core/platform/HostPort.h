#pragma once

#include <QHostAddress>
#include <QString>

// A host field's text, "host" or "host:port".
struct HostPort {
    QString host;
    // 0 when the text after the colon is not a number from 1 to 65535.
    quint16 port = 0;
};

HostPort splitHostPort(const QString& text, quint16 defaultPort);

// The first IPv4 address the host name resolves to (blocking); null when none.
QHostAddress firstIPv4Address(const QString& host);
