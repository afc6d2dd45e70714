#pragma once

#include "core/mail/MailEncoding.h"
#include "core/mail/MailLine.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// Sends one mail in one blocking call: EHLO (HELO after a refusal) naming
// this computer, with STARTTLS then EHLO again when asked for, AUTH PLAIN or
// AUTH LOGIN when a user is given and the server offers AUTH, the envelope,
// the message (single-part, or multipart with Base64 attachments) in UTF-8,
// QUIT.
//
// Send's codes: 0 sent; -1 not to every recipient; -2 no recipient accepted;
// -3 sender or message refused; -4 authentication refused; -5 the server's
// AUTH offers neither PLAIN nor LOGIN; 1 transmission error; 3 server
// unreachable; 4 no network; 5 parameters missing; 6 TLS failed (TlsFailure
// says why); 7 STARTTLS not offered.
class TSMTPObject {
public:
    TSMTPObject() = default;
    TSMTPObject(const TSMTPObject&) = delete;
    TSMTPObject& operator=(const TSMTPObject&) = delete;

    // The connection, only while Send runs.
    std::unique_ptr<MailSocket> Socket;
    // "host" or "host:port". Without a port: 25, 587 with STARTTLS, 465 with TLS.
    QString Server;
    TMailSecurity Security = TMailSecurity::None;
    QSslConfiguration Tls;
    QString TlsFailure;
    // Whether the server's first bytes showed the other kind of security.
    MailTlsMismatch TlsMismatch = MailTlsMismatch::None;
    // "host:port" of the last Send.
    QString Peer;
    // Why the last call failed, as far as the connection tells: the fault,
    // the bound that ran out, and the server's last refusal (or else its
    // last reply) as it came.
    MailFault Fault = MailFault::None;
    int FaultWaitMs = 0;
    QString Reply;
    // Entries separated by ";" or "," (see ParseAddressList).
    QString MailTo;
    QString MailCC;
    // RCPT only, no header.
    QString MailBCC;
    QString FromAddress;
    QString SenderName;
    // Empty: no authentication.
    QString AuthUser;
    QString AuthPassword;
    // Entries as in MailTo; empty: no Reply-To header.
    QString ReplyTo;
    QString Subject;
    // Copy the message text (never the dialogue) into ProtocolFile.
    bool LogProtocol = false;
    bool ProtocolOpen = false;
    QFile ProtocolStream;
    QString ProtocolFile;
    // Empty: no result log.
    QString ResultLogFile;
    QStringList Body;
    // Full paths; any entry makes the mail multipart.
    QStringList Attachments;
    MailWaits Waits;

    // Body becomes the text's lines (split at CR LF, CR or LF).
    void SetBodyText(const QString& text);
    int Send();
    // The text and CR LF in one send, copied to the protocol file while open.
    qint64 SendLine(const QByteArray& text);
    // The dialogue on the connected Socket.
    void RunDialogue(int& code);
    // Sends the file as Base64 lines; false when it cannot be read.
    bool EncodeAttachment(const QString& fileName);

private:
    // A message item: every line that begins with "." gets another one.
    void SendDataLine(const QByteArray& text);
    void SendMessage(BodyEncoding encoding, const QByteArray& domain);
    // After the greeting: EHLO, and with STARTTLS the switch and EHLO again.
    // The last reply, or nothing when the dialogue cannot go on (code set).
    std::optional<QByteArray> Greet(const QByteArray& heloName, int& code);
    // AUTH PLAIN or LOGIN as the EHLO reply offers them; false when it failed
    // (code set).
    bool Authenticate(const QByteArray& ehloReply, int& code);

    // The AUTH line of the EHLO reply, for a server that offers no mechanism
    // of ours.
    QByteArray FAuthOffer;
};
