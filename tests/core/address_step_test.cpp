// The address stage on the bare core: the local address check of the
// countdown, the query connection and the evaluation of its answer, against
// nginx, an FTP server and scripted fault peers on loopback.
#include "core/CoreFixture.h"
#include "core/address/AddressList.h"
#include "core/address/AddressQuery.h"
#include "core/address/ClientSocket.h"
#include "core/platform/LarkTimer.h"
#include "peers/FaultPeer.h"
#include "peers/FtpServer.h"
#include "peers/HttpServer.h"
#include "peers/HttpsServer.h"
#include "peers/TestCA.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The core's German status lines, compared word for word. listLines() has already cut the time
// stamp, so the texts start right after it.
const QString Started = u"Adressabfrage wird gestartet"_s;
const QString Contacting = u"Adressquelle wird kontaktiert"_s;
const QString Contacted = u"Adressquelle ist kontaktiert"_s;
const QString PageRead = u"HTTP-Antwortseite gelesen"_s;
const QString Undefined = u"undefinierter Fehler"_s;

// Every message listed, none recorded yet, the flags of a single query.
void prepare(CoreFixture& f, bool router, const QString& text) {
    // The one text argument lands where the mode looks for its peer: in router mode a web page
    // names the address, in direct mode the connection to the FTP server shows it.
    TSettings& s = f.settings();
    s.MsgLevel = 4;
    s.Router = router;
    if (router) {
        s.IPSource = text;
        // Router mode refuses a check without an FTP host, so a plausible name is filled in. The
        // address stage tested here does not contact it.
        s.FTPHost = u"ftp.example.org"_s;
    } else {
        s.FTPHost = text;
    }
    // A caller that wants automatic mode sets FAutoMode again after this call, otherwise the check
    // runs like one started by the button.
    f.core->FChainRun = false;
    f.core->FAutoMode = false;
    f.core->FReportErrors = false;
    f.clearMessages();
}

QString lastLine(const CoreFixture& f) {
    // With no line yet the index is -1, for which value() returns an empty string. That lets
    // QTRY_COMPARE poll this from the start.
    return f.listLines().value(f.listLines().size() - 1);
}

// The last two lines: a failure and its detail.
QStringList lastTwo(const CoreFixture& f) {
    // The clamp covers a list of one line, where 1 - 2 would give a negative start.
    return f.listLines().mid(std::max<qsizetype>(0, f.listLines().size() - 2));
}

// What the window would show in an error box: a failure and its detail.
QStringList reported(const CoreFixture& f) {
    // Box text as one string: the failure, then its detail after a line break. Messages without
    // the report mark are left out, so an empty list means that no box would open.
    QStringList lines;
    for (const TStatusMsg& msg : f.messages)
        if (msg.report)
            lines.append(msg.line.mid(11) +
                         (msg.detail.isEmpty() ? QString() : u'\n' + msg.detail));
    return lines;
}

// The check stops at its start with a settings error: nothing is contacted,
// the address shown stays, and automatic mode halts.
void verifyHaltsAtStart(CoreFixture& f, const QString& message) {
    TTestCore& core = *f.core;
    // The address text and the running timer are planted first. Without them an untouched address
    // and a timer switched off by the halt could not be told from the state after Startup().
    core.SetAddressText(u"1.2.3.4"_s);
    core.FAutoMode = true;
    core.Timer->setEnabled(true);
    QSignalSpy halted(&core, &TLarkCore::runHalted);
    core.StartAddressQuery();
    // Two lines and no more: the line about contacting a peer is missing, which shows that the
    // settings were judged before any connection.
    QCOMPARE(f.listLines(), (QStringList{Started, message}));
    QVERIFY(!core.FQuery->active());
    QVERIFY(!core.Timer->enabled());
    QCOMPARE(halted.size(), 1);
    // The signal carries the same message as the status line, so a listener can give the reason
    // without reading the list.
    QCOMPARE(halted.first().first().toString(), message);
    QCOMPARE(core.AddressText(), u"1.2.3.4"_s);
}

// The countdown has been re-armed for the next check.
void verifyCountdownRestarted(const TTestCore& core) {
    QVERIFY(core.Timer->enabled());
    QCOMPARE(core.Timer->tag(), int(stCountdown));
    QCOMPARE(core.Timer->interval(), 10000);
    // A count at its full value shows that no tick has been taken off since the restart. The check
    // has to come soon after the failure, before the first tick of ten seconds.
    QCOMPARE(core.FCountdown, core.FInterval);
}

} // namespace

// Each _data slot supplies the rows for the test of the same name. The servers are members and
// start once for the whole class, so their request logs grow from row to row; tests compare the
// last entry or what was added since a remembered count. The core, in contrast, is new in each row
// through a local CoreFixture.
class AddressStepTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void routerModeFindsAddress_data();
    void routerModeFindsAddress();
    void fallbackSources();
    void routerModeUnchanged_data();
    void routerModeUnchanged();
    void pageWithoutAddress_data();
    void pageWithoutAddress();
    void directModeTakesLocalAddress_data();
    void directModeTakesLocalAddress();
    void countdownChecksLocalAddresses_data();
    void countdownChecksLocalAddresses();
    void changeFoundThenCheckFailed();
    void closedPort_data();
    void closedPort();
    void hostNotFound_data();
    void hostNotFound();
    void routerPreconditions_data();
    void routerPreconditions();
    void unknownSchemeHalts_data();
    void unknownSchemeHalts();
    void requestBytesAndStalledAnswer();
    void replySplitInTheAddress();
    void pageNeverCompletes_data();
    void pageNeverCompletes();
    void oversizedReply();
    void replyEvaluatedOnce();
    void newQueryClosesTheOldOne();
    void replyWithoutEndMarkers_data();
    void replyWithoutEndMarkers();
    void truncatedReply_data();
    void truncatedReply();
    void sourcesOfToday_data();
    void sourcesOfToday();
    void sourceFailures_data();
    void sourceFailures();
    void statusWithoutPage_data();
    void statusWithoutPage();

private:
    QString source(const QString& path) const {
        return u"127.0.0.1:%1%2"_s.arg(m_http.port()).arg(path);
    }
    QString ftpHost() const { return u"127.0.0.1:%1"_s.arg(m_ftpPort); }

    peers::HttpServer m_http;
    peers::PureFtpd m_pureFtpd;
    peers::FaultFtpPeer m_pyftpd;
    quint16 m_ftpPort = 0;
    peers::TestCA m_ca;
    peers::HttpsServer m_https;
    // A TLS server's alert for a request that is no handshake.
    peers::FaultPeer m_tlsAlert{{{QByteArray("\x15\x03\x01\x00\x02\x02\x32", 7), 0}}, true};
};

void AddressStepTest::initTestCase() {
    QVERIFY2(m_http.start(), m_http.output().constData());
    // The authority has to exist before the HTTPS server starts, because start() is handed it for
    // the certificates. On a failure the helper's own output becomes the test message.
    QVERIFY2(m_ca.create(), m_ca.output().constData());
    QVERIFY2(m_https.start(m_ca), m_https.output().constData());
    QVERIFY(m_tlsAlert.listen());
    // The FTP server of the upload tests; it needs root, so an ordinary user
    // gets pyftpdlib, a real FTP server too.
    if (peers::runningAsRoot()) {
        QVERIFY2(m_pureFtpd.start(u"lark"_s, u"geheim"_s), m_pureFtpd.output().constData());
        m_ftpPort = m_pureFtpd.port();
        return;
    }
    QVERIFY2(m_pyftpd.start(u"ok"_s, u"lark"_s, u"geheim"_s), m_pyftpd.output().constData());
    // ftpHost() builds the address from this port, so both branches have to set it, whichever
    // server was started.
    m_ftpPort = m_pyftpd.port();
}

void AddressStepTest::cleanup() {
    // Two tests put in a list of addresses of their own through a free function, so that setting
    // outlives their fixture. Qt Test calls cleanup() after each row, also when a check failed and
    // returned early, and the next row starts with the normal source again.
    setLocalAddressSource({});
}

void AddressStepTest::routerModeFindsAddress_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("shared"); // no public address: a warning comes first

    QTest::newRow("caller's address, loopback") << u"/"_s << u"127.0.0.1"_s << true;
    QTest::newRow("address in a bold tag") << u"/as/84.130.12.7"_s << u"84.130.12.7"_s << false;
    QTest::newRow("carrier-grade NAT") << u"/as/100.64.3.4"_s << u"100.64.3.4"_s << true;
    QTest::newRow("private") << u"/as/192.168.1.20"_s << u"192.168.1.20"_s << true;
}

void AddressStepTest::routerModeFindsAddress() {
    QFETCH(QString, path);
    QFETCH(QString, address);
    QFETCH(bool, shared);

    CoreFixture f;
    TTestCore& core = *f.core;
    prepare(f, true, source(path));
    // Date and time are emptied, so the patterns checked further down can match only if the answer
    // filled them in.
    core.SetCurrentData(u"0.0.0.0"_s, QString(), QString());
    // Marked as published with a different last address: the generation step that follows is then
    // due to the new address and not to an earlier upload that failed.
    core.FPublished = true;
    core.FLastAddrs = {u"10.0.0.7"_s};
    core.BtnGetIPClick();
    QTRY_COMPARE(lastLine(f), u"IP-Adresse ermittelt als "_s + address);

    QStringList expected{Started, Contacting, Contacted, PageRead};
    const QString warning =
        u"Warnung: "_s + address +
        u" ist keine öffentliche Adresse; die Leitung teilt sich wohl ihre "
        u"IPv4-Adresse mit anderen und ist von außen nur über IPv6 erreichbar"_s;
    // The warning stands between the page that was read and the result, so it has to be inserted
    // before the last line is appended.
    if (shared)
        expected << warning;
    expected << u"IP-Adresse ermittelt als "_s + address;
    QCOMPARE(f.listLines(), expected);
    QCOMPARE(core.AddressText(), address);
    // In router mode the query owns both lists and writes the address found into them. Direct mode
    // leaves them alone, as directModeTakesLocalAddress() checks.
    QCOMPARE(core.FCurrentAddrs, QStringList{address});
    QCOMPARE(core.FLastAddrs, QStringList{address});
    // QCOMPARE does not run the event loop, so the step armed for 500 ms is still pending while
    // its tag and interval are read.
    QCOMPARE(core.Timer->tag(), int(stGenerate));
    QCOMPARE(core.Timer->interval(), 500);
    // The answer's arrival stamps date and time.
    QVERIFY(core.DateText().contains(QRegularExpression(
        u"^\\d\\d\\.\\d\\d\\.\\d\\d \\((Montag|Dienstag|Mittwoch|Donnerstag|Freitag|Samstag|"
        u"Sonntag)\\)$"_s)));
    QVERIFY(core.TimeText().contains(QRegularExpression(u"^\\d\\d:\\d\\d$"_s)));
    // The Host header carries the port of the host field.
    QCOMPARE(m_http.requests().last(),
             u"GET %1 HTTP/1.0|127.0.0.1:%2"_s.arg(path).arg(m_http.port()).toLatin1());
    QVERIFY(reported(f).isEmpty());
    // Once per address: the next check with the same answer warns no more.
    f.clearMessages();
    // FLastAddrs now holds the address, so the second check takes the "unchanged" branch, and the
    // warning must not come back.
    core.BtnGetIPClick();
    QTRY_VERIFY(f.listLines().contains(u"IP-Adresse(n) unverändert "_s + address));
    QVERIFY(!f.listLines().contains(warning));
}

// Several sources: the next after a failure of the one before; one that
// failed three rounds in a row is skipped (its hour of rest is the unit
// test's, with the clock passed in).
void AddressStepTest::fallbackSources() {
    // A free port has no listener, so the first source is refused at once instead of running into
    // a time-out. Blanks in the field separate the sources.
    const QString dead = u"127.0.0.1:%1/ip"_s.arg(peers::freePort());
    const QString alive = source(u"/as/84.1.2.3"_s);
    CoreFixture f;
    TTestCore& core = *f.core;
    prepare(f, true, dead + u"  "_s + alive);
    // Rounds 1 to 3 try the dead source, fail and switch to the live one; the third failure also
    // announces the rest. In round 4 the dead source is skipped, so neither the failure nor the
    // switch is listed, while the address is still found.
    for (int round = 1; round <= 4; ++round) {
        f.clearMessages();
        // An empty last list makes each round report the address as found. Otherwise rounds 2 to 4
        // would say "unchanged" and the wait below would run out.
        core.FLastAddrs.clear();
        core.BtnGetIPClick();
        QTRY_VERIFY(f.listLines().contains(u"IP-Adresse ermittelt als 84.1.2.3"_s));
        const QStringList lines = f.listLines();
        const bool triedDead = lines.contains(u"HTTP-Server nicht erreicht"_s);
        QCOMPARE(triedDead, round <= 3);
        QCOMPARE(lines.contains(u"Adressquelle gewechselt zu "_s + alive), round <= 3);
        QCOMPARE(lines.contains(u"Adressquelle "_s + dead +
                                u" scheitert zum dritten Mal in Folge und ruht eine Stunde"_s),
                 round == 3);
    }
}

void AddressStepTest::routerModeUnchanged_data() {
    QTest::addColumn<bool>("published");
    QTest::addColumn<int>("step");

    // The same address in both rows; the published mark alone decides between ending the run and
    // making the pages again.
    QTest::newRow("published: finish") << true << int(stFinish);
    QTest::newRow("upload failed: publish again") << false << int(stGenerate);
}

void AddressStepTest::routerModeUnchanged() {
    QFETCH(bool, published);
    QFETCH(int, step);

    CoreFixture f;
    TTestCore& core = *f.core;
    prepare(f, true, source(u"/"_s));
    core.FPublished = published;
    // The page at "/" names the caller, which is loopback here, so this entry equals the answer
    // and the address counts as unchanged.
    core.FLastAddrs = {u"127.0.0.1"_s};
    core.BtnGetIPClick();
    QTRY_COMPARE(lastLine(f), u"IP-Adresse(n) unverändert 127.0.0.1"_s);
    QCOMPARE(core.Timer->tag(), step);
    // The step is only armed at this point, with the usual pause of the router mode.
    QCOMPARE(core.Timer->interval(), 500);
    QCOMPARE(core.FLastAddrs, QStringList{u"127.0.0.1"_s});
}

void AddressStepTest::pageWithoutAddress_data() {
    QTest::addColumn<bool>("autoMode");
    QTest::newRow("manual: nothing more") << false;
    // Both rows read the page to its end and find nothing; they differ in what follows, since just
    // the automatic check has a next round to prepare.
    QTest::newRow("automatic: no-address step") << true;
}

void AddressStepTest::pageWithoutAddress() {
    QFETCH(bool, autoMode);

    CoreFixture f;
    TTestCore& core = *f.core;
    prepare(f, true, source(u"/none"_s));
    core.FAutoMode = autoMode;
    // A remembered address that has to survive: a page without an address says nothing about the
    // old one, and losing it would make the next good answer look like a change.
    core.FLastAddrs = {u"10.0.0.7"_s};
    core.StartAddressQuery();
    QTRY_COMPARE(core.AddressText(), u"unbekannt"_s);
    // The page counts as read although it holds no address. The failure line is not there yet; it
    // belongs to the next step.
    QCOMPARE(lastLine(f), PageRead);
    QCOMPARE(core.FLastAddrs, QStringList{u"10.0.0.7"_s});
    if (!autoMode) {
        QVERIFY(!core.Timer->enabled());
        return;
    }
    // Automatic mode reports the missing address from a step of its own, 500 ms later. That is why
    // this test waits twice, first for the address text and then for the failure with its detail.
    QCOMPARE(core.Timer->tag(), int(stNoAddress));
    QCOMPARE(core.Timer->interval(), 500);
    QTRY_COMPARE(lastTwo(f),
                 (QStringList{u"keine IP-Adresse in Abfrageseite enthalten"_s,
                              u"127.0.0.1:%1: keine IP-Adresse in der Antwort auf GET /none"_s.arg(
                                  m_http.port())}));
    f.verifyDetailsFollowFailures();
    verifyCountdownRestarted(core);
}

void AddressStepTest::directModeTakesLocalAddress_data() {
    // The FTP row uses the real server started in initTestCase(); the other two talk to the local
    // listener of the test, with the scheme written before its address.
    QTest::addColumn<QString>("scheme"); // empty: the FTP server of the test
    QTest::addColumn<QByteArray>("greeting");
    QTest::newRow("FTP greets") << QString() << QByteArray();
    // A server of implicit TLS waits for the client's handshake.
    QTest::newRow("implicit TLS, silent") << u"ftps"_s << QByteArray();
    QTest::newRow("SFTP, the server's banner") << u"sftp"_s << QByteArray("SSH-2.0-Test\r\n");
}

void AddressStepTest::directModeTakesLocalAddress() {
    QFETCH(QString, scheme);
    QFETCH(QByteArray, greeting);
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    // An empty greeting writes nothing, which gives the silent server of the implicit TLS row. The
    // inner loop takes each waiting connection, as one signal may stand for several.
    connect(&listener, &QTcpServer::newConnection, &listener, [&] {
        while (QTcpSocket* peer = listener.nextPendingConnection())
            peer->write(greeting);
    });
    CoreFixture f;
    TTestCore& core = *f.core;
    prepare(f, false,
            scheme.isEmpty() ? ftpHost()
                             : u"%1://127.0.0.1:%2"_s.arg(scheme).arg(listener.serverPort()));
    // Two different marker addresses, so the comparison below notices if either list is
    // overwritten or one is copied to the other.
    core.FCurrentAddrs = {u"10.0.0.7"_s};
    core.FLastAddrs = {u"10.0.0.8"_s};
    core.BtnGetIPClick();
    QTRY_COMPARE(core.AddressText(), u"127.0.0.1"_s);
    QCOMPARE(f.listLines().mid(0, 4), (QStringList{Started, Contacting, Contacted,
                                                   u"IP-Adresse ermittelt als 127.0.0.1"_s}));
    QCOMPARE(core.Timer->tag(), int(stGenerate));
    // Direct mode waits 1000 ms before the pages are generated, twice the pause of the router
    // mode.
    QCOMPARE(core.Timer->interval(), 1000);
    // The lists belong to the local check in this mode.
    QCOMPARE(core.FCurrentAddrs, QStringList{u"10.0.0.7"_s});
    QCOMPARE(core.FLastAddrs, QStringList{u"10.0.0.8"_s});
    // The step closes the connection.
    QTRY_VERIFY(!core.FQuery->active());
}

void AddressStepTest::countdownChecksLocalAddresses_data() {
    // What was known before the tick and what the interfaces show now. The test calls the tick
    // itself, so the message tells which branch the comparison took.
    QTest::addColumn<QStringList>("last");
    QTest::addColumn<QStringList>("own");
    QTest::addColumn<bool>("published");
    QTest::addColumn<QString>("message"); // empty: the query runs

    const QStringList one{u"10.0.0.7"_s};
    QTest::newRow("unchanged") << one << one << true << u"IP-Adresse(n) unverändert"_s;
    QTest::newRow("one given up") << QStringList{u"10.0.0.7"_s, u"10.0.0.8"_s} << one << true
                                  << u"IP-Adresse aufgegeben: 10.0.0.8"_s;
    QTest::newRow("only loopback left")
        << one << QStringList{u"127.0.0.1"_s} << true << u"IP-Adresse aufgegeben: 10.0.0.7"_s;
    QTest::newRow("replaced: query") << one << QStringList{u"10.0.0.9"_s} << true << QString();
    QTest::newRow("unchanged, upload failed: query") << one << one << false << QString();
}

void AddressStepTest::countdownChecksLocalAddresses() {
    QFETCH(QStringList, last);
    QFETCH(QStringList, own);
    QFETCH(bool, published);
    QFETCH(QString, message);

    // The lambda keeps its own copy of the list, since the core calls it later, from inside the
    // timer step.
    setLocalAddressSource([own] { return own; });
    CoreFixture f;
    TTestCore& core = *f.core;
    prepare(f, false, ftpHost());
    core.FAutoMode = true;
    core.FPublished = published;
    core.FLastAddrs = last;
    core.SetAddressText(u"1.2.3.4"_s);
    core.Timer->setTag(stCountdown);
    // With a count of 1 the next tick is the last of the countdown. Calling TimerTimer() directly
    // runs it at once, without waiting ten seconds.
    core.FCountdown = 1;
    core.TimerTimer();

    // Checked without a wait: the local check updates both lists inside the tick, before a query
    // could answer.
    QCOMPARE(core.FCurrentAddrs, own);
    QCOMPARE(core.FLastAddrs, own);
    if (message.isEmpty()) {
        QTRY_COMPARE(core.AddressText(), u"127.0.0.1"_s);
        // The fourth line, after start, contacting and contacted. Its place shows that the local
        // check listed nothing before the query.
        QCOMPARE(f.listLines().value(3), u"IP-Adresse ermittelt als 127.0.0.1"_s);
        return;
    }
    QCOMPARE(f.listLines(), QStringList{message});
    // Giving up an address also replaces the one on display with "ungültig"; an unchanged list
    // leaves the planted text as it was.
    QCOMPARE(core.AddressText(), message.contains(u"aufgegeben") ? u"ungültig"_s : u"1.2.3.4"_s);
    QCOMPARE(core.Timer->tag(), int(stFinish));
    QCOMPARE(core.Timer->interval(), 250);
    // These rows end without a connection: the run goes straight to its finish after 250 ms.
    QVERIFY(!core.FQuery->active());
}

// The interfaces changed, but the check failed before the upload: the next
// check must not take the new address as published.
void AddressStepTest::changeFoundThenCheckFailed() {
    setLocalAddressSource([] { return QStringList{u"10.0.0.9"_s}; });
    CoreFixture f;
    TTestCore& core = *f.core;
    prepare(f, false, u"127.0.0.1:%1"_s.arg(peers::freePort()));
    core.FAutoMode = true;
    core.FPublished = true;
    core.FLastAddrs = {u"10.0.0.7"_s};
    QSignalSpy ended(&core, &TLarkCore::checkEnded);
    for (int check = 1; check <= 2; ++check) {
        f.clearMessages();
        core.Timer->setTag(stCountdown);
        core.FCountdown = 1;
        core.TimerTimer();
        // checkEnded comes once for each failed round, so the total has to equal the round number;
        // its argument says that the check failed.
        QTRY_COMPARE(ended.size(), check);
        QVERIFY(ended.last().first().toBool());
        // A second round that trusted the new address would list "unchanged" here in place of the
        // refused connection.
        QVERIFY2(f.listLines().contains(u"FTP-Server nicht erreicht"_s),
                 qPrintable(f.listLines().join(u'\n')));
    }
}

void AddressStepTest::closedPort_data() {
    QTest::addColumn<bool>("router");
    QTest::addColumn<bool>("autoMode");
    QTest::addColumn<QString>("message");

    // The same refused connection from both kinds of peer and both kinds of start, because the
    // follow-up depends on how the check was started.
    QTest::newRow("HTTP, automatic") << true << true << u"HTTP-Server nicht erreicht"_s;
    QTest::newRow("HTTP, button") << true << false << u"HTTP-Server nicht erreicht"_s;
    QTest::newRow("FTP, automatic") << false << true << u"FTP-Server nicht erreicht"_s;
    QTest::newRow("FTP, button") << false << false << u"FTP-Server nicht erreicht"_s;
}

void AddressStepTest::closedPort() {
    QFETCH(bool, router);
    QFETCH(bool, autoMode);
    QFETCH(QString, message);

    CoreFixture f;
    TTestCore& core = *f.core;
    const QString host = u"127.0.0.1:%1"_s.arg(peers::freePort());
    // The slash is part of a valid source in router mode; without it the check would halt on the
    // settings before it reached the port.
    prepare(f, router, router ? host + u"/"_s : host);
    QSignalSpy ended(&core, &TLarkCore::checkEnded);
    if (autoMode) {
        core.FAutoMode = true;
        core.StartAddressQuery();
    } else {
        core.BtnGetIPClick();
    }
    const QString detail = host + u": Verbindung abgelehnt"_s;
    QTRY_COMPARE(lastLine(f), detail);
    QCOMPARE(f.listLines(), (QStringList{Started, Contacting, message, detail}));
    f.verifyDetailsFollowFailures();
    QCOMPARE(core.AddressText(), u"unbekannt"_s);
    QVERIFY(!core.FQuery->active());
    // An automatic check re-arms the countdown, signals its end and opens no box here, as
    // FReportErrors is off. The button leaves the timer off, sends no checkEnded and does report a
    // box, since someone is waiting for the answer.
    if (autoMode) {
        verifyCountdownRestarted(core);
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.first().first().toBool(), true);
        QVERIFY(reported(f).isEmpty());
    } else {
        QVERIFY(!core.Timer->enabled());
        QVERIFY(ended.isEmpty());
        QCOMPARE(reported(f), QStringList{message + u'\n' + detail});
    }
}

void AddressStepTest::hostNotFound_data() {
    QTest::addColumn<bool>("router");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("detail"); // none: a setting to fix, no peer to name

    const QString http = u"Verbindungsfehler, HTTP-Host unauffindbar"_s;
    const QString ftp = u"Verbindungsfehler, FTP-Host unauffindbar"_s;
    const QString unknown = u": Name nicht auflösbar"_s;
    QTest::newRow("HTTP, unknown name")
        << true << u"nonexistent.invalid/ip"_s << http << u"nonexistent.invalid:80"_s + unknown;
    // Two letters pass the length check of the source, so the failure comes from the lookup.
    // routerPreconditions() has the one-letter host that is refused before that.
    QTest::newRow("HTTP, two-letter host accepted")
        << true << u"ab/x"_s << http << u"ab:80"_s + unknown;
    // 99999 is above 65535, the highest port, and the next row has a colon with nothing behind it.
    // Both fail before a lookup, which is why they have no detail line.
    QTest::newRow("HTTP, bad port") << true << u"127.0.0.1:99999/"_s << http << QString();
    QTest::newRow("HTTP, empty port") << true << u"127.0.0.1:/"_s << http << QString();
    QTest::newRow("FTP, unknown name")
        << false << u"nonexistent.invalid"_s << ftp << u"nonexistent.invalid:21"_s + unknown;
    QTest::newRow("FTPS, unknown name")
        << false << u"ftps://host.invalid"_s << ftp << u"host.invalid:990"_s + unknown;
    // In direct mode an empty host is a failed check that the countdown repeats. In router mode
    // the same empty field halts the run.
    QTest::newRow("FTP, no host") << false << QString() << ftp << QString();
    QTest::newRow("FTP, bad port") << false << u"127.0.0.1:21x"_s << ftp << QString();
}

void AddressStepTest::hostNotFound() {
    QFETCH(bool, router);
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(QString, detail);

    CoreFixture f;
    TTestCore& core = *f.core;
    prepare(f, router, text);
    core.FAutoMode = true;
    core.StartAddressQuery();
    QStringList expected{Started, message};
    if (!detail.isEmpty())
        expected.append(detail);
    // The whole list is polled, as its length depends on the row: two lines for a setting that
    // cannot be used, three when a peer can be named.
    QTRY_COMPARE(f.listLines(), expected);
    f.verifyDetailsFollowFailures();
    QCOMPARE(core.AddressText(), u"unbekannt"_s);
    QVERIFY(!core.FQuery->active());
    verifyCountdownRestarted(core);
}

void AddressStepTest::routerPreconditions_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("ftpHost");
    QTest::addColumn<QString>("message");

    const QString noSource = u"keine IP-Adressquelle für Routerbetrieb eingetragen"_s;
    // A source needs a host of more than one letter and a slash; each of these rows breaks one of
    // these or leaves the field empty.
    QTest::newRow("one-letter host") << u"a/x"_s << u"ftp.example.org"_s << noSource;
    QTest::newRow("no slash") << u"127.0.0.1"_s << u"ftp.example.org"_s << noSource;
    QTest::newRow("empty") << QString() << u"ftp.example.org"_s << noSource;
    // The source is in order here, so the check gets as far as the FTP host, for which two letters
    // are too few.
    QTest::newRow("short FTP host")
        << u"127.0.0.1/x"_s << u"ab"_s << u"kein FTP-Host eingetragen"_s;
    QTest::newRow("no FTP host") << u"127.0.0.1/x"_s << QString() << u"kein FTP-Host eingetragen"_s;
}

void AddressStepTest::unknownSchemeHalts_data() {
    QTest::addColumn<bool>("router");
    QTest::addColumn<QString>("source");
    // A value here also makes the test set the address family to Both; without that the IPv6
    // source would not be asked.
    QTest::addColumn<QString>("source6"); // and the query asks IPv6 too
    QTest::addColumn<QString>("ftpHost");
    QTest::addColumn<QString>("message");

    const QString web = u" (http:// oder https://)"_s;
    const QString ftp = u"ftp.example.org"_s;
    QTest::newRow("typo") << true << u"htp://127.0.0.1/ip"_s << QString() << ftp
                          << u"Adressquelle: unbekanntes Schema \"htp://\""_s + web;
    QTest::newRow("FTP's scheme") << true << u"ftp://127.0.0.1/ip"_s << QString() << ftp
                                  << u"Adressquelle: unbekanntes Schema \"ftp://\""_s + web;
    // Not only when its turn comes.
    QTest::newRow("second source")
        << true << u"http://127.0.0.1/ip  ftpx://127.0.0.2/ip"_s << QString() << ftp
        << u"Adressquelle: unbekanntes Schema \"ftpx://\""_s + web;
    QTest::newRow("IPv6 source") << true << u"http://127.0.0.1/ip"_s << u"htps://[::1]/ip"_s << ftp
                                 << u"IPv6-Adressquelle: unbekanntes Schema \"htps://\""_s + web;
    const QString ftpSchemes = u" (ftp://, ftpes://, ftps:// oder sftp://)"_s;
    QTest::newRow("FTP host, direct mode")
        << false << QString() << QString() << u"http://127.0.0.1"_s
        << u"FTP-Host: unbekanntes Schema \"http://\""_s + ftpSchemes;
    // The FTP host is judged at the start although router mode first asks the web source.
    // Otherwise the mistake would show only at the upload.
    QTest::newRow("FTP host, router mode")
        << true << u"http://127.0.0.1/ip"_s << QString() << u"ftpx://127.0.0.1"_s
        << u"FTP-Host: unbekanntes Schema \"ftpx://\""_s + ftpSchemes;
}

// A settings error like a control character in the field.
void AddressStepTest::unknownSchemeHalts() {
    QFETCH(bool, router);
    QFETCH(QString, source);
    QFETCH(QString, source6);
    QFETCH(QString, ftpHost);
    QFETCH(QString, message);

    CoreFixture f;
    prepare(f, router, source);
    // Replaces what prepare() wrote: the filler name in router mode, the empty text in direct
    // mode.
    f.settings().FTPHost = ftpHost;
    f.settings().IPSource6 = source6;
    if (!source6.isEmpty())
        f.settings().AddrFamily = TAddrFamily::Both;
    verifyHaltsAtStart(f, message);
}

void AddressStepTest::routerPreconditions() {
    QFETCH(QString, source);
    QFETCH(QString, ftpHost);
    QFETCH(QString, message);

    CoreFixture f;
    prepare(f, true, source);
    f.settings().FTPHost = ftpHost;
    // These errors cannot mend themselves by waiting, so automatic mode must stop here and not
    // re-arm the countdown as it does after a network failure.
    verifyHaltsAtStart(f, message);
}

void AddressStepTest::requestBytesAndStalledAnswer() {
    peers::FaultPeer silent;
    QVERIFY(silent.listen());

    CoreFixture f;
    TTestCore& core = *f.core;
    const QString host = u"127.0.0.1:%1"_s.arg(silent.port());
    // 251 characters with the slash. The cut to 199 keeps the slash and 198 of the letters.
    const QString path = u"/"_s + QString(250, u'p');
    prepare(f, true, host + path);
    core.FAutoMode = true;
    // Shortens the wait for an answer, so the test need not sit through the normal time-out. The
    // detail line has to name this value, as "1,5 s".
    core.FQuery->setWaitTimeout(1500);
    core.StartAddressQuery();

    // The path is cut to 199 characters; no other header is sent.
    const QByteArray request =
        "GET " + path.left(199).toLatin1() + " HTTP/1.0\r\nHost: " + host.toLatin1() + "\r\n\r\n";
    // The peer's bytes are compared as a whole, so an additional header or a different line end
    // would fail the test.
    QTRY_COMPARE(silent.received(), request);
    const QString detail = host + u": keine Antwort in 1,5 s"_s;
    QTRY_COMPARE(lastLine(f), detail);
    QCOMPARE(f.listLines(), (QStringList{Started, Contacting, Contacted, Undefined, detail}));
    f.verifyDetailsFollowFailures();
    QCOMPARE(core.AddressText(), u"unbekannt"_s);
    QVERIFY(!core.FQuery->active());
    verifyCountdownRestarted(core);
    // After the time-out the client closes its end; the peer has to see that, otherwise the
    // connection would stay open behind the failure.
    QTRY_VERIFY(silent.closedConnections() == 1);
}

void AddressStepTest::replySplitInTheAddress() {
    // The first part ends in "84.13" and the rest follows 300 ms later. Evaluating the page on its
    // first bytes would find no full address; the core has to wait for the end tag and join both
    // parts.
    peers::FaultPeer peer({{"HTTP/1.0 200 OK\r\n\r\n<html><body>Ihre Adresse: 84.13", 0},
                           {"0.12.7</body></html>\n", 300}},
                          true);
    QVERIFY(peer.listen());

    CoreFixture f;
    TTestCore& core = *f.core;
    prepare(f, true, u"127.0.0.1:%1/"_s.arg(peer.port()));
    core.BtnGetIPClick();
    QTRY_COMPARE(lastLine(f), u"IP-Adresse ermittelt als 84.130.12.7"_s);
    // One evaluation for two arrivals of data.
    QCOMPARE(f.listLines().count(PageRead), 1);
    QCOMPARE(core.AddressText(), u"84.130.12.7"_s);
}

void AddressStepTest::pageNeverCompletes_data() {
    // Each reply lacks a different sign of its end: the closing tag, the promised length (12 of 40
    // bytes) or the blank line after the header. Two of them already contain an address, which
    // must not be taken from an unfinished page.
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("no end tag") << QByteArray(
        "HTTP/1.0 200 OK\r\n\r\n<html><body>Ihre Adresse: 84.130.12.7");
    QTest::newRow("body short of its length")
        << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 40\r\n\r\n84.130.12.7\n");
    QTest::newRow("header without its end") << QByteArray("HTTP/1.0 200 OK\r\n");
}

void AddressStepTest::pageNeverCompletes() {
    QFETCH(QByteArray, reply);
    // The connection stays open: only the time-out ends the wait.
    peers::FaultPeer peer({{reply, 0}}, false);
    QVERIFY(peer.listen());

    CoreFixture f;
    TTestCore& core = *f.core;
    prepare(f, true, u"127.0.0.1:%1/"_s.arg(peer.port()));
    core.FAutoMode = true;
    // The time-out is the way out of this test, so it is cut to 1.5 seconds.
    core.FQuery->setWaitTimeout(1500);
    core.StartAddressQuery();
    QTRY_COMPARE(
        lastTwo(f),
        (QStringList{Undefined, u"127.0.0.1:%1: keine Antwort in 1,5 s"_s.arg(peer.port())}));
    QVERIFY(!f.listLines().contains(PageRead));
    QCOMPARE(core.AddressText(), u"unbekannt"_s);
    verifyCountdownRestarted(core);
}

void AddressStepTest::oversizedReply() {
    QByteArray flood = "HTTP/1.0 200 OK\r\n\r\n<html><body>";
    // Three times the limit of 1024 KiB, so the limit is passed well before the end tag arrives.
    // The filler is made of digits and dots, which an evaluation of the partial page would have to
    // search for addresses.
    while (flood.size() < 3 * 1024 * 1024)
        flood += "<p>1.2.3.4.5.6.7.8.9</p>\n";
    peers::FaultPeer peer({{flood + "</body></html>\n", 0}}, true);
    QVERIFY(peer.listen());

    CoreFixture f;
    TTestCore& core = *f.core;
    prepare(f, true, u"127.0.0.1:%1/"_s.arg(peer.port()));
    core.FAutoMode = true;
    core.StartAddressQuery();
    QTRY_COMPARE(
        lastTwo(f),
        (QStringList{Undefined, u"127.0.0.1:%1: Antwort länger als 1024 KiB"_s.arg(peer.port())}));
    QVERIFY(!f.listLines().contains(PageRead));
    // What was kept stays within the limit as well; the excess is not stored before the query
    // gives up.
    QVERIFY(core.FQuery->reply().size() <= TClientSocket::DefaultMaxReceive);
    QCOMPARE(core.AddressText(), u"unbekannt"_s);
    verifyCountdownRestarted(core);
}

void AddressStepTest::replyEvaluatedOnce() {
    // A second complete-looking tail must not turn the pending generation
    // into the end of the run.
    peers::FaultPeer peer({{"HTTP/1.0 200 OK\r\n\r\n<html><body>84.1.2.3</body></html>", 0},
                           {"<p>84.1.2.3</p></html>", 50}},
                          true);
    QVERIFY(peer.listen());

    CoreFixture f;
    TTestCore& core = *f.core;
    prepare(f, true, u"127.0.0.1:%1/"_s.arg(peer.port()));
    // This mark gives the test its point: after a first evaluation the address equals the last
    // one, and a second would see it unchanged and published and would arm stFinish in place of
    // stGenerate.
    core.FPublished = true;
    core.BtnGetIPClick();
    QTRY_COMPARE(lastLine(f), u"IP-Adresse ermittelt als 84.1.2.3"_s);
    // The timer goes off only after the pending step has run, 500 ms after the evaluation. The
    // second part of the reply, sent after 50 ms, has had its chance to arrive by then.
    QTRY_VERIFY(!core.FQuery->active() && !core.Timer->enabled());
    QCOMPARE(core.Timer->tag(), int(stGenerate));
    QCOMPARE(f.listLines().count(PageRead), 1);
    // The paragraph tag occurs just in the second part, so its absence shows that the reply was
    // closed to further data.
    QVERIFY(!core.FQuery->reply().contains(u"<p>"));
}

void AddressStepTest::newQueryClosesTheOldOne() {
    peers::FaultPeer silent;
    QVERIFY(silent.listen());

    CoreFixture f;
    TTestCore& core = *f.core;
    // A server that accepts and never greets holds the first query at "contacted" for as long as
    // the test needs it.
    prepare(f, false, u"127.0.0.1:%1"_s.arg(silent.port()));
    QList<TActivityState> states;
    QObject::connect(&core, &TLarkCore::activityChanged, &core,
                     [&states](TActivityState state, bool) { states.append(state); });
    core.StartAddressQuery();
    QTRY_COMPARE(lastLine(f), Contacted);
    // Drops the states of the first query, so the list compared below starts with the second.
    states.clear();
    core.StartAddressQuery();
    QTRY_VERIFY(silent.closedConnections() == 1);
    // Active again after the old connection's pause.
    QCOMPARE(states, (QList<TActivityState>{TActivityState::asPause, TActivityState::asActive}));
    // Both queries reached the peer, and the earlier comparison with closedConnections shows that
    // the first was closed and not left beside the second.
    QTRY_COMPARE(f.listLines().count(Contacted), 2);
}

void AddressStepTest::replyWithoutEndMarkers_data() {
    // Three ways for a page to be complete without an end tag: the length given in the header is
    // reached, the server closes, or both markers are missing and the close alone decides. With
    // peerCloses false the length has to do it.
    QTest::addColumn<QList<peers::FaultPeer::Chunk>>("chunks");
    QTest::addColumn<bool>("peerCloses");
    QTest::addColumn<QString>("address");

    const QByteArray text = "203.0.113.5\n";
    QTest::newRow("Content-Length, connection kept open")
        << QList<peers::FaultPeer::Chunk>{{"HTTP/1.0 200 OK\r\nContent-Type: "
                                           "text/plain\r\nContent-Length: 12\r\n\r\n" +
                                               text,
                                           0}}
        << false << u"203.0.113.5"_s;
    // The length 12 arrives as "1" and, 200 ms later, "2". Reading the header before its blank
    // line would give a length of 1 and cut the address. The odd capitals check that the header's
    // name is matched without regard to case.
    QTest::newRow("header split in its length")
        << QList<peers::FaultPeer::Chunk>{{"HTTP/1.0 200 OK\r\nconTent-lenGth: 1", 0},
                                          {"2\r\n\r\n" + text, 200}}
        << false << u"203.0.113.5"_s;
    QTest::newRow("server close, no Content-Length")
        << QList<peers::FaultPeer::Chunk>{{"HTTP/1.0 200 OK\r\n\r\n" + text, 0}} << true
        << u"203.0.113.5"_s;
    QTest::newRow("page without end tag, server close")
        << QList<peers::FaultPeer::
                     Chunk>{{"HTTP/1.0 200 OK\r\n\r\n<html><body>Ihre Adresse: 84.130.12.7", 0}}
        << true << u"84.130.12.7"_s;
    // What follows the length is not part of the page.
    QTest::newRow("bytes beyond the length")
        << QList<peers::FaultPeer::Chunk>{{"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc" + text,
                                           0}}
        << false << u"unbekannt"_s;
}

void AddressStepTest::replyWithoutEndMarkers() {
    QFETCH(QList<peers::FaultPeer::Chunk>, chunks);
    QFETCH(bool, peerCloses);
    QFETCH(QString, address);
    peers::FaultPeer peer(chunks, peerCloses);
    QVERIFY(peer.listen());

    CoreFixture f;
    TTestCore& core = *f.core;
    prepare(f, true, u"127.0.0.1:%1/ip"_s.arg(peer.port()));
    core.BtnGetIPClick();
    // Well before the time-out of the wait.
    QTRY_VERIFY_WITH_TIMEOUT(f.listLines().contains(PageRead), 5000);
    // Closed once evaluated, before the next step comes due; a peer that
    // keeps it open sees the client go.
    QVERIFY(!core.FQuery->active());
    // Without automatic mode a page that names no address arms no further step, so the timer runs
    // exactly in the rows that found one.
    QCOMPARE(core.Timer->enabled(), address != u"unbekannt");
    // The rows whose peer keeps the connection open depend on the client to close it; the others
    // reach the same count through the peer.
    QTRY_COMPARE(peer.closedConnections(), 1);
    QTRY_COMPARE(core.AddressText(), address);
    QStringList expected{Started, Contacting, Contacted, PageRead};
    if (address != u"unbekannt")
        expected.append(u"IP-Adresse ermittelt als "_s + address);
    QCOMPARE(f.listLines(), expected);
    QVERIFY(reported(f).isEmpty());
}

void AddressStepTest::truncatedReply_data() {
    // The same kind of unfinished replies as in pageNeverCompletes(), but here the peer closes.
    // That ends the wait at once with a message of its own, and no time-out is involved.
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("body short of its length")
        << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 40\r\n\r\n203.0.113.5\n");
    QTest::newRow("header cut off") << QByteArray("HTTP/1.0 200 OK\r\nContent-Len");
    QTest::newRow("nothing at all") << QByteArray();
}

void AddressStepTest::truncatedReply() {
    QFETCH(QByteArray, reply);
    peers::FaultPeer peer({{reply, 0}}, true);
    QVERIFY(peer.listen());

    CoreFixture f;
    TTestCore& core = *f.core;
    prepare(f, true, u"127.0.0.1:%1/ip"_s.arg(peer.port()));
    core.FAutoMode = true;
    core.StartAddressQuery();
    const QString message = u"Adressquelle: Antwort unvollständig"_s;
    const QString detail =
        u"127.0.0.1:%1: Verbindung vor dem Ende der Antwort geschlossen"_s.arg(peer.port());
    // A close completes a page that gave no length. Here it breaks a promise of 40 bytes with 12
    // sent, cuts the header or brings nothing, so the reply is refused and its address is not
    // taken.
    QTRY_COMPARE(lastLine(f), detail);
    QCOMPARE(f.listLines(), (QStringList{Started, Contacting, Contacted, message, detail}));
    QCOMPARE(core.AddressText(), u"unbekannt"_s);
    verifyCountdownRestarted(core);
}

void AddressStepTest::sourcesOfToday_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArrayList>("requests"); // port, request line, Host header

    const QString https = u"https://127.0.0.1:%1"_s.arg(m_https.port());
    const QString http = u"http://127.0.0.1:%1"_s.arg(m_https.plainPort());
    // The log entries start with the port that was asked, so a redirect from http to https shows
    // as two entries with different ports.
    const QByteArray httpsAt = QByteArray::number(m_https.port()) + '|';
    const QByteArray httpAt = QByteArray::number(m_https.plainPort()) + '|';
    const QByteArray httpsHost = "|127.0.0.1:" + QByteArray::number(m_https.port());
    const QByteArray httpHost = "|127.0.0.1:" + QByteArray::number(m_https.plainPort());

    QTest::newRow("https, bare text") << https + u"/ip"_s << u"203.0.113.7"_s
                                      << QByteArrayList{httpsAt + "GET /ip HTTP/1.0" + httpsHost};
    QTest::newRow("https, page") << https + u"/page"_s << u"203.0.113.8"_s
                                 << QByteArrayList{httpsAt + "GET /page HTTP/1.0" + httpsHost};
    QTest::newRow("https, name in the certificate")
        << u"HTTPS://localhost:%1/ip"_s.arg(m_https.port()) << u"203.0.113.7"_s
        << QByteArrayList{httpsAt +
                          "GET /ip HTTP/1.0|localhost:" + QByteArray::number(m_https.port())};
    QTest::newRow("http, bare text") << http + u"/ip"_s << u"198.51.100.4"_s
                                     << QByteArrayList{httpAt + "GET /ip HTTP/1.0" + httpHost};
    QTest::newRow("relative redirect")
        << https + u"/moved"_s << u"203.0.113.7"_s
        << QByteArrayList{httpsAt + "GET /moved HTTP/1.0" + httpsHost,
                          httpsAt + "GET /ip HTTP/1.0" + httpsHost};
    QTest::newRow("http to https") << http + u"/to-https"_s << u"203.0.113.7"_s
                                   << QByteArrayList{httpAt + "GET /to-https HTTP/1.0" + httpHost,
                                                     httpsAt + "GET /ip HTTP/1.0" + httpsHost};
    QByteArrayList chain;
    // /chain/4 down to /chain/0 are five requests that each redirect, and /ip is the sixth, which
    // answers. Five is the longest chain that passes; sourceFailures() has the chain with one
    // more.
    for (int n = 4; n >= 0; --n)
        chain.append(httpAt + "GET /chain/" + QByteArray::number(n) + " HTTP/1.0" + httpHost);
    chain.append(httpAt + "GET /ip HTTP/1.0" + httpHost);
    QTest::newRow("five redirects") << http + u"/chain/4"_s << u"198.51.100.4"_s << chain;
}

void AddressStepTest::sourcesOfToday() {
    QFETCH(QString, source);
    QFETCH(QString, address);
    QFETCH(QByteArrayList, requests);

    CoreFixture f;
    TTestCore& core = *f.core;
    prepare(f, true, source);
    // The server's certificates come from the test's own authority, which no system store knows.
    f.settings().CAFile = m_ca.caFile();
    // The server is shared by all rows, so its log already holds earlier requests; only what comes
    // after this count belongs to the row.
    const qsizetype before = m_https.requests().size();
    core.BtnGetIPClick();
    QTRY_COMPARE(lastLine(f), u"IP-Adresse ermittelt als "_s + address);
    QCOMPARE(core.AddressText(), address);
    QCOMPARE(f.listLines().count(PageRead), 1);
    // Each request but the last was answered by a redirect, and each one opened a connection of
    // its own, which the next check counts.
    QCOMPARE(f.listLines().filter(u"Adressquelle leitet weiter nach "_s).size(),
             requests.size() - 1);
    QCOMPARE(f.listLines().count(Contacted), requests.size());
    QCOMPARE(m_https.requests().mid(before), requests);
    QVERIFY(reported(f).isEmpty());
}

void AddressStepTest::sourceFailures_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("trustTestCA");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("detail");
    // For failures that must come before a request is sent: the test compares this port's log
    // before and after the check. 0 skips the comparison.
    QTest::addColumn<int>("unreached"); // a port that must not get a request, or 0

    const QString httpsPeer = u"127.0.0.1:%1"_s.arg(m_https.port());
    const QString httpPeer = u"127.0.0.1:%1"_s.arg(m_https.plainPort());
    const QString https = u"https://"_s + httpsPeer;
    const QString http = u"http://"_s + httpPeer;
    const QString tooMany = u"Adressquelle: zu viele Weiterleitungen"_s;
    const QString unknownIssuer = u"Adressquelle: Zertifikat ungültig: unbekannter Aussteller"_s;
    const QString refusedCertificate =
        u": Zertifikat abgelehnt – dem Aussteller über \"CA-Datei\" in den Einstellungen "
        u"vertrauen (CAFile)?"_s;
    // Added to the detail when the reply shows that a plain request reached a TLS port, whichever
    // way the server made that known.
    const QString speaksTls = u" – der Server spricht TLS – https:// davorsetzen?"_s;

    // The error page names an address, which must not be taken.
    QTest::newRow("503") << http + u"/busy"_s << true << u"Adressquelle antwortet mit HTTP 503"_s
                         << httpPeer + u": Antwort des Servers: \"HTTP/1.1 503 Service Temporarily "
                                       u"Unavailable\""_s
                         << 0;
    QTest::newRow("404") << http + u"/none"_s << true << u"Adressquelle antwortet mit HTTP 404"_s
                         << httpPeer + u": Antwort des Servers: \"HTTP/1.1 404 Not Found\""_s << 0;
    QTest::newRow("redirect loop")
        << http + u"/loop"_s << true << tooMany << httpPeer + u": Weiterleitung nach /loop"_s << 0;
    // /chain/5 to /chain/0 make six redirects. The sixth points to /ip, and the check stops there,
    // so the detail names /ip as the target that was not followed.
    QTest::newRow("six redirects")
        << http + u"/chain/5"_s << true << tooMany << httpPeer + u": Weiterleitung nach /ip"_s << 0;
    // The server's text is quoted, never taken for a hint of ours.
    QTest::newRow("redirect to another scheme")
        << http + u"/odd"_s << true
        << u"Adressquelle: ungültige Weiterleitung nach gopher://example.org/ - dem Link folgen?"_s
        << httpPeer + u": Weiterleitung nach gopher://example.org/ - dem Link folgen?"_s << 0;
    // Following this link would give up the protection the user asked for with https. The plain
    // port's log must not grow, which shows that the target was not asked even once.
    QTest::newRow("https to http")
        << https + u"/to-http"_s << true
        << u"Adressquelle: Weiterleitung von https auf http abgelehnt"_s
        << httpsPeer + u": Weiterleitung nach "_s + http + u"/ip"_s << int(m_https.plainPort());
    // The certificate is issued by the trusted test authority, so the name is the one thing wrong
    // with it. The rows after it change one property each in the same way: the issuer, then the
    // validity.
    QTest::newRow("wrong host name")
        << u"https://127.0.0.1:%1/ip"_s.arg(m_https.wrongNamePort()) << true
        << u"Adressquelle: Zertifikat ungültig: falscher Hostname"_s
        << u"127.0.0.1:%1: Zertifikat abgelehnt"_s.arg(m_https.wrongNamePort())
        << int(m_https.wrongNamePort());
    QTest::newRow("unknown authority")
        << u"https://127.0.0.1:%1/ip"_s.arg(m_https.unknownIssuerPort()) << true << unknownIssuer
        << u"127.0.0.1:%1"_s.arg(m_https.unknownIssuerPort()) + refusedCertificate
        << int(m_https.unknownIssuerPort());
    QTest::newRow("expired") << u"https://127.0.0.1:%1/ip"_s.arg(m_https.expiredPort()) << true
                             << u"Adressquelle: Zertifikat ungültig: abgelaufen"_s
                             << u"127.0.0.1:%1: Zertifikat abgelehnt"_s.arg(m_https.expiredPort())
                             << int(m_https.expiredPort());
    // The port that works in sourcesOfToday(), with the CA file left empty. It shows that the
    // success there depends on that setting.
    QTest::newRow("test authority not trusted")
        << https + u"/ip"_s << false << unknownIssuer << httpsPeer + refusedCertificate
        << int(m_https.port());
    // nginx logs the refused handshake bytes as a request of their own.
    QTest::newRow("TLS to a plain server")
        << u"https://"_s + httpPeer + u"/ip"_s << true
        << u"Adressquelle: TLS-Verbindung gescheitert: "_s
        << httpPeer + u": TLS-Handshake gescheitert – der Server "
                      u"spricht kein TLS – http:// statt https://?"_s
        << 0;
    // The hints of a plain request to a TLS port: nginx's error page, another
    // server's alert.
    QTest::newRow("plain request to nginx's TLS port")
        << httpsPeer + u"/ip"_s << true << u"Adressquelle antwortet mit HTTP 400"_s
        << httpsPeer + u": Antwort des Servers: \"HTTP/1.1 400 Bad Request\""_s + speaksTls << 0;
    const QString alertPeer = u"127.0.0.1:%1"_s.arg(m_tlsAlert.port());
    QTest::newRow("plain request answered by a TLS alert")
        << u"http://"_s + alertPeer + u"/ip"_s << true
        << u"Adressquelle: keine gültige HTTP-Antwort"_s
        << alertPeer + u": Antwort ist ein TLS-Datensatz"_s + speaksTls << 0;
    // The socket's own failures.
    const QString closed = u"127.0.0.1:%1"_s.arg(peers::freePort());
    // The first port is refused, the second name does not resolve: failures of the connection keep
    // the wording they have for a source without a scheme.
    QTest::newRow("nothing on the port")
        << u"http://"_s + closed + u"/ip"_s << true << u"HTTP-Server nicht erreicht"_s
        << closed + u": Verbindung abgelehnt"_s << 0;
    QTest::newRow("unknown name") << u"https://host.invalid/ip"_s << true
                                  << u"Verbindungsfehler, HTTP-Host unauffindbar"_s
                                  << u"host.invalid:443: Name nicht auflösbar"_s << 0;
}

void AddressStepTest::sourceFailures() {
    QFETCH(QString, source);
    QFETCH(bool, trustTestCA);
    QFETCH(QString, message);
    QFETCH(QString, detail);
    QFETCH(int, unreached);

    CoreFixture f;
    TTestCore& core = *f.core;
    prepare(f, true, source);
    f.settings().CAFile = trustTestCA ? m_ca.caFile() : QString();
    core.FAutoMode = true;
    // With this flag an automatic check opens a box as well, so the test can count the boxes.
    // closedPort() has the same kind of check with the flag off and expects none.
    core.FReportErrors = true;
    const qsizetype before = m_https.requests(quint16(unreached)).size();
    QSignalSpy ended(&core, &TLarkCore::checkEnded);
    core.StartAddressQuery();
    QTRY_COMPARE(lastLine(f), detail);
    // Just the start is compared, because the message of a failed TLS handshake goes on with a
    // reason that the row does not fix.
    QVERIFY2(lastTwo(f).first().startsWith(message), qPrintable(lastTwo(f).first()));
    f.verifyDetailsFollowFailures();
    // One box for the failure, with its detail.
    QCOMPARE(reported(f), QStringList{lastTwo(f).join(u'\n')});
    QVERIFY(!f.listLines().contains(PageRead));
    QCOMPARE(core.AddressText(), u"unbekannt"_s);
    QVERIFY(!core.FQuery->active());
    verifyCountdownRestarted(core);
    QCOMPARE(ended.size(), 1);
    // The certificate rows and the refused downgrade come here: no request may have reached the
    // server behind the failure.
    if (unreached)
        QCOMPARE(m_https.requests(quint16(unreached)).size(), before);
}

void AddressStepTest::statusWithoutPage_data() {
    QTest::addColumn<QByteArray>("status"); // the status line's code and words
    // Differs from the status where the core changes the quote: ESC and BEL are dropped while the
    // printable "[2J" stays, and the byte 0x96 becomes a plain hyphen, so it cannot pass for the
    // dash that introduces a hint.
    QTest::addColumn<QString>("quoted");    // as the detail line quotes them
    // Nowhere to go.
    QTest::newRow("302 without Location") << QByteArray("302 Found") << u"302 Found"_s;
    QTest::newRow("304") << QByteArray("304 Not Modified") << u"304 Not Modified"_s;
    // A terminal showing the log would act on them.
    QTest::newRow("ESC and BEL in the reply")
        << QByteArray("503 Wartung\x1b[2J\x07 bis 12 Uhr") << u"503 Wartung[2J bis 12 Uhr"_s;
    // A peer's dash starts no hint.
    QTest::newRow("dash in the reply")
        << QByteArray("503 Wartung \x96 bis 12 Uhr") << u"503 Wartung - bis 12 Uhr"_s;
}

// A refusal like any other status, quoted without control characters, and
// the address its page names is not taken.
void AddressStepTest::statusWithoutPage() {
    QFETCH(QByteArray, status);
    QFETCH(QString, quoted);
    // A complete page with a correct length and an address in it, so the status is the one reason
    // left to refuse it.
    const QByteArray body = "<html><body>Ihre Adresse: 10.1.2.3</body></html>\n";
    peers::FaultPeer peer({{"HTTP/1.1 " + status +
                                "\r\nContent-Type: text/html\r\n"
                                "Content-Length: " +
                                QByteArray::number(body.size()) + "\r\n\r\n" + body,
                            0}},
                          true);
    QVERIFY(peer.listen());

    CoreFixture f;
    TTestCore& core = *f.core;
    prepare(f, true, u"127.0.0.1:%1/ip"_s.arg(peer.port()));
    core.FAutoMode = true;
    core.StartAddressQuery();
    const QString detail =
        u"127.0.0.1:%1: Antwort des Servers: \"HTTP/1.1 %2\""_s.arg(peer.port()).arg(quoted);
    QTRY_COMPARE(lastLine(f), detail);
    // The first three characters are the code: "503 Wartung" gives "503". The message carries the
    // code alone, and the server's own words appear in the detail.
    QCOMPARE(lastTwo(f).first(),
             u"Adressquelle antwortet mit HTTP "_s + QString::fromLatin1(status.left(3)));
    QVERIFY(!f.listLines().contains(PageRead));
    QCOMPARE(core.AddressText(), u"unbekannt"_s);
    verifyCountdownRestarted(core);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc include below is
// required because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(AddressStepTest)
#include "address_step_test.moc"
