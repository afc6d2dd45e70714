/*
 * Logs in to a POP3 mailbox over one blocking connection and turns the outcome into a code, a
 * short summary and lists of message details. Check resets the result fields, connects, hands the
 * open Socket to RunDialogue and copies the connection's fault data out before the Socket goes.
 * RunDialogue calls ReadDetails only after a good login; from there on the code can change only if
 * a reply proves too long. FSummary is overwritten ahead of each step, so after a failure it still
 * names the step that got stuck.
 */
#include "core/mail/POP3Object.h"

#include "core/platform/HostPort.h"
#include "core/platform/IntText.h"
#include "core/platform/TextLines.h"
#include "core/platform/Win1252.h"

#include <algorithm>

namespace {

constexpr quint16 Pop3Port = 110;
constexpr quint16 Pop3sPort = 995;
constexpr QByteArrayView ListEnd = "\n.\r\n";
constexpr qsizetype HeaderValueMax = 254;

// The most messages whose details one check reads.
constexpr qsizetype MaxMessages = 1000;

// The text after the first blank; all of it when there is none.
QByteArray afterBlank(const QByteArray& line) {
    // Without a blank indexOf gives -1, so mid(0) returns the whole line; "2 345" gives "345".
    return line.mid(line.indexOf(' ') + 1);
}

// The text up to its first character below a space.
QByteArray firstField(const QByteArray& text) {
    qsizetype end = 0;
    // The cast matters where char is signed: bytes from 128 up would count as negative and end the
    // field early. The CR left over from splitting at LF ends it as intended.
    while (end < text.size() && static_cast<unsigned char>(text[end]) >= ' ')
        ++end;
    return text.left(end);
}

} // namespace

int TPOP3Object::Check() {
    LoggedIn = false;
    MessageCount = 0;
    if (Server.size() < 4 || User.isEmpty() || Password.isEmpty())
        return 5;

    FSummary = QStringLiteral(" NoNet");
    const HostPort target =
        splitHostPort(Server, Security == TMailSecurity::Tls ? Pop3sPort : Pop3Port);
    Peer = target.host + u':' + QString::number(target.port);
    FaultWaitMs = 0;
    Reply.clear();
    TlsMismatch = MailTlsMismatch::None;
    int code = mcNoNetwork;
    // The TLS settings go along only when TLS starts with the first byte. For STARTTLS the pointer
    // is null, and RunDialogue does the handshake after STLS.
    Socket = ConnectMailServer(target.host, target.port, code, Waits,
                               Security == TMailSecurity::Tls ? &Tls : nullptr, TlsFailure, &Fault,
                               &TlsMismatch);
    if (Socket) {
        RunDialogue(code);
        if (Socket->tooLong())
            code = mcReplyTooLong;
        // These values live in the connection, so they must be copied before Socket.reset().
        TlsMismatch = Socket->tlsMismatch();
        Fault = Socket->fault();
        FaultWaitMs = Socket->faultWaitMs();
        Reply = fromPeerText(Socket->lastRefusal().isEmpty() ? Socket->lastReply()
                                                             : Socket->lastRefusal());
        Socket.reset();
    }

    if (!ResultLogFile.isEmpty())
        appendLine(ResultLogFile, toWin1252(FSummary));
    return code;
}

void TPOP3Object::RunDialogue(int& code) {
    if (!ReadPositiveReply(*Socket)) {
        code = 3;
        return;
    }
    if (Security == TMailSecurity::StartTls) {
        SendMailLine(*Socket, "STLS");
        if (!ReadPositiveReply(*Socket)) {
            code = refusedOr(mcNoStartTls);
            SendMailLine(*Socket, "QUIT");
            return;
        }
        if (!Socket->startTls(splitHostPort(Server, Pop3Port).host, Tls)) {
            TlsFailure = Socket->tlsFailure();
            code = mcTlsFailed;
            return;
        }
    }
    SendMailLine(*Socket, "USER " + toWin1252(User));
    // Set before the reply is read, so a refusal or a timeout leaves the matching text behind.
    FSummary = QStringLiteral(" NoBox");
    if (!ReadPositiveReply(*Socket)) {
        code = refusedOr(2);
    } else {
        SendMailLine(*Socket, "PASS " + toWin1252(Password));
        FSummary = QStringLiteral(" NoPass");
        if (!ReadPositiveReply(*Socket)) {
            code = refusedOr(1);
        } else {
            // The login counts from here: ReadDetails may give up at STAT or LIST and the code
            // stays 0.
            code = 0;
            LoggedIn = true;
            ReadDetails();
        }
    }
    SendMailLine(*Socket, "QUIT");
    ReadPositiveReply(*Socket);
}

int TPOP3Object::refusedOr(int refusal) const {
    // No whole reply came: the receive timed out or the connection broke,
    // which says nothing about the account or the password.
    return Socket->isBroken() ? 3 : refusal;
}

void TPOP3Object::ReadDetails() {
    SendMailLine(*Socket, "STAT");
    FSummary = QStringLiteral(" NoStat");
    const QByteArray stat = Socket->readToMark("\n", Pop3ListSize);
    if (!stat.startsWith('+') || !stat.contains('\n'))
        return;
    QByteArray count = "0";
    // Digits start at index 4, behind "+OK ". For "+OK 3 1200" the blank ends the loop with count
    // "03", which parses to 3; the leading "0" keeps the count from being empty when no digit
    // follows.
    for (qsizetype i = 4; i < stat.size() && static_cast<unsigned char>(stat[i]) >= '0'; ++i)
        count += stat[i];
    MessageCount = parseInt32(fromWin1252(count)).value_or(0);
    FSummary = QStringLiteral(" ") + fromWin1252(count) + QStringLiteral(" Msg");
    if (MessageCount <= 0)
        return;

    SendMailLine(*Socket, "LIST");
    const QByteArray list = Socket->readToMark(ListEnd, Pop3ListSize, {}, true, Pop3ListMax);
    if (!list.startsWith('+') || !list.contains(ListEnd) || Socket->tooLong())
        return;
    SendMailLine(*Socket, "UIDL");
    const QByteArray uidl = Socket->readToMark(ListEnd, Pop3ListSize, {}, true, Pop3ListMax);
    if (Socket->tooLong())
        return;

    // The count is the server's word: only what its lists hold is read, and
    // at most so many messages.
    const QList<QByteArray> sizes = list.split('\n');
    const QList<QByteArray> ids = uidl.split('\n');
    // Element 0 of the split is the "+OK" status line, so message k stands at index k and the size
    // less one bounds it.
    const int listed = int(std::min<qsizetype>({MessageCount, sizes.size() - 1, MaxMessages}));
    // The lists keep entries of earlier checks, so message k of this one is at first + k - 1.
    const qsizetype first = MsgUID.size();
    for (int k = 1; k <= listed; ++k) {
        MsgSize.append(QStringLiteral("0") + fromWin1252(firstField(afterBlank(sizes[k]))));
        const QByteArray id = k < ids.size() ? firstField(afterBlank(ids[k])) : QByteArray();
        // Message numbers stand in for missing ids. A "." is the end mark of a UIDL list shorter
        // than LIST's, not an id.
        MsgUID.append(id.isEmpty() || id == "." ? QString::number(k) : fromWin1252(id));
    }

    // A server that has gone quiet would otherwise cost one wait per message.
    for (int k = 1; k <= listed && !Socket->isBroken(); ++k) {
        // Asks for the headers and one body line. The loop can stop early, so MsgFrom, MsgSubject
        // and MsgDate may end up shorter than MsgSize and MsgUID.
        SendMailLine(*Socket, "TOP " + QByteArray::number(k) + " 1");
        const QByteArray top = Socket->readToMark(ListEnd, Pop3TopSize, {}, true);
        QString from, subject, date;
        for (const QByteArray& line : splitLines(top)) {
            // "FROM: " and "DATE: " fill the six characters exactly; "Subject: " has nine, so it
            // is known by its first six and its value starts at 9.
            const QByteArray key = line.left(6).toUpper();
            if (key == "FROM: ")
                from = fromWin1252(line.mid(6, HeaderValueMax));
            else if (key == "DATE: ")
                date = fromWin1252(line.mid(6, HeaderValueMax));
            else if (key == "SUBJEC")
                subject = fromWin1252(line.mid(9, HeaderValueMax));
        }
        const QString none = QStringLiteral("ohne_Angabe");
        if (from.isEmpty())
            from = none;
        if (subject.isEmpty())
            subject = none;
        if (date.isEmpty())
            date = none;
        MsgFrom.append(from);
        MsgSubject.append(subject);
        MsgDate.append(date);
        FSummary += QStringLiteral("\r\n ") + QString::number(k) + u'|' + MsgUID.at(first + k - 1) +
                    u'|' + from + u'|' + subject + u'|' + date;
    }
}
