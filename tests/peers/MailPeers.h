#pragma once

#include "PeerProcess.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace peers {

// aiosmtpd with a store of every accepted message (smtp_peer.py).
class SmtpPeer {
public:
    struct Options {
        QString user = QStringLiteral("mailuser");
        QString password = QStringLiteral("s3cr3t-Pw");
        bool offerAuth = true;
        QStringList refuse;
    };
    struct Message {
        QJsonObject envelope; // helo, mail_from, rcpt_tos, auth
        QByteArray data;
    };

    bool start(const Options& options);
    bool start() { return start(Options()); }
    quint16 port() const { return m_port; }
    // "127.0.0.1:PORT", as a host field holds it.
    QString server() const;
    // In the order received.
    QList<Message> messages() const;
    QByteArray output() { return m_process.output(); }

private:
    TestDir m_dir;
    PeerProcess m_process;
    quint16 m_port = 0;
};

// dovecot's POP3 server on a maildir of the given messages (CR LF lines),
// one passwd-file user with a plain password.
class Pop3Peer {
public:
    bool start(const QString& user, const QString& password, const QList<QByteArray>& messages);
    quint16 port() const { return m_port; }
    QString server() const;
    QByteArray log() const;

private:
    TestDir m_dir;
    PeerProcess m_process;
    quint16 m_port = 0;
};

// mail_fault_peer.py: one connection, played from a script of steps.
class MailFaultPeer {
public:
    struct Step {
        enum Kind { Send, Line, Sleep, Close } kind;
        QByteArray text = {};
        double seconds = 0;
    };
    static Step send(const QByteArray& text) { return {Step::Send, text}; }
    static Step line() { return {Step::Line}; }
    static Step sleep(double seconds) { return {Step::Sleep, {}, seconds}; }
    static Step close() { return {Step::Close}; }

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
