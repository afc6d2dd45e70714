#pragma once

#include "peers/MailPeers.h"
#include "peers/PeerProcess.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace peers {

// A postfix of the test's own on loopback ports, one smtpd per kind below:
// SASL through a dovecot of the test's own, every recipient in example.org
// delivered to one maildir. Every port refuses a HELO that is not fully
// qualified nor an address literal, and one that names the server itself
// ("127.0.0.1", its own name mx.netlark.test). postfix must be installed;
// its master runs as root.
class Postfix {
public:
    enum Kind {
        Open,        // STARTTLS offered; AUTH PLAIN, LOGIN and CRAM-MD5
        LoginOnly,   // AUTH LOGIN only
        PlainOnly,   // AUTH PLAIN only
        CramMd5Only, // AUTH CRAM-MD5 only
        No8BitMime,  // 8BITMIME left out of the EHLO reply
        StartTls,    // TLS required before AUTH and MAIL
        ImplicitTls, // TLS from the first byte
        KindCount
    };

    // Root and an installed postfix.
    static bool available();
    ~Postfix() { stop(); }
    bool start(const QString& user, const QString& password, const QString& certFile,
               const QString& keyFile);
    void stop();
    // "127.0.0.1:PORT" of the kind's smtpd.
    QString server(Kind kind) const;
    // The delivered mails as they lie in the maildir, oldest first.
    QList<QByteArray> delivered() const;
    // postfix's log so far.
    QByteArray log() { return m_process.output(); }
    QByteArray output() { return m_error + m_process.output() + m_dovecot.log(); }

private:
    Pop3Peer m_dovecot;
    TestDir m_dir;
    PeerProcess m_process;
    QList<quint16> m_ports;
    QByteArray m_error;
};

} // namespace peers
