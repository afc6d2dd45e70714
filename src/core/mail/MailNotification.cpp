// The main form's mail step and the mail settings dialog.
#include "DlgMail.h"
#include "MailStep.h"
#include "SimpleMail.h"
#include "UnitLark.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>

// Runs the POP3 login first when Auth is "Pop3", then sends the mail. A failed login is reported
// but does not stop the mail, and the return value depends on Send() alone: just code 0 gives
// true, so -1 (mail taken, some recipient refused) gives false. The call blocks until both
// dialogues are over.
bool TFrmLark::SendNotification(bool online) {
    bool result = false;
    if (FMailData.Auth == u"Pop3") {
        TPOP3Object pop3;
        pop3.Server = FMailData.POP3Srv;
        pop3.User = FMailData.AuthID;
        pop3.Password = FMailData.AuthPw;
        const int code = pop3.Check();
        if (code == 0)
            AddStatusMsg(4, QStringLiteral("+POP3-Check OK"));
        else
            AddStatusMsg(2, QStringLiteral("+POP3-Check gescheitert: ") + Pop3FailureReason(code));
    }

    TSMTPObject smtp;
    const QString address = online ? EdIP->text() : QStringLiteral("offline");
    // The placeholders are filled in copies, so FMailData keeps "%IP%" and the others for the next
    // mail.
    QString subject = FMailData.Subject;
    subject.replace(QStringLiteral("%IP%"), address);
    smtp.Server = FMailData.Server;
    smtp.SenderName = FMailData.Sender;
    smtp.FromAddress = FMailData.From;
    smtp.MailTo = FMailData.To;
    smtp.MailCC = FMailData.CC;
    smtp.MailBCC = FMailData.BCC;
    smtp.Subject = subject;
    // With other settings AuthUser stays unset, and the SMTP dialogue skips the login when it is
    // empty.
    if (FMailData.Auth == u"Auth") {
        smtp.AuthUser = FMailData.AuthID;
        smtp.AuthPassword = FMailData.AuthPw;
    }
    QString body = FMailData.Text;
    body.replace(QStringLiteral("%Date%"), EdDat->text());
    body.replace(QStringLiteral("%Time%"), EdUhr->text());
    body.replace(QStringLiteral("%IP%"), address);
    smtp.SetBodyText(body);

    const int code = smtp.Send();
    if (code == 0) {
        result = true;
        AddStatusMsg(3, QStringLiteral("+Mailversand OK"));
    } else {
        AddStatusMsg(2, QStringLiteral("-Mailversand gescheitert: ") + SmtpFailureReason(code));
    }
    return result;
}

void TFrmLark::BtnMailClick() {
    TDlgMailP dialog(this);
    dialog.EdServer->setText(FMailData.Server);
    dialog.EdName->setText(FMailData.Sender);
    dialog.EdFrom->setText(FMailData.From);
    dialog.EdTo->setText(FMailData.To);
    dialog.EdCC->setText(FMailData.CC);
    dialog.EdBCC->setText(FMailData.BCC);
    dialog.EdSubject->setText(FMailData.Subject);
    dialog.SetMailText(FMailData.Text);
    // Other values, such as "no", check neither button here.
    if (FMailData.Auth == u"Pop3")
        dialog.RbAuthP->setChecked(true);
    else if (FMailData.Auth == u"Auth")
        dialog.RbAuthA->setChecked(true);
    dialog.EdPop3->setText(FMailData.POP3Srv);
    dialog.EdID->setText(FMailData.AuthID);
    dialog.EdPw->setText(FMailData.AuthPw);
    // Cleared after the fields are filled, so that filling them does not count as a change by the
    // user.
    dialog.FChanged = false;

    // AfterModal() runs for both outcomes, hence before the early return.
    const bool accepted = dialog.exec() == QDialog::Accepted;
    AfterModal();
    // Cancelling, or accepting without a change, leaves FMailData and FSettingsChanged as they
    // were.
    if (!accepted || !dialog.FChanged)
        return;
    FSettingsChanged = true;
    FMailData.Server = dialog.EdServer->text();
    FMailData.Sender = dialog.EdName->text();
    FMailData.From = dialog.EdFrom->text();
    FMailData.To = dialog.EdTo->text();
    FMailData.CC = dialog.EdCC->text();
    FMailData.BCC = dialog.EdBCC->text();
    FMailData.Subject = dialog.EdSubject->text();
    FMailData.Text = dialog.MailText();
    // The buttons map back to the same words that SendNotification() compares; neither one checked
    // is stored as "no".
    if (dialog.RbAuthP->isChecked())
        FMailData.Auth = QStringLiteral("Pop3");
    else if (dialog.RbAuthA->isChecked())
        FMailData.Auth = QStringLiteral("Auth");
    else
        FMailData.Auth = QStringLiteral("no");
    FMailData.POP3Srv = dialog.EdPop3->text();
    FMailData.AuthID = dialog.EdID->text();
    FMailData.AuthPw = dialog.EdPw->text();
}
