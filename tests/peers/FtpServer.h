#pragma once

#include "peers/PeerProcess.h"

#include <QString>

#include <optional>

namespace peers {

// pure-ftpd with one virtual user, chrooted to home(), on a free loopback
// port. It runs only as root.
class PureFtpd {
public:
    // Before start(): the login only after AUTH TLS, with this certificate.
    // Without it the server speaks plain FTP and refuses AUTH TLS.
    void requireTls(const QString& certFile, const QString& keyFile) {
        m_certFile = certFile;
        m_keyFile = keyFile;
    }
    // Before start(): no file whose name starts with a dot may be written
    // (pure-ftpd's -x).
    void refuseDotFiles() { m_refuseDotFiles = true; }
    // loginDir: where below home() the user starts (made if missing).
    bool start(const QString& user, const QString& password, const QString& loginDir = {});
    void stop() { m_process.stop(); }
    // Starts the stopped server again on the same port, with the same user and
    // files; waits while another process holds the port.
    bool restart();
    quint16 port() const { return m_port; }
    // The folder on disk that the user sees as "/" (and logs in to).
    QString home() const { return m_dir.filePath("home"); }
    // Makes a folder below home() that the server may write to.
    bool makeDir(const QString& relativePath) const;
    // Writes a file below home() that the server may replace.
    bool writeFile(const QString& relativePath, const QByteArray& bytes) const;
    QByteArray output() { return m_process.output(); }

private:
    bool launch();

    TestDir m_dir;
    PeerProcess m_process;
    quint16 m_port = 0;
    int m_passiveLow = 0;
    QString m_certFile;
    QString m_keyFile;
    bool m_refuseDotFiles = false;
};

// The scripted pyftpdlib peer (ftp_fault_peer.py) in one of its modes.
class FaultFtpPeer {
public:
    // The TLS modes take the server's certificate and key.
    bool start(const QString& mode, const QString& user, const QString& password,
               const QString& certFile = {}, const QString& keyFile = {});
    void stop() { m_process.stop(); }
    quint16 port() const { return m_port; }
    QString home() const { return m_dir.path(); }
    QByteArray output() { return m_process.output(); }

private:
    TestDir m_dir;
    PeerProcess m_process;
    quint16 m_port = 0;
};

// An FTP server to upload to for the benches: pure-ftpd as root, else the
// scripted peer in its plain mode.
class LocalFtpServer {
public:
    bool start(const QString& user, const QString& password);
    quint16 port() const { return m_pure ? m_pure->port() : m_plain ? m_plain->port() : 0; }
    // "pure-ftpd" or "pyftpdlib".
    const char* name() const { return m_pure ? "pure-ftpd" : "pyftpdlib"; }

private:
    std::optional<PureFtpd> m_pure;
    std::optional<FaultFtpPeer> m_plain;
};

} // namespace peers
