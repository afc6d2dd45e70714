// The mail step: the POP3 check and the mail, on the worker thread.
#include "MailStep.h"
#include "LarkCore.h"
#include "LarkTimer.h"
#include "SimpleMail.h"

void TLarkCore::SendNotification(bool online) {
    const TMailData mail = FSettings.Mail;
    const QString address = online ? FAddressText : QStringLiteral("offline");
    QString subject = mail.Subject;
    subject.replace(QStringLiteral("%IP%"), address);
    QString body = mail.Text;
    body.replace(QStringLiteral("%Date%"), FDateText);
    body.replace(QStringLiteral("%Time%"), FTimeText);
    body.replace(QStringLiteral("%IP%"), address);

    ++FMailsPending;
    const quint64 stage = FStage;
    RunOnWorker([this, mail, subject, body, stage, cancel = FCancel] {
        MailWaits waits;
        waits.cancel = cancel;
        if (mail.Auth == u"Pop3") {
            TPOP3Object pop3;
            pop3.Server = mail.POP3Srv;
            pop3.User = mail.AuthID;
            pop3.Password = mail.AuthPw;
            pop3.Waits = waits;
            const int code = pop3.Check();
            QMetaObject::invokeMethod(
                this, [this, code] { Pop3Checked(code); }, Qt::QueuedConnection);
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
        const int smtpCode = smtp.Send();
        QMetaObject::invokeMethod(
            this, [this, smtpCode, stage] { MailFinished(smtpCode, stage); }, Qt::QueuedConnection);
    });
}

void TLarkCore::Pop3Checked(int code) {
    if (FClosed)
        return;
    if (code == 0)
        AddStatusMsg(4, QStringLiteral("+POP3-Check OK"));
    else
        AddStatusMsg(2, QStringLiteral("+POP3-Check gescheitert: ") + Pop3FailureReason(code));
}

void TLarkCore::MailFinished(int smtpCode, quint64 stage) {
    --FMailsPending;
    if (FClosed)
        return;
    if (smtpCode == 0) {
        AddStatusMsg(3, QStringLiteral("+Mailversand OK"));
    } else {
        FMailFailed = true;
        AddStatusMsg(2, QStringLiteral("-Mailversand gescheitert: ") + SmtpFailureReason(smtpCode));
    }
    // The run waited for the mail to finish.
    if (stage == FStage && FAutoMode && Timer->tag() == stFinish)
        Timer->setEnabled(true);
    emit mailEnded(smtpCode == 0);
}
