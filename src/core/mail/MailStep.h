#pragma once

#include <QString>

// The reasons the mail step gives for a failed POP3 check and a failed mail.
QString Pop3FailureReason(int code);
QString SmtpFailureReason(int code);
