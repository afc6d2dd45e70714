// The upload step over FTP with TLS against real servers: pure-ftpd with TLS
// required before the login (explicit) and vsftpd with implicit TLS, both
// with certificates of a test authority that only the settings' CA file names.
#include "core/CoreFixture.h"
#include "core/ftp/UploadPath.h"
#include "core/platform/LarkTimer.h"
#include "peers/FaultPeer.h"
#include "peers/FtpServer.h"
#include "peers/TestCA.h"
#include "peers/Vsftpd.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <memory>

namespace {

const QString User = QStringLiteral("lark");
const QString Password = QStringLiteral("Pw#Geheim-4711");
// Every byte value and both line ends: a text-mode transfer would change them.
QByteArray pageBytes() {
    QByteArray bytes;
    for (int i = 0; bytes.size() < 300000; ++i)
        bytes += (i % 7 == 0) ? QByteArray("\r\n") : QByteArray(1, char(i % 256));
    return bytes;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The client's dialogue as the FTP layer logs it; the upload runs on the
// worker thread.
QMutex g_logMutex;
QStringList g_log;

void captureLog(QtMsgType, const QMessageLogContext&, const QString& message) {
    const QMutexLocker lock(&g_logMutex);
    g_log << message;
}

QStringList sentCommands() {
    const QMutexLocker lock(&g_logMutex);
    QStringList commands;
    for (const QString& line : std::as_const(g_log))
        if (line.startsWith(QLatin1String("> ")))
            commands << line.mid(2);
    return commands;
}

// A core with a generated page, ready to upload to host with the test
// authority trusted.
void prepare(CoreFixture& f, const QString& host, const QString& user, const QString& caFile) {
    TSettings& s = f.settings();
    s.MsgLevel = 4;
    s.FTPHost = host;
    s.FTPUser = user;
    s.FTPPass = Password;
    s.FTPSite = QStringLiteral("index.html");
    s.FTPPassive = true;
    s.eMail = false;
    s.CAFile = caFile;
    s.TempSite = QStringLiteral("Lark.htm");
    f.core->SetAddressText(QStringLiteral("1.2.3.4"));
    f.core->GeneratePages();
    f.writeFile(QStringLiteral("Lark.htm"), pageBytes());
    f.clearMessages();
}

// The upload's FTP part, ended: whether it stored the page.
bool upload(CoreFixture& f) {
    QSignalSpy ended(f.core.get(), &TLarkCore::uploadEnded);
    f.core->UploadPage(true);
    return ended.wait(30000) && ended.first().first().toBool();
}

// One server of a test row: its host field, user, and where the page lands.
struct Server {
    std::unique_ptr<peers::PureFtpd> pure;
    std::unique_ptr<peers::Vsftpd> vsftpd;
    QString host;
    QString user;
    QString home;
    QByteArray output() { return pure ? pure->output() : vsftpd->output(); }
};

} // namespace

class FtpsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void uploadOverTls_data();
    void uploadOverTls();
    void badCertificateSendsNoLogin_data();
    void badCertificateSendsNoLogin();
    void activeModeSettingUploadsPassively_data();
    void activeModeSettingUploadsPassively();
    void plainServerRefusingTls();
    void stalledHandshakeEndsTheUpload_data();
    void stalledHandshakeEndsTheUpload();
    void loginRefusedWith421QuotesIt();
    void failedDataConnectionNamed_data();
    void failedDataConnectionNamed();
    void wrongTlsSchemeHint_data();
    void wrongTlsSchemeHint();

private:
    // name: "pure-ftpd" (explicit), "vsftpd explicit" or "vsftpd implicit".
    bool startServer(Server& server, const QString& name, peers::TestCA::Kind kind);

    peers::TestCA m_ca;
};

void FtpsTest::initTestCase() {
    if (!peers::runningAsRoot())
        QSKIP("pure-ftpd runs only as root, and vsftpd needs a system user");
    QVERIFY2(m_ca.create(), m_ca.output().constData());
}

void FtpsTest::init() {
    {
        const QMutexLocker lock(&g_logMutex);
        g_log.clear();
    }
    QLoggingCategory::setFilterRules(QStringLiteral("netlark.ftp.debug=true"));
    qInstallMessageHandler(captureLog);
}

void FtpsTest::cleanup() {
    qInstallMessageHandler(nullptr);
    QLoggingCategory::setFilterRules(QStringLiteral("netlark.ftp.debug=false"));
}

bool FtpsTest::startServer(Server& server, const QString& name, peers::TestCA::Kind kind) {
    if (name == QLatin1String("pure-ftpd")) {
        server.pure = std::make_unique<peers::PureFtpd>();
        server.pure->requireTls(m_ca.certFile(kind), m_ca.keyFile(kind));
        if (!server.pure->start(User, Password))
            return false;
        server.host = QStringLiteral("ftpes://127.0.0.1:%1").arg(server.pure->port());
        server.user = User;
        server.home = server.pure->home();
        return true;
    }
    const bool implicit = name == QLatin1String("vsftpd implicit");
    server.vsftpd = std::make_unique<peers::Vsftpd>();
    if (!server.vsftpd->start(QStringLiteral(NETLARK_VSFTPD_CACHE),
                              implicit ? peers::Vsftpd::Implicit : peers::Vsftpd::Explicit,
                              Password, m_ca.certFile(kind), m_ca.keyFile(kind)))
        return false;
    server.host = QStringLiteral("%1://127.0.0.1:%2")
                      .arg(implicit ? "ftps" : "ftpes")
                      .arg(server.vsftpd->port());
    server.user = server.vsftpd->user();
    server.home = server.vsftpd->home();
    return true;
}

void FtpsTest::uploadOverTls_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("explicitTls");
    QTest::newRow("explicit, pure-ftpd") << "pure-ftpd" << true;
    QTest::newRow("explicit, vsftpd") << "vsftpd explicit" << true;
    QTest::newRow("implicit, vsftpd") << "vsftpd implicit" << false;
}

// The page arrives byte for byte, with no plain-text warning; the login
// went only after TLS, and the data connection was protected (PROT P): no
// server here would insist on that itself.
void FtpsTest::uploadOverTls() {
    QFETCH(QString, server);
    QFETCH(bool, explicitTls);
    Server peer;
    QVERIFY2(startServer(peer, server, peers::TestCA::Good), peer.output().constData());
    CoreFixture f;
    prepare(f, peer.host, peer.user, m_ca.caFile());
    // The status lines and the server's last words, for a failure: a
    // message holds 1 KiB at most.
    const auto why = [&] {
        return f.report() + "\n--- server:\n" +
               (peer.vsftpd ? peer.vsftpd->protocolLog() : peer.output()).right(600);
    };
    QVERIFY2(upload(f), why().constData());
    QCOMPARE(f.listLines(), (QStringList{"FTP-Login gestartet", "FTP-Upload gestartet",
                                         "FTP-Upload OK mit 1.2.3.4 als index.html"}));
    QCOMPARE(readFile(peer.home + "/index.html"), pageBytes());

    const QStringList sent = sentCommands();
    const QString dialogue = sent.join('\n');
    const qsizetype user = sent.indexOf("USER " + peer.user);
    QVERIFY2(user >= 0, qPrintable(dialogue));
    QCOMPARE(sent.indexOf("AUTH TLS") >= 0, explicitTls);
    if (explicitTls)
        QVERIFY2(sent.indexOf("AUTH TLS") < user, qPrintable(dialogue));
    const qsizetype prot = sent.indexOf("PROT P");
    const qsizetype store = sent.indexOf("STOR .index.html.netlark-upload");
    QVERIFY2(prot >= 0 && prot < store, qPrintable(dialogue));
    // Stored under a name of its own, then renamed.
    QVERIFY2(sent.indexOf("RNFR .index.html.netlark-upload") > store, qPrintable(dialogue));
    QVERIFY(!dialogue.contains(Password));
    if (peer.vsftpd) {
        // The server's side of it.
        const QByteArray log = peer.vsftpd->protocolLog();
        QVERIFY2(log.contains("\"PROT P\""), log.constData());
        QVERIFY2(log.contains("OK UPLOAD"), log.constData());
    }
}

void FtpsTest::badCertificateSendsNoLogin_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("hint"); // at the end of the detail line
    const QString wrongName = QStringLiteral("FTP-Fehler: Zertifikat ungültig: falscher Hostname");
    const QString unknown =
        QStringLiteral("FTP-Fehler: Zertifikat ungültig: unbekannter Aussteller");
    for (const char* server : {"pure-ftpd", "vsftpd explicit", "vsftpd implicit"}) {
        QTest::addRow("%s, wrong host name", server)
            << server << int(peers::TestCA::WrongName) << wrongName << QString();
        QTest::addRow("%s, unknown authority", server)
            << server << int(peers::TestCA::UnknownIssuer) << unknown
            << QStringLiteral(
                   " – dem Aussteller über \"CA-Datei\" in den Einstellungen vertrauen (CAFile)?");
    }
    QTest::newRow("pure-ftpd, expired")
        << "pure-ftpd" << int(peers::TestCA::Expired)
        << "FTP-Fehler: Zertifikat ungültig: abgelaufen" << QString();
}

// The step ends with the reason, and neither user name nor password went
// out: the client never sent them, and vsftpd's own log shows the same.
void FtpsTest::badCertificateSendsNoLogin() {
    QFETCH(QString, server);
    QFETCH(int, kind);
    QFETCH(QString, line);
    QFETCH(QString, hint);
    Server peer;
    QVERIFY2(startServer(peer, server, peers::TestCA::Kind(kind)), peer.output().constData());
    CoreFixture f;
    prepare(f, peer.host, peer.user, m_ca.caFile());
    QVERIFY2(!upload(f), f.report().constData());
    // The reason, then the server that gave the certificate.
    const std::optional<FtpHostField> host = splitFtpHost(f.settings().FTPHost);
    QVERIFY(host);
    QCOMPARE(
        f.listLines(),
        (QStringList{"FTP-Login gestartet", line,
                     QStringLiteral("%1:%2: Zertifikat abgelehnt").arg(host->host).arg(host->port) +
                         hint}));
    QVERIFY(!QFile::exists(peer.home + "/index.html"));

    const QStringList sent = sentCommands();
    QCOMPARE(sent,
             server == QLatin1String("vsftpd implicit") ? QStringList() : QStringList{"AUTH TLS"});
    if (peer.vsftpd) {
        const QByteArray log = peer.vsftpd->protocolLog();
        QVERIFY2(log.contains("CONNECT"), log.constData());
        QVERIFY2(!log.contains("USER") && !log.contains("PASS"), log.constData());
        QVERIFY(!log.contains(Password.toUtf8()));
    }
}

void FtpsTest::activeModeSettingUploadsPassively_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("line");
    QTest::newRow("explicit") << "pure-ftpd"
                              << "FTP-Upload über ftpes:// im Passivmodus: der aktive Modus geht "
                                 "mit TLS nicht";
    QTest::newRow("implicit") << "vsftpd implicit"
                              << "FTP-Upload über ftps:// im Passivmodus: der aktive Modus geht "
                                 "mit TLS nicht";
}

// Active mode cannot work over TLS: the upload goes passive by itself, and
// says so once.
void FtpsTest::activeModeSettingUploadsPassively() {
    QFETCH(QString, server);
    QFETCH(QString, line);
    Server peer;
    QVERIFY2(startServer(peer, server, peers::TestCA::Good), peer.output().constData());
    CoreFixture f;
    prepare(f, peer.host, peer.user, m_ca.caFile());
    f.settings().FTPPassive = false;
    QVERIFY(upload(f));
    QCOMPARE(f.listLines(), (QStringList{line, "FTP-Login gestartet", "FTP-Upload gestartet",
                                         "FTP-Upload OK mit 1.2.3.4 als index.html"}));
    QCOMPARE(readFile(peer.home + "/index.html"), pageBytes());
    const QStringList sent = sentCommands();
    QVERIFY2(sent.contains(QStringLiteral("EPSV")) || sent.contains(QStringLiteral("PASV")),
             qPrintable(sent.join('\n')));
    for (const QString& command : sent)
        QVERIFY2(!command.startsWith(QLatin1String("PORT")) &&
                     !command.startsWith(QLatin1String("EPRT")),
                 qPrintable(command));
    f.clearMessages();
    QVERIFY(upload(f));
    QVERIFY(!f.listLines().contains(line));
}

// pure-ftpd without a certificate answers AUTH TLS with a refusal: the step
// ends there, never falling back to a plain login.
void FtpsTest::plainServerRefusingTls() {
    peers::PureFtpd server;
    QVERIFY2(server.start(User, Password), server.output().constData());
    CoreFixture f;
    prepare(f, QStringLiteral("ftpes://127.0.0.1:%1").arg(server.port()), User, m_ca.caFile());
    QVERIFY2(!upload(f), f.report().constData());
    const QStringList lines = f.listLines();
    QCOMPARE(lines.mid(0, 2),
             (QStringList{"FTP-Login gestartet", "FTP-Fehler: der Server lehnt TLS ab"}));
    // Then the server's own refusal.
    QCOMPARE(lines.size(), 3);
    const QString refusal =
        QStringLiteral("127.0.0.1:%1: Antwort des Servers: \"").arg(server.port());
    QVERIFY2(lines[2].startsWith(refusal), qPrintable(lines[2]));
    // libcurl asks once more with the older name; nothing else goes out.
    const QStringList sent = sentCommands();
    QVERIFY2(!sent.isEmpty() && sent.first() == QLatin1String("AUTH TLS"),
             qPrintable(sent.join('\n')));
    for (const QString& command : sent)
        QVERIFY2(command.startsWith(QLatin1String("AUTH ")), qPrintable(command));
    QVERIFY(!QFile::exists(server.home() + "/index.html"));
}

namespace {

// The status lines, for a failed check's message.
QByteArray listed(const CoreFixture& f) {
    return f.listLines().join('\n').toUtf8();
}

} // namespace

void FtpsTest::stalledHandshakeEndsTheUpload_data() {
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("mode"); // of the scripted peer; empty: accepts and never answers
    QTest::newRow("implicit, silent after the connect") << "ftps"
                                                        << "";
    QTest::newRow("explicit, silent after 234") << "ftpes"
                                                << "auth-stall";
}

// The handshake's own bound ends the login, with the server named; the
// automatic run counts down to the next check as after any failed upload.
void FtpsTest::stalledHandshakeEndsTheUpload() {
    QFETCH(QString, scheme);
    QFETCH(QString, mode);
    peers::FaultPeer silent;
    peers::FaultFtpPeer scripted;
    quint16 port = 0;
    if (mode.isEmpty()) {
        QVERIFY(silent.listen());
        port = silent.port();
    } else {
        QVERIFY2(scripted.start(mode, User, Password), scripted.output().constData());
        port = scripted.port();
    }
    const UploadLimits saved = uploadLimits();
    uploadLimits().tlsTimeout = 1000;
    const auto restore = qScopeGuard([&] { uploadLimits() = saved; });
    CoreFixture f;
    prepare(f, QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port), User, m_ca.caFile());
    f.core->FAutoMode = true;
    f.core->FInterval = 7;
    QVERIFY2(!upload(f), listed(f).constData());
    const QStringList expected{"FTP-Login gestartet", "FTP-Login gescheitert",
                               QStringLiteral("127.0.0.1:%1: keine Antwort in 1 s").arg(port)};
    QVERIFY2(f.listLines() == expected, listed(f).constData());
    f.verifyDetailsFollowFailures();
    QVERIFY(!f.core->Busy());
    QVERIFY(f.core->Timer->enabled());
    QCOMPARE(f.core->Timer->tag(), int(stCountdown));
}

// pure-ftpd that wants TLS answers a plain USER with 421: its reply is the
// detail, not a time-out.
void FtpsTest::loginRefusedWith421QuotesIt() {
    Server peer;
    QVERIFY2(startServer(peer, QStringLiteral("pure-ftpd"), peers::TestCA::Good),
             peer.output().constData());
    CoreFixture f;
    prepare(f, QStringLiteral("ftp://127.0.0.1:%1").arg(peer.pure->port()), User, m_ca.caFile());
    QVERIFY2(!upload(f), listed(f).constData());
    const QStringList lines = f.listLines();
    QVERIFY2(
        lines.size() == 4 && lines[2] == QLatin1String("FTP-Login gescheitert") &&
            lines[3].startsWith(
                QStringLiteral("127.0.0.1:%1: Antwort des Servers: \"421").arg(peer.pure->port())),
        listed(f).constData());
}

void FtpsTest::failedDataConnectionNamed_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("detail"); // after "127.0.0.1:port: "
    QTest::newRow("handshake fails") << "tls-data-plain"
                                     << "TLS-Handshake der Datenverbindung gescheitert";
    QTest::newRow("handshake stalls") << "tls-data-stall"
                                      << "keine Antwort in 1 s auf der Datenverbindung";
}

// The control connection stands and the login went through; the data
// connection's handshake fails or never ends.
void FtpsTest::failedDataConnectionNamed() {
    QFETCH(QString, mode);
    QFETCH(QString, detail);
    peers::FaultFtpPeer peer;
    QVERIFY2(peer.start(mode, User, Password, m_ca.certFile(peers::TestCA::Good),
                        m_ca.keyFile(peers::TestCA::Good)),
             peer.output().constData());
    const UploadLimits saved = uploadLimits();
    uploadLimits().tlsTimeout = 1000;
    const auto restore = qScopeGuard([&] { uploadLimits() = saved; });
    CoreFixture f;
    prepare(f, QStringLiteral("ftpes://127.0.0.1:%1").arg(peer.port()), User, m_ca.caFile());
    QVERIFY2(!upload(f), listed(f).constData());
    const QStringList expected{"FTP-Login gestartet", "FTP-Upload gestartet",
                               "FTP-Upload gescheitert",
                               QStringLiteral("127.0.0.1:%1: ").arg(peer.port()) + detail};
    QVERIFY2(f.listLines() == expected, listed(f).constData());
    QVERIFY(!QFile::exists(peer.home() + "/index.html"));
}

void FtpsTest::wrongTlsSchemeHint_data() {
    QTest::addColumn<QString>("server"); // as startServer names it; "silent": accepts, says nothing
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QStringList>("lines"); // "%1": the port
    QTest::newRow("implicit to explicit")
        << "pure-ftpd"
        << "ftps"
        << QStringList{"FTP-Fehler: TLS-Verbindung gescheitert",
                       "127.0.0.1:%1: TLS-Handshake gescheitert – der Server spricht kein TLS ab "
                       "dem ersten Byte auf Port %1 – ftpes:// verwenden?"};
    QTest::newRow("explicit to implicit")
        << "vsftpd implicit"
        << "ftpes"
        << QStringList{"FTP-Login gescheitert",
                       "127.0.0.1:%1: keine Antwort in 1 s – der Server erwartet TLS ab dem "
                       "ersten Byte auf Port %1 – ftps:// verwenden?"};
    // Silence alone is no sign of TLS.
    QTest::newRow("explicit to a silent server")
        << "silent"
        << "ftpes" << QStringList{"FTP-Login gescheitert", "127.0.0.1:%1: keine Antwort in 1 s"};
}

// Where the server's first bytes show the other kind of FTP over TLS, the
// detail names the scheme that fits; the failure line stays as it was.
void FtpsTest::wrongTlsSchemeHint() {
    QFETCH(QString, server);
    QFETCH(QString, scheme);
    QFETCH(QStringList, lines);
    Server peer;
    peers::FaultPeer silent;
    quint16 port = 0;
    if (server == u"silent") {
        QVERIFY(silent.listen());
        port = silent.port();
    } else {
        QVERIFY2(startServer(peer, server, peers::TestCA::Good), peer.output().constData());
        port = quint16(peer.host.section(u':', -1).toUInt());
    }
    const UploadLimits saved = uploadLimits();
    uploadLimits().tlsTimeout = 1000;
    uploadLimits().transferTimeout = 1000;
    const auto restore = qScopeGuard([&] { uploadLimits() = saved; });
    CoreFixture f;
    prepare(f, QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port), User, m_ca.caFile());
    QVERIFY2(!upload(f), listed(f).constData());
    QStringList expected{"FTP-Login gestartet"};
    for (const QString& line : std::as_const(lines))
        expected << line.arg(port);
    QVERIFY2(f.listLines() == expected, listed(f).constData());
    f.verifyDetailsFollowFailures();
}

QTEST_GUILESS_MAIN(FtpsTest)
#include "ftps_test.moc"
