#pragma once

#include "core/mail/MailLine.h"

#include <QString>
#include <QStringList>
#include <memory>

// Checks a POP3 login in one blocking call; after a good login it lists the
// mailbox (STAT, LIST, UIDL, one TOP per message) before QUIT.
//
// With STARTTLS security the connection switches to TLS (STLS) after the
// greeting, before the user name goes out.
//
// Check's codes: 0 logged in; 1 password refused; 2 account refused;
// 3 server unreachable, no greeting, or a reply that never came whole; 4 no network; 5 parameters
// missing; 6 TLS failed (TlsFailure says why); 7 STLS not offered.
class TPOP3Object {
public:
    TPOP3Object() = default;
    TPOP3Object(const TPOP3Object&) = delete;
    TPOP3Object& operator=(const TPOP3Object&) = delete;

    // The connection, only while Check runs.
    std::unique_ptr<MailSocket> Socket;
    // "host" or "host:port"; without a port 110, or 995 with TLS.
    QString Server;
    TMailSecurity Security = TMailSecurity::None;
    QSslConfiguration Tls;
    QString TlsFailure;
    // Whether the server's first bytes showed the other kind of security.
    MailTlsMismatch TlsMismatch = MailTlsMismatch::None;
    // "host:port" of the last Check.
    QString Peer;
    // Why the last call failed, as far as the connection tells: the fault,
    // the bound that ran out, and the server's last refusal (or else its
    // last reply) as it came.
    MailFault Fault = MailFault::None;
    int FaultWaitMs = 0;
    QString Reply;
    QString User;
    QString Password;
    // Empty: no result log.
    QString ResultLogFile;
    int MessageCount = -1;
    // Per message; only ever appended to.
    QStringList MsgFrom;
    QStringList MsgSubject;
    QStringList MsgDate;
    QStringList MsgSize;
    QStringList MsgUID;
    bool LoggedIn = false;
    MailWaits Waits;

    int Check();
    // The dialogue on the connected Socket.
    void RunDialogue(int& code);

    // How far the last Check came, with a line per message read; what the
    // result log receives.
    QString Summary() const { return FSummary; }

private:
    void ReadDetails();
    // The code for a negative reply, or 3 when no whole reply came.
    int refusedOr(int refusal) const;

    QString FSummary;
};
