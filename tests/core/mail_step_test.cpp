// The mail step and the mail settings dialog on the main form, against the
// real SMTP and POP3 servers.
#include "DlgMail.h"
#include "FormFixture.h"
#include "MailPeers.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

using peers::MailFaultPeer;
using peers::Pop3Peer;
using peers::SmtpPeer;

namespace {

const QString BoxUser = QStringLiteral("larkbox");
const QString BoxPassword = QStringLiteral("Pop-s3cret");
const QString SmtpUser = QStringLiteral("mailuser");
const QString SmtpPassword = QStringLiteral("s3cr3t-Pw");

TMailData mailData(const QString& server) {
    TMailData data;
    data.Server = server;
    data.From = QStringLiteral("lark@example.org");
    data.Sender = QStringLiteral("Netlark");
    data.To = QStringLiteral("anna@example.org");
    data.Subject = QStringLiteral("dynamische IP-Adresse ist %IP%");
    data.Text = QStringLiteral("Die IP-Adresse lautet: %IP%\r\n\r\nhttp://%IP%,  ftp://%IP%\r\n\r\n"
                               "[ gueltig seit %Date%, %Time% Uhr ]");
    data.Auth = QStringLiteral("no");
    return data;
}

QByteArray body(const QByteArray& data) {
    return data.mid(data.indexOf("\r\n\r\n") + 4);
}

// The list's lines behind the start message, with their colour: "-" for
// red, "+" otherwise.
QStringList markedLines(const FormFixture& f) {
    QStringList lines;
    const QTextDocument* doc = f.form->List->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        const QString text = b.text().mid(11);
        if (text.isEmpty() || text.startsWith(u"Netlark gestartet am "))
            continue;
        const bool red = b.begin().fragment().charFormat().foreground().color() == Qt::red;
        lines.append((red ? u'-' : u'+') + text);
    }
    return lines;
}

} // namespace

class MailFormTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void mailWithTheAddress();
    void offlineMail();
    void smtpFailures_data();
    void smtpFailures();
    void pop3Check_data();
    void pop3Check();
    void authMode_data();
    void authMode();
    void levels_data();
    void levels();
    void noSecretInListOrLog();

    void dialogTakesValuesOverOnOkWithChange();
    void dialogLeavesDataAlone_data();
    void dialogLeavesDataAlone();
    void dialogShowsTheMode_data();
    void dialogShowsTheMode();

private:
    // Runs BtnMailClick; act works on the open dialog, then OK or Cancel.
    void runDialog(FormFixture& f, const std::function<void(TDlgMailP*)>& act, bool ok);

    SmtpPeer m_smtp;
    SmtpPeer m_smtpRefusing;
    Pop3Peer m_pop3;
};

void MailFormTest::initTestCase() {
    QVERIFY2(m_smtp.start(), m_smtp.output().constData());
    SmtpPeer::Options refusing;
    refusing.refuse = QStringList{"zora@example.org", "yves@example.org"};
    QVERIFY2(m_smtpRefusing.start(refusing), m_smtpRefusing.output().constData());
    QVERIFY(m_pop3.start(BoxUser, BoxPassword, {"Subject: x\r\n\r\ny\r\n"}));
}

void MailFormTest::mailWithTheAddress() {
    FormFixture f;
    f.form->EdLevel->setValue(4);
    f.form->FMailData = mailData(m_smtp.server());
    f.form->FMailData.Subject = QStringLiteral("IP %IP% seit %Date%");
    f.form->EdIP->setText(QStringLiteral("84.12.3.4"));
    f.form->EdDat->setText(QStringLiteral("05.03.02 (Dienstag)"));
    f.form->EdUhr->setText(QStringLiteral("14:03"));
    const qsizetype before = m_smtp.messages().size();
    QVERIFY(f.form->SendNotification(true));
    QCOMPARE(markedLines(f), QStringList{"+Mailversand OK"});

    const QList<SmtpPeer::Message> messages = m_smtp.messages();
    QCOMPARE(messages.size(), before + 1);
    const QByteArray data = messages.last().data;
    // "%Date%" is not filled into the subject.
    QVERIFY(data.contains("\r\nSubject: IP 84.12.3.4 seit %Date%\r\n"));
    QCOMPARE(body(data), "Die IP-Adresse lautet: 84.12.3.4\r\n\r\n"
                         "http://84.12.3.4,  ftp://84.12.3.4\r\n\r\n"
                         "[ gueltig seit 05.03.02 (Dienstag), 14:03 Uhr ]\r\n\r\n");
    QVERIFY(messages.last().envelope[u"auth"].isNull());
}

void MailFormTest::offlineMail() {
    FormFixture f;
    f.form->FMailData = mailData(m_smtp.server());
    f.form->EdIP->setText(QStringLiteral("84.12.3.4"));
    QVERIFY(f.form->SendNotification(false));
    const QByteArray data = m_smtp.messages().last().data;
    QVERIFY(data.contains("\r\nSubject: dynamische IP-Adresse ist offline\r\n"));
    QVERIFY(body(data).startsWith("Die IP-Adresse lautet: offline\r\n\r\n"
                                  "http://offline,  ftp://offline\r\n"));
}

void MailFormTest::smtpFailures_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("reason");
    const QString refusing = m_smtpRefusing.server();
    const QString from = QStringLiteral("lark@example.org");
    const QString to = QStringLiteral("anna@example.org");
    QTest::newRow("-1 one recipient refused")
        << refusing << from << "anna@example.org, zora@example.org"
        << "undefinierter Fehler";
    QTest::newRow("-2 no recipient accepted")
        << refusing << from << "zora@example.org; yves@example.org"
        << "Empfänger nicht akzeptiert";
    QTest::newRow("-3 sender refused")
        << refusing << "zora@example.org" << to << "Absender nicht akzeptiert";
    QTest::newRow("1 closed after the greeting") << "fault" << from << to << "Übertragungsfehler";
    QTest::newRow("3 nothing on the port") << QStringLiteral("127.0.0.1:%1").arg(peers::freePort())
                                           << from << to << "Server nicht erreicht";
    QTest::newRow("4 unresolvable") << "host.invalid" << from << to << "keine Netzwerksverbindung";
    QTest::newRow("5 no server") << "" << from << to << "fehlende SMTP-Parameter";
}

void MailFormTest::smtpFailures() {
    QFETCH(QString, server);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, reason);
    MailFaultPeer fault;
    if (server == u"fault") {
        QVERIFY(fault.start({MailFaultPeer::send("220 fault\r\n"), MailFaultPeer::close()}));
        server = fault.server();
    }
    FormFixture f;
    f.form->EdLevel->setValue(4);
    f.form->FReportErrors = true;
    f.form->FMailData = mailData(server);
    f.form->FMailData.From = from;
    f.form->FMailData.To = to;
    QVERIFY(!f.form->SendNotification(true));
    QCOMPARE(markedLines(f), QStringList{"-Mailversand gescheitert: " + reason});
    QCOMPARE(f.boxes.size(), 1);
}

void MailFormTest::pop3Check_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("line");
    const QString pop3 = m_pop3.server();
    QTest::newRow("0") << pop3 << BoxPassword << "+POP3-Check OK";
    QTest::newRow("1") << pop3 << "falsch"
                       << "+POP3-Check gescheitert: Passwort falsch";
    QTest::newRow("2") << "fault" << BoxPassword << "+POP3-Check gescheitert: Konto unbekannt";
    QTest::newRow("3") << QStringLiteral("127.0.0.1:%1").arg(peers::freePort()) << BoxPassword
                       << "+POP3-Check gescheitert: Server nicht erreicht";
    QTest::newRow("4") << "host.invalid" << BoxPassword
                       << "+POP3-Check gescheitert: keine Netzwerksverbindung";
    QTest::newRow("5") << pop3 << ""
                       << "+POP3-Check gescheitert: fehlende POP3-Parameter";
}

void MailFormTest::pop3Check() {
    QFETCH(QString, server);
    QFETCH(QString, password);
    QFETCH(QString, line);
    MailFaultPeer fault;
    if (server == u"fault") {
        QVERIFY(fault.start({MailFaultPeer::send("+OK\r\n"), MailFaultPeer::line(),
                             MailFaultPeer::send("-ERR unknown\r\n"), MailFaultPeer::line(),
                             MailFaultPeer::send("+OK\r\n")}));
        server = fault.server();
    }
    FormFixture f;
    f.form->EdLevel->setValue(4);
    f.form->FReportErrors = true;
    f.form->FMailData = mailData(m_smtp.server());
    f.form->FMailData.Auth = QStringLiteral("Pop3");
    f.form->FMailData.POP3Srv = server;
    f.form->FMailData.AuthID = BoxUser;
    f.form->FMailData.AuthPw = password;
    const qsizetype before = m_smtp.messages().size();
    // The mail goes out whatever the check gave, without AUTH.
    QVERIFY(f.form->SendNotification(true));
    QCOMPARE(markedLines(f), (QStringList{line, "+Mailversand OK"}));
    QVERIFY(f.boxes.isEmpty());
    QCOMPARE(m_smtp.messages().size(), before + 1);
    QVERIFY(m_smtp.messages().last().envelope[u"auth"].isNull());
}

void MailFormTest::authMode_data() {
    QTest::addColumn<QString>("auth");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("authenticated");
    QTest::newRow("Auth, accepted") << "Auth" << SmtpPassword << "+Mailversand OK" << true;
    QTest::newRow("Auth, refused")
        << "Auth"
        << "falsch"
        << "-Mailversand gescheitert: Authentifizierung unzureichend" << false;
    QTest::newRow("no") << "no" << SmtpPassword << "+Mailversand OK" << false;
    QTest::newRow("other word, as no") << "auth" << SmtpPassword << "+Mailversand OK" << false;
}

void MailFormTest::authMode() {
    QFETCH(QString, auth);
    QFETCH(QString, password);
    QFETCH(QString, line);
    QFETCH(bool, authenticated);
    FormFixture f;
    f.form->EdLevel->setValue(4);
    f.form->FMailData = mailData(m_smtp.server());
    f.form->FMailData.Auth = auth;
    f.form->FMailData.POP3Srv = m_pop3.server();
    f.form->FMailData.AuthID = SmtpUser;
    f.form->FMailData.AuthPw = password;
    const qsizetype before = m_smtp.messages().size();
    QCOMPARE(f.form->SendNotification(true), line.startsWith(u'+'));
    QCOMPARE(markedLines(f), QStringList{line});
    if (!line.startsWith(u'+')) {
        QCOMPARE(m_smtp.messages().size(), before);
        return;
    }
    QCOMPARE(m_smtp.messages().size(), before + 1);
    QCOMPARE(m_smtp.messages().last().envelope[u"auth"].isString(), authenticated);
}

void MailFormTest::levels_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("smtpServer");
    QTest::addColumn<int>("pop3Level");
    QTest::addColumn<int>("smtpLevel");
    QTest::newRow("both succeed") << BoxPassword << m_smtp.server() << 4 << 3;
    QTest::newRow("both fail") << "falsch"
                               << "" << 2 << 2;
}

void MailFormTest::levels() {
    QFETCH(QString, password);
    QFETCH(QString, smtpServer);
    QFETCH(int, pop3Level);
    QFETCH(int, smtpLevel);
    for (int level = 0; level <= 4; ++level) {
        FormFixture f;
        f.form->EdLevel->setValue(level);
        f.form->FMailData = mailData(smtpServer);
        f.form->FMailData.Auth = QStringLiteral("Pop3");
        f.form->FMailData.POP3Srv = m_pop3.server();
        f.form->FMailData.AuthID = BoxUser;
        f.form->FMailData.AuthPw = password;
        f.form->SendNotification(true);
        QCOMPARE(markedLines(f).size(), int(level >= pop3Level) + int(level >= smtpLevel));
    }
}

void MailFormTest::noSecretInListOrLog() {
    FormFixture f;
    f.form->EdLevel->setValue(4);
    f.form->CbLog->setChecked(true);
    f.form->FLogFileName = f.path(QStringLiteral("Lark.log"));
    f.form->FMailData = mailData(m_smtp.server());
    f.form->FMailData.Auth = QStringLiteral("Auth");
    f.form->FMailData.AuthID = SmtpUser;
    f.form->FMailData.AuthPw = SmtpPassword;
    QVERIFY(f.form->SendNotification(true));
    f.form->FMailData.AuthPw = QStringLiteral("falsch-Pw");
    QVERIFY(!f.form->SendNotification(true));
    const QByteArray log = f.readFile(QStringLiteral("Lark.log"));
    QVERIFY(log.contains("Mailversand OK"));
    for (const QString& secret : {SmtpPassword, QStringLiteral("falsch-Pw")}) {
        QVERIFY(!log.contains(secret.toLatin1()));
        QVERIFY(!log.contains(secret.toLatin1().toBase64()));
        QVERIFY(!f.listLines().join(u'\n').contains(secret));
        QVERIFY(!f.form->StatusText->text().contains(secret));
    }
}

void MailFormTest::runDialog(FormFixture& f, const std::function<void(TDlgMailP*)>& act, bool ok) {
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TDlgMailP*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen = true;
        act(dialog);
        (ok ? dialog->BtnOK : dialog->BtnEsc)->click();
    });
    f.form->BtnMailClick();
    QVERIFY(seen);
}

void MailFormTest::dialogTakesValuesOverOnOkWithChange() {
    FormFixture f;
    TMailData data = mailData(QStringLiteral("smtp.example.org"));
    data.CC = QStringLiteral("cc@example.org");
    data.BCC = QStringLiteral("bcc@example.org");
    data.Auth = QStringLiteral("Auth");
    data.POP3Srv = QStringLiteral("pop.example.org");
    data.AuthID = QStringLiteral("ich");
    data.AuthPw = QStringLiteral("geheim");
    f.form->FMailData = data;
    f.form->FSettingsChanged = false;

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
            QCOMPARE(d->EdText->document()->blockCount(), 5);
            QVERIFY(d->RbAuthA->isChecked());
            QVERIFY(!d->EdPop3->isEnabled());
            QVERIFY(d->EdID->isEnabled() && d->EdPw->isEnabled());
            QCOMPARE(d->EdPop3->text(), data.POP3Srv);
            QCOMPARE(d->EdID->text(), data.AuthID);
            QCOMPARE(d->EdPw->text(), data.AuthPw);
            QVERIFY(!d->FChanged);

            d->EdServer->setText(QStringLiteral("mail.example.net:2525"));
            d->EdText->setPlainText(QStringLiteral("eins\nzwei"));
            d->RbAuth0->click();
            // Disabled fields are taken back as well.
            d->EdPw->setText(QStringLiteral("neu"));
        },
        true);

    QVERIFY(f.form->FSettingsChanged);
    const TMailData& now = f.form->FMailData;
    QCOMPARE(now.Server, QStringLiteral("mail.example.net:2525"));
    QCOMPARE(now.Text, QStringLiteral("eins\r\nzwei"));
    QCOMPARE(now.Auth, QStringLiteral("no"));
    QCOMPARE(now.AuthPw, QStringLiteral("neu"));
    QCOMPARE(now.POP3Srv, data.POP3Srv);
    QCOMPARE(now.AuthID, data.AuthID);
    QCOMPARE(now.CC, data.CC);
    QCOMPARE(now.BCC, data.BCC);
    QCOMPARE(now.Sender, data.Sender);
    QCOMPARE(now.From, data.From);
    QCOMPARE(now.To, data.To);
    QCOMPARE(now.Subject, data.Subject);
}

void MailFormTest::dialogLeavesDataAlone_data() {
    QTest::addColumn<bool>("change");
    QTest::addColumn<bool>("ok");
    QTest::newRow("OK without a change") << false << true;
    QTest::newRow("Cancel after a change") << true << false;
}

void MailFormTest::dialogLeavesDataAlone() {
    QFETCH(bool, change);
    QFETCH(bool, ok);
    FormFixture f;
    f.form->FMailData = mailData(QStringLiteral("smtp.example.org"));
    f.form->FMailData.Auth = QStringLiteral("Pop3");
    f.form->FSettingsChanged = false;
    runDialog(
        f,
        [&](TDlgMailP* d) {
            if (change) {
                d->EdSubject->setText(QStringLiteral("anders"));
                d->RbAuthA->click();
            }
        },
        ok);
    QVERIFY(!f.form->FSettingsChanged);
    QCOMPARE(f.form->FMailData.Subject, QStringLiteral("dynamische IP-Adresse ist %IP%"));
    QCOMPARE(f.form->FMailData.Auth, QStringLiteral("Pop3"));
}

void MailFormTest::dialogShowsTheMode_data() {
    QTest::addColumn<QString>("auth");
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
    QTest::newRow("other word") << "POP3"
                                << "RbAuth0"
                                << "no";
}

void MailFormTest::dialogShowsTheMode() {
    QFETCH(QString, auth);
    QFETCH(QString, checked);
    QFETCH(QString, stored);
    FormFixture f;
    f.form->FMailData = mailData(QStringLiteral("smtp.example.org"));
    f.form->FMailData.Auth = auth;
    runDialog(
        f,
        [&](TDlgMailP* d) {
            QVERIFY(d->findChild<QRadioButton*>(checked)->isChecked());
            QCOMPARE(d->EdPop3->isEnabled(), checked == u"RbAuthP");
            QCOMPARE(d->EdID->isEnabled(), checked != u"RbAuth0");
            d->EdBCC->setText(QStringLiteral("x@example.org"));
        },
        true);
    QCOMPARE(f.form->FMailData.Auth, stored);
}

QTEST_MAIN(MailFormTest)
#include "mail_form_test.moc"
