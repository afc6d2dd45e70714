// The mail step: the POP3 check and the mail, on the worker thread.
#include "core/mail/MailFailure.h"
#include "core/mail/SimpleMail.h"
#include "core/platform/LarkTimer.h"
#include "core/platform/TlsTrust.h"
#include "core/settings/FieldCheck.h"
#include "core/workflow/LarkCore.h"

#include <type_traits>

namespace {

// The match is exact and case-sensitive: "starttls" and "tls" choose encryption, and any other
// text, the empty one included, gives None. SendNotification puts the settings of both servers
// through here and bases its password warnings on the result.
TMailSecurity securityOf(QStringView value) {
    if (value == u"starttls")
        return TMailSecurity::StartTls;
    if (value == u"tls")
        return TMailSecurity::Tls;
    return TMailSecurity::None;
}

// The likely fix when the server's first bytes did not fit the security
// chosen, with the usual ports of the choice it names.
template <class Dialogue> QString tlsHint(const Dialogue& dialogue) {
    // The dialogue's type alone decides at compile time whether SMTP or POP3 ports are suggested.
    constexpr bool smtp = std::is_same_v<Dialogue, TSMTPObject>;
    // Takes what follows the last colon, so "host:587" gives "587".
    const QString port = dialogue.Peer.section(u':', -1);
    switch (dialogue.TlsMismatch) {
    case MailTlsMismatch::PlainServer:
        return QStringLiteral("der Server spricht kein TLS auf Port %1 – „STARTTLS“ wählen (%2)?")
            .arg(port, smtp ? QStringLiteral("SMTP 587 oder 25") : QStringLiteral("POP3 110"));
    case MailTlsMismatch::TlsServer:
        return QStringLiteral("der Server erwartet TLS auf Port %1 – „SSL/TLS“ wählen (%2)?")
            .arg(port, smtp ? QStringLiteral("SMTP 465") : QStringLiteral("POP3 995"));
    case MailTlsMismatch::None:
        break;
    }
    return {};
}

// What the server did, for the detail line of a failed check or mail: codes
// and faults of POP3Object and SMTPObject alike.
template <class Dialogue>
QString faultDetail(int code, const Dialogue& dialogue, const MailWaits& waits) {
    // The code is looked at before the fault. Codes that explain themselves return from the first
    // switch; the rest fall through to the kind of fault and, last, to the server's own reply.
    const QString& peer = dialogue.Peer;
    switch (code) {
    case 0:
    case 5: // parameters missing: nothing went out
        return {};
    case mcNoNetwork:
        return dialogue.Fault == MailFault::NameUnknown ? failuredetail::nameUnknown(peer)
                                                        : QString();
    case mcTlsFailed:
        // The first word of TlsFailure makes the choice: a text starting with "Zertifikat" is
        // passed on as the reason, any other is replaced by the general TLS message. Whoever
        // rewords those texts must keep that first word.
        return dialogue.TlsFailure.startsWith(u"Zertifikat")
                   ? failuredetail::certificateRefused(peer, dialogue.TlsFailure)
                   : failuredetail::tlsFailed(peer);
    case mcReplyTooLong:
        return peer + QStringLiteral(": Antwort ohne Ende, Verbindung getrennt");
    default:
        break;
    }
    switch (dialogue.Fault) {
    case MailFault::Refused:
        return failuredetail::refused(peer);
    case MailFault::ConnectTimeout:
        return failuredetail::noAnswer(peer, waits.connectMs);
    case MailFault::ReplyTimeout:
        // This wait was recorded by the dialogue itself, whereas the connect timeout above quotes
        // the limit from waits.
        return failuredetail::noAnswer(peer, dialogue.FaultWaitMs);
    case MailFault::Closed:
        return failuredetail::aborted(peer);
    default:
        break;
    }
    return dialogue.Reply.isEmpty() ? QString() : failuredetail::reply(peer, dialogue.Reply);
}

// Called on the worker while the dialogue object still exists; only the finished text travels to
// the core's thread.
template <class Dialogue>
QString mailDetail(int code, const Dialogue& dialogue, const MailWaits& waits) {
    return failuredetail::hinted(faultDetail(code, dialogue, waits), tlsHint(dialogue));
}

} // namespace

// Checks the settings and builds the texts on the caller's thread, then hands the network part to
// the worker. A refused field or secret ends here with mailEnded(false), before FMailsPending is
// raised; otherwise MailFinished emits the result, unless the core is closed by then.
void TLarkCore::SendNotification(bool online) {
    if (const auto field = refusedLineField(FSettings, TFieldUse::Mail)) {
        FMailFailed = true;
        Halt(refusedLineFieldMsg(*field));
        emit mailEnded(false);
        return;
    }
    if (const auto problem = secretProblem(FSettings, TFieldUse::Mail)) {
        FMailFailed = true;
        Halt(u'-' + *problem);
        emit mailEnded(false);
        return;
    }
    // A copy, so that settings edited while the worker is sending cannot change this mail.
    const TMailData mail = FSettings.Mail;
    const QString address = online ? PublishedAddress(false) : QStringLiteral("offline");
    const QString address6 = online ? PublishedAddress(true) : QStringLiteral("offline");
    QString subject = mail.Subject;
    // The subject gets the addresses only; %Date% and %Time% are replaced in the body alone.
    // Neither address placeholder contains the other, so their order does not matter.
    subject.replace(QStringLiteral("%IP%"), address);
    subject.replace(QStringLiteral("%IP6%"), address6);
    QString body = mail.Text;
    body.replace(QStringLiteral("%Date%"), FDateText);
    body.replace(QStringLiteral("%Time%"), FTimeText);
    body.replace(QStringLiteral("%IP%"), address);
    body.replace(QStringLiteral("%IP6%"), address6);

    const TMailSecurity smtpSecurity = securityOf(mail.SMTPSecurity);
    const TMailSecurity pop3Security = securityOf(mail.POP3Security);
    // A password about to cross the net in plain text is worth a word.
    const bool password = !mail.AuthPw.isEmpty();
    // mail.Auth names the one server that receives the password, and only that connection is
    // judged. With "Pop3" over TLS and a plain SMTP server there is no warning, since the password
    // does not go to SMTP.
    if (password && mail.Auth == u"Auth" && smtpSecurity == TMailSecurity::None)
        AddStatusMsg(0, QStringLiteral("+Warnung: das SMTP-Passwort geht unverschlüsselt an ") +
                            mail.Server +
                            QStringLiteral(" (STARTTLS oder SSL/TLS in den e-Mail-Daten wählen)"));
    if (password && mail.Auth == u"Pop3" && pop3Security == TMailSecurity::None)
        AddStatusMsg(0, QStringLiteral("+Warnung: das POP3-Passwort geht unverschlüsselt an ") +
                            mail.POP3Srv +
                            QStringLiteral(" (STARTTLS oder SSL/TLS in den e-Mail-Daten wählen)"));

    // Raised before the worker starts and lowered by MailFinished ahead of its FClosed test, so
    // the count also falls while the core is closing.
    ++FMailsPending;
    const quint64 stage = FStage;
    // The worker gets copies of what it needs and uses this only as the receiver of queued calls.
    // page keeps the addresses of the upload this mail follows, even if FUploadAddrs changes
    // before the mail is through.
    RunOnWorker([this, mail, subject, body, stage, smtpSecurity, pop3Security,
                 caFile = FSettings.CAFile, cancel = FCancel, page = FUploadAddrs] {
        // The first reading of the system's authorities takes a while: not
        // on the window's thread.
        const QSslConfiguration tls = tlsConfiguration(caFile);
        MailWaits waits = mailWaits();
        waits.cancel = cancel;
        if (mail.Auth == u"Pop3") {
            TPOP3Object pop3;
            pop3.Server = mail.POP3Srv;
            pop3.User = mail.AuthID;
            pop3.Password = mail.AuthPw;
            pop3.Waits = waits;
            pop3.Security = pop3Security;
            pop3.Tls = tls;
            const int code = pop3.Check();
            // Posted before the mail's result from the same thread, so Pop3Checked runs ahead of
            // MailFinished. A failed check does not stop the mail: SMTP is tried whatever the
            // code.
            QMetaObject::invokeMethod(
                this,
                [this, reason = Pop3FailureReason(code, pop3.TlsFailure, pop3.Peer),
                 detail = mailDetail(code, pop3, waits),
                 code] { Pop3Checked(code, reason, detail); },
                Qt::QueuedConnection);
        }
        TSMTPObject smtp;
        smtp.Server = mail.Server;
        smtp.SenderName = mail.Sender;
        smtp.FromAddress = mail.From;
        smtp.MailTo = mail.To;
        smtp.MailCC = mail.CC;
        smtp.MailBCC = mail.BCC;
        smtp.Subject = subject;
        if (mail.Auth == u"Auth") {
            smtp.AuthUser = mail.AuthID;
            smtp.AuthPassword = mail.AuthPw;
        }
        smtp.SetBodyText(body);
        smtp.Waits = waits;
        smtp.Security = smtpSecurity;
        smtp.Tls = tls;
        const int smtpCode = smtp.Send();
        QMetaObject::invokeMethod(
            this,
            [this, smtpCode, reason = SmtpFailureReason(smtpCode, smtp.TlsFailure, smtp.Peer),
             detail = mailDetail(smtpCode, smtp, waits), stage,
             page] { MailFinished(smtpCode, reason, detail, stage, page); },
            Qt::QueuedConnection);
    });
}

// Both texts start with '+', so even a failed check is not marked as a failure and FMailFailed
// stays untouched. The result of the mail itself decides that.
void TLarkCore::Pop3Checked(int code, const QString& reason, const QString& detail) {
    if (FClosed)
        return;
    if (code == 0)
        AddStatusMsg(4, QStringLiteral("+POP3-Check OK"));
    else
        AddFailure(2, QStringLiteral("+POP3-Check gescheitert: ") + reason, detail);
}

void TLarkCore::MailFinished(int smtpCode, const QString& reason, const QString& detail,
                             quint64 stage, const TPageAddrs& page) {
    --FMailsPending;
    if (FClosed)
        return;
    if (smtpCode == 0) {
        // With a mail to follow, UploadFinished left the addresses of an online page unrecorded;
        // they count from here on. The key comes from FPublishedWith, the settings the upload
        // started with, not from the ones edited since.
        FPublishedAddrs = page;
        if (FPublishedWith)
            FPublishedKey = publicationKey(*FPublishedWith);
        AddStatusMsg(3, QStringLiteral("+Mailversand OK"));
    } else {
        FMailFailed = true;
        AddFailure(2, QStringLiteral("-Mailversand gescheitert: ") + reason, detail);
    }
    // The run waited for the mail to finish.
    if (stage == FStage && FAutoMode && Timer->tag() == stFinish)
        Timer->setEnabled(true);
    emit mailEnded(smtpCode == 0);
}
