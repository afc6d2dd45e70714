// The mail step on the bare core, against the real SMTP and POP3 servers and
// scripted peers for the faults they do not produce.
#include "core/CoreFixture.h"
#include "core/mail/MailLine.h"
#include "peers/MailPeers.h"
#include "peers/TestCA.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using peers::MailFaultPeer;
using peers::PeerSecurity;
using peers::Pop3Peer;
using peers::SmtpPeer;
using peers::TestCA;

// Lets the enum serve as a column type in the data table of mailOverStartTls. The macro
// specialises a Qt template, so it has to stand at global scope, outside the anonymous namespace
// below.
Q_DECLARE_METATYPE(TestCA::Kind)

namespace {

// The account both POP3 peers are started with in initTestCase. It differs from the SMTP account,
// so a login with the wrong pair would be refused.
const QString BoxUser = QStringLiteral("larkbox");
const QString BoxPassword = QStringLiteral("Pop-s3cret");
// m_smtp is started without options, yet authMode expects it to accept this pair, so the pair has
// to match the peer's own default account.
const QString SmtpUser = QStringLiteral("mailuser");
const QString SmtpPassword = QStringLiteral("s3cr3t-Pw");

// The common starting point of the tests: a plain mail without login. The POP3 server, the account
// and the security fields keep their defaults, and a test sets just what it needs on top. The
// placeholders stay unfilled here, since filling them is the core's work.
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

// Cuts at the first blank line, the end of the mail header, and skips its four bytes. Later blank
// lines, such as those in the mail text, stay in the result. The data must be a whole message with
// its header.
QByteArray body(const QByteArray& data) {
    return data.mid(data.indexOf("\r\n\r\n") + 4);
}

// Sends the mail and waits for its end: the signal's argument (ok), empty
// when it never came.
QVariantList sendMail(CoreFixture& f, bool online = true) {
    // The spy has to exist before the step starts. Its wait counts signals that arrive while it
    // runs, so even a step that fails at once, as with no server entered, must report from the
    // event loop and not from inside SendNotification.
    QSignalSpy ended(f.core.get(), &TLarkCore::mailEnded);
    f.core->SendNotification(online);
    // The minute is a ceiling for a hung step. On a timeout the empty list equals neither Sent nor
    // Failed, so the caller's comparison fails.
    if (!ended.wait(60000))
        return {};
    return ended.takeFirst();
}

// Written as the argument list of mailEnded, one bool, so that they compare directly with what
// sendMail returns.
const QVariantList Sent{true};
const QVariantList Failed{false};

// The listed lines behind the start message, marked "-" for a failure and
// "+" otherwise.
// The line before a login whose password would go out in plain text.
QString plainPasswordWarning(const char* protocol, const QString& server) {
    // The leading "+" is the mark markedLines gives a line that is no failure: the warning does
    // not stop the login. Both markers are filled in one call, so a "%" in the server name could
    // not be taken for a marker.
    return QStringLiteral("+Warnung: das %1-Passwort geht unverschlüsselt an %2 (STARTTLS oder "
                          "SSL/TLS in den e-Mail-Daten wählen)")
        .arg(QLatin1StringView(protocol), server);
}

// Turns the fixture's messages into strings that can be compared whole, so a test checks wording,
// order, failure flag and the absence of further lines in one go. Messages that are not listed are
// left out, whatever their text.
QStringList markedLines(const CoreFixture& f) {
    QStringList lines;
    for (const TStatusMsg& msg : f.messages) {
        // Drops the fixed 11 characters in front of the message text. The start message is
        // recognised by the text behind them, so the cut has to come first.
        const QString text = msg.line.mid(11);
        if (!msg.listed || text.startsWith(u"Netlark gestartet am "))
            continue;
        lines.append((msg.failure ? u'-' : u'+') + text);
    }
    return lines;
}

// Counts the messages flagged for a report box. With FReportErrors set, a failed mail is expected
// to give exactly one and a failed POP3 check none.
qsizetype reportCount(const CoreFixture& f) {
    return std::count_if(f.messages.cbegin(), f.messages.cend(),
                         [](const TStatusMsg& msg) { return msg.report; });
}

} // namespace

// The peers are shared by the test functions and keep the mails they received. Tests therefore
// compare message counts with a count taken before sending, or look at the last message, and do
// not expect an empty server. Tests that need special server options start a peer of their own.
class MailStepTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this slot before the others, and if it fails the test functions are not run.
    // The others can thus rely on running peers.
    void initTestCase();

    void mailWithTheAddress();
    void offlineMail();
    // A slot whose name ends in "_data" fills the table for the slot without that ending. Qt Test
    // calls it first and then runs the test once for each row, so the two names must stay in step.
    void smtpFailures_data();
    void smtpFailures();
    void pop3Check_data();
    void pop3Check();
    void authMode_data();
    void authMode();
    void authWithoutPlainOrLogin();
    void levels_data();
    void levels();
    void noSecretInListOrLog();
    void closingAbandonsASilentServer();
    void mailOverStartTls_data();
    void mailOverStartTls();
    void hostilePeerEndsTheStep_data();
    void hostilePeerEndsTheStep();
    void wrongSecurityHint_data();
    void wrongSecurityHint();

private:
    TestCA m_ca;
    // Takes the mail in most tests, including those where the POP3 server is the one under test.
    SmtpPeer m_smtp;
    SmtpPeer m_smtpRefusing;
    SmtpPeer m_smtpTls; // TLS from the first byte
    Pop3Peer m_pop3;
    Pop3Peer m_pop3Tls; // POP3S on its second port
};

void MailStepTest::initTestCase() {
    // The authority comes first, because the TLS peers below are started with certificate and key
    // files it has made.
    QVERIFY2(m_ca.create(), m_ca.output().constData());
    QVERIFY2(m_smtp.start(), m_smtp.output().constData());
    SmtpPeer::Options refusing;
    // The list holds for senders as well as recipients: smtpFailures uses zora in both roles and
    // expects a different reason for each.
    refusing.refuse = QStringList{"zora@example.org", "yves@example.org"};
    QVERIFY2(m_smtpRefusing.start(refusing), m_smtpRefusing.output().constData());
    // One message lies in the box, so a successful POP3 check runs against a mailbox that is not
    // empty.
    QVERIFY(m_pop3.start(BoxUser, BoxPassword, {"Subject: x\r\n\r\ny\r\n"}));
    SmtpPeer::Options tls;
    tls.security = PeerSecurity::Tls;
    tls.certFile = m_ca.certFile(TestCA::Good);
    tls.keyFile = m_ca.keyFile(TestCA::Good);
    QVERIFY2(m_smtpTls.start(tls), m_smtpTls.output().constData());
    QVERIFY2(m_pop3Tls.start(BoxUser, BoxPassword, {},
                             {m_ca.certFile(TestCA::Good), m_ca.keyFile(TestCA::Good)}),
             m_pop3Tls.log().constData());
}

// Follows one mail from the settings to the bytes the server received: placeholders filled, core
// busy meanwhile, one result line and one message. It drives the core by hand instead of through
// sendMail to look at Busy between start and end.
void MailStepTest::mailWithTheAddress() {
    CoreFixture f;
    // Level 4 is the highest that the levels test tries and lists the success lines of both the
    // POP3 check and the mail. At the lower levels some of them would be missing from the
    // comparison.
    f.settings().MsgLevel = 4;
    f.settings().Mail = mailData(m_smtp.server());
    f.settings().Mail.Subject = QStringLiteral("IP %IP% seit %Date%");
    f.core->SetCurrentData(QStringLiteral("84.12.3.4"), QStringLiteral("05.03.02 (Dienstag)"),
                           QStringLiteral("14:03"));
    const qsizetype before = m_smtp.messages().size();
    f.core->SendNotification(true);
    // The dialogue runs on; the core is busy until it ends.
    QVERIFY(f.core->Busy());
    // Creating the spy after the start is fine here, since the end is signalled from the event
    // loop, which does not run before the wait below.
    QSignalSpy ended(f.core.get(), &TLarkCore::mailEnded);
    QVERIFY(ended.wait(30000));
    QCOMPARE(ended.first(), Sent);
    QVERIFY(!f.core->Busy());
    QCOMPARE(markedLines(f), QStringList{"+Mailversand OK"});

    const QList<SmtpPeer::Message> messages = m_smtp.messages();
    QCOMPARE(messages.size(), before + 1);
    const QByteArray data = messages.last().data;
    // "%Date%" is not filled into the subject.
    QVERIFY(data.contains("\r\nSubject: IP 84.12.3.4 seit %Date%\r\n"));
    // The text in mailData has no line end of its own, while the received body ends in two.
    QCOMPARE(body(data), "Die IP-Adresse lautet: 84.12.3.4\r\n\r\n"
                         "http://84.12.3.4,  ftp://84.12.3.4\r\n\r\n"
                         "[ gueltig seit 05.03.02 (Dienstag), 14:03 Uhr ]\r\n\r\n");
    // A null "auth" in the envelope means that the client did not log in.
    QVERIFY(messages.last().envelope[u"auth"].isNull());
}

// With online false the word "offline" takes the place of the address in subject and body. That
// must happen on the way out alone, so the address held by the core is compared at the end.
void MailStepTest::offlineMail() {
    CoreFixture f;
    f.settings().Mail = mailData(m_smtp.server());
    f.core->SetAddressText(QStringLiteral("84.12.3.4"));
    QCOMPARE(sendMail(f, false), Sent);
    const QByteArray data = m_smtp.messages().last().data;
    QVERIFY(data.contains("\r\nSubject: dynamische IP-Adresse ist offline\r\n"));
    // Compares the beginning only: this test sets no date or time, so the last line of the text is
    // not fixed.
    QVERIFY(body(data).startsWith("Die IP-Adresse lautet: offline\r\n\r\n"
                                  "http://offline,  ftp://offline\r\n"));
    // The current data stay as they were.
    QCOMPARE(f.core->AddressText(), QStringLiteral("84.12.3.4"));
}

// Each row leads to a failed mail. The number in a row's name goes with the expected reason, and
// rows with the same number share it while their detail differs: number 1 has both a closed
// connection and a silent server.
void MailStepTest::smtpFailures_data() {
    QTest::addColumn<QString>("server"); // "fault", "silent": a scripted peer
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("detail"); // "%1": the server; none for a missing setting
    const QString refusing = m_smtpRefusing.server();
    const QString from = QStringLiteral("lark@example.org");
    const QString to = QStringLiteral("anna@example.org");
    const QString recipientRefused = "%1: Antwort des Servers: \"550 5.1.1 recipient refused\"";
    // One recipient of two is refused, and that already counts as a failure, with a reason other
    // than the one for no recipient at all. The two rows also use different separators, a comma
    // here and a semicolon in the next.
    QTest::newRow("-1 one recipient refused")
        << refusing << from << "anna@example.org, zora@example.org"
        << "undefinierter Fehler" << recipientRefused;
    QTest::newRow("-2 no recipient accepted")
        << refusing << from << "zora@example.org; yves@example.org"
        << "Empfänger nicht akzeptiert" << recipientRefused;
    QTest::newRow("-3 sender refused")
        << refusing << "zora@example.org" << to << "Absender nicht akzeptiert"
        << "%1: Antwort des Servers: \"553 5.7.1 sender refused\"";
    QTest::newRow("1 closed after the greeting") << "fault" << from << to << "Übertragungsfehler"
                                                 << "%1: Verbindung abgebrochen";
    QTest::newRow("1 no greeting") << "silent" << from << to << "Übertragungsfehler"
                                   << "%1: keine Antwort in 1,5 s";
    // A port that was free a moment ago has no listener, so the connection is refused at once and
    // the read wait plays no part.
    QTest::newRow("3 nothing on the port") << QStringLiteral("127.0.0.1:%1").arg(peers::freePort())
                                           << from << to << "Server nicht erreicht"
                                           << "%1: Verbindung abgelehnt";
    // The name is entered without a port, and the detail shows the 25 added to it. The expected
    // text is therefore spelled out instead of using "%1". The top-level domain "invalid" is
    // reserved and does not resolve.
    QTest::newRow("4 unresolvable") << "host.invalid" << from << to << "keine Netzwerksverbindung"
                                    << "host.invalid:25: Name nicht auflösbar";
    // Ports end at 65535, so 70000 is turned down from the setting itself. There was no peer to
    // talk to, hence no detail line.
    QTest::newRow("4 port out of range")
        << "127.0.0.1:70000" << from << to << "keine Netzwerksverbindung"
        << "";
    QTest::newRow("5 no server") << "" << from << to << "fehlende SMTP-Parameter"
                                 << "";
}

void MailStepTest::smtpFailures() {
    QFETCH(QString, server);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, reason);
    QFETCH(QString, detail);
    MailFaultPeer fault;
    // The table holds a word in place of an address, as the peer's port is known only once it
    // runs. The real address replaces the word before it goes into the settings and the expected
    // detail.
    if (server == u"fault") {
        QVERIFY(fault.start({MailFaultPeer::send("220 fault\r\n"), MailFaultPeer::close()}));
        server = fault.server();
    } else if (server == u"silent") {
        // An empty script accepts the connection and sends nothing, so the step ends by its read
        // wait.
        QVERIFY(fault.start({}));
        server = fault.server();
    }
    // Shortens the read wait to 1500 ms, which the details show as "1,5 s". The value is shared by
    // the whole process, so the guard puts the old one back even when a failing QCOMPARE leaves
    // the function early.
    const int readMs = std::exchange(mailWaits().readMs, 1500);
    const auto restore = qScopeGuard([readMs] { mailWaits().readMs = readMs; });
    CoreFixture f;
    f.settings().MsgLevel = 4;
    // Turns on the report boxes, without which the count at the end would say nothing.
    f.core->FReportErrors = true;
    f.settings().Mail = mailData(server);
    f.settings().Mail.From = from;
    f.settings().Mail.To = to;
    QCOMPARE(sendMail(f), Failed);
    QStringList expected{"-Mailversand gescheitert: " + reason};
    if (!detail.isEmpty())
        expected.append(u'-' + detail.arg(server));
    QCOMPARE(markedLines(f), expected);
    f.verifyDetailsFollowFailures();
    // One box, with the detail.
    QCOMPARE(reportCount(f), 1);
}

// The lines of a failed check are marked "+", not "-": the mail still goes out, so the failure of
// the check is not one of the step.
void MailStepTest::pop3Check_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("detail"); // "%1": the server
    const QString pop3 = m_pop3.server();
    QTest::newRow("0") << pop3 << BoxPassword << "+POP3-Check OK"
                       << "";
    QTest::newRow("1") << pop3 << "falsch"
                       << "+POP3-Check gescheitert: Passwort falsch"
                       << "+%1: Antwort des Servers: \"-ERR [AUTH] Authentication failed.\"";
    // The scripted refusal answers the first command, USER, and so means an unknown account. A
    // refusal of the password, as in the row above, gives another reason.
    QTest::newRow("2") << "fault" << BoxPassword << "+POP3-Check gescheitert: Konto unbekannt"
                       << "+%1: Antwort des Servers: \"-ERR unknown\"";
    // The reply carries a two-byte character, which must reach the list as one "ü" and not as two
    // Latin-1 characters.
    QTest::newRow("2, reply in UTF-8")
        << "fault-utf8" << BoxPassword << "+POP3-Check gescheitert: Konto unbekannt"
        << "+%1: Antwort des Servers: \"-ERR Konto für lark unbekannt\"";
    QTest::newRow("3") << QStringLiteral("127.0.0.1:%1").arg(peers::freePort()) << BoxPassword
                       << "+POP3-Check gescheitert: Server nicht erreicht"
                       << "+%1: Verbindung abgelehnt";
    QTest::newRow("4") << "host.invalid" << BoxPassword
                       << "+POP3-Check gescheitert: keine Netzwerksverbindung"
                       << "+host.invalid:110: Name nicht auflösbar";
    // An empty password counts as a missing setting. No login is tried, so there is neither a
    // detail nor the warning about a plain-text password.
    QTest::newRow("5") << pop3 << ""
                       << "+POP3-Check gescheitert: fehlende POP3-Parameter"
                       << "";
    // Half a "+OK" is no greeting.
    QTest::newRow("3 greeting cut off")
        << "half greeting" << BoxPassword << "+POP3-Check gescheitert: Server nicht erreicht"
        << "+%1: Verbindung abgebrochen";
    // Nor is half a reply to USER or PASS a refusal: the server failed.
    QTest::newRow("3 USER reply cut off")
        << "USER, close" << BoxPassword << "+POP3-Check gescheitert: Server nicht erreicht"
        << "+%1: Verbindung abgebrochen";
    QTest::newRow("3 USER reply stalls")
        << "USER, silence" << BoxPassword << "+POP3-Check gescheitert: Server nicht erreicht"
        << "+%1: keine Antwort in 1,5 s";
    QTest::newRow("3 PASS reply cut off")
        << "PASS, close" << BoxPassword << "+POP3-Check gescheitert: Server nicht erreicht"
        << "+%1: Verbindung abgebrochen";
    QTest::newRow("3 PASS reply stalls")
        << "PASS, silence" << BoxPassword << "+POP3-Check gescheitert: Server nicht erreicht"
        << "+%1: keine Antwort in 1,5 s";
}

void MailStepTest::pop3Check() {
    QFETCH(QString, server);
    QFETCH(QString, password);
    QFETCH(QString, line);
    QFETCH(QString, detail);
    MailFaultPeer fault;
    if (server.startsWith(u"fault")) {
        const QByteArray refusal = server == u"fault" ? QByteArray("-ERR unknown\r\n")
                                                      : QByteArray("-ERR Konto f\xc3\xbcr lark "
                                                                   "unbekannt\r\n");
        // The first line read is USER, and the refusal answers it. The script then takes one more
        // line and answers it, so that the client can end the dialogue in order.
        QVERIFY(fault.start({MailFaultPeer::send("+OK\r\n"), MailFaultPeer::line(),
                             MailFaultPeer::send(refusal), MailFaultPeer::line(),
                             MailFaultPeer::send("+OK\r\n")}));
        server = fault.server();
    } else if (server == u"half greeting") {
        QVERIFY(fault.start({MailFaultPeer::send("+OK rea"), MailFaultPeer::close()}));
        server = fault.server();
    } else if (server.startsWith(u"USER") || server.startsWith(u"PASS")) {
        // Both cases begin with the greeting and the USER line. For "PASS" the USER line is
        // accepted and a second line read, so that the cut reply below falls on the password.
        QList<MailFaultPeer::Step> script{MailFaultPeer::send("+OK\r\n"), MailFaultPeer::line()};
        if (server.startsWith(u"PASS"))
            script << MailFaultPeer::send("+OK\r\n") << MailFaultPeer::line();
        // The reply begins like a success but lacks its line end, so it must not count as one. The
        // pause has to outlast the 1500 ms read wait: then the wait ends the check, and not a
        // closed connection.
        script << MailFaultPeer::send("+OK logged")
               << (server.endsWith(u"close") ? MailFaultPeer::close() : MailFaultPeer::sleep(30));
        QVERIFY(fault.start(script));
        server = fault.server();
    }
    const int readMs = std::exchange(mailWaits().readMs, 1500);
    const auto restore = qScopeGuard([readMs] { mailWaits().readMs = readMs; });
    CoreFixture f;
    f.settings().MsgLevel = 4;
    f.core->FReportErrors = true;
    TMailData& mail = f.settings().Mail;
    mail = mailData(m_smtp.server());
    // This word makes the core log in at the POP3 server before it sends. The SMTP server is a
    // working one in all rows, which leaves the check as the one thing that can go wrong.
    mail.Auth = QStringLiteral("Pop3");
    mail.POP3Srv = server;
    mail.AuthID = BoxUser;
    mail.AuthPw = password;
    const qsizetype before = m_smtp.messages().size();
    // The mail goes out whatever the check gave, without AUTH.
    QCOMPARE(sendMail(f), Sent);
    // Built from the middle outwards: the detail goes to index 1, behind the check's line, and
    // then the warning to the front. The other way round index 1 would be wrong. Row "1" gives
    // warning, "Passwort falsch", server's answer, "Mailversand OK".
    QStringList expected{line, "+Mailversand OK"};
    if (!detail.isEmpty())
        expected.insert(1, detail.arg(server));
    // The warning depends on the settings and not on the connection: it is expected even where the
    // server cannot be reached or its name not resolved.
    if (!password.isEmpty())
        expected.prepend(plainPasswordWarning("POP3", server));
    QCOMPARE(markedLines(f), expected);
    f.verifyDetailsFollowFailures();
    QCOMPARE(reportCount(f), 0);
    QCOMPARE(m_smtp.messages().size(), before + 1);
    QVERIFY(m_smtp.messages().last().envelope[u"auth"].isNull());
}

// Shows which words in the settings lead to a login. The "line" column may hold two lines parted
// by a line feed, the failure and its detail.
void MailStepTest::authMode_data() {
    QTest::addColumn<QString>("auth");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("authenticated");
    QTest::newRow("Auth, accepted") << "Auth" << SmtpPassword << "+Mailversand OK" << true;
    QTest::newRow("Auth, refused")
        << "Auth"
        << "falsch"
        << "-Mailversand gescheitert: Authentifizierung unzureichend\n-%1: Antwort des Servers: "
           "\"535 5.7.8 Authentication credentials invalid\""
        << false;
    QTest::newRow("no") << "no" << SmtpPassword << "+Mailversand OK" << false;
    // The word is compared with regard to case: "auth" does not ask for a login, and the mail goes
    // out as with "no".
    QTest::newRow("other word, as no") << "auth" << SmtpPassword << "+Mailversand OK" << false;
}

void MailStepTest::authMode() {
    QFETCH(QString, auth);
    QFETCH(QString, password);
    QFETCH(QString, line);
    QFETCH(bool, authenticated);
    CoreFixture f;
    f.settings().MsgLevel = 4;
    TMailData& mail = f.settings().Mail;
    mail = mailData(m_smtp.server());
    mail.Auth = auth;
    // A reachable POP3 server is entered although no row asks for the check. The expected lines
    // hold nothing about POP3, so the entry alone must not start one.
    mail.POP3Srv = m_pop3.server();
    mail.AuthID = SmtpUser;
    mail.AuthPw = password;
    const qsizetype before = m_smtp.messages().size();
    // The mark of the expected line also tells how the step should end, which saves the table a
    // column.
    const bool sent = line.startsWith(u'+');
    QCOMPARE(sendMail(f), QVariantList{sent});
    // AUTH over a plain connection is worth a warning first; a failure is
    // followed by its detail.
    QStringList expected = line.arg(m_smtp.server()).split(u'\n');
    if (auth == u"Auth")
        expected.prepend(plainPasswordWarning("SMTP", m_smtp.server()));
    QCOMPARE(markedLines(f), expected);
    if (!sent) {
        // After a refused login the mail must not go out unauthenticated.
        QCOMPARE(m_smtp.messages().size(), before);
        return;
    }
    QCOMPARE(m_smtp.messages().size(), before + 1);
    // The peer records a string under "auth" for a mail sent after a login and null otherwise, so
    // the type alone tells the two apart.
    QCOMPARE(m_smtp.messages().last().envelope[u"auth"].isString(), authenticated);
}

void MailStepTest::authWithoutPlainOrLogin() {
    SmtpPeer server;
    SmtpPeer::Options options;
    options.user = SmtpUser;
    options.password = SmtpPassword;
    // The one mechanism offered is one the core does not use. The expected outcome is a failure
    // before any login.
    options.mechanisms = QStringList{"CRAM-MD5"};
    QVERIFY2(server.start(options), server.output().constData());
    CoreFixture f;
    f.settings().MsgLevel = 4;
    TMailData& mail = f.settings().Mail;
    mail = mailData(server.server());
    mail.Auth = QStringLiteral("Auth");
    mail.AuthID = SmtpUser;
    mail.AuthPw = SmtpPassword;
    QCOMPARE(sendMail(f), QVariantList{false});
    // The detail names what the server offers instead.
    QCOMPARE(markedLines(f),
             (QStringList{plainPasswordWarning("SMTP", server.server()),
                          "-Mailversand gescheitert: Server bietet weder AUTH PLAIN noch AUTH "
                          "LOGIN an",
                          "-" + server.server() + ": Antwort des Servers: \"250-AUTH CRAM-MD5\""}));
    // No AUTH command reached the server, so the password was not sent, although the warning is
    // listed ahead of the attempt.
    QVERIFY(server.authCommands().isEmpty());
    QVERIFY(server.messages().isEmpty());
}

// The level columns give the lowest MsgLevel at which a line appears. Failures show from level 2
// on, a successful mail from 3 and a successful check from 4.
void MailStepTest::levels_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("smtpServer");
    QTest::addColumn<int>("pop3Level");
    QTest::addColumn<int>("smtpLevel");
    QTest::addColumn<int>("pop3Lines"); // with the detail of a failure
    QTest::newRow("both succeed") << BoxPassword << m_smtp.server() << 4 << 3 << 1;
    // No SMTP server entered: no peer for a detail.
    QTest::newRow("both fail") << "falsch"
                               << "" << 2 << 2 << 2;
}

void MailStepTest::levels() {
    QFETCH(QString, password);
    QFETCH(QString, smtpServer);
    QFETCH(int, pop3Level);
    QFETCH(int, smtpLevel);
    QFETCH(int, pop3Lines);
    // Each level gets a fresh core, so the count holds the lines of one step only.
    for (int level = 0; level <= 4; ++level) {
        CoreFixture f;
        f.settings().MsgLevel = level;
        TMailData& mail = f.settings().Mail;
        mail = mailData(smtpServer);
        mail.Auth = QStringLiteral("Pop3");
        mail.POP3Srv = m_pop3.server();
        mail.AuthID = BoxUser;
        mail.AuthPw = password;
        QVERIFY(!sendMail(f).isEmpty());
        // The warning about the plain POP3 login shows at every level.
        QCOMPARE(markedLines(f).size(),
                 1 + pop3Lines * int(level >= pop3Level) + int(level >= smtpLevel));
    }
}

// Sends one mail with the right password and one with a wrong one, as the two take different paths
// through the messages. Neither password may turn up in the log file or in a message.
void MailStepTest::noSecretInListOrLog() {
    CoreFixture f;
    f.settings().MsgLevel = 4;
    f.settings().LogFile = true;
    f.core->FLog->SetFileName(f.path(QStringLiteral("Lark.log")));
    // A reference into the core's settings, so the changed password below takes effect for the
    // second mail.
    TMailData& mail = f.settings().Mail;
    mail = mailData(m_smtp.server());
    mail.Auth = QStringLiteral("Auth");
    mail.AuthID = SmtpUser;
    mail.AuthPw = SmtpPassword;
    QCOMPARE(sendMail(f), Sent);
    mail.AuthPw = QStringLiteral("falsch-Pw");
    QCOMPARE(sendMail(f), Failed);
    const QByteArray log = f.readFile(QStringLiteral("Lark.log"));
    // Shows first that both results reached the log. In an empty or missing file the searches
    // below would find nothing and prove nothing.
    QVERIFY(log.contains("Mailversand OK"));
    QVERIFY(log.contains("Mailversand gescheitert"));
    for (const QString& secret : {SmtpPassword, QStringLiteral("falsch-Pw")}) {
        QVERIFY(!log.contains(secret.toLatin1()));
        // AUTH LOGIN sends the password by itself in Base64, so a logged dialogue line would hold
        // it in this form.
        QVERIFY(!log.contains(secret.toLatin1().toBase64()));
        for (const TStatusMsg& msg : std::as_const(f.messages))
            QVERIFY(!msg.text.contains(secret));
    }
}

// Closing the program must not wait for a server that says nothing. The read wait keeps its normal
// length here, so a close that sat it out would show in the elapsed time.
void MailStepTest::closingAbandonsASilentServer() {
    // Accepts the connection and never greets.
    MailFaultPeer silent;
    QVERIFY(silent.start({}));
    CoreFixture f;
    f.settings().MsgLevel = 4;
    f.settings().Mail = mailData(silent.server());
    QSignalSpy ended(f.core.get(), &TLarkCore::mailEnded);
    f.core->SendNotification(true);
    // Time for the worker to connect and sit in its wait for the greeting.
    QVERIFY(!ended.wait(500));
    QVERIFY(f.core->Busy());

    QElapsedTimer closing;
    closing.start();
    // Asks the core to close and then destroys it; the time limit covers both, including the end
    // of the worker.
    f.core->FormCloseQuery();
    f.core.reset();
    QVERIFY2(closing.elapsed() < 1000, QByteArray::number(closing.elapsed()).constData());
    // The abandoned step stays silent: no mailEnded after the close and no result line. Spy and
    // message list outlive the core, so both can still be read.
    QCOMPARE(ended.size(), 0);
    QVERIFY(!markedLines(f).join(u'\n').contains(u"Mailversand"));
}

void MailStepTest::mailOverStartTls_data() {
    QTest::addColumn<TestCA::Kind>("certificate");
    QTest::addColumn<QString>("line");
    QTest::newRow("trusted through CAFile") << TestCA::Good << "+Mailversand OK";
    // The certificate comes from an authority that is not in the CAFile. The step has to stop
    // there, and the detail points to the setting that would make it pass.
    QTest::newRow("unknown authority")
        << TestCA::UnknownIssuer
        << "-Mailversand gescheitert: Zertifikat ungültig: unbekannter Aussteller\n"
           "-%1: Zertifikat abgelehnt – dem Aussteller über \"CA-Datei\" in den Einstellungen "
           "vertrauen (CAFile)?";
}

void MailStepTest::mailOverStartTls() {
    QFETCH(TestCA::Kind, certificate);
    QFETCH(QString, line);
    SmtpPeer server;
    SmtpPeer::Options options;
    options.security = PeerSecurity::StartTls;
    options.certFile = m_ca.certFile(certificate);
    options.keyFile = m_ca.keyFile(certificate);
    QVERIFY2(server.start(options), server.output().constData());
    CoreFixture f;
    f.settings().MsgLevel = 4;
    // The test authority is made for this run, so the core can know it only through this setting.
    f.settings().CAFile = m_ca.caFile();
    TMailData& mail = f.settings().Mail;
    mail = mailData(server.server());
    mail.SMTPSecurity = QStringLiteral("starttls");
    mail.Auth = QStringLiteral("Auth");
    mail.AuthID = SmtpUser;
    mail.AuthPw = SmtpPassword;
    const bool sent = line.startsWith(u'+');
    QCOMPARE(sendMail(f), QVariantList{sent});
    // No warning about a plain-text password: it goes encrypted or not at all.
    QCOMPARE(markedLines(f), line.arg(server.server()).split(u'\n'));
    // With the certificate rejected, neither login nor mail may follow, nor may the step fall back
    // to plain text.
    if (!sent) {
        QVERIFY(server.authCommands().isEmpty());
        QVERIFY(server.messages().isEmpty());
        return;
    }
    // The peer notes the mechanism together with the state of the connection: the one login came
    // after the switch to TLS.
    QCOMPARE(server.authCommands(), QStringList{"PLAIN tls"});
    const QList<SmtpPeer::Message> messages = server.messages();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().envelope[u"tls"], QJsonValue(true));
    QCOMPARE(messages.first().envelope[u"auth"].toString(), SmtpUser);
}

// Peers that never finish or that lie about sizes. The scripts alternate between reading a line
// and answering it, so their order follows the client's commands: greeting, USER, PASS, then the
// mailbox queries.
void MailStepTest::hostilePeerEndsTheStep_data() {
    QTest::addColumn<bool>("pop3"); // the peer is the POP3 server, the mail goes to m_smtp
    QTest::addColumn<QList<MailFaultPeer::Step>>("script");
    QTest::addColumn<QString>("line");   // "%1": the peer
    QTest::addColumn<QString>("detail"); // the line after it; "%1": the peer
    using S = QList<MailFaultPeer::Step>;
    const auto ok = MailFaultPeer::send("+OK\r\n");
    const auto line = MailFaultPeer::line();
    QTest::newRow("SMTP, endless reply") << false << S{MailFaultPeer::flood("220-no end ")}
                                         << "-Mailversand gescheitert: Antwort von %1 zu lang"
                                         << "-%1: Antwort ohne Ende, Verbindung getrennt";
    // Each byte within a receive's wait, the greeting never within the reply's.
    QTest::newRow("SMTP, dripping")
        << false << S{MailFaultPeer::drip("220-" + QByteArray(200, 'x') + "\r\n", 0.05)}
        << "-Mailversand gescheitert: Übertragungsfehler"
        << "-%1: keine Antwort in 3 s";
    // Greeting, USER and PASS pass normally, and the flood answers the first command after the
    // login.
    QTest::newRow("POP3, endless reply")
        << true << S{ok, line, ok, line, ok, line, MailFaultPeer::flood("+OK 1 1 ")}
        << "+POP3-Check gescheitert: Antwort von %1 zu lang"
        << "+%1: Antwort ohne Ende, Verbindung getrennt";
    // A billion messages by its word, one in its lists: one is read.
    QTest::newRow("POP3, huge message count")
        << true
        << S{ok,
             line,
             ok,
             line,
             ok,
             line,
             MailFaultPeer::send("+OK 999999999 50\r\n"),
             line,
             MailFaultPeer::send("+OK\r\n1 50\r\n.\r\n"),
             line,
             MailFaultPeer::send("+OK\r\n1 uid-one\r\n.\r\n"),
             line,
             MailFaultPeer::send("+OK\r\nSubject: x\r\n\r\n.\r\n"),
             line,
             MailFaultPeer::send("-ERR no such message\r\n"),
             line,
             ok}
        << "+POP3-Check OK"
        << "";
}

// The step ends within its bounds with its line; the next mail goes out.
void MailStepTest::hostilePeerEndsTheStep() {
    QFETCH(bool, pop3);
    QFETCH(QList<MailFaultPeer::Step>, script);
    QFETCH(QString, line);
    QFETCH(QString, detail);
    MailFaultPeer peer;
    QVERIFY(peer.start(script));
    // Long enough for many single bytes to arrive, short enough to run out well before the dripped
    // line is complete.
    const int readMs = std::exchange(mailWaits().readMs, 3000);
    const auto restore = qScopeGuard([readMs] { mailWaits().readMs = readMs; });
    CoreFixture f;
    f.settings().MsgLevel = 4;
    f.settings().Mail = mailData(pop3 ? m_smtp.server() : peer.server());
    if (pop3) {
        f.settings().Mail.Auth = QStringLiteral("Pop3");
        f.settings().Mail.POP3Srv = peer.server();
        f.settings().Mail.AuthID = BoxUser;
        f.settings().Mail.AuthPw = BoxPassword;
    }
    // A failing POP3 check does not hold up the mail, so the step still ends well; an SMTP peer is
    // the mail's own server and makes it fail.
    QCOMPARE(sendMail(f), pop3 ? Sent : Failed);
    const QStringList lines = markedLines(f);
    // Looks the line up instead of comparing the whole list, since the POP3 rows also list the
    // password warning and the sent mail.
    const qsizetype at = lines.indexOf(line.replace(u"%1"_qs, peer.server()));
    QVERIFY2(at >= 0, qPrintable(lines.join('\n')));
    // Past the end of the list, value gives an empty string, so a missing detail shows up as a
    // failed comparison and not as a crash.
    if (!detail.isEmpty())
        QCOMPARE(lines.value(at + 1), detail.replace(u"%1"_qs, peer.server()));
    f.verifyDetailsFollowFailures();
    QVERIFY(!f.core->Busy());

    // The same core sends again, now without the hostile peer in its settings. This shows that the
    // broken-off step left nothing behind that would block the next one.
    f.settings().Mail = mailData(m_smtp.server());
    f.clearMessages();
    QCOMPARE(sendMail(f), Sent);
}

void MailStepTest::wrongSecurityHint_data() {
    QTest::addColumn<bool>("pop3");        // the check, else the mail
    QTest::addColumn<QString>("server");   // "tls bytes": a scripted peer
    QTest::addColumn<QString>("security"); // as the settings file holds it
    QTest::addColumn<QString>("line");     // the failure line begins so
    QTest::addColumn<QString>("detail");   // "%1": the server, "%2" its port
    // A failed handshake has its full detail here. The two texts below are endings, put behind the
    // plain reason, because a TLS server met in plain text shows itself as a timeout or a closed
    // connection.
    const QString smtpPlain = "-%1: TLS-Handshake gescheitert – der Server spricht kein TLS auf "
                              "Port %2 – „STARTTLS“ wählen (SMTP 587 oder 25)?";
    const QString smtpTls = " – der Server erwartet TLS auf Port %2 – „SSL/TLS“ wählen (SMTP 465)?";
    const QString pop3Tls = " – der Server erwartet TLS auf Port %2 – „SSL/TLS“ wählen (POP3 995)?";
    QTest::newRow("SMTP, SSL/TLS to a plain server")
        << false << m_smtp.server() << "tls"
        << "-Mailversand gescheitert: TLS-Verbindung gescheitert" << smtpPlain;
    // Client and server wait for each other: one for a greeting, the other for the start of the
    // handshake. The read wait ends this. In smtpFailures a silent peer gives the same timeout
    // without the hint, so the timeout alone must not bring it.
    QTest::newRow("SMTP, STARTTLS to a TLS server")
        << false << m_smtpTls.server() << "starttls"
        << "-Mailversand gescheitert: Übertragungsfehler"
        << "-%1: keine Antwort in 1,5 s" + smtpTls;
    QTest::newRow("SMTP, none to a TLS server") << false << m_smtpTls.server() << "none"
                                                << "-Mailversand gescheitert: Übertragungsfehler"
                                                << "-%1: keine Antwort in 1,5 s" + smtpTls;
    // The same end as "closed after the greeting" in smtpFailures, but the bytes sent before the
    // close bring the hint.
    QTest::newRow("SMTP, a greeting in TLS bytes") << false << "tls bytes"
                                                   << "none"
                                                   << "-Mailversand gescheitert: Übertragungsfehler"
                                                   << "-%1: Verbindung abgebrochen" + smtpTls;
    QTest::newRow("POP3, SSL/TLS to a plain server")
        << true << m_pop3.server() << "tls"
        << "+POP3-Check gescheitert: TLS-Verbindung gescheitert"
        << "+%1: TLS-Handshake gescheitert – der Server spricht kein TLS auf Port %2 – "
           "„STARTTLS“ wählen (POP3 110)?";
    QTest::newRow("POP3, STARTTLS to a TLS server")
        << true << m_pop3Tls.pop3sServer() << "starttls"
        << "+POP3-Check gescheitert: Server nicht erreicht"
        << "+%1: keine Antwort in 1,5 s" + pop3Tls;
    QTest::newRow("POP3, none to a TLS server") << true << m_pop3Tls.pop3sServer() << "none"
                                                << "+POP3-Check gescheitert: Server nicht erreicht"
                                                << "+%1: keine Antwort in 1,5 s" + pop3Tls;
    QTest::newRow("POP3, a greeting in TLS bytes")
        << true << "tls bytes"
        << "none"
        << "+POP3-Check gescheitert: Server nicht erreicht"
        << "+%1: Verbindung abgebrochen" + pop3Tls;
}

// Where the server's first bytes show the other kind of security, the detail
// names the choice that fits and its usual port; the failure line stays.
void MailStepTest::wrongSecurityHint() {
    QFETCH(bool, pop3);
    QFETCH(QString, server);
    QFETCH(QString, security);
    QFETCH(QString, line);
    QFETCH(QString, detail);
    MailFaultPeer peer;
    if (server == u"tls bytes") {
        // A TLS alert, as a TLS server sends it to a client that spoke plain text.
        QVERIFY(peer.start(
            {MailFaultPeer::send("\x15\x03\x03\x00\x02\x02\x46"), MailFaultPeer::close()}));
        server = peer.server();
    }
    const int readMs = std::exchange(mailWaits().readMs, 1500);
    const auto restore = qScopeGuard([readMs] { mailWaits().readMs = readMs; });
    CoreFixture f;
    f.settings().MsgLevel = 4;
    // The authority is known to the core, so a certificate cannot be the cause of any failure
    // here.
    f.settings().CAFile = m_ca.caFile();
    TMailData& mail = f.settings().Mail;
    mail = mailData(pop3 ? m_smtp.server() : server);
    if (pop3) {
        mail.Auth = QStringLiteral("Pop3");
        mail.POP3Srv = server;
        mail.AuthID = BoxUser;
        mail.AuthPw = BoxPassword;
        // Just the side under test gets the row's security. For a POP3 row the mail to m_smtp
        // keeps its default and goes out.
        mail.POP3Security = security;
    } else {
        mail.SMTPSecurity = security;
    }
    QCOMPARE(sendMail(f), pop3 ? Sent : Failed);
    const QStringList lines = markedLines(f);
    // Compares the beginning of the line, as the table gives the failure line only up to its
    // reason.
    const auto at = std::find_if(lines.cbegin(), lines.cend(),
                                 [&line](const QString& text) { return text.startsWith(line); });
    QVERIFY2(at != lines.cend(), qPrintable(lines.join('\n')));
    QCOMPARE(lines.value(at - lines.cbegin() + 1), detail.arg(server, server.section(u':', -1)));
    f.verifyDetailsFollowFailures();
}

// Runs the tests under a QCoreApplication: the signals need an event loop but no display.
QTEST_GUILESS_MAIN(MailStepTest)
#include "mail_step_test.moc"
