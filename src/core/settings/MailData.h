#pragma once

#include <QString>

// The twelve mail settings, in their stored order.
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
};
