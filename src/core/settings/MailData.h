#pragma once

#include <QString>

// The mail settings: the twelve of old in their stored order, then the
// connection security of each server.
struct TMailData {
    QString Server;
    QString POP3Srv;
    QString From;
    QString Sender;
    QString To;
    QString CC;
    QString BCC;
    QString Subject;
    QString Text; // lines joined by CR LF
    QString AuthID;
    QString AuthPw; // plain in memory
    QString Auth;   // "no", "Pop3" or "Auth"
    // Connection security: "none", "starttls" or "tls".
    QString SMTPSecurity = QStringLiteral("none");
    QString POP3Security = QStringLiteral("none");
};
