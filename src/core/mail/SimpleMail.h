#pragma once

// The mail module: encodings, the blocking line connection, the SMTP sender
// and the POP3 check.
#include "MailEncoding.h"
#include "MailLine.h"
#include "POP3Object.h"
#include "SMTPObject.h"
