#pragma once

#include <QString>

// The reasons the mail step gives for a failed POP3 check and a failed mail;
// tlsFailure is the reason of a failed TLS handshake (code 6), peer the server
// ("host:port") whose reply broke the size bound (code 8).
QString Pop3FailureReason(int code, const QString& tlsFailure = {}, const QString& peer = {});
QString SmtpFailureReason(int code, const QString& tlsFailure = {}, const QString& peer = {});
