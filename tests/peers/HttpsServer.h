#pragma once

#include "peers/PeerProcess.h"

#include <QByteArrayList>

namespace peers {

class TestCA;

// nginx as an address source of today, with certificates of a TestCA:
//  port(): HTTPS; "/ip" a bare line of text naming 203.0.113.7, "/page" an
//   HTML page naming 203.0.113.8, "/moved" a relative redirect to "/ip",
//   "/to-http" a redirect to the plain port's "/ip";
//  wrongNamePort(), unknownIssuerPort(), expiredPort(): HTTPS with a
//   certificate for wrong.example, of an authority the client is not told
//   about, or one whose time is over;
//  plainPort(): HTTP; "/ip" a bare line naming 198.51.100.4, "/busy" a 503 page
//   that names an address, "/loop" a redirect to itself, "/odd" one to a
//   gopher:// address that holds a hint's separator, "/chain/N" N
//   relative redirects before "/ip", "/to-https" a redirect to port()'s "/ip".
class HttpsServer {
public:
    bool start(const TestCA& ca);
    void stop() { m_process.stop(); }
    quint16 port() const { return m_ports[0]; }
    quint16 wrongNamePort() const { return m_ports[1]; }
    quint16 unknownIssuerPort() const { return m_ports[2]; }
    quint16 expiredPort() const { return m_ports[3]; }
    quint16 plainPort() const { return m_ports[4]; }
    // One line per request served: server port, "|", request line, "|", Host header.
    QByteArrayList requests() const;
    // Those that reached the given port: request line, "|", Host header.
    QByteArrayList requests(quint16 port) const;
    QByteArray output();

private:
    TestDir m_dir;
    PeerProcess m_process;
    quint16 m_ports[5] = {};
};

} // namespace peers
