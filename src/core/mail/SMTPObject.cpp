#include "SMTPObject.h"

#include "HostPort.h"
#include "MailEncoding.h"
#include "TextLines.h"
#include "Win1252.h"

#include <QDateTime>
#include <QFileInfo>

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
        const QByteArray extension = line.mid(4).toUpper();
        if (extension.startsWith(keyword) &&
            (extension.size() == keyword.size() || extension[keyword.size()] == ' ' ||
             extension[keyword.size()] == '='))
            return true;
    }
    return false;
}

// The mechanisms of the AUTH extension, upper case.
QList<QByteArray> authMechanisms(const QByteArray& reply) {
    QList<QByteArray> mechanisms;
    for (const QByteArray& line : splitLines(reply)) {
        const QByteArray extension = line.mid(4).toUpper();
        if (extension.startsWith("AUTH ") || extension.startsWith("AUTH="))
            mechanisms += extension.mid(5).simplified().split(' ');
    }
    return mechanisms;
}
const QByteArray Mailer = "X-Mailer: Netlark (the Netlark developers)";

// Blanks and control characters off both ends.
QByteArray trimEntry(const QByteArray& entry) {
    qsizetype begin = 0;
    qsizetype end = entry.size();
    while (begin < end && static_cast<unsigned char>(entry[begin]) <= ' ')
        ++begin;
    while (end > begin && static_cast<unsigned char>(entry[end - 1]) <= ' ')
        --end;
    return entry.mid(begin, end - begin);
}

// The address inside the first "<" and ">", or the whole entry.
QByteArray envelopeAddress(QByteArray entry) {
    const qsizetype open = entry.indexOf('<');
    if (open < 0)
        return entry;
    entry.remove(0, open + 1);
    const qsizetype close = entry.indexOf('>');
    if (close >= 0)
        entry.remove(close, 99);
    return entry;
}

// The entries of a recipient field for its header, blanks trimmed, empty
// entries left out (a trailing ";" must not leave a dangling ", ").
QByteArray headerList(const QString& field) {
    QByteArray joined;
    for (const QByteArray& line : splitLines(toWin1252(field))) {
        const QByteArray entry = trimEntry(line);
        if (entry.isEmpty())
            continue;
        if (!joined.isEmpty())
            joined += ", ";
        joined += EncodeHeaderText(entry);
    }
    return joined;
}

QString separatorsToLines(QString field) {
    field.replace(u';', QStringLiteral("\r\n"));
    field.replace(u',', QStringLiteral("\r\n"));
    return field;
}

} // namespace

void TSMTPObject::SetBodyText(const QString& text) {
    Body.clear();
    for (const QByteArray& line : splitLines(toWin1252(text)))
        Body.append(fromWin1252(line));
}

int TSMTPObject::Send() {
    if (Server.size() < 4 || FromAddress.size() < 6 || MailTo.size() < 6)
        return 5;
    if (Subject.isEmpty() || Subject.at(0) < u' ' || Subject == u" ")
        Subject = QStringLiteral("no subject");

    const HostPort target = splitHostPort(Server, quint16(defaultPort(Security)));
    Peer = target.host + u':' + QString::number(target.port);
    FaultWaitMs = 0;
    Reply.clear();
    int status = mcNoNetwork;
    Socket = ConnectMailServer(target.host, target.port, status, Waits,
                               Security == TMailSecurity::Tls ? &Tls : nullptr, TlsFailure, &Fault);
    if (!Socket)
        return status;
    int code = 1;
    RunDialogue(code);
    // A reply too long to read tells more than the step it broke.
    if (Socket->tooLong())
        code = mcReplyTooLong;
    Fault = Socket->fault();
    FaultWaitMs = Socket->faultWaitMs();
    Reply =
        fromPeerText(Socket->lastRefusal().isEmpty() ? Socket->lastReply() : Socket->lastRefusal());
    Socket.reset();
    return code;
}

qint64 TSMTPObject::SendLine(const QByteArray& text) {
    const QByteArray line = text + "\r\n";
    if (ProtocolOpen)
        ProtocolStream.write(line);
    return Socket->send(line);
}

bool TSMTPObject::PromptAsks(const QByteArray& word) {
    const QByteArray reply = Socket->readSmtpReply();
    return reply.startsWith('3') && DecodeBase64(reply.mid(4, 255)).toUpper().contains(word);
}

std::optional<QByteArray> TSMTPObject::Greet(const QByteArray& serverName, int& code) {
    SendLine("EHLO " + serverName);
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
    if (!Socket->startTls(splitHostPort(Server, 0).host, Tls)) {
        TlsFailure = Socket->tlsFailure();
        code = mcTlsFailed;
        return std::nullopt;
    }
    SendLine("EHLO " + serverName);
    reply = Socket->readSmtpReply();
    return reply.isEmpty() ? std::nullopt : std::optional(reply);
}

void TSMTPObject::RunDialogue(int& code) {
    code = 1;
    QByteArray resultLog = " ";
    bool someAccepted = false;
    bool allAccepted = true;
    bool receiving = true;

    if (!Socket->readSmtpReply().startsWith('2'))
        return;
    // The configured name, without a port.
    const QByteArray serverName = toWin1252(splitHostPort(Server, 0).host);
    const std::optional<QByteArray> greeting = Greet(serverName, code);
    if (!greeting)
        return;
    QByteArray reply = *greeting;
    if (reply.startsWith('2')) {
        code = -3;
        if (!AuthUser.isEmpty() && reply.toUpper().contains("AUTH")) {
            const QList<QByteArray> mechanisms = authMechanisms(reply);
            code = -4;
            if (mechanisms.contains("PLAIN") && !mechanisms.contains("LOGIN")) {
                SendLine("AUTH PLAIN " +
                         EncodeBase64('\0' + toWin1252(AuthUser) + '\0' + toWin1252(AuthPassword)));
            } else {
                SendLine("AUTH LOGIN");
                if (!PromptAsks("USERNAME"))
                    return;
                SendLine(EncodeBase64(toWin1252(AuthUser)));
                if (!PromptAsks("PASSWORD"))
                    return;
                SendLine(EncodeBase64(toWin1252(AuthPassword)));
            }
            if (!Socket->readSmtpReply().startsWith('2'))
                return;
        }
    } else {
        SendLine("HELO " + serverName);
        if (!Socket->readSmtpReply().startsWith('2'))
            return;
    }

    SendLine("MAIL FROM:<" + toWin1252(FromAddress) + ">");
    reply = Socket->readSmtpReply();
    code = -3;
    if (!reply.startsWith('2'))
        return;

    MailTo = separatorsToLines(MailTo);
    MailCC = separatorsToLines(MailCC);
    MailBCC = separatorsToLines(MailBCC);
    const QString all = MailTo + QStringLiteral("\r\n") + MailCC + QStringLiteral("\r\n") + MailBCC;
    for (const QByteArray& line : splitLines(toWin1252(all))) {
        if (!receiving)
            break;
        const QByteArray entry = envelopeAddress(trimEntry(line));
        if (entry.isEmpty())
            continue;
        SendLine("RCPT TO:<" + entry + ">");
        reply = Socket->readSmtpReply();
        if (reply.isEmpty()) {
            receiving = false;
        } else if (reply.startsWith('2')) {
            someAccepted = true;
            resultLog += entry + "|";
        } else {
            allAccepted = false;
        }
    }

    if (receiving && someAccepted) {
        SendLine("DATA");
        if (Socket->readSmtpReply().startsWith('3')) {
            if (LogProtocol && !ProtocolFile.isEmpty()) {
                ProtocolStream.setFileName(ProtocolFile);
                ProtocolOpen = ProtocolStream.open(QIODevice::WriteOnly | QIODevice::Truncate);
            }
            SendMessage();
            if (ProtocolOpen) {
                ProtocolOpen = false;
                ProtocolStream.close();
            }
            SendLine("\r\n.");
            reply = Socket->readSmtpReply();
            resultLog += "Send OK";
            if (reply.startsWith('2'))
                code = allAccepted ? 0 : -1;
        }
    } else if (receiving) {
        code = -2;
    }

    if (!ResultLogFile.isEmpty())
        appendLine(ResultLogFile, resultLog);
    SendLine("QUIT");
}

void TSMTPObject::SendDataLine(const QByteArray& text) {
    QByteArray out = text;
    if (out.startsWith('.'))
        out.prepend('.');
    for (qsizetype at = out.indexOf("\r\n"); at >= 0; at = out.indexOf("\r\n", at + 2)) {
        if (at + 2 < out.size() && out[at + 2] == '.')
            out.insert(at + 2, '.');
    }
    SendLine(out);
}

void TSMTPObject::SendMessage() {
    const QDateTime now = QDateTime::currentDateTime();
    SendDataLine("From: " + EncodeHeaderText(toWin1252(SenderName)) + " <" +
                 toWin1252(FromAddress) + ">");
    SendDataLine("To: " + headerList(MailTo));
    const QByteArray cc = headerList(MailCC);
    if (!cc.isEmpty())
        SendDataLine("Cc: " + cc);
    SendDataLine("Subject: " + EncodeHeaderText(toWin1252(Subject)));
    if (!ReplyTo.isEmpty())
        SendDataLine("Reply-To: " + EncodeHeaderText(toWin1252(ReplyTo)));
    SendDataLine("Date: " + FormatMailDate(now) + "\r\n" + Mailer);

    const bool multipart = !Attachments.isEmpty();
    const QByteArray boundary = "-----_NEXT_" + now.toString(u"hhmmss").toLatin1() + "_" +
                                now.toString(u"ddMMyy").toLatin1() + "_WM";
    if (multipart) {
        SendDataLine("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; \r\n boundary=\"" +
                     boundary + "\"");
        SendDataLine("\r\nmehrteilige Nachricht im MIME-Format\r\n\r\n--" + boundary);
    }
    SendDataLine("Content-Type: text/plain; charset=iso-8859-1\r\n"
                 "Content-Transfer-Encoding: 8bit\r\n");
    for (const QString& line : std::as_const(Body))
        SendDataLine(WrapMailLine(toWin1252(line)));

    if (!multipart)
        return;
    for (const QString& path : std::as_const(Attachments)) {
        const QByteArray name = toWin1252(QFileInfo(path).fileName());
        SendDataLine("\r\n--" + boundary + "\r\nContent-Type: application/octet-stream; name=\"" +
                     name +
                     "\"\r\nContent-Transfer-Encoding: base64\r\n"
                     "Content-Disposition: attachment; filename=\"" +
                     name + "\"\r\n");
        EncodeAttachment(path);
        SendDataLine({});
    }
    SendDataLine("\r\n--" + boundary + "--");
}

bool TSMTPObject::EncodeAttachment(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    for (const QByteArray& batch : AttachmentBatches(content))
        SendLine(batch);
    return true;
}
