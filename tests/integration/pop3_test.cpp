// The POP3 check against dovecot and, for faults, the scripted peer.
#include "core/mail/POP3Object.h"
#include "core/platform/TlsTrust.h"
#include "peers/MailPeers.h"
#include "peers/TestCA.h"

#include <QFile>
#include <QTest>

using peers::MailFaultPeer;
using peers::Pop3Peer;
using peers::TestCA;

// Runs TPOP3Object::Check() against a real dovecot server and, for faults a real server would not
// produce, against a scripted peer. Most tests start a peer, point a fresh object at it with
// fill(), run Check() and then compare its return code, the fields it filled and its Summary().
// The peer's side is checked as well: dovecot through its log, the scripted peer through the exact
// bytes it received. Peers report with a delay, so those comparisons poll, and log counts are
// measured against a reading taken before Check(). The TLS tests share one certificate authority,
// which has to exist before the first of them runs.
Q_DECLARE_METATYPE(TMailSecurity)
Q_DECLARE_METATYPE(TestCA::Kind)

namespace {

// The scripted tables spell this name and the password out in their expected bytes, and tlsCheck
// looks for the name in dovecot's log, so a change here has to be made there too.
const QString User = QStringLiteral("larkbox");
const QString Password = QStringLiteral("Pop-s3cret");

// Each message covers a different header case: the first has From, Subject and Date, the second
// lacks a Subject, and the third lacks a Date and writes FROM in capitals. The expected lists in
// loginListsEveryMessage and tlsCheck follow this order.
const QList<QByteArray> ThreeMessages = {
    "From: Anna <anna@example.org>\r\nSubject: Erste\r\nDate: Mon, 01 Jan 2024 10:00:00 +0100\r\n"
    "\r\nText eins\r\n",
    "From: bert@example.org\r\nDate: Tue, 02 Jan 2024 11:00:00 +0100\r\n\r\nohne Betreff\r\n",
    "Subject: Dritte\r\nFROM: cora@example.org\r\n\r\nText drei\r\nzweite Zeile\r\n",
};

// Leaves Security, Tls, ResultLogFile and the bound on the whole dialogue to the caller. A test
// that wants a shorter read wait must set it after this call, which would otherwise overwrite it
// with 5000.
void fill(TPOP3Object& pop3, const QString& server, const QString& user = User,
          const QString& password = Password) {
    pop3.Server = server;
    pop3.User = user;
    pop3.Password = password;
    pop3.Waits.connectMs = 5000;
    pop3.Waits.readMs = 5000;
}

} // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first to build the rows
// for the slot of the same name. The test then runs once per row and gets its columns with QFETCH,
// by name and exact type.
class Pop3Test : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void loginListsEveryMessage();
    void emptyMailbox();
    void refusedLogin_data();
    void refusedLogin();
    void missingParameters_data();
    void missingParameters();
    void unreachable_data();
    void unreachable();
    void faults_data();
    void faults();
    void tlsCheck_data();
    void tlsCheck();
    void badCertificate_data();
    void badCertificate();
    void stlsNotOffered();
    void mailboxBeyondTheBounds_data();
    void mailboxBeyondTheBounds();
    void dialogueBound();

private:
    bool startTls(Pop3Peer& server, TestCA::Kind kind) const;

    // Created once in initTestCase and then only read, so the TLS tests can share it in whatever
    // order they run.
    TestCA m_ca;
};

void Pop3Test::initTestCase() {
    // If this fails, Qt Test runs none of the test functions, so the later ones need not check
    // that the certificates exist.
    QVERIFY2(m_ca.create(), m_ca.output().constData());
}

// Hands the result back instead of verifying it here: a failing QVERIFY only returns from the
// function it stands in, and the calling test would carry on without a server.
bool Pop3Test::startTls(Pop3Peer& server, TestCA::Kind kind) const {
    return server.start(User, Password, ThreeMessages, {m_ca.certFile(kind), m_ca.keyFile(kind)});
}

namespace {

// dovecot's log lines of logins; "TLS" in a line means the session was encrypted.
QList<QByteArray> loginLines(const QByteArray& log) {
    // Whole lines are kept rather than a count, because tlsCheck also looks for the user name and
    // the TLS mark within the line.
    QList<QByteArray> lines;
    for (const QByteArray& line : log.split('\n'))
        if (line.contains("pop3-login: Info: Login: "))
            lines.append(line);
    return lines;
}

// Sessions ended without a login; the start-up's own probes count too.
qsizetype loginlessSessions(const QByteArray& log) {
    // The count covers the whole log, so a single value says little. Callers read it before
    // Check() and then wait for it to grow, which leaves the sessions from the start-up out of the
    // result.
    return log.count("pop3-login: Info: Disconnected: ");
}

} // namespace

void Pop3Test::loginListsEveryMessage() {
    Pop3Peer server;
    QVERIFY(server.start(User, Password, ThreeMessages));
    peers::TestDir dir;
    const QString log = dir.filePath(QStringLiteral("pop3.log"));
    TPOP3Object pop3;
    fill(pop3, server.server());
    pop3.ResultLogFile = log;
    QCOMPARE(pop3.Check(), 0);
    QVERIFY(pop3.LoggedIn);
    QCOMPARE(pop3.MessageCount, 3);
    QCOMPARE(pop3.MsgFrom,
             (QStringList{"Anna <anna@example.org>", "bert@example.org", "cora@example.org"}));
    // A header the message lacks shows up as "ohne_Angabe" and still takes its place in the list,
    // so the same index means the same message in each of these lists.
    QCOMPARE(pop3.MsgSubject, (QStringList{"Erste", "ohne_Angabe", "Dritte"}));
    // The date is expected as the header's own text, neither parsed nor converted to another time
    // zone.
    QCOMPARE(pop3.MsgDate, (QStringList{"Mon, 01 Jan 2024 10:00:00 +0100",
                                        "Tue, 02 Jan 2024 11:00:00 +0100", "ohne_Angabe"}));
    // A size is expected as a zero followed by the byte count, whatever its length. The third
    // message has 17 + 24 + 2 + 11 + 14 = 68 bytes with its line ends, which gives "068".
    QStringList sizes;
    for (const QByteArray& m : ThreeMessages)
        sizes.append(QStringLiteral("0") + QString::number(m.size()));
    QCOMPARE(pop3.MsgSize, sizes);
    QCOMPARE(pop3.MsgUID.size(), 3);
    // Dovecot chooses the ids, so their text can't be predicted. A lone dot would mean that the
    // end mark of the UIDL reply had been taken for an id.
    for (const QString& id : std::as_const(pop3.MsgUID))
        QVERIFY(!id.isEmpty() && id != u".");

    // The count carries a leading zero here too. Message numbers start at 1 while the lists start
    // at 0, hence k + 1 beside index k. The four texts go into one arg() call, which fills their
    // places in a single pass, so a percent sign in an id or header is not taken for a place
    // marker.
    QString expected = QStringLiteral(" 03 Msg");
    for (int k = 0; k < 3; ++k)
        expected += QStringLiteral("\r\n %1|%2|%3|%4|%5")
                        .arg(k + 1)
                        .arg(pop3.MsgUID[k], pop3.MsgFrom[k], pop3.MsgSubject[k], pop3.MsgDate[k]);
    QCOMPARE(pop3.Summary(), expected);
    // The result log holds the same text as Summary(), written as Latin-1 and closed with one more
    // line end.
    QCOMPARE(peers::readFile(log), expected.toLatin1() + "\r\n");
    QVERIFY(!peers::readFile(log).contains(Password.toLatin1()));
    // dovecot counts the commands of the session when it ends.
    QTRY_VERIFY2(server.log().contains("top=3/"), server.log().right(400).constData());
}

void Pop3Test::emptyMailbox() {
    Pop3Peer server;
    QVERIFY(server.start(User, Password, {}));
    TPOP3Object pop3;
    fill(pop3, server.server());
    QCOMPARE(pop3.Check(), 0);
    QCOMPARE(pop3.MessageCount, 0);
    QCOMPARE(pop3.Summary(), QStringLiteral(" 00 Msg"));
    QVERIFY(pop3.MsgUID.isEmpty());
    // The log entry appears when the session ends, so finding it shows both that the session was
    // closed and that no TOP was sent for an empty mailbox.
    QTRY_VERIFY2(server.log().contains("top=0/"), server.log().right(400).constData());
}

void Pop3Test::refusedLogin_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("summary");
    QTest::newRow("wrong password") << User << "wrong" << 1 << " NoPass";
    // dovecot accepts any USER and refuses at PASS; a refused USER is a
    // scripted fault below.
    QTest::newRow("unknown user") << "nobody-here" << Password << 1 << " NoPass";
}

void Pop3Test::refusedLogin() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, code);
    QFETCH(QString, summary);
    Pop3Peer server;
    QVERIFY(server.start(User, Password, ThreeMessages));
    TPOP3Object pop3;
    fill(pop3, server.server(), user, password);
    QCOMPARE(pop3.Check(), code);
    QVERIFY(!pop3.LoggedIn);
    QCOMPARE(pop3.Summary(), summary);
    // No message data may be left behind by a refused login, although the server does hold three
    // messages.
    QVERIFY(pop3.MsgFrom.isEmpty());
}

void Pop3Test::missingParameters_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    // A port with no listener: if Check() tried to connect despite the missing value, the result
    // would be 3, as in unreachable, and not the expected 5.
    const QString nowhere = QStringLiteral("127.0.0.1:%1").arg(peers::freePort());
    QTest::newRow("empty password") << nowhere << User << QString();
    QTest::newRow("empty user") << nowhere << QString() << Password;
    // This server text is rejected for its length before any lookup. "host.invalid" in
    // unreachable_data is long enough to get that far and gives 4.
    QTest::newRow("server of three characters") << "abc" << User << Password;
}

void Pop3Test::missingParameters() {
    QFETCH(QString, server);
    QFETCH(QString, user);
    QFETCH(QString, password);
    peers::TestDir dir;
    TPOP3Object pop3;
    fill(pop3, server, user, password);
    pop3.ResultLogFile = dir.filePath(QStringLiteral("pop3.log"));
    QCOMPARE(pop3.Check(), 5);
    QCOMPARE(pop3.MessageCount, 0);
    // Missing parameters end the check before the result log is written. A failed connection does
    // write it, as unreachable shows.
    QVERIFY(!QFile::exists(pop3.ResultLogFile));
}

void Pop3Test::unreachable_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("code");
    // A refused connection gives 3, the code that a bad or absent greeting gets in the faults
    // table. A server text that leads to no usable address gives 4.
    QTest::newRow("nothing on the port")
        << QStringLiteral("127.0.0.1:%1").arg(peers::freePort()) << 3;
    // The top-level domain "invalid" is reserved and never resolves, so this row does not depend
    // on the network the test runs in.
    QTest::newRow("unresolvable host") << "host.invalid" << 4;
    QTest::newRow("port out of range") << "127.0.0.1:0" << 4;
}

void Pop3Test::unreachable() {
    QFETCH(QString, server);
    QFETCH(int, code);
    peers::TestDir dir;
    TPOP3Object pop3;
    fill(pop3, server);
    pop3.ResultLogFile = dir.filePath(QStringLiteral("pop3.log"));
    QCOMPARE(pop3.Check(), code);
    // Both codes lead to the same text in the log; only the return value tells a refused
    // connection from an unusable address.
    QCOMPARE(peers::readFile(pop3.ResultLogFile), " NoNet\r\n");
}

void Pop3Test::faults_data() {
    using S = QList<MailFaultPeer::Step>;
    QTest::addColumn<S>("script");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QStringList>("uids");
    // The complete bytes the peer must have got. This catches a command too many as well as one
    // too few, above all whether QUIT was sent.
    QTest::addColumn<QByteArray>("received");

    const auto ok = MailFaultPeer::send("+OK\r\n");
    // Waits for one command line from the client. A script therefore alternates between a reply
    // and this step, and the first ok in it is the greeting.
    const auto line = MailFaultPeer::line();
    // The codes tell how far the login came: 3 for a server that failed or fell silent, 2 for a
    // refused USER, 1 for a refused PASS and 0 once the login has succeeded, whatever happens
    // afterwards.
    QTest::newRow("greeting refused") << S{MailFaultPeer::send("-ERR busy\r\n")} << 3 << " NoNet"
                                      << QStringList{} << QByteArray();
    QTest::newRow("silent server")
        << S{MailFaultPeer::sleep(30)} << 3 << " NoNet" << QStringList{} << QByteArray();
    // A reply counts only once its line is whole: half a "+OK" is no greeting
    // and no login, whether the server then stalls or goes.
    QTest::newRow("greeting that never ends")
        << S{MailFaultPeer::send("+OK ready"), MailFaultPeer::sleep(30)} << 3 << " NoNet"
        << QStringList{} << QByteArray();
    QTest::newRow("greeting cut off") << S{MailFaultPeer::send("+OK rea"), MailFaultPeer::close()}
                                      << 3 << " NoNet" << QStringList{} << QByteArray();
    // Nor is it a refusal of the box or the password: the server failed.
    QTest::newRow("reply to USER that never ends")
        << S{ok, line, MailFaultPeer::send("+OK"), MailFaultPeer::sleep(30)} << 3 << " NoBox"
        << QStringList{} << QByteArray("USER larkbox\r\n");
    QTest::newRow("reply to USER cut off")
        << S{ok, line, MailFaultPeer::send("+OK"), MailFaultPeer::close()} << 3 << " NoBox"
        << QStringList{} << QByteArray("USER larkbox\r\n");
    QTest::newRow("reply to PASS that never ends")
        << S{ok, line, ok, line, MailFaultPeer::send("+OK logged"), MailFaultPeer::sleep(30)} << 3
        << " NoPass" << QStringList{} << QByteArray("USER larkbox\r\nPASS Pop-s3cret\r\n");
    QTest::newRow("reply to PASS cut off")
        << S{ok, line, ok, line, MailFaultPeer::send("+OK logged"), MailFaultPeer::close()} << 3
        << " NoPass" << QStringList{} << QByteArray("USER larkbox\r\nPASS Pop-s3cret\r\n");
    // An outright refusal leaves the connection usable, so QUIT is still expected. In the rows
    // above, where a reply never became whole, nothing more is sent.
    QTest::newRow("USER refused, QUIT still sent")
        << S{ok, line, MailFaultPeer::send("-ERR no such box\r\n"), line, ok} << 2 << " NoBox"
        << QStringList{} << QByteArray("USER larkbox\r\nQUIT\r\n");
    QTest::newRow("PASS refused, QUIT still sent")
        << S{ok, line, ok, line, MailFaultPeer::send("-ERR wrong\r\n"), line, ok} << 1 << " NoPass"
        << QStringList{} << QByteArray("USER larkbox\r\nPASS Pop-s3cret\r\nQUIT\r\n");
    QTest::newRow("STAT refused")
        << S{ok, line, ok, line, ok, line, MailFaultPeer::send("-ERR later\r\n"), line, ok} << 0
        << " NoStat" << QStringList{}
        << QByteArray("USER larkbox\r\nPASS Pop-s3cret\r\nSTAT\r\nQUIT\r\n");
    // The word in the place of the count goes into the summary as it came, with the zero in front:
    // "x" gives " 0x Msg". With no usable number, LIST, UIDL and TOP are left out and QUIT follows
    // directly.
    QTest::newRow("count not a number")
        << S{ok, line, ok, line, ok, line, MailFaultPeer::send("+OK x 10\r\n"), line, ok} << 0
        << " 0x Msg" << QStringList{}
        << QByteArray("USER larkbox\r\nPASS Pop-s3cret\r\nSTAT\r\nQUIT\r\n");
    // The error lines carry no end mark; the reads must end with them, or
    // the silence behind them would expire the wait and break the connection.
    QTest::newRow("LIST refused")
        << S{ok,
             line,
             ok,
             line,
             ok,
             line,
             MailFaultPeer::send("+OK 2 300\r\n"),
             line,
             MailFaultPeer::send("-ERR no list\r\n"),
             line,
             ok}
        << 0 << " 02 Msg" << QStringList{}
        << QByteArray("USER larkbox\r\nPASS Pop-s3cret\r\nSTAT\r\nLIST\r\nQUIT\r\n");
    // Without UIDL the message numbers serve as ids, hence "1" and "2". The refused TOP for
    // message 2 does not end the run: that message keeps its line, with "ohne_Angabe" in all three
    // header fields.
    QTest::newRow("no UIDL, TOP refused")
        << S{ok,
             line,
             ok,
             line,
             ok,
             line,
             MailFaultPeer::send("+OK 2 300\r\n"),
             line,
             MailFaultPeer::send("+OK 2 messages\r\n1 120\r\n2 180\r\n.\r\n"),
             line,
             MailFaultPeer::send("-ERR unknown command\r\n"),
             line,
             MailFaultPeer::send("+OK\r\nFrom: a@b.de\r\nSubject: eins\r\n\r\nText\r\n.\r\n"),
             line,
             MailFaultPeer::send("-ERR gone\r\n"),
             line,
             ok}
        << 0
        << " 02 Msg\r\n 1|1|a@b.de|eins|ohne_Angabe\r\n 2|2|ohne_Angabe|ohne_Angabe|ohne_Angabe"
        << QStringList{"1", "2"}
        << QByteArray("USER larkbox\r\nPASS Pop-s3cret\r\nSTAT\r\nLIST\r\nUIDL\r\nTOP 1 "
                      "1\r\nTOP 2 1\r\nQUIT\r\n");
    // The cuts fall inside the greeting, inside a number ("1 5" and "0" must join to 50) and
    // between two header lines. Each gap lasts 0.2 s, well below the read wait of 1.5 s that
    // faults() sets, so the reader has to go on waiting for the rest.
    QTest::newRow("replies in parts")
        << S{MailFaultPeer::send("+OK rea"),
             MailFaultPeer::sleep(0.2),
             MailFaultPeer::send("dy\r\n"),
             line,
             ok,
             line,
             ok,
             line,
             MailFaultPeer::send("+OK 1 50\r\n"),
             line,
             MailFaultPeer::send("+OK\r\n1 5"),
             MailFaultPeer::sleep(0.2),
             MailFaultPeer::send("0\r\n.\r\n"),
             line,
             MailFaultPeer::send("+OK\r\n1 uid-one\r\n.\r\n"),
             line,
             MailFaultPeer::send("+OK\r\nSubject: x\r\n"),
             MailFaultPeer::sleep(0.2),
             MailFaultPeer::send("Date: heute\r\n\r\n.\r\n"),
             line,
             ok}
        << 0 << " 01 Msg\r\n 1|uid-one|ohne_Angabe|x|heute" << QStringList{"uid-one"}
        << QByteArray("USER larkbox\r\nPASS Pop-s3cret\r\nSTAT\r\nLIST\r\nUIDL\r\nTOP 1 "
                      "1\r\nQUIT\r\n");
    // The login had succeeded, so the code stays 0 and only the summary reports the trouble. After
    // the expired wait no QUIT is sent.
    QTest::newRow("silent after the login")
        << S{ok, line, ok, line, ok, line, MailFaultPeer::sleep(30)} << 0 << " NoStat"
        << QStringList{} << QByteArray("USER larkbox\r\nPASS Pop-s3cret\r\nSTAT\r\n");
}

void Pop3Test::faults() {
    QFETCH(QList<MailFaultPeer::Step>, script);
    QFETCH(int, code);
    QFETCH(QString, summary);
    QFETCH(QStringList, uids);
    QFETCH(QByteArray, received);
    MailFaultPeer peer;
    QVERIFY(peer.start(script));
    TPOP3Object pop3;
    fill(pop3, peer.server());
    // Must stay above the 0.2 s gaps of "replies in parts" and far below the 30 s the silent peers
    // sleep. Each of the silent rows waits this long before it can finish.
    pop3.Waits.readMs = 1500;
    QCOMPARE(pop3.Check(), code);
    QCOMPARE(pop3.Summary(), summary);
    QCOMPARE(pop3.MsgUID, uids);
    // Polled because the peer may take in the last bytes only after Check() has returned.
    QTRY_COMPARE(peer.received(), received);
}

void Pop3Test::tlsCheck_data() {
    QTest::addColumn<TMailSecurity>("security");
    QTest::addColumn<bool>("pop3s");
    QTest::addColumn<int>("code");
    // The pop3s flag selects the port and has to match the mode: STLS starts in plain text on the
    // ordinary port, while POP3S encrypts from the first byte on a port of its own.
    QTest::newRow("STLS") << TMailSecurity::StartTls << false << 0;
    QTest::newRow("POP3S") << TMailSecurity::Tls << true << 0;
    // The server refuses a login without TLS: the two above went encrypted.
    QTest::newRow("plain login refused") << TMailSecurity::None << false << 2;
}

void Pop3Test::tlsCheck() {
    QFETCH(TMailSecurity, security);
    QFETCH(bool, pop3s);
    QFETCH(int, code);
    Pop3Peer server;
    QVERIFY2(startTls(server, TestCA::Good), server.log().constData());
    TPOP3Object pop3;
    fill(pop3, pop3s ? server.pop3sServer() : server.server());
    pop3.Security = security;
    pop3.Tls = tlsConfiguration(m_ca.caFile());
    // Taken right before Check(), so that only a session opened by it can raise the count.
    const qsizetype loginless = loginlessSessions(server.log());
    QCOMPARE(pop3.Check(), code);
    // Holds for the refused plain login too: that is an ordinary refusal at USER, not a TLS
    // failure.
    QVERIFY(pop3.TlsFailure.isEmpty());
    if (code != 0) {
        QVERIFY(!pop3.LoggedIn);
        // Waiting for the end of the session first makes the next check meaningful; before that, a
        // login line might simply not have been written yet.
        QTRY_VERIFY2(loginlessSessions(server.log()) > loginless, server.log().constData());
        QVERIFY(loginLines(server.log()).isEmpty());
        return;
    }
    QVERIFY(pop3.LoggedIn);
    QCOMPARE(pop3.MessageCount, 3);
    QCOMPARE(pop3.MsgSubject, (QStringList{"Erste", "ohne_Angabe", "Dritte"}));
    // This entry is written when the session ends and so after its login line. Once it is there,
    // the number of logins can be checked without polling.
    QTRY_VERIFY2(server.log().contains("top=3/"), server.log().right(400).constData());
    const QList<QByteArray> logins = loginLines(server.log());
    QVERIFY2(logins.size() == 1, server.log().constData());
    QVERIFY2(logins.first().contains("user=<larkbox>") && logins.first().contains(", TLS"),
             logins.first().constData());
}

void Pop3Test::badCertificate_data() {
    QTest::addColumn<TMailSecurity>("security");
    QTest::addColumn<bool>("pop3s");
    QTest::addColumn<TestCA::Kind>("certificate");
    QTest::addColumn<QString>("failure");
    // The texts are compared word for word with TlsFailure, so a change of wording in the mail
    // code has to be repeated here.
    const QString wrongName = QStringLiteral("Zertifikat ungültig: falscher Hostname");
    const QString unknownIssuer = QStringLiteral("Zertifikat ungültig: unbekannter Aussteller");
    QTest::newRow("STLS, wrong host name")
        << TMailSecurity::StartTls << false << TestCA::WrongName << wrongName;
    QTest::newRow("STLS, unknown authority")
        << TMailSecurity::StartTls << false << TestCA::UnknownIssuer << unknownIssuer;
    QTest::newRow("POP3S, wrong host name")
        << TMailSecurity::Tls << true << TestCA::WrongName << wrongName;
    QTest::newRow("POP3S, unknown authority")
        << TMailSecurity::Tls << true << TestCA::UnknownIssuer << unknownIssuer;
    QTest::newRow("POP3S, expired") << TMailSecurity::Tls << true << TestCA::Expired
                                    << QStringLiteral("Zertifikat ungültig: abgelaufen");
}

void Pop3Test::badCertificate() {
    QFETCH(TMailSecurity, security);
    QFETCH(bool, pop3s);
    QFETCH(TestCA::Kind, certificate);
    QFETCH(QString, failure);
    Pop3Peer server;
    QVERIFY2(startTls(server, certificate), server.log().constData());
    TPOP3Object pop3;
    fill(pop3, pop3s ? server.pop3sServer() : server.server());
    pop3.Security = security;
    // The client trusts the test authority in each of these rows, which leaves the server's
    // certificate as the one thing that differs from a successful run in tlsCheck.
    pop3.Tls = tlsConfiguration(m_ca.caFile());
    const qsizetype loginless = loginlessSessions(server.log());
    QCOMPARE(pop3.Check(), int(mcTlsFailed));
    QCOMPARE(pop3.TlsFailure, failure);
    QVERIFY(!pop3.LoggedIn);
    // dovecot logs the session once it has ended: no user name reached it.
    QTRY_VERIFY2(loginlessSessions(server.log()) > loginless, server.log().constData());
    QVERIFY2(!server.log().contains(User.toLatin1()), server.log().constData());
    QVERIFY(loginLines(server.log()).isEmpty());
}

// The server is started without a certificate and so has no STLS to offer. Check() must then give
// up with a code of its own and not fall back to a plain login; the user name missing from the log
// shows that none was tried.
void Pop3Test::stlsNotOffered() {
    Pop3Peer server;
    QVERIFY(server.start(User, Password, ThreeMessages));
    TPOP3Object pop3;
    fill(pop3, server.server());
    pop3.Security = TMailSecurity::StartTls;
    pop3.Tls = tlsConfiguration(m_ca.caFile());
    const qsizetype loginless = loginlessSessions(server.log());
    QCOMPARE(pop3.Check(), int(mcNoStartTls));
    QVERIFY(!pop3.LoggedIn);
    QTRY_VERIFY2(loginlessSessions(server.log()) > loginless, server.log().constData());
    QVERIFY2(!server.log().contains(User.toLatin1()), server.log().constData());
}

void Pop3Test::mailboxBeyondTheBounds_data() {
    using S = QList<MailFaultPeer::Step>;
    QTest::addColumn<S>("script");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("summary"); // its first line
    QTest::addColumn<int>("read");        // messages read
    QTest::addColumn<QByteArray>("received");

    const auto ok = MailFaultPeer::send("+OK\r\n");
    const auto line = MailFaultPeer::line();
    // Ends after the client's STAT has been read, so whatever is appended must begin with the
    // reply to STAT. The bytes in logins are the client's side of the same steps.
    const S login{ok, line, ok, line, ok, line};
    const QByteArray logins = "USER larkbox\r\nPASS Pop-s3cret\r\nSTAT\r\n";
    // A list of count messages (number, then ten times it), each line padded
    // to width bytes behind a tab, which ends the field.
    const auto list = [](int count, qsizetype width) {
        // With width 12, message 1 becomes "1 10", a tab, five "x" and the line end. leftJustified
        // pads but does not cut: from message 1000 on the entry alone has 11 characters or more,
        // so those lines are longer than width.
        QByteArray text = "+OK\r\n";
        for (int k = 1; k <= count; ++k) {
            const QByteArray entry =
                QByteArray::number(k) + ' ' + QByteArray::number(k * 10) + '\t';
            text += entry.leftJustified(width - 2, 'x') + "\r\n";
        }
        return text + ".\r\n";
    };

    // Five more than are read: TOP goes to the first thousand only.
    S more = login;
    // The same list answers both LIST and UIDL, so the id of message k is ten times k; the test
    // relies on that when it checks the last id.
    more << MailFaultPeer::send("+OK 1005 50250\r\n") << line << MailFaultPeer::send(list(1005, 12))
         << line << MailFaultPeer::send(list(1005, 12));
    QByteArray tops;
    // Replies are ready for all 1,005 messages although 1,000 requests are expected. A TOP beyond
    // the bound would be answered and show up in the received bytes instead of stalling the test.
    for (int k = 1; k <= 1005; ++k) {
        more << line << MailFaultPeer::send("-ERR no\r\n");
        if (k <= 1000)
            tops += "TOP " + QByteArray::number(k) + " 1\r\n";
    }
    QTest::newRow("1,005 messages")
        << more << 0 << " 01005 Msg" << 1000 << logins + "LIST\r\nUIDL\r\n" + tops + "QUIT\r\n";

    // Complete lists, half as long again as the bound of 1 MiB.
    const int entries = 1536 * 1024 / 64;
    // The list has 1536 * 1024 / 64 = 24,576 lines of 64 bytes, together 1,572,864 bytes against
    // the bound of 1,048,576. STAT announces the same number, so the length of the reply is the
    // one thing out of order.
    const QByteArray stat = "+OK " + QByteArray::number(entries) + " 100\r\n";
    // The count from STAT remains in the summary, but no message is read and the dialogue stops
    // without QUIT, although the script would still answer one.
    QTest::newRow("a 1.5 MiB LIST")
        << (login +
            S{MailFaultPeer::send(stat), line, MailFaultPeer::send(list(entries, 64)), line, ok})
        << int(mcReplyTooLong) << " 0" + QString::number(entries) + " Msg" << 0
        << logins + "LIST\r\n";
    // The LIST reply must stay within the bound for UIDL to be the one that exceeds it: its lines
    // have at most 15 bytes, so it comes to less than 24,576 * 15 = 368,640 bytes.
    QTest::newRow("a 1.5 MiB UIDL")
        << (login + S{MailFaultPeer::send(stat), line, MailFaultPeer::send(list(entries, 12)), line,
                      MailFaultPeer::send(list(entries, 64)), line, ok})
        << int(mcReplyTooLong) << " 0" + QString::number(entries) + " Msg" << 0
        << logins + "LIST\r\nUIDL\r\n";
}

void Pop3Test::mailboxBeyondTheBounds() {
    QFETCH(QList<MailFaultPeer::Step>, script);
    QFETCH(int, code);
    QFETCH(QString, summary);
    QFETCH(int, read);
    QFETCH(QByteArray, received);
    MailFaultPeer peer;
    QVERIFY(peer.start(script));
    TPOP3Object pop3;
    fill(pop3, peer.server());
    QCOMPARE(pop3.Check(), code);
    // Only the first line is compared, since the row with 1,005 messages goes on with a line for
    // each message read.
    QCOMPARE(pop3.Summary().section(u"\r\n"_qs, 0, 0), summary);
    QCOMPARE(pop3.MsgUID.size(), read);
    // With 1,000 messages read the last id must be "10000". This also shows that the field ended
    // at the tab and the padding was dropped.
    if (read > 0)
        QCOMPARE(pop3.MsgUID.last(), QString::number(read * 10));
    QTRY_COMPARE(peer.received(), received);
}

// Every reply comes well within its own wait, but the dialogue as a whole
// does not: it ends at its bound, like a server that went quiet.
void Pop3Test::dialogueBound() {
    const auto ok = MailFaultPeer::send("+OK\r\n");
    const auto line = MailFaultPeer::line();
    // Six of these pauses add up to 2.4 s. Counted from the greeting, the replies to USER and PASS
    // come at about 0.4 s and 0.8 s, and the one to STAT would come at 1.2 s, beyond the 1000 ms
    // set below.
    const auto pause = MailFaultPeer::sleep(0.4);
    MailFaultPeer peer;
    QVERIFY(peer.start({ok,
                        line,
                        pause,
                        ok,
                        line,
                        pause,
                        ok,
                        line,
                        pause,
                        MailFaultPeer::send("+OK 1 50\r\n"),
                        line,
                        pause,
                        MailFaultPeer::send("+OK\r\n1 50\r\n.\r\n"),
                        line,
                        pause,
                        MailFaultPeer::send("+OK\r\n1 uid-one\r\n.\r\n"),
                        line,
                        pause,
                        MailFaultPeer::send("+OK\r\nSubject: x\r\n\r\n.\r\n"),
                        line,
                        ok}));
    TPOP3Object pop3;
    fill(pop3, peer.server());
    pop3.Waits.dialogueMs = 1000;
    // The login was complete before the bound was reached, so the code is 0 and the timeout shows
    // only in Fault. FaultWaitMs names the bound that expired, not the 5000 ms allowed for a
    // single reply.
    QCOMPARE(pop3.Check(), 0);
    QCOMPARE(pop3.Fault, MailFault::ReplyTimeout);
    QCOMPARE(pop3.FaultWaitMs, 1000);
    QVERIFY2(!peer.received().contains("QUIT"), peer.received().constData());
}

// Runs the tests with an event loop but without a GUI. The class with Q_OBJECT is defined in this
// source file, so the moc output has to be included after it.
QTEST_GUILESS_MAIN(Pop3Test)
#include "pop3_test.moc"
