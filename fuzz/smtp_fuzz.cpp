// The SMTP dialogue against a server whose replies are the input: the
// greeting, EHLO, AUTH, the envelope, DATA and the end of the message.
#include "MailPeer.h"
#include "core/mail/SMTPObject.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    makeFuzzApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks the dialogue's shape: with or without a login.
    if (size == 0)
        return 0;
    const bool login = data[0] & 1;
    FuzzMailPeer peer(data + 1, size - 1);
    TSMTPObject smtp;
    smtp.Server = QStringLiteral("mail.example.org");
    smtp.FromAddress = QStringLiteral("lark@example.org");
    smtp.SenderName = QStringLiteral("Netlark");
    smtp.MailTo = QStringLiteral("a@example.org; Bea <b@example.org>");
    smtp.MailCC = QStringLiteral("c@example.org");
    smtp.MailBCC = QStringLiteral("d@example.org");
    smtp.Subject = QStringLiteral("Adresse");
    if (login) {
        smtp.AuthUser = QStringLiteral("lark");
        smtp.AuthPassword = QStringLiteral("geheim");
    }
    smtp.SetBodyText(QStringLiteral("Die IP-Adresse lautet: 192.0.2.7\r\n.\r\nEnde"));
    smtp.Socket = peer.connection();
    int code = 0;
    smtp.RunDialogue(code);
    if (code < -5 || code > 1)
        std::abort();
    smtp.Socket.reset();
    return 0;
}
