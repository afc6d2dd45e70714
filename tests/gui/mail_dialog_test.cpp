// The mail settings dialog on its own: its controls, the enabling by the
// authentication mode and the change flag.
#include "gui/DlgMail.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

// Checks the mail dialog without main window, core or settings file: each test builds a fresh
// TDlgMailP and works on its widgets directly. Widgets are reached either as public members or by
// object name, so renaming an object breaks the tests as much as removing it. The change flag is a
// plain field that nothing here expects to clear itself; tests therefore set it to false right
// before the one action that has to raise it. The stored forms of security mode and mail text are
// checked by writing a value in and reading it back.
class MailDialogTest : public QObject {
    Q_OBJECT

private slots:
    void controls();
    void passwordShowsHashes();
    void modeEnablesFields_data();
    void modeEnablesFields();
    void changesSetTheFlag_data();
    void changesSetTheFlag();
    void securityValues_data();
    void securityValues();
    void memoTextKeepsCrLfLines();
};

void MailDialogTest::controls() {
    TDlgMailP dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Netlark - e-Mail-Parameter"));
    QCOMPARE(dialog.size(), QSize(483, 615));
    // Object name and caption of each input. The names are plain ASCII, while the captions contain
    // umlauts and are therefore decoded as UTF-8 below.
    const struct {
        const char* edit;
        const char* caption;
    } fields[] = {
        {"EdServer", "SMTP-Server:"},
        {"EdFrom", "Absender-e-Mail:"},
        {"EdName", "Absender-Name:"},
        {"EdTo", "Mail-Empfänger:"},
        {"EdCC", "Kopie-Empfänger:"},
        {"EdBCC", "Blindkopie-Empfänger:"},
        {"EdSubject", "Mail-Betreff:"},
        {"EdText", "Mail-Text:"},
        {"EdPop3", "POP3-Server:"},
        {"EdID", "Benutzername:"},
        {"EdPw", "Passwort:"},
        {"EdSmtpSec", "Verbindungssicherheit:"},
        {"EdPop3Sec", "Verbindungssicherheit:"},
    };
    for (const auto& field : fields) {
        auto* edit = dialog.findChild<QWidget*>(QLatin1StringView(field.edit));
        QVERIFY2(edit, field.edit);
        bool labelled = false;
        // The label must be the buddy of this very field. The text alone would not do, as
        // "Verbindungssicherheit:" appears twice, once for each security box.
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            labelled |= label->buddy() == edit && label->text() == QString::fromUtf8(field.caption);
        QVERIFY2(labelled, field.edit);
    }
    QCOMPARE(dialog.findChild<QGroupBox*>(QStringLiteral("GrAuth"))->title(),
             QStringLiteral("Authentifizierung"));
    const auto* text = dialog.findChild<QPlainTextEdit*>(QStringLiteral("EdText"));
    QCOMPARE(text->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(dialog.RbAuth0->text(), QStringLiteral("keine"));
    QCOMPARE(dialog.RbAuthP->text(), QStringLiteral("POP3-Check vor Senden"));
    QCOMPARE(dialog.RbAuthA->text(), QStringLiteral("Senden mit AUTH"));
    QVERIFY(dialog.RbAuth0->isChecked());
    for (QComboBox* box : {dialog.EdSmtpSec, dialog.EdPop3Sec}) {
        QCOMPARE(box->count(), 3);
        QCOMPARE(box->itemText(0), QStringLiteral("Keine"));
        QCOMPARE(box->itemText(1), QStringLiteral("STARTTLS"));
        QCOMPARE(box->itemText(2), QStringLiteral("SSL/TLS"));
    }
    QVERIFY(dialog.EdSmtpSec->isEnabled());
    // Follows from RbAuth0 being the preset: without authentication neither the POP3 server nor
    // the login is used. The name is passed as message, so a failure tells which widget it was.
    for (const char* name :
         {"EdPop3", "LabPop3", "EdPop3Sec", "LabPop3Sec", "EdID", "LabID", "EdPw", "LabPW"})
        QVERIFY2(!dialog.findChild<QWidget*>(QLatin1StringView(name))->isEnabled(), name);
    QVERIFY(dialog.findChild<QPushButton*>(QStringLiteral("BtnOK")));
    QVERIFY(dialog.findChild<QPushButton*>(QStringLiteral("BtnEsc")));
    // Filling the controls while building the dialog must not count as a change by the user.
    QVERIFY(!dialog.FChanged);
}

// The mask affects the display only: six letters show as six hashes, while text() still returns
// the password itself.
void MailDialogTest::passwordShowsHashes() {
    TDlgMailP dialog;
    dialog.show();
    dialog.EdPw->setText(QStringLiteral("geheim"));
    QCOMPARE(dialog.EdPw->displayText(), QStringLiteral("######"));
    QCOMPARE(dialog.EdPw->text(), QStringLiteral("geheim"));
}

// The login is needed by both authenticating modes, the POP3 fields only by the check before
// sending.
void MailDialogTest::modeEnablesFields_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("pop3");
    QTest::addColumn<bool>("login");
    QTest::newRow("keine") << "RbAuth0" << false << false;
    QTest::newRow("POP3-Check vor Senden") << "RbAuthP" << true << true;
    QTest::newRow("Senden mit AUTH") << "RbAuthA" << false << true;
}

void MailDialogTest::modeEnablesFields() {
    QFETCH(QString, button);
    QFETCH(bool, pop3);
    QFETCH(bool, login);
    TDlgMailP dialog;
    dialog.show();
    // From another mode, so that every button really changes something.
    (button == u"RbAuthP" ? dialog.RbAuthA : dialog.RbAuthP)->click();
    // Cleared after the preparing click, which may have raised it, so only the click under test
    // can set it again.
    dialog.FChanged = false;
    dialog.findChild<QRadioButton*>(button)->click();
    QVERIFY(dialog.FChanged);
    QCOMPARE(dialog.EdPop3->isEnabled(), pop3);
    QCOMPARE(dialog.LabPop3->isEnabled(), pop3);
    QCOMPARE(dialog.EdPop3Sec->isEnabled(), pop3);
    // The casts give the list one common type; with QLineEdit and QLabel pointers mixed it could
    // not be deduced.
    for (QWidget* widget :
         {static_cast<QWidget*>(dialog.EdID), static_cast<QWidget*>(dialog.LabID),
          static_cast<QWidget*>(dialog.EdPw), static_cast<QWidget*>(dialog.LabPW)})
        QCOMPARE(widget->isEnabled(), login);
}

// Text inputs only. The two security boxes have no text to type into and are checked in
// securityValues().
void MailDialogTest::changesSetTheFlag_data() {
    QTest::addColumn<QString>("name");
    for (const char* name : {"EdServer", "EdFrom", "EdName", "EdTo", "EdCC", "EdBCC", "EdSubject",
                             "EdText", "EdPop3", "EdID", "EdPw"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void MailDialogTest::changesSetTheFlag() {
    QFETCH(QString, name);
    TDlgMailP dialog;
    dialog.show();
    // A disabled field takes no keys, and in the preset mode EdPop3, EdID and EdPw are disabled.
    // This mode opens them all. It is set before the flag is cleared, as it may raise the flag
    // itself.
    dialog.RbAuthP->setChecked(true); // every field enabled
    dialog.FChanged = false;
    QWidget* widget = dialog.findChild<QWidget*>(name);
    widget->setFocus();
    QTest::keyClicks(widget, QStringLiteral("x"));
    QVERIFY(dialog.FChanged);
}

// "saved" differs from "stored" where the word is not known. The comparison is case-sensitive:
// "TLS" is not "tls", so it selects index 0 and is saved as "none".
void MailDialogTest::securityValues_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("saved");
    QTest::newRow("none") << "none" << 0 << "none";
    QTest::newRow("starttls") << "starttls" << 1 << "starttls";
    QTest::newRow("tls") << "tls" << 2 << "tls";
    QTest::newRow("missing key") << "" << 0 << "none";
    QTest::newRow("unknown word") << "TLS" << 0 << "none";
}

void MailDialogTest::securityValues() {
    QFETCH(QString, stored);
    QFETCH(int, index);
    QFETCH(QString, saved);
    TDlgMailP dialog;
    dialog.RbAuthP->setChecked(true);
    for (QComboBox* box : {dialog.EdSmtpSec, dialog.EdPop3Sec}) {
        TDlgMailP::SetSecurity(box, stored);
        QCOMPARE(box->currentIndex(), index);
        QCOMPARE(TDlgMailP::Security(box), saved);
        dialog.FChanged = false;
        // Picks an entry that is surely not the current one, 0 to 1, 1 to 2 and 2 to 0. Setting
        // the same index again would send no change signal.
        box->setCurrentIndex((index + 1) % 3);
        QVERIFY(dialog.FChanged);
    }
}

// The text has two CRLF breaks in a row, which makes three blocks, the middle one empty. A
// carriage return counted as a break of its own would give more. Qt's plain text uses bare line
// feeds, so the last check holds only if MailText() returns CRLF again.
void MailDialogTest::memoTextKeepsCrLfLines() {
    TDlgMailP dialog;
    const QString text = QStringLiteral("Die IP-Adresse lautet: %IP%\r\n\r\nhttp://%IP%");
    dialog.SetMailText(text);
    QCOMPARE(dialog.EdText->document()->blockCount(), 3);
    QCOMPARE(dialog.MailText(), text);
}

QTEST_MAIN(MailDialogTest)
#include "mail_dialog_test.moc"
