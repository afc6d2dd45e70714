// Both address families on the bare core, in a network namespace of the
// test's own: nginx answers on 127.0.0.1 and on a documentation-prefix IPv6
// address, pure-ftpd takes the pages, aiosmtpd the mail.
#include "core/CoreFixture.h"
#include "core/address/AddressQuery.h"
#include "core/ftp/UploadPath.h"
#include "core/platform/LarkTimer.h"
#include "peers/FtpServer.h"
#include "peers/HttpServer.h"
#include "peers/MailPeers.h"
#include "peers/NetNs.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString User = u"lark"_s;
const QString Password = u"Pw#Sechs-616"_s;
// The namespace's own address, where nginx listens too; the lowest stable
// global address of the computer, so direct mode takes it.
const QString Own6 = u"2001:db8:1::10"_s;
const QString First4 = u"198.51.100.7"_s;
const QString Second4 = u"198.51.100.8"_s;
// A name with both kinds of address, and one with IPv4 only.
const QString BothName = u"both.test"_s;
const QString Ipv4Name = u"v4only.test"_s;
constexpr int Wait = 10000;

} // namespace

class Ipv6StepTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void publishesBothFamilies();
    void ipv6SourceFailures_data();
    void ipv6SourceFailures();
    void ipv6FallbackKeepsTheIpv4Address();
    void changeKeptWhenTheOtherFamilyFailed();
    void directModeOwnAddress();
    void directModeWithoutGlobalAddress();

private:
    // Router mode for the families, every message listed.
    QByteArray settings(const QString& family, const QString& source4,
                        const QString& source6) const;
    QString http(const QString& host, const QString& path) const {
        return u"%1:%2%3"_s.arg(host).arg(m_http.port()).arg(path);
    }
    QString at6(const QString& path) const { return http(u'[' + Own6 + u']', path); }
    QString uploaded() const { return m_ftp.home() + u"/index.html"_s; }

    peers::HttpServer m_http;
    peers::PureFtpd m_ftp;
    peers::SmtpPeer m_smtp;
};

void Ipv6StepTest::initTestCase() {
    NETLARK_REQUIRE_NETNS();
    QVERIFY2(peers::netns::addAddress(Own6 + u"/64"_s), qPrintable(peers::netns::failure()));
    QVERIFY2(m_http.start({QHostAddress(Own6)}), m_http.output().constData());
    QVERIFY2(m_ftp.start(User, Password), m_ftp.output().constData());
    QVERIFY2(m_smtp.start(), m_smtp.output().constData());
    QVERIFY(peers::netns::setHostAddresses(BothName,
                                           {QHostAddress(u"127.0.0.1"_s), QHostAddress(Own6)}));
    QVERIFY(peers::netns::setHostAddresses(Ipv4Name, {QHostAddress(u"127.0.0.1"_s)}));
    uploadLimits().connectTimeout = 3000;
    uploadLimits().transferTimeout = 3000;
}

void Ipv6StepTest::init() {
    QFile::remove(uploaded());
}

QByteArray Ipv6StepTest::settings(const QString& family, const QString& source4,
                                  const QString& source6) const {
    return u"[Settings]\r\nRouter=1\r\nAddrFamily=%1\r\nIPSource=%2\r\nIPSource6=%3\r\n"
           "FTPHost=127.0.0.1:%4\r\nFTPUser=%5\r\nFTPSite=/index.html\r\nFTPPassive=1\r\n"
           "Intervall=3\r\nMsgLevel=4\r\neMail=1\r\n"
           "[SendMail]\r\nServer=%6\r\nFrom=lark@example.org\r\nTo=anna@example.org\r\n"
           "Auth=no\r\nSubject=Adressen %IP% und %IP6%\r\n"_s.arg(family, source4, source6)
               .arg(m_ftp.port())
               .arg(User, m_smtp.server())
               .toLatin1();
}

// A publication with both families, then a change in only one of them at a
// time, then none.
void Ipv6StepTest::publishesBothFamilies() {
    // "/" names the caller: over IPv6 that is the namespace's own address,
    // over IPv4 it would be 127.0.0.1, which the IPv6 scan does not take.
    CoreFixture f(
        settings(u"both"_s, http(u"127.0.0.1"_s, u"/as/"_s + First4), http(BothName, u"/"_s)));
    f.settings().FTPPass = Password;
    f.writeFile(u"Online.htm"_s, "<p>%IP% [%IP6%]</p>\r\n");
    TTestCore& core = *f.core;
    QSignalSpy checks(&core, &TLarkCore::checkEnded);
    QSignalSpy uploads(&core, &TLarkCore::uploadEnded);
    const qsizetype mailsBefore = m_smtp.messages().size();

    core.BtnActionClick(TChainKind::ckAutomatic);
    QTRY_COMPARE_WITH_TIMEOUT(checks.size(), 1, Wait);
    QCOMPARE(uploads.size(), 1);
    QCOMPARE(peers::readFile(uploaded()),
             "<p>" + First4.toLatin1() + " [" + Own6.toLatin1() + "]</p>\r\n");
    QVERIFY(f.listLines().contains(u"IP-Adresse ermittelt als "_s + First4));
    QVERIFY(f.listLines().contains(u"IPv6-Adresse ermittelt als "_s + Own6));
    QVERIFY(
        f.listLines().contains(u"FTP-Upload OK mit %1 und %2 als /index.html"_s.arg(First4, Own6)));
    QCOMPARE(core.AddressText6(), Own6);
    QCOMPARE(m_smtp.messages().size(), mailsBefore + 1);
    QVERIFY(m_smtp.messages().constLast().data.contains("Subject: Adressen " + First4.toLatin1() +
                                                        " und " + Own6.toLatin1()));

    // Only the IPv6 address changes: the full form from the page is
    // published compressed.
    QVERIFY(m_http.setPage(u"v6"_s, "<html><body>2001:0DB8:0000:0000:0000:0000:0000:0006"
                                    "</body></html>\n"));
    f.settings().IPSource6 = at6(u"/static/v6"_s);
    f.clearMessages();
    core.CheckNow();
    QTRY_COMPARE_WITH_TIMEOUT(checks.size(), 2, Wait);
    QCOMPARE(uploads.size(), 2);
    QCOMPARE(peers::readFile(uploaded()), "<p>" + First4.toLatin1() + " [2001:db8::6]</p>\r\n");
    QVERIFY(f.listLines().contains(u"IP-Adresse(n) unverändert "_s + First4));
    QVERIFY(f.listLines().contains(u"IPv6-Adresse ermittelt als 2001:db8::6"_s));

    // Only the IPv4 address changes.
    f.settings().IPSource = http(u"127.0.0.1"_s, u"/as/"_s + Second4);
    f.clearMessages();
    core.CheckNow();
    QTRY_COMPARE_WITH_TIMEOUT(checks.size(), 3, Wait);
    QCOMPARE(uploads.size(), 3);
    QCOMPARE(peers::readFile(uploaded()), "<p>" + Second4.toLatin1() + " [2001:db8::6]</p>\r\n");
    QVERIFY(f.listLines().contains(u"IPv6-Adresse unverändert 2001:db8::6"_s));

    // Neither changes: nothing is published.
    QFile::remove(uploaded());
    f.clearMessages();
    core.CheckNow();
    QTRY_COMPARE_WITH_TIMEOUT(checks.size(), 4, Wait);
    QCOMPARE(uploads.size(), 3);
    QVERIFY(!QFile::exists(uploaded()));
    QVERIFY(!checks.last().first().toBool());

    // Both addresses are kept for the next start.
    core.FormCloseQuery();
    const TSettings stored = LoadSettings(f.path(u"netlark.ini"_s));
    QCOMPARE(stored.OldAdr, QStringList{Second4});
    QCOMPARE(stored.OldAdr6, u"2001:db8::6"_s);
}

void Ipv6StepTest::ipv6SourceFailures_data() {
    QTest::addColumn<QString>("source6");
    QTest::addColumn<QStringList>("lines"); // the failure and its detail

    const QString refused = u"[%1]:%2"_s.arg(Own6).arg(peers::freePort());
    QTest::newRow("name without IPv6 address")
        << http(Ipv4Name, u"/"_s)
        << QStringList{u"Verbindungsfehler, HTTP-Host unauffindbar"_s,
                       u"%1:%2: keine IPv6-Adresse zum Namen"_s.arg(Ipv4Name).arg(m_http.port())};
    QTest::newRow("refused") << refused + u"/"_s
                             << QStringList{u"HTTP-Server nicht erreicht"_s,
                                            refused + u": Verbindung abgelehnt"_s};
    QTest::newRow("page without IPv6 address")
        << at6(u"/as/203.0.113.9"_s)
        << QStringList{
               u"keine IPv6-Adresse in Abfrageseite enthalten"_s,
               u"[%1]:%2: keine IPv6-Adresse in der Antwort auf GET /as/203.0.113.9"_s.arg(Own6)
                   .arg(m_http.port())};
}

// The IPv6 query fails after the IPv4 one succeeded: the check fails, and
// automatic mode tries again at the next one.
void Ipv6StepTest::ipv6SourceFailures() {
    QFETCH(QString, source6);
    QFETCH(QStringList, lines);

    CoreFixture f(settings(u"both"_s, http(u"127.0.0.1"_s, u"/as/"_s + First4), source6));
    TTestCore& core = *f.core;
    QSignalSpy checks(&core, &TLarkCore::checkEnded);
    core.BtnActionClick(TChainKind::ckAutomatic);
    QTRY_COMPARE_WITH_TIMEOUT(checks.size(), 1, Wait);
    QVERIFY(checks.first().first().toBool());
    const QStringList listed = f.listLines();
    QVERIFY(listed.contains(u"IP-Adresse ermittelt als "_s + First4));
    QCOMPARE(listed.mid(listed.size() - 2), lines);
    f.verifyDetailsFollowFailures();
    QCOMPARE(core.AddressText(), First4);
    QCOMPARE(core.AddressText6(), u"unbekannt"_s);
    QVERIFY(!QFile::exists(uploaded()));
    QCOMPARE(core.Timer->tag(), int(stCountdown));
    QVERIFY(core.Timer->enabled());
}

// The next IPv6 source after a failed one; the IPv4 address of the check
// is not asked again.
void Ipv6StepTest::ipv6FallbackKeepsTheIpv4Address() {
    const QString dead = u"[%1]:%2/"_s.arg(Own6).arg(peers::freePort());
    const QString alive = at6(u"/"_s);
    const QString path4 = u"/as/"_s + First4;
    CoreFixture f(settings(u"both"_s, http(u"127.0.0.1"_s, path4), dead + u' ' + alive));
    TTestCore& core = *f.core;
    const auto asked4 = [this, &path4] {
        const QByteArray request = ("GET " + path4 + " ").toLatin1();
        const QByteArrayList requests = m_http.requests();
        return std::count_if(requests.begin(), requests.end(),
                             [&](const QByteArray& line) { return line.startsWith(request); });
    };
    const qsizetype before = asked4();
    core.BtnGetIPClick();
    QTRY_VERIFY(f.listLines().contains(u"IPv6-Adresse ermittelt als "_s + Own6));
    QVERIFY(f.listLines().contains(u"IPv6-Adressquelle gewechselt zu "_s + alive));
    QCOMPARE(asked4(), before + 1);
    QCOMPARE(core.AddressText(), First4);
}

// IPv4 changed, but the IPv6 query failed before anything was published:
// the next check publishes, though the IPv4 address is the same by then.
void Ipv6StepTest::changeKeptWhenTheOtherFamilyFailed() {
    const QString dead = u"[%1]:%2/"_s.arg(Own6).arg(peers::freePort());
    CoreFixture f(settings(u"both"_s, http(u"127.0.0.1"_s, u"/as/"_s + Second4), dead));
    f.settings().FTPPass = Password;
    TTestCore& core = *f.core;
    core.FLastAddrs = {First4};
    core.FLastAddr6 = Own6;
    QSignalSpy checks(&core, &TLarkCore::checkEnded);
    QSignalSpy uploads(&core, &TLarkCore::uploadEnded);
    core.BtnActionClick(TChainKind::ckAutomatic);
    QTRY_COMPARE_WITH_TIMEOUT(checks.size(), 1, Wait);
    QVERIFY(checks.first().first().toBool());
    QVERIFY(uploads.isEmpty());

    f.settings().IPSource6 = at6(u"/"_s);
    core.CheckNow();
    QTRY_COMPARE_WITH_TIMEOUT(uploads.size(), 1, Wait);
    QVERIFY(uploads.first().first().toBool());
}

// Direct mode takes the computer's lowest stable global IPv6 address from
// its interfaces, and the countdown looks there for a change.
void Ipv6StepTest::directModeOwnAddress() {
    const QString lower = u"2001:db8::5"_s;
    CoreFixture f(
        u"[Settings]\r\nAddrFamily=6\r\nFTPHost=127.0.0.1:%1\r\nMsgLevel=4\r\n"_s.arg(m_ftp.port())
            .toLatin1());
    TTestCore& core = *f.core;
    core.FAutoMode = true;
    core.StartAddressQuery();
    QCOMPARE(core.AddressText6(), Own6);
    QVERIFY(f.listLines().contains(u"IPv6-Adresse ermittelt als "_s + Own6));
    QCOMPARE(core.Timer->tag(), int(stGenerate));
    // IPv6 alone needs no connection to the FTP server.
    QVERIFY(!core.FQuery->active());

    // Published, and unchanged at the next check.
    core.FPublished = true;
    const auto countdownEnds = [&core] {
        core.Timer->setEnabled(false);
        core.Timer->setTag(stCountdown);
        core.FCountdown = 1;
        core.TimerTimer();
    };
    f.clearMessages();
    countdownEnds();
    QCOMPARE(f.listLines(), QStringList{u"IP-Adresse(n) unverändert"_s});
    QCOMPARE(core.Timer->tag(), int(stFinish));

    // A new lower stable address: the check publishes it.
    QVERIFY2(peers::netns::addAddress(lower + u"/64"_s), qPrintable(peers::netns::failure()));
    f.clearMessages();
    countdownEnds();
    QVERIFY(peers::netns::removeAddress(lower + u"/64"_s));
    QVERIFY(f.listLines().contains(u"IPv6-Adresse ermittelt als "_s + lower));
    QCOMPARE(core.Timer->tag(), int(stGenerate));
    QCOMPARE(core.AddressText6(), lower);
}

void Ipv6StepTest::directModeWithoutGlobalAddress() {
    QVERIFY(peers::netns::addAddress(u"fd00::7/64"_s));
    QVERIFY(peers::netns::removeAddress(Own6 + u"/64"_s));
    CoreFixture f(
        u"[Settings]\r\nAddrFamily=6\r\nFTPHost=127.0.0.1:21\r\nMsgLevel=4\r\n"_s.toLatin1());
    TTestCore& core = *f.core;
    core.FAutoMode = true;
    QSignalSpy checks(&core, &TLarkCore::checkEnded);
    core.StartAddressQuery();
    const bool restored =
        peers::netns::addAddress(Own6 + u"/64"_s) && peers::netns::removeAddress(u"fd00::7/64"_s);
    QCOMPARE(f.listLines().constLast(),
             u"keine öffentliche IPv6-Adresse an den Schnittstellen dieses Rechners"_s);
    QCOMPARE(core.AddressText6(), u"unbekannt"_s);
    QCOMPARE(checks.size(), 1);
    QVERIFY(checks.first().first().toBool());
    QVERIFY(restored);
}

NETLARK_NETNS_TEST_MAIN(Ipv6StepTest)
#include "ipv6_step_test.moc"
