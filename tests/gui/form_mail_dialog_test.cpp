// The mail settings dialog as the window fills it from the settings and takes
// its result back.
#include "gui/DlgMail.h"
#include "gui/FormFixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

namespace {

// Drives the mail settings dialog through the window's BtnMailClick and checks which edits reach
// Settings().Mail. The dialog is modal, so runDialog queues its work beforehand; the queued
// callback finds the open dialog, hands it to the case's own function and then presses OK or
// Cancel. A case fills the settings, runs the dialog, and compares the stored values afterwards.
// Two cases also clear FSettingsChanged first and check it at the end, since that flag tells
// whether the window took the result.
TMailData mailData() {
    TMailData data;
    data.Server = QStringLiteral("smtp.example.org");
    data.From = QStringLiteral("lark@example.org");
    data.Sender = QStringLiteral("Netlark");
    data.To = QStringLiteral("anna@example.org");
    data.Subject = QStringLiteral("dynamische IP-Adresse ist %IP%");
    data.Text = QStringLiteral("Die IP-Adresse lautet: %IP%\r\n\r\nhttp://%IP%,  ftp://%IP%\r\n\r\n"
                               "[ gueltig seit %Date%, %Time% Uhr ]");
    data.Auth = QStringLiteral("no");
    return data;
}

} // namespace

class FormMailDialogTest : public QObject {
    Q_OBJECT

private slots:
    void takesValuesOverOnOkWithChange();
    void leavesDataAlone_data();
    void leavesDataAlone();
    void showsTheMode_data();
    void showsTheMode();

private:
    // Runs BtnMailClick; act works on the open dialog, then OK or Cancel.
    void runDialog(FormFixture& f, const std::function<void(TDlgMailP*)>& act, bool ok);
};

void FormMailDialogTest::runDialog(FormFixture& f, const std::function<void(TDlgMailP*)>& act,
                                   bool ok) {
    bool seen = false;
    // Queued before BtnMailClick, because that call comes back only when the dialog is closed; the
    // timer fires inside the dialog's own event loop. The locals captured by reference are still
    // alive then.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TDlgMailP*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen = true;
        // A failed check inside act returns from act alone, so the button below is still pressed
        // and the dialog does not stay open and hang the test.
        act(dialog);
        (ok ? dialog->BtnOK : dialog->BtnEsc)->click();
    });
    f.form->BtnMailClick();
    // Catches the case where no mail dialog was the active modal window, in which act and its
    // checks would not have run at all.
    QVERIFY(seen);
}

void FormMailDialogTest::takesValuesOverOnOkWithChange() {
    FormFixture f;
    // This copy stays as it was, so the checks at the end can tell edited fields from those that
    // must come back unchanged.
    TMailData data = mailData();
    data.CC = QStringLiteral("cc@example.org");
    data.BCC = QStringLiteral("bcc@example.org");
    data.Auth = QStringLiteral("Auth");
    data.POP3Srv = QStringLiteral("pop.example.org");
    data.AuthID = QStringLiteral("ich");
    data.AuthPw = QStringLiteral("geheim");
    f.core->Settings().Mail = data;
    f.core->FSettingsChanged = false;

    runDialog(
        f,
        [&](TDlgMailP* d) {
            QCOMPARE(d->EdServer->text(), data.Server);
            QCOMPARE(d->EdName->text(), data.Sender);
            QCOMPARE(d->EdFrom->text(), data.From);
            QCOMPARE(d->EdTo->text(), data.To);
            QCOMPARE(d->EdCC->text(), data.CC);
            QCOMPARE(d->EdBCC->text(), data.BCC);
            QCOMPARE(d->EdSubject->text(), data.Subject);
            // The text from mailData has four line breaks, so five blocks, two of them empty. If
            // each \r\n counted as two breaks there would be nine.
            QCOMPARE(d->EdText->document()->blockCount(), 5);
            QVERIFY(d->RbAuthA->isChecked());
            // In this mode only the ID and the password can be edited, yet the POP3 server field
            // still shows its stored value.
            QVERIFY(!d->EdPop3->isEnabled());
            QVERIFY(d->EdID->isEnabled() && d->EdPw->isEnabled());
            QCOMPARE(d->EdPop3->text(), data.POP3Srv);
            QCOMPARE(d->EdID->text(), data.AuthID);
            QCOMPARE(d->EdPw->text(), data.AuthPw);
            // Filling the fields must not count as a change, or OK without an edit would be taken
            // over too.
            QVERIFY(!d->FChanged);

            d->EdServer->setText(QStringLiteral("mail.example.net:2525"));
            d->EdText->setPlainText(QStringLiteral("eins\nzwei"));
            d->RbAuth0->click();
            // Disabled fields are taken back as well.
            d->EdPw->setText(QStringLiteral("neu"));
        },
        true);

    QVERIFY(f.core->FSettingsChanged);
    const TMailData& now = f.core->Settings().Mail;
    QCOMPARE(now.Server, QStringLiteral("mail.example.net:2525"));
    // The edit was given a bare \n between the lines; the stored text has \r\n again.
    QCOMPARE(now.Text, QStringLiteral("eins\r\nzwei"));
    QCOMPARE(now.Auth, QStringLiteral("no"));
    QCOMPARE(now.AuthPw, QStringLiteral("neu"));
    // The fields from here on were not edited. They still went through the dialog and back, and
    // their values differ from each other, so two mixed-up fields would show.
    QCOMPARE(now.POP3Srv, data.POP3Srv);
    QCOMPARE(now.AuthID, data.AuthID);
    QCOMPARE(now.CC, data.CC);
    QCOMPARE(now.BCC, data.BCC);
    QCOMPARE(now.Sender, data.Sender);
    QCOMPARE(now.From, data.From);
    QCOMPARE(now.To, data.To);
    QCOMPARE(now.Subject, data.Subject);
}

// Taking the data over needs both a change and OK. Each row has only one of the two, so the
// settings must stay as they were.
void FormMailDialogTest::leavesDataAlone_data() {
    QTest::addColumn<bool>("change");
    QTest::addColumn<bool>("ok");
    QTest::newRow("OK without a change") << false << true;
    QTest::newRow("Cancel after a change") << true << false;
}

void FormMailDialogTest::leavesDataAlone() {
    QFETCH(bool, change);
    QFETCH(bool, ok);
    FormFixture f;
    f.core->Settings().Mail = mailData();
    // Differs from both "no" and "Auth", so the click on RbAuthA is a real change, and a wrong
    // takeover shows in the stored mode.
    f.core->Settings().Mail.Auth = QStringLiteral("Pop3");
    f.core->FSettingsChanged = false;
    runDialog(
        f,
        [&](TDlgMailP* d) {
            if (change) {
                d->EdSubject->setText(QStringLiteral("anders"));
                d->RbAuthA->click();
            }
        },
        ok);
    QVERIFY(!f.core->FSettingsChanged);
    QCOMPARE(f.core->Settings().Mail.Subject, QStringLiteral("dynamische IP-Adresse ist %IP%"));
    QCOMPARE(f.core->Settings().Mail.Auth, QStringLiteral("Pop3"));
}

void FormMailDialogTest::showsTheMode_data() {
    QTest::addColumn<QString>("auth");
    // The object name of the radio button expected to be on; showsTheMode looks the button up by
    // it.
    QTest::addColumn<QString>("checked");
    QTest::addColumn<QString>("stored");
    QTest::newRow("no") << "no"
                        << "RbAuth0"
                        << "no";
    QTest::newRow("Pop3") << "Pop3"
                          << "RbAuthP"
                          << "Pop3";
    QTest::newRow("Auth") << "Auth"
                          << "RbAuthA"
                          << "Auth";
    // The stored word is compared with its case: "POP3" is not "Pop3", so the dialog shows
    // RbAuth0, and OK then writes "no".
    QTest::newRow("other word") << "POP3"
                                << "RbAuth0"
                                << "no";
}

void FormMailDialogTest::showsTheMode() {
    QFETCH(QString, auth);
    QFETCH(QString, checked);
    QFETCH(QString, stored);
    FormFixture f;
    f.core->Settings().Mail = mailData();
    f.core->Settings().Mail.Auth = auth;
    runDialog(
        f,
        [&](TDlgMailP* d) {
            QVERIFY(d->findChild<QRadioButton*>(checked)->isChecked());
            QCOMPARE(d->EdPop3->isEnabled(), checked == u"RbAuthP");
            QCOMPARE(d->EdID->isEnabled(), checked != u"RbAuth0");
            // An edit unrelated to the mode, needed because OK without a change stores nothing.
            // Without it the row with "POP3" would keep that word instead of "no".
            d->EdBCC->setText(QStringLiteral("x@example.org"));
        },
        true);
    QCOMPARE(f.core->Settings().Mail.Auth, stored);
}

QTEST_MAIN(FormMailDialogTest)
#include "form_mail_dialog_test.moc"
