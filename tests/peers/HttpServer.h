#pragma once

#include "peers/PeerProcess.h"

#include <QByteArrayList>
#include <QHostAddress>
#include <QList>

namespace peers {

// A page such as the address source serves, naming the address.
inline QByteArray addressPage(const char* address) {
    return QByteArray("<html><body>Ihre Adresse: ") + address + "</body></html>\n";
}

// nginx as the address source, on a free loopback port with a config and
// folder of its own (nginx-address.conf): "/" names the caller's address,
// "/as/ADDR" names ADDR, "/none" is a page without an address, "/static/NAME" a page
// the test writes.
class HttpServer {
public:
    // alsoOn: further addresses (IPv6 ones in a test's network namespace)
    // that it listens on with the same port; they must exist already.
    bool start(const QList<QHostAddress>& alsoOn = {});
    void stop() { m_process.stop(); }
    quint16 port() const { return m_port; }
    // Serves the bytes as "/static/NAME" from now on.
    bool setPage(const QString& name, const QByteArray& bytes);
    // One line per request served: request line, "|", Host header.
    QByteArrayList requests() const;
    QByteArray output();

private:
    TestDir m_dir;
    PeerProcess m_process;
    quint16 m_port = 0;
};

} // namespace peers
