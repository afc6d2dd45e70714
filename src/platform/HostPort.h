#pragma once

#include <QString>

// A host field's text, "host" or "host:port".
struct HostPort {
    QString host;
    // 0 when the text after the colon is not a number from 1 to 65535.
    quint16 port = 0;
};

HostPort splitHostPort(const QString& text, quint16 defaultPort);
