#pragma once

// The mail module: encodings, the blocking line connection, the SMTP sender
// and the POP3 check.
#include "core/mail/MailEncoding.h"
#include "core/mail/MailLine.h"
#include "core/mail/POP3Object.h"
#include "core/mail/SMTPObject.h"
