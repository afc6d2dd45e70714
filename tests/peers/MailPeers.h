#pragma once

#include "peers/PeerProcess.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace peers {

// How a mail peer protects its connections.
enum class PeerSecurity {
    None,
    // SMTP: STARTTLS required before AUTH and MAIL. POP3: STLS on port(),
    // POP3S on pop3sPort(), no login without TLS.
    StartTls,
    // TLS from the first byte.
    Tls,
};

// aiosmtpd with a store of every accepted message (smtp_peer.py).
class SmtpPeer {
public:
    struct Options {
        QString user = QStringLiteral("mailuser");
        QString password = QStringLiteral("s3cr3t-Pw");
        bool offerAuth = true;
        // Offered AUTH mechanisms ("LOGIN", "PLAIN", "CRAM-MD5"); empty:
        // LOGIN and PLAIN.
        QStringList mechanisms;
        // aiosmtpd's own AUTH LOGIN prompts ("User Name", "Password", each
        // with a NUL), not those of the common servers.
        bool stockPrompts = false;
        // 8BITMIME left out of the EHLO reply.
        bool no8BitMime = false;
        QStringList refuse;
        PeerSecurity security = PeerSecurity::None;
        // The server's certificate and key, for StartTls and Tls.
        QString certFile;
        QString keyFile;
    };
    struct Message {
        QJsonObject envelope; // helo, mail_from, mail_options, rcpt_tos, auth, tls
        QByteArray data;
    };

    bool start(const Options& options);
    bool start() { return start(Options()); }
    quint16 port() const { return m_port; }
    // "127.0.0.1:PORT", as a host field holds it.
    QString server() const;
    // In the order received.
    QList<Message> messages() const;
    // Every AUTH command received, as "MECHANISM tls" or "MECHANISM plain";
    // written before the server answers it.
    QStringList authCommands() const;
    QByteArray output() { return m_process.output(); }

private:
    TestDir m_dir;
    PeerProcess m_process;
    quint16 m_port = 0;
};

// A mail as Python's email package reads it in strict mode (read_mail.py):
// subject, from, to, cc, reply_to (arrays of [name, address]), message_id,
// mime_version, content_type, charset, cte, text, defects; or error.
QJsonObject readMailStrictly(const QByteArray& data);

// dovecot's POP3 server on a maildir of the given messages (CR LF lines),
// one passwd-file user with a plain password.
class Pop3Peer {
public:
    struct Tls {
        QString certFile;
        QString keyFile;
    };

    bool start(const QString& user, const QString& password, const QList<QByteArray>& messages);
    // With TLS required: STLS on port(), POP3S on pop3sPort(). dovecot trusts
    // a connection whose two ends have the same address, so it listens on
    // 127.0.0.2 as well and server() names that: the client stays 127.0.0.1.
    bool start(const QString& user, const QString& password, const QList<QByteArray>& messages,
               const Tls& tls);
    quint16 port() const { return m_port; }
    quint16 pop3sPort() const { return m_pop3sPort; }
    QString server() const;
    QString pop3sServer() const;
    QByteArray log() const;
    // dovecot's authentication socket, for an SMTP server's SASL.
    QString authSocket() const { return m_dir.filePath(QStringLiteral("auth-client")); }

private:
    bool launch(const QString& user, const QString& password, const QList<QByteArray>& messages,
                const Tls* tls);
    bool waitForTlsGreeting(int timeoutMs);

    TestDir m_dir;
    PeerProcess m_process;
    quint16 m_port = 0;
    quint16 m_pop3sPort = 0;
    QString m_host = QStringLiteral("127.0.0.1");
};

// mail_fault_peer.py: one connection, played from a script of steps.
class MailFaultPeer {
public:
    struct Step {
        enum Kind { Send, Line, Sleep, Close, Drip, Flood } kind;
        QByteArray text = {};
        double seconds = 0;
    };
    static Step send(const QByteArray& text) { return {Step::Send, text}; }
    static Step line() { return {Step::Line}; }
    static Step sleep(double seconds) { return {Step::Sleep, {}, seconds}; }
    static Step close() { return {Step::Close}; }
    // One byte every so many seconds.
    static Step drip(const QByteArray& text, double every) { return {Step::Drip, text, every}; }
    // The text over and over, until the client closes.
    static Step flood(const QByteArray& text) { return {Step::Flood, text}; }
    // An SMTP server that takes a whole message (no AUTH) and never confirms it.
    static QList<Step> silentAfterMessage() {
        return {send("220 fault\r\n"), line(), send("250 ok\r\n"), line(),
                send("250 ok\r\n"),    line(), send("250 ok\r\n"), line(),
                send("354 go\r\n")};
    }

    bool start(const QList<Step>& script);
    quint16 port() const { return m_port; }
    QString server() const;
    // Every line received so far, LF-terminated.
    QByteArray received() const;

private:
    TestDir m_dir;
    PeerProcess m_process;
    quint16 m_port = 0;
};

} // namespace peers
