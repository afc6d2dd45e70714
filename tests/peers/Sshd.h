#pragma once

#include "peers/PeerProcess.h"
#include "peers/SystemUser.h"

#include <QString>

namespace peers {

// An OpenSSH server of the test's own on a free loopback port, serving only
// SFTP to one system user with a password, under a new host key per start
// (ed25519 unless told). Its log (stderr) tells which logins it saw. Root only.
class Sshd {
public:
    ~Sshd() { stop(); }
    bool start(const QString& password, const QString& hostKeyType = QStringLiteral("ed25519"));
    void stop();
    quint16 port() const { return m_port; }
    QString user() const { return m_user.name(); }
    // The login directory.
    QString home() const { return m_dir.filePath(QStringLiteral("home")); }
    // The known_hosts line for the server's key, and its fingerprint as
    // ssh-keygen shows it.
    QByteArray knownHostsLine() const;
    QString fingerprint() const { return m_fingerprint; }
    // A line for the same host with a key that is not the server's.
    QByteArray otherKeyLine() const;
    QByteArray output() { return m_error + m_process.output(); }

private:
    bool makeKey(const QString& name, const QString& type, QString* fingerprint = nullptr);
    QByteArray lineFor(const QString& keyName) const;

    TestDir m_dir;
    PeerProcess m_process;
    SystemUser m_user;
    QString m_fingerprint;
    QByteArray m_error;
    quint16 m_port = 0;
};

} // namespace peers
