/*
 * Sends one mail over a blocking SMTP connection and reports the outcome as a code. Send checks
 * the parameters, connects and lets RunDialogue go through greeting, authentication, envelope and
 * message; afterwards it copies the connection's fault data and drops the Socket. The code is set
 * ahead of the steps it describes, so an early return already carries the right reason. Commands
 * and message text both leave through SendLine, but message lines that may begin with a dot must
 * pass SendDataLine first. ProtocolOpen is true only while the message text goes out, which keeps
 * the dialogue out of the protocol file.
 */
#include "core/mail/SMTPObject.h"

#include "core/mail/MailEncoding.h"
#include "core/platform/HostPort.h"
#include "core/platform/TcpConnect.h"
#include "core/platform/TextLines.h"
#include "core/platform/Win1252.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>

namespace {

int defaultPort(TMailSecurity security) {
    switch (security) {
    case TMailSecurity::StartTls:
        return 587;
    case TMailSecurity::Tls:
        return 465;
    case TMailSecurity::None:
        break;
    }
    return 25;
}

// Whether a line of the EHLO reply ("250-KEYWORD ..." or "250 KEYWORD") names it.
bool offers(const QByteArray& reply, QByteArrayView keyword) {
    for (const QByteArray& line : splitLines(reply)) {
        // Skips the three digits and the "-" or blank behind them.
        const QByteArray extension = line.mid(4).toUpper();
        // The character behind the keyword must end it, so a longer extension name that merely
        // begins the same does not match.
        if (extension.startsWith(keyword) &&
            (extension.size() == keyword.size() || extension[keyword.size()] == ' ' ||
             extension[keyword.size()] == '='))
            return true;
    }
    return false;
}

// The mechanisms of the AUTH extension, upper case, and the line that offers them.
QList<QByteArray> authMechanisms(const QByteArray& reply, QByteArray* offer = nullptr) {
    QList<QByteArray> mechanisms;
    for (const QByteArray& line : splitLines(reply)) {
        const QByteArray extension = line.mid(4).toUpper();
        if (extension.startsWith("AUTH ") || extension.startsWith("AUTH=")) {
            // "250-AUTH PLAIN LOGIN" gives PLAIN and LOGIN. Several AUTH lines add up, while offer
            // keeps the last of them.
            mechanisms += extension.mid(5).simplified().split(' ');
            if (offer)
                *offer = line;
        }
    }
    return mechanisms;
}
const QByteArray Mailer = "X-Mailer: Netlark (the Netlark developers)";

// The part of an address behind its last "@", when it can name a domain.
QByteArray addressDomain(const QString& address) {
    const QString domain = address.mid(address.lastIndexOf(u'@') + 1);
    // The "@" must be tested on its own: without one lastIndexOf gives -1 and domain is the whole
    // address.
    const bool usable =
        address.contains(u'@') && !domain.isEmpty() &&
        std::all_of(domain.begin(), domain.end(), [](QChar c) {
            // The limit of 128 comes first because isLetterOrNumber also accepts letters outside
            // ASCII, which toLatin1 could not carry unharmed.
            return c.unicode() < 128 && (c.isLetterOrNumber() || c == u'.' || c == u'-');
        });
    return usable ? domain.toLatin1() : QByteArray();
}

// key="name" for a plain name, else in UTF-8 as RFC 2231 spells it.
QByteArray fileParameter(const QByteArray& key, const QString& name) {
    // A quote or backslash would break the quoted form, so such names are percent-encoded too. "a
    // b.pdf" stays as it is in quotes; "Ü.pdf" becomes key*=UTF-8''%C3%9C.pdf.
    const bool plain = std::all_of(name.begin(), name.end(), [](QChar c) {
        return c.unicode() >= 32 && c.unicode() < 127 && c != u'"' && c != u'\\';
    });
    if (plain)
        return key + "=\"" + name.toLatin1() + '"';
    return key + "*=UTF-8''" + name.toUtf8().toPercentEncoding();
}

} // namespace

void TSMTPObject::SetBodyText(const QString& text) {
    QString unified = text;
    // CR LF has to go first, or each pair would turn into two line breaks. "a\r\nb\r" becomes
    // "a\nb\n", splits into "a", "b" and an empty text, and loses that last one. An empty text
    // ends with an empty Body.
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    Body = unified.split(u'\n');
    // A line break at the very end adds no empty line.
    if (unified.isEmpty() || unified.endsWith(u'\n'))
        Body.removeLast();
}

int TSMTPObject::Send() {
    if (Server.size() < 4 || FromAddress.size() < 6 || MailTo.size() < 6)
        return 5;
    // Changes the member itself, so the replacement subject is still there after the call.
    if (Subject.isEmpty() || Subject.at(0) < u' ' || Subject == u" ")
        Subject = QStringLiteral("no subject");

    const HostPort target = splitHostPort(Server, quint16(defaultPort(Security)));
    Peer = target.host + u':' + QString::number(target.port);
    FaultWaitMs = 0;
    Reply.clear();
    TlsMismatch = MailTlsMismatch::None;
    int status = mcNoNetwork;
    Socket = ConnectMailServer(target.host, target.port, status, Waits,
                               Security == TMailSecurity::Tls ? &Tls : nullptr, TlsFailure, &Fault,
                               &TlsMismatch);
    if (!Socket)
        return status;
    // From here on there is a connection, so failures are the dialogue's; those of the connection
    // attempt have already returned with their own status.
    int code = 1;
    RunDialogue(code);
    // A reply too long to read tells more than the step it broke.
    if (Socket->tooLong())
        code = mcReplyTooLong;
    TlsMismatch = Socket->tlsMismatch();
    Fault = Socket->fault();
    FaultWaitMs = Socket->faultWaitMs();
    Reply =
        fromPeerText(Socket->lastRefusal().isEmpty() ? Socket->lastReply() : Socket->lastRefusal());
    // The AUTH offer tells why, not the reply before it.
    if (code == -5)
        Reply = fromPeerText(FAuthOffer);
    Socket.reset();
    return code;
}

qint64 TSMTPObject::SendLine(const QByteArray& text) {
    const QByteArray line = text + "\r\n";
    // Copies whatever is sent while the file is open. RunDialogue opens it after the server's
    // go-ahead for DATA and closes it before the final dot, so credentials never get in.
    if (ProtocolOpen)
        ProtocolStream.write(line);
    return Socket->send(line);
}

// An empty result ends the dialogue. When a reply simply fails to come, code keeps the caller's
// value; only the STARTTLS steps set one. Without STARTTLS a refusal is returned like any other
// reply, so that RunDialogue can fall back to HELO.
std::optional<QByteArray> TSMTPObject::Greet(const QByteArray& heloName, int& code) {
    SendLine("EHLO " + heloName);
    QByteArray reply = Socket->readSmtpReply();
    if (Security != TMailSecurity::StartTls || reply.isEmpty())
        return reply.isEmpty() ? std::nullopt : std::optional(reply);
    // Never on in plain text when the server cannot switch.
    if (!reply.startsWith('2') || !offers(reply, "STARTTLS")) {
        code = mcNoStartTls;
        SendLine("QUIT");
        return std::nullopt;
    }
    SendLine("STARTTLS");
    if (!Socket->readSmtpReply().startsWith('2')) {
        code = mcNoStartTls;
        return std::nullopt;
    }
    // Only the host is used here, so the port passed as default does not matter.
    if (!Socket->startTls(splitHostPort(Server, 0).host, Tls)) {
        TlsFailure = Socket->tlsFailure();
        code = mcTlsFailed;
        return std::nullopt;
    }
    // What the server offered before the switch no longer counts; AUTH and 8BITMIME are judged by
    // the reply that came over TLS.
    SendLine("EHLO " + heloName);
    reply = Socket->readSmtpReply();
    return reply.isEmpty() ? std::nullopt : std::optional(reply);
}

bool TSMTPObject::Authenticate(const QByteArray& ehloReply, int& code) {
    const QList<QByteArray> mechanisms = authMechanisms(ehloReply, &FAuthOffer);
    const bool plain = mechanisms.contains("PLAIN");
    const bool login = mechanisms.contains("LOGIN");
    if (!plain && !login) {
        // No credentials go out by a mechanism we cannot do.
        code = -5;
        SendLine("QUIT");
        return false;
    }
    // Covers each failing return below. After a success RunDialogue replaces it with its own code.
    code = -4;
    const QByteArray user = toWin1252(AuthUser);
    const QByteArray password = toWin1252(AuthPassword);
    // PLAIN needs one round trip less; in plain text LOGIN stays first where
    // the server has it, as it always did.
    if (plain && (!login || Socket->isEncrypted())) {
        // PLAIN puts an empty first field, the user and the password into one item, parted by NUL
        // bytes: "ab" and "cd" make six bytes before encoding.
        SendLine("AUTH PLAIN " + EncodeBase64('\0' + user + '\0' + password));
    } else {
        // The prompts' texts are not defined; any 334 asks for the next item.
        SendLine("AUTH LOGIN");
        if (!Socket->readSmtpReply().startsWith("334"))
            return false;
        SendLine(EncodeBase64(user));
        if (!Socket->readSmtpReply().startsWith("334"))
            return false;
        SendLine(EncodeBase64(password));
    }
    return Socket->readSmtpReply().startsWith('2');
}

void TSMTPObject::RunDialogue(int& code) {
    code = 1;
    QByteArray resultLog = " ";
    bool someAccepted = false;
    bool allAccepted = true;
    bool receiving = true;
    // authMechanisms writes the offer only when it finds an AUTH line, so an old one would
    // otherwise survive into this mail.
    FAuthOffer.clear();

    if (!Socket->readSmtpReply().startsWith('2'))
        return;
    // This computer, never the server: servers refuse a HELO with their own name.
    const QString localName = canonicalHostName(Waits.cancel.get());
    const QByteArray heloName = HeloName(localName, Socket->localAddress());
    const std::optional<QByteArray> greeting = Greet(heloName, code);
    if (!greeting)
        return;
    QByteArray reply = *greeting;
    const bool extended = reply.startsWith('2');
    if (extended) {
        code = -3;
        // Authentication needs both a user and an AUTH offer. A server that offers none gets the
        // mail without credentials, and so does one that knows only HELO.
        if (!AuthUser.isEmpty() && !authMechanisms(reply).isEmpty() && !Authenticate(reply, code))
            return;
    } else {
        SendLine("HELO " + heloName);
        if (!Socket->readSmtpReply().startsWith('2'))
            return;
    }

    QList<QByteArray> lines;
    for (const QString& line : std::as_const(Body))
        lines.append(line.toUtf8());
    // Must be settled before MAIL FROM, which announces 8-bit text to the server; SendMessage then
    // has to use the same encoding.
    const BodyEncoding encoding = ChooseBodyEncoding(lines, extended && offers(reply, "8BITMIME"));
    SendLine("MAIL FROM:<" + FromAddress.toUtf8() + ">" +
             (encoding == BodyEncoding::EightBit ? " BODY=8BITMIME" : ""));
    reply = Socket->readSmtpReply();
    // Stands for the sender, and also for DATA or the message being refused or a recipient's reply
    // not coming, until a later step sets another code.
    code = -3;
    if (!reply.startsWith('2'))
        return;

    // The envelope names the BCC recipients too; SendMessage writes no header for them.
    for (const MailAddress& recipient :
         ParseAddressList(MailTo) + ParseAddressList(MailCC) + ParseAddressList(MailBCC)) {
        if (!receiving)
            break;
        const QByteArray entry = recipient.address.toUtf8();
        SendLine("RCPT TO:<" + entry + ">");
        reply = Socket->readSmtpReply();
        // No reply at all means the connection has failed. The loop ends, and both branches below
        // are skipped because receiving is false.
        if (reply.isEmpty()) {
            receiving = false;
        } else if (reply.startsWith('2')) {
            someAccepted = true;
            resultLog += entry + "|";
        } else {
            allAccepted = false;
        }
    }

    // One accepted recipient is enough to go on. With two of three accepted the mail is sent and
    // ends as -1; with none the code becomes -2.
    if (receiving && someAccepted) {
        SendLine("DATA");
        if (Socket->readSmtpReply().startsWith('3')) {
            if (LogProtocol && !ProtocolFile.isEmpty()) {
                ProtocolStream.setFileName(ProtocolFile);
                // If the file cannot be opened, ProtocolOpen stays false and the mail goes out
                // without a copy.
                ProtocolOpen = ProtocolStream.open(QIODevice::WriteOnly | QIODevice::Truncate);
            }
            // The computer's own name, else the sender's domain, else the address.
            const QByteArray senderDomain = addressDomain(FromAddress);
            SendMessage(encoding, IsFullyQualified(localName) ? localName.toLatin1()
                                  : !senderDomain.isEmpty()   ? senderDomain
                                                              : heloName);
            if (ProtocolOpen) {
                ProtocolOpen = false;
                ProtocolStream.close();
            }
            // Goes through SendLine on purpose: SendDataLine would double the dot and the server
            // would keep waiting for the end of the message.
            SendLine("\r\n.");
            reply = Socket->readSmtpReply();
            resultLog += "Send OK";
            if (reply.startsWith('2'))
                code = allAccepted ? 0 : -1;
        }
    } else if (receiving) {
        code = -2;
    }

    // Reached only when the dialogue got as far as the recipients; the earlier returns write no
    // result log.
    if (!ResultLogFile.isEmpty())
        appendLine(ResultLogFile, resultLog);
    SendLine("QUIT");
}

void TSMTPObject::SendDataLine(const QByteArray& text) {
    QByteArray out = text;
    if (out.startsWith('.'))
        out.prepend('.');
    // A lone "." on a line would end the message, and the server removes one leading dot from each
    // line. An item may hold several lines, hence the search behind every CR LF: ".a\r\n.b"
    // becomes "..a\r\n..b".
    for (qsizetype at = out.indexOf("\r\n"); at >= 0; at = out.indexOf("\r\n", at + 2)) {
        if (at + 2 < out.size() && out[at + 2] == '.')
            out.insert(at + 2, '.');
    }
    SendLine(out);
}

void TSMTPObject::SendMessage(BodyEncoding encoding, const QByteArray& domain) {
    const QDateTime now = QDateTime::currentDateTime();
    SendDataLine(FoldHeader("From: " + FormatMailbox({SenderName, FromAddress})));
    SendDataLine(FoldHeader("To: " + FormatAddressList(ParseAddressList(MailTo))));
    const QByteArray cc = FormatAddressList(ParseAddressList(MailCC));
    if (!cc.isEmpty())
        SendDataLine(FoldHeader("Cc: " + cc));
    SendDataLine(FoldHeader("Subject: " + EncodeHeaderText(Subject)));
    if (!ReplyTo.isEmpty())
        SendDataLine(FoldHeader("Reply-To: " + FormatAddressList(ParseAddressList(ReplyTo))));
    SendDataLine("Date: " + FormatMailDate(now) + "\r\n" + Mailer);
    SendDataLine("Message-ID: " + MakeMessageId(domain) + "\r\nMIME-Version: 1.0");

    const bool multipart = !Attachments.isEmpty();
    // Built from the clock: at 14:05:09 it begins "-----_NEXT_140509_". The same value must serve
    // the header and all delimiters, so it is made once; delimiters put "--" before it, and the
    // last one adds "--" behind.
    const QByteArray boundary = "-----_NEXT_" + now.toString(u"hhmmss").toLatin1() + "_" +
                                now.toString(u"ddMMyy").toLatin1() + "_WM";
    if (multipart) {
        SendDataLine("Content-Type: multipart/mixed; \r\n boundary=\"" + boundary + "\"");
        // The leading CR LF ends the mail's headers. The sentence before the first delimiter is
        // shown only by programs that don't know MIME.
        SendDataLine("\r\nmehrteilige Nachricht im MIME-Format\r\n\r\n--" + boundary);
    }
    // The CR LF at the end, together with the one SendLine adds, makes the blank line that parts
    // headers from text. In a single-part mail these are the mail's own headers, otherwise those
    // of the first part.
    SendDataLine("Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: " +
                 TransferEncodingName(encoding) + "\r\n");
    for (const QString& line : std::as_const(Body)) {
        const QByteArray bytes = line.toUtf8();
        SendDataLine(encoding == BodyEncoding::QuotedPrintable ? EncodeQuotedPrintable(bytes)
                                                               : bytes);
    }

    if (!multipart)
        return;
    for (const QString& path : std::as_const(Attachments)) {
        // Only the file name goes into the mail, not the folder it came from.
        const QString name = QFileInfo(path).fileName();
        SendDataLine("\r\n--" + boundary + "\r\nContent-Type: application/octet-stream; " +
                     fileParameter("name", name) +
                     "\r\nContent-Transfer-Encoding: base64\r\n"
                     "Content-Disposition: attachment; " +
                     fileParameter("filename", name) + "\r\n");
        EncodeAttachment(path);
        SendDataLine({});
    }
    SendDataLine("\r\n--" + boundary + "--");
}

bool TSMTPObject::EncodeAttachment(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The file is read whole before anything is sent, so a read error sends none of it.
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    // Base64 contains no dot, so these lines need no doubling and go straight to SendLine.
    for (const QByteArray& batch : AttachmentBatches(content))
        SendLine(batch);
    return true;
}
