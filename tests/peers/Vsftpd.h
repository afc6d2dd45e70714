#pragma once

#include "peers/PeerProcess.h"
#include "peers/SystemUser.h"

#include <QString>

namespace peers {

// vsftpd over TLS on a free loopback port, with every command and reply in
// its log. Installing vsftpd would remove pure-ftpd, so its binary comes
// unpacked from Debian's package into a folder that outlives the run. It logs
// in a system user of its own, made by start() and removed by stop(): root
// only.
class Vsftpd {
public:
    enum Mode { Implicit, Explicit };

    ~Vsftpd() { stop(); }
    // cacheDir: where the unpacked package stays between runs.
    bool start(const QString& cacheDir, Mode mode, const QString& password, const QString& certFile,
               const QString& keyFile);
    void stop();
    quint16 port() const { return m_port; }
    // The system user's name, made for this process.
    QString user() const { return m_user.name(); }
    // The user's home: the login directory.
    QString home() const { return m_dir.filePath(QStringLiteral("home")); }
    // The commands and replies of every session so far.
    QByteArray protocolLog() const { return m_dir.readFile(QStringLiteral("vsftpd.log")); }
    // What went wrong on the way, for failure messages.
    QByteArray output() { return m_error + m_process.output(); }

private:
    bool unpack(const QString& cacheDir);

    TestDir m_dir;
    PeerProcess m_process;
    QString m_binary;
    SystemUser m_user;
    QString m_pamFile;
    QByteArray m_error;
    quint16 m_port = 0;
};

} // namespace peers
