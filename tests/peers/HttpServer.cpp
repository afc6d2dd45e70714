/*
 * Serves pages from an nginx that keeps its config, pages and logs in a temporary folder. start()
 * fills a config template for the port being tried and launches nginx on it; setPage() puts files
 * below "www" without touching the running server. requests() and output() read the log files
 * afresh on each call.
 */
#include "peers/HttpServer.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace peers {

bool HttpServer::start(const QList<QHostAddress>& alsoOn) {
    QFile templ(QStringLiteral(NETLARK_PEERS_DIR "/nginx-address.conf"));
    if (!m_dir.isValid() || !templ.open(QIODevice::ReadOnly))
        return false;
    const QByteArray conf = templ.readAll();
    const QString confPath = m_dir.filePath(QStringLiteral("nginx.conf"));
    m_port = m_process.startListening([&](quint16 port) {
        // Filled from a fresh copy, because replacing uses up the markers and they are needed
        // again if another port is tried.
        QByteArray filled = conf;
        filled.replace("@DIR@", m_dir.path().toUtf8());
        for (const QHostAddress& address : alsoOn) {
            const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                                     ? u'[' + address.toString() + u']'
                                     : address.toString();
            // The added line still carries @PORT@, so the port must be filled in after this loop.
            // For ::1 and port 8080 it ends up as "listen [::1]:8080;". The brackets keep the
            // colons of an IPv6 address apart from the one before the port.
            filled.replace("listen 127.0.0.1:@PORT@;", "listen 127.0.0.1:@PORT@;\n        listen " +
                                                           host.toLatin1() + ":@PORT@;");
        }
        filled.replace("@PORT@", QByteArray::number(port));
        QFile out(confPath);
        if (!out.open(QIODevice::WriteOnly) || out.write(filled) != filled.size())
            return false;
        // Closed before the start, so that nginx finds the whole config on disk.
        out.close();
        return m_process.start(QStringLiteral("nginx"),
                               {QStringLiteral("-c"), confPath, QStringLiteral("-p"), m_dir.path(),
                                QStringLiteral("-e"), m_dir.filePath(QStringLiteral("error.log"))});
    });
    return m_port != 0;
}

bool HttpServer::setPage(const QString& name, const QByteArray& bytes) {
    // Replaced as a whole, so a request never sees half a page.
    QDir().mkpath(m_dir.filePath(QStringLiteral("www")));
    QSaveFile file(m_dir.filePath(QStringLiteral("www/") + name));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The result needs no check here: QSaveFile remembers a failed write, and commit() then
    // returns false and leaves the old page in place.
    file.write(bytes);
    // nginx's workers read it as nobody.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    return file.commit();
}

QByteArrayList HttpServer::requests() const {
    QFile log(m_dir.filePath(QStringLiteral("access.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QByteArrayList lines = log.readAll().split('\n');
    // The log ends in a newline, so split() yields an empty last entry that is no request.
    lines.removeAll(QByteArray());
    return lines;
}

QByteArray HttpServer::output() {
    QFile log(m_dir.filePath(QStringLiteral("error.log")));
    return m_process.output() + (log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray());
}

} // namespace peers
