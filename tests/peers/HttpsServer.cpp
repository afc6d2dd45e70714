/*
 * Runs one nginx with five listening ports: four for HTTPS, each with its own certificate from a
 * TestCA, and one for plain HTTP. start() fills the markers in Config with the ports and
 * certificate paths and launches nginx. The ports live in m_ports, whose order the accessors in
 * the header rely on. Every request goes to a single access log, tagged with the port it reached,
 * and requests(port) sorts them apart again.
 */
#include "peers/HttpsServer.h"

#include "peers/TestCA.h"

#include <QFile>
#include <algorithm>
#include <iterator>
#include <utility>

namespace peers {

namespace {

// Names between @ signs are markers that start() fills in; names with a dollar sign are nginx's
// own variables. "daemon off" keeps nginx in the foreground, so the started process stays the
// server. "absolute_redirect off" sends "/ip" as the Location just as written, which the relative
// redirects need. Each HTTPS server names a different address, so an answer shows which one gave
// it.
const char* const Config = R"(daemon off;
worker_processes 1;
pid @DIR@/nginx.pid;
error_log @DIR@/error.log;

events {
    worker_connections 64;
}

http {
    log_format query '$server_port|$request|$http_host';
    access_log @DIR@/access.log query;
    client_body_temp_path @DIR@/client_body;
    proxy_temp_path @DIR@/proxy;
    fastcgi_temp_path @DIR@/fastcgi;
    uwsgi_temp_path @DIR@/uwsgi;
    scgi_temp_path @DIR@/scgi;
    default_type text/plain;
    absolute_redirect off;
    ssl_protocols TLSv1.2 TLSv1.3;

    server {
        listen 127.0.0.1:@HTTPS@ ssl;
        ssl_certificate @GOODCERT@;
        ssl_certificate_key @GOODKEY@;
        location = /ip { return 200 "203.0.113.7\n"; }
        location = /page {
            default_type text/html;
            return 200 "<html><body>Ihre Adresse: 203.0.113.8</body></html>\n";
        }
        location = /moved { return 301 /ip; }
        location = /to-http { return 302 http://127.0.0.1:@HTTP@/ip; }
    }
    server {
        listen 127.0.0.1:@WRONG@ ssl;
        ssl_certificate @WRONGCERT@;
        ssl_certificate_key @WRONGKEY@;
        location / { return 200 "203.0.113.9\n"; }
    }
    server {
        listen 127.0.0.1:@STRANGER@ ssl;
        ssl_certificate @STRANGERCERT@;
        ssl_certificate_key @STRANGERKEY@;
        location / { return 200 "203.0.113.10\n"; }
    }
    server {
        listen 127.0.0.1:@EXPIRED@ ssl;
        ssl_certificate @EXPIREDCERT@;
        ssl_certificate_key @EXPIREDKEY@;
        location / { return 200 "203.0.113.11\n"; }
    }
    server {
        listen 127.0.0.1:@HTTP@;
        location = /ip { return 200 "198.51.100.4\n"; }
        location = /busy {
            default_type text/html;
            return 503 "<html><body>Wartung, bitte 10.1.2.3 fragen</body></html>\n";
        }
        location = /loop { return 302 /loop; }
        location = /odd { return 302 "gopher://example.org/ – dem Link folgen?"; }
        location = /chain/0 { return 302 /ip; }
@CHAIN@        location = /to-https { return 307 https://127.0.0.1:@HTTPS@/ip; }
    }
}
)";

} // namespace

bool HttpsServer::start(const TestCA& ca) {
    if (!m_dir.isValid())
        return false;
    QByteArray chain;
    // For n = 3 this adds "/chain/3" with a redirect to "/chain/2". Config itself holds
    // "/chain/0", which leads to "/ip", so a client asking for "/chain/3" follows four redirects:
    // to 2, 1, 0 and then "/ip". The longest chain starts at 9.
    for (int n = 1; n <= 9; ++n)
        chain += "        location = /chain/" + QByteArray::number(n) + " { return 302 /chain/" +
                 QByteArray::number(n - 1) + "; }\n";
    const auto launch = [&](const QList<quint16>& ports) {
        // This has to come first, since port() and the other accessors used below read m_ports.
        // Index 0 is the good HTTPS port and index 4 the plain one.
        std::copy(ports.begin(), ports.end(), m_ports);
        QByteArray conf = Config;
        conf.replace("@CHAIN@", chain);
        conf.replace("@DIR@", m_dir.path().toUtf8());
        // The closing @ is part of each marker, so "@HTTP@" does not match inside "@HTTPS@", nor
        // "@WRONG@" inside "@WRONGCERT@", and the order of these replacements is free.
        conf.replace("@HTTPS@", QByteArray::number(port()));
        conf.replace("@WRONG@", QByteArray::number(wrongNamePort()));
        conf.replace("@STRANGER@", QByteArray::number(unknownIssuerPort()));
        conf.replace("@EXPIRED@", QByteArray::number(expiredPort()));
        conf.replace("@HTTP@", QByteArray::number(plainPort()));
        for (const auto& [kind, name] :
             {std::pair{TestCA::Good, "GOOD"}, std::pair{TestCA::WrongName, "WRONG"},
              std::pair{TestCA::UnknownIssuer, "STRANGER"},
              std::pair{TestCA::Expired, "EXPIRED"}}) {
            // The marker is put together from its parts: "GOOD" gives "@GOODCERT@" and
            // "@GOODKEY@". A new kind of certificate needs both markers in Config under its name
            // here.
            conf.replace('@' + QByteArray(name) + "CERT@", ca.certFile(kind).toUtf8());
            conf.replace('@' + QByteArray(name) + "KEY@", ca.keyFile(kind).toUtf8());
        }
        m_dir.writeFile(QStringLiteral("nginx.conf"), conf);
        return m_process.start(QStringLiteral("nginx"),
                               {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("nginx.conf")),
                                QStringLiteral("-p"), m_dir.path(), QStringLiteral("-e"),
                                m_dir.filePath(QStringLiteral("error.log"))});
    };
    // Anything but a full set of five ports counts as failure.
    return m_process.startListening(std::size(m_ports), launch).size() ==
           qsizetype(std::size(m_ports));
}

QByteArrayList HttpsServer::requests() const {
    QByteArrayList lines = m_dir.readFile(QStringLiteral("access.log")).split('\n');
    // Drops the empty entry that split() leaves after the last newline.
    lines.removeAll(QByteArray());
    return lines;
}

QByteArrayList HttpsServer::requests(quint16 port) const {
    // The separator belongs to the prefix, so port 4433 does not also match lines of port 44330.
    // It is cut off with the number: "4433|GET /ip HTTP/1.1|host" becomes "GET /ip HTTP/1.1|host".
    const QByteArray prefix = QByteArray::number(port) + '|';
    QByteArrayList lines;
    for (const QByteArray& line : requests()) {
        if (line.startsWith(prefix))
            lines.append(line.mid(prefix.size()));
    }
    return lines;
}

QByteArray HttpsServer::output() {
    // nginx may complain in either place, so both are joined, process output first.
    return m_process.output() + m_dir.readFile(QStringLiteral("error.log"));
}

} // namespace peers
