#pragma once

#include <QString>

// The reasons the mail step gives for a failed POP3 check and a failed mail;
// tlsFailure is the reason of a failed TLS handshake (code 6).
QString Pop3FailureReason(int code, const QString& tlsFailure = {});
QString SmtpFailureReason(int code, const QString& tlsFailure = {});
