// The form's address operations: the local address check of the countdown,
// the query connection and the evaluation of its answer, against nginx, an
// FTP server and scripted fault peers on loopback.
#include "AddressList.h"
#include "ClientSocket.h"
#include "FaultPeer.h"
#include "FormFixture.h"
#include "FtpServer.h"
#include "HttpServer.h"
#include "LarkTimer.h"
#include "TBProcs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString Started = u"Adressabfrage wird gestartet"_s;
const QString Contacting = u"Adressquelle wird kontaktiert"_s;
const QString Contacted = u"Adressquelle ist kontaktiert"_s;
const QString PageRead = u"HTTP-Antwortseite gelesen"_s;
const QString Undefined = u"undefinierter Fehler"_s;

// Every message listed, the list empty, the flags of a single query.
void prepare(FormFixture& f, bool router, const QString& text) {
    TFrmLark& form = *f.form;
    form.EdLevel->setValue(4);
    form.CbRout->setChecked(router);
    if (router) {
        form.EdRout->setEditText(text);
        form.EdHost->setEditText(u"ftp.example.org"_s);
    } else {
        form.EdHost->setEditText(text);
    }
    form.FChainRun = false;
    form.FAutoMode = false;
    form.FReportErrors = false;
    form.BtnClearClick();
}

QString lastLine(const FormFixture& f) {
    return f.listLines().value(f.listLines().size() - 1);
}

// The countdown has been re-armed for the next check.
void verifyCountdownRestarted(const TFrmLark& form) {
    QVERIFY(form.Timer->enabled());
    QCOMPARE(form.Timer->tag(), int(stCountdown));
    QCOMPARE(form.Timer->interval(), 10000);
    QCOMPARE(form.FCountdown, form.FInterval);
}

} // namespace

class AddressFormTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { TraySetAvailableForTests(false); }
    void cleanup();

    void routerModeFindsAddress_data();
    void routerModeFindsAddress();
    void routerModeUnchanged_data();
    void routerModeUnchanged();
    void pageWithoutAddress_data();
    void pageWithoutAddress();
    void directModeTakesLocalAddress();
    void countdownChecksLocalAddresses_data();
    void countdownChecksLocalAddresses();
    void closedPort_data();
    void closedPort();
    void hostNotFound_data();
    void hostNotFound();
    void routerPreconditions_data();
    void routerPreconditions();
    void requestBytesAndStalledAnswer();
    void replySplitInTheAddress();
    void pageNeverCompletes_data();
    void pageNeverCompletes();
    void oversizedReply();
    void replyEvaluatedOnce();
    void newQueryClosesTheOldOne();

private:
    QString source(const QString& path) const {
        return u"127.0.0.1:%1%2"_s.arg(m_http.port()).arg(path);
    }
    QString ftpHost() const { return u"127.0.0.1:%1"_s.arg(m_ftpPort); }

    peers::HttpServer m_http;
    peers::PureFtpd m_pureFtpd;
    peers::TestDir m_ftpDir;
    peers::PeerProcess m_pyftpd;
    quint16 m_ftpPort = 0;
};

void AddressFormTest::initTestCase() {
    QVERIFY2(m_http.start(), m_http.output().constData());
    // The FTP server of the upload tests; it needs root, so an ordinary user
    // gets pyftpdlib, a real FTP server too.
    if (peers::runningAsRoot()) {
        QVERIFY2(m_pureFtpd.start(u"lark"_s, u"geheim"_s), m_pureFtpd.output().constData());
        m_ftpPort = m_pureFtpd.port();
        return;
    }
    m_ftpPort = peers::freePort();
    QVERIFY(m_pyftpd.start(
        QString::fromLatin1(peers::Python),
        {u"-m"_s, u"pyftpdlib"_s, u"-p"_s, QString::number(m_ftpPort), u"-i"_s, u"127.0.0.1"_s},
        m_ftpDir.path()));
    QVERIFY2(m_pyftpd.waitForGreeting(m_ftpPort, "220"), m_pyftpd.output().constData());
}

void AddressFormTest::cleanup() {
    TraySetAvailableForTests(std::nullopt);
    setLocalAddressSource({});
}

void AddressFormTest::routerModeFindsAddress_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("address");

    QTest::newRow("caller's address") << u"/"_s << u"127.0.0.1"_s;
    QTest::newRow("address in a bold tag") << u"/as/84.130.12.7"_s << u"84.130.12.7"_s;
}

void AddressFormTest::routerModeFindsAddress() {
    QFETCH(QString, path);
    QFETCH(QString, address);

    FormFixture f;
    TFrmLark& form = *f.form;
    prepare(f, true, source(path));
    form.FPublished = true;
    form.FLastAddrs = {u"10.0.0.7"_s};
    form.BtnGetIPClick();
    QTRY_COMPARE(lastLine(f), u"IP-Adresse ermittelt als "_s + address);

    QCOMPARE(f.listLines(), (QStringList{Started, Contacting, Contacted, PageRead,
                                         u"IP-Adresse ermittelt als "_s + address}));
    QCOMPARE(form.EdIP->text(), address);
    QCOMPARE(form.FCurrentAddrs, QStringList{address});
    QCOMPARE(form.FLastAddrs, QStringList{address});
    QCOMPARE(form.Timer->tag(), int(stGenerate));
    QCOMPARE(form.Timer->interval(), 500);
    QVERIFY(form.EdDat->text().contains(QRegularExpression(
        u"^\\d\\d\\.\\d\\d\\.\\d\\d \\((Montag|Dienstag|Mittwoch|Donnerstag|Freitag|Samstag|"
        u"Sonntag)\\)$"_s)));
    QVERIFY(form.EdUhr->text().contains(QRegularExpression(u"^\\d\\d:\\d\\d$"_s)));
    // The Host header carries the port of the host field.
    QCOMPARE(m_http.requests().last(),
             u"GET %1 HTTP/1.0|127.0.0.1:%2"_s.arg(path).arg(m_http.port()).toLatin1());
    QVERIFY(f.boxes.isEmpty());
}

void AddressFormTest::routerModeUnchanged_data() {
    QTest::addColumn<bool>("published");
    QTest::addColumn<int>("step");

    QTest::newRow("published: finish") << true << int(stFinish);
    QTest::newRow("upload failed: publish again") << false << int(stGenerate);
}

void AddressFormTest::routerModeUnchanged() {
    QFETCH(bool, published);
    QFETCH(int, step);

    FormFixture f;
    TFrmLark& form = *f.form;
    prepare(f, true, source(u"/"_s));
    form.FPublished = published;
    form.FLastAddrs = {u"127.0.0.1"_s};
    form.BtnGetIPClick();
    QTRY_COMPARE(lastLine(f), u"IP-Adresse(n) unverändert 127.0.0.1"_s);
    QCOMPARE(form.Timer->tag(), step);
    QCOMPARE(form.Timer->interval(), 500);
    QCOMPARE(form.FLastAddrs, QStringList{u"127.0.0.1"_s});
}

void AddressFormTest::pageWithoutAddress_data() {
    QTest::addColumn<bool>("autoMode");
    QTest::newRow("manual: nothing more") << false;
    QTest::newRow("automatic: no-address step") << true;
}

void AddressFormTest::pageWithoutAddress() {
    QFETCH(bool, autoMode);

    FormFixture f;
    TFrmLark& form = *f.form;
    prepare(f, true, source(u"/none"_s));
    form.FAutoMode = autoMode;
    form.FLastAddrs = {u"10.0.0.7"_s};
    form.StartAddressQuery();
    QTRY_COMPARE(form.EdIP->text(), u"unbekannt"_s);
    QCOMPARE(lastLine(f), PageRead);
    QCOMPARE(form.FLastAddrs, QStringList{u"10.0.0.7"_s});
    if (!autoMode) {
        QVERIFY(!form.Timer->enabled());
        return;
    }
    QCOMPARE(form.Timer->tag(), int(stNoAddress));
    QCOMPARE(form.Timer->interval(), 500);
    QTRY_COMPARE(lastLine(f), u"keine IP-Adresse in Abfrageseite enthalten"_s);
    verifyCountdownRestarted(form);
}

void AddressFormTest::directModeTakesLocalAddress() {
    FormFixture f;
    TFrmLark& form = *f.form;
    prepare(f, false, ftpHost());
    form.FCurrentAddrs = {u"10.0.0.7"_s};
    form.FLastAddrs = {u"10.0.0.8"_s};
    form.BtnGetIPClick();
    QTRY_COMPARE(form.EdIP->text(), u"127.0.0.1"_s);
    QCOMPARE(f.listLines().mid(0, 4), (QStringList{Started, Contacting, Contacted,
                                                   u"IP-Adresse ermittelt als 127.0.0.1"_s}));
    QCOMPARE(form.Timer->tag(), int(stGenerate));
    QCOMPARE(form.Timer->interval(), 1000);
    // The lists belong to the local check in this mode.
    QCOMPARE(form.FCurrentAddrs, QStringList{u"10.0.0.7"_s});
    QCOMPARE(form.FLastAddrs, QStringList{u"10.0.0.8"_s});
    // The step closes the connection.
    QTRY_VERIFY(!form.FQuerySocket->Active());
}

void AddressFormTest::countdownChecksLocalAddresses_data() {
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

void AddressFormTest::countdownChecksLocalAddresses() {
    QFETCH(QStringList, last);
    QFETCH(QStringList, own);
    QFETCH(bool, published);
    QFETCH(QString, message);

    setLocalAddressSource([own] { return own; });
    FormFixture f;
    TFrmLark& form = *f.form;
    prepare(f, false, ftpHost());
    form.FAutoMode = true;
    form.FPublished = published;
    form.FLastAddrs = last;
    form.EdIP->setText(u"1.2.3.4"_s);
    form.Timer->setTag(stCountdown);
    form.FCountdown = 1;
    form.TimerTimer();

    QCOMPARE(form.FCurrentAddrs, own);
    QCOMPARE(form.FLastAddrs, own);
    if (message.isEmpty()) {
        QTRY_COMPARE(form.EdIP->text(), u"127.0.0.1"_s);
        QCOMPARE(f.listLines().value(3), u"IP-Adresse ermittelt als 127.0.0.1"_s);
        return;
    }
    QCOMPARE(f.listLines(), QStringList{message});
    QCOMPARE(form.EdIP->text(), message.contains(u"aufgegeben") ? u"ungültig"_s : u"1.2.3.4"_s);
    QCOMPARE(form.Timer->tag(), int(stFinish));
    QCOMPARE(form.Timer->interval(), 250);
    QVERIFY(!form.FQuerySocket->Active());
}

void AddressFormTest::closedPort_data() {
    QTest::addColumn<bool>("router");
    QTest::addColumn<bool>("autoMode");
    QTest::addColumn<QString>("message");

    QTest::newRow("HTTP, automatic") << true << true << u"HTTP-Server nicht erreicht"_s;
    QTest::newRow("HTTP, button") << true << false << u"HTTP-Server nicht erreicht"_s;
    QTest::newRow("FTP, automatic") << false << true << u"FTP-Server nicht erreicht"_s;
    QTest::newRow("FTP, button") << false << false << u"FTP-Server nicht erreicht"_s;
}

void AddressFormTest::closedPort() {
    QFETCH(bool, router);
    QFETCH(bool, autoMode);
    QFETCH(QString, message);

    FormFixture f;
    TFrmLark& form = *f.form;
    const QString host = u"127.0.0.1:%1"_s.arg(peers::freePort());
    prepare(f, router, router ? host + u"/"_s : host);
    if (autoMode) {
        form.FAutoMode = true;
        form.StartAddressQuery();
    } else {
        form.BtnGetIPClick();
    }
    QTRY_COMPARE(lastLine(f), message);
    QCOMPARE(f.listLines(), (QStringList{Started, Contacting, message}));
    QCOMPARE(form.EdIP->text(), u"unbekannt"_s);
    QVERIFY(!form.FQuerySocket->Active());
    if (autoMode) {
        verifyCountdownRestarted(form);
        QVERIFY(f.boxes.isEmpty());
    } else {
        QVERIFY(!form.Timer->enabled());
        QCOMPARE(f.boxes.size(), 1);
        QVERIFY(f.boxes.first().text.contains(message));
    }
}

void AddressFormTest::hostNotFound_data() {
    QTest::addColumn<bool>("router");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    const QString http = u"Verbindungsfehler, HTTP-Host unauffindbar"_s;
    const QString ftp = u"Verbindungsfehler, FTP-Host unauffindbar"_s;
    QTest::newRow("HTTP, unknown name") << true << u"nonexistent.invalid/ip"_s << http;
    QTest::newRow("HTTP, two-letter host accepted") << true << u"ab/x"_s << http;
    QTest::newRow("HTTP, bad port") << true << u"127.0.0.1:99999/"_s << http;
    QTest::newRow("HTTP, empty port") << true << u"127.0.0.1:/"_s << http;
    QTest::newRow("FTP, unknown name") << false << u"nonexistent.invalid"_s << ftp;
    QTest::newRow("FTP, no host") << false << QString() << ftp;
    QTest::newRow("FTP, bad port") << false << u"127.0.0.1:21x"_s << ftp;
}

void AddressFormTest::hostNotFound() {
    QFETCH(bool, router);
    QFETCH(QString, text);
    QFETCH(QString, message);

    FormFixture f;
    TFrmLark& form = *f.form;
    prepare(f, router, text);
    form.FAutoMode = true;
    form.StartAddressQuery();
    QCOMPARE(f.listLines(), (QStringList{Started, message}));
    QCOMPARE(form.EdIP->text(), u"unbekannt"_s);
    QVERIFY(!form.FQuerySocket->Active());
    verifyCountdownRestarted(form);
}

void AddressFormTest::routerPreconditions_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("ftpHost");
    QTest::addColumn<QString>("message");

    const QString noSource = u"keine IP-Adressquelle für Routerbetrieb eingetragen"_s;
    QTest::newRow("one-letter host") << u"a/x"_s << u"ftp.example.org"_s << noSource;
    QTest::newRow("no slash") << u"127.0.0.1"_s << u"ftp.example.org"_s << noSource;
    QTest::newRow("empty") << QString() << u"ftp.example.org"_s << noSource;
    QTest::newRow("short FTP host")
        << u"127.0.0.1/x"_s << u"ab"_s << u"kein FTP-Host eingetragen"_s;
    QTest::newRow("no FTP host") << u"127.0.0.1/x"_s << QString() << u"kein FTP-Host eingetragen"_s;
}

void AddressFormTest::routerPreconditions() {
    QFETCH(QString, source);
    QFETCH(QString, ftpHost);
    QFETCH(QString, message);

    FormFixture f;
    TFrmLark& form = *f.form;
    prepare(f, true, source);
    form.EdHost->setEditText(ftpHost);
    form.EdIP->setText(u"1.2.3.4"_s);
    form.FAutoMode = true;
    form.Timer->setEnabled(true);
    form.StartAddressQuery();
    QCOMPARE(f.listLines(), (QStringList{Started, message}));
    QVERIFY(!form.FQuerySocket->Active());
    QVERIFY(!form.Timer->enabled()); // a configuration error halts the automatic mode
    QCOMPARE(form.EdIP->text(), u"1.2.3.4"_s);
}

void AddressFormTest::requestBytesAndStalledAnswer() {
    peers::FaultPeer silent;
    QVERIFY(silent.listen());

    FormFixture f;
    TFrmLark& form = *f.form;
    const QString host = u"127.0.0.1:%1"_s.arg(silent.port());
    const QString path = u"/"_s + QString(250, u'p');
    prepare(f, true, host + path);
    form.FAutoMode = true;
    form.FQuerySocket->WaitTimeout = 1500;
    form.StartAddressQuery();

    // The path is cut to 199 characters; no other header is sent.
    const QByteArray request =
        "GET " + path.left(199).toLatin1() + " HTTP/1.0\r\nHost: " + host.toLatin1() + "\r\n\r\n";
    QTRY_COMPARE(silent.received(), request);
    QTRY_COMPARE(lastLine(f), Undefined);
    QCOMPARE(f.listLines(), (QStringList{Started, Contacting, Contacted, Undefined}));
    QCOMPARE(form.EdIP->text(), u"unbekannt"_s);
    QVERIFY(!form.FQuerySocket->Active());
    verifyCountdownRestarted(form);
    QTRY_VERIFY(silent.closedConnections() == 1);
}

void AddressFormTest::replySplitInTheAddress() {
    peers::FaultPeer peer({{"HTTP/1.0 200 OK\r\n\r\n<html><body>Ihre Adresse: 84.13", 0},
                           {"0.12.7</body></html>\n", 300}},
                          true);
    QVERIFY(peer.listen());

    FormFixture f;
    TFrmLark& form = *f.form;
    prepare(f, true, u"127.0.0.1:%1/"_s.arg(peer.port()));
    form.BtnGetIPClick();
    QTRY_COMPARE(lastLine(f), u"IP-Adresse ermittelt als 84.130.12.7"_s);
    QCOMPARE(f.listLines().count(PageRead), 1);
    QCOMPARE(form.EdIP->text(), u"84.130.12.7"_s);
}

void AddressFormTest::pageNeverCompletes_data() {
    QTest::addColumn<bool>("peerCloses");
    QTest::newRow("connection kept open") << false;
    QTest::newRow("connection closed") << true;
}

void AddressFormTest::pageNeverCompletes() {
    QFETCH(bool, peerCloses);
    peers::FaultPeer peer({{"HTTP/1.0 200 OK\r\n\r\n<html><body>Ihre Adresse: 84.130.12.7", 0}},
                          peerCloses);
    QVERIFY(peer.listen());

    FormFixture f;
    TFrmLark& form = *f.form;
    prepare(f, true, u"127.0.0.1:%1/"_s.arg(peer.port()));
    form.FAutoMode = true;
    form.FQuerySocket->WaitTimeout = 1500;
    form.StartAddressQuery();
    QTRY_COMPARE(lastLine(f), Undefined);
    QVERIFY(!f.listLines().contains(PageRead));
    QCOMPARE(form.EdIP->text(), u"unbekannt"_s);
    verifyCountdownRestarted(form);
}

void AddressFormTest::oversizedReply() {
    QByteArray flood = "HTTP/1.0 200 OK\r\n\r\n<html><body>";
    while (flood.size() < 3 * 1024 * 1024)
        flood += "<p>1.2.3.4.5.6.7.8.9</p>\n";
    peers::FaultPeer peer({{flood + "</body></html>\n", 0}}, true);
    QVERIFY(peer.listen());

    FormFixture f;
    TFrmLark& form = *f.form;
    prepare(f, true, u"127.0.0.1:%1/"_s.arg(peer.port()));
    form.FAutoMode = true;
    form.StartAddressQuery();
    QTRY_COMPARE(lastLine(f), Undefined);
    QVERIFY(!f.listLines().contains(PageRead));
    QVERIFY(form.FQueryReply.size() <= TClientSocket::DefaultMaxReceive);
    QCOMPARE(form.EdIP->text(), u"unbekannt"_s);
    verifyCountdownRestarted(form);
}

void AddressFormTest::replyEvaluatedOnce() {
    // A second complete-looking tail must not turn the pending generation
    // into the end of the run.
    peers::FaultPeer peer({{"HTTP/1.0 200 OK\r\n\r\n<html><body>84.1.2.3</body></html>", 0},
                           {"<p>84.1.2.3</p></html>", 50}},
                          true);
    QVERIFY(peer.listen());

    FormFixture f;
    TFrmLark& form = *f.form;
    prepare(f, true, u"127.0.0.1:%1/"_s.arg(peer.port()));
    form.FPublished = true;
    form.BtnGetIPClick();
    QTRY_COMPARE(lastLine(f), u"IP-Adresse ermittelt als 84.1.2.3"_s);
    QTRY_VERIFY(!form.FQuerySocket->Active() && !form.Timer->enabled());
    QCOMPARE(form.Timer->tag(), int(stGenerate));
    QCOMPARE(f.listLines().count(PageRead), 1);
    QVERIFY(!form.FQueryReply.contains(u"<p>"));
}

void AddressFormTest::newQueryClosesTheOldOne() {
    peers::FaultPeer silent;
    QVERIFY(silent.listen());

    FormFixture f;
    TFrmLark& form = *f.form;
    prepare(f, false, u"127.0.0.1:%1"_s.arg(silent.port()));
    form.StartAddressQuery();
    QTRY_COMPARE(lastLine(f), Contacted);
    form.StartAddressQuery();
    QTRY_VERIFY(silent.closedConnections() == 1);
    QVERIFY(!form.ImageDot->isHidden()); // active again after the old one's pause
    QTRY_COMPARE(f.listLines().count(Contacted), 2);
}

QTEST_MAIN(AddressFormTest)
#include "address_form_test.moc"
