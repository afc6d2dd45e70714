// The step sequences of whole runs on the bare core, against real servers:
// nginx as the address source, pure-ftpd for the upload, aiosmtpd for the mail.
#include "core/CoreFixture.h"
#include "core/ftp/UploadPath.h"
#include "core/platform/LarkTimer.h"
#include "peers/FtpServer.h"
#include "peers/HttpServer.h"
#include "peers/MailPeers.h"

#include <QSignalSpy>
#include <QTest>

namespace {

const QString User = QStringLiteral("lark");
const QString Password = QStringLiteral("Pw#Kette-815");
const QString First = QStringLiteral("198.51.100.7");
const QString Second = QStringLiteral("198.51.100.8");
constexpr int Wait = 10000;

QString stepName(int step) {
    switch (step) {
    case stCountdown:
        return QStringLiteral("stCountdown");
    case stGenerate:
        return QStringLiteral("stGenerate");
    case stUpload:
        return QStringLiteral("stUpload");
    case stFinish:
        return QStringLiteral("stFinish");
    case stNoAddress:
        return QStringLiteral("stNoAddress");
    case stSendQuery:
        return QStringLiteral("stSendQuery");
    }
    return QString::number(step);
}

// What a run did, in order: the step of every expiry of the timer, as the
// core is about to run it, and the outcomes the core signals.
class Trace {
public:
    explicit Trace(TTestCore& core) {
        // The probe must read the tag before the step moves it on, so it goes
        // in front of the core's own handler.
        QObject::disconnect(core.Timer, &LarkTimer::timeout, &core, &TTestCore::TimerTimer);
        QObject::connect(core.Timer, &LarkTimer::timeout, &core,
                         [this, &core] { events.append(stepName(core.Timer->tag())); });
        QObject::connect(core.Timer, &LarkTimer::timeout, &core, &TTestCore::TimerTimer);
        QObject::connect(&core, &TLarkCore::uploadEnded, &core, [this](bool ok, bool) {
            events.append(ok ? QStringLiteral("upload ok") : QStringLiteral("upload failed"));
        });
        QObject::connect(&core, &TLarkCore::mailEnded, &core, [this](bool ok) {
            events.append(ok ? QStringLiteral("mail ok") : QStringLiteral("mail failed"));
        });
        QObject::connect(&core, &TLarkCore::checkEnded, &core, [this](bool failed) {
            events.append(failed ? QStringLiteral("check failed") : QStringLiteral("check ended"));
        });
    }
    QStringList events;
};

const QStringList Published{"stSendQuery", "stGenerate", "stUpload", "upload ok", "mail ok"};
// Automatic mode finishes a check once the mail is out.
const QStringList PublishedAndFinished = Published + QStringList{"stFinish", "check ended"};

// The countdown waits for the next check.
void verifyCountdownArmed(const TTestCore& core) {
    QVERIFY(core.Timer->enabled());
    QCOMPARE(core.Timer->tag(), int(stCountdown));
    QCOMPARE(core.Timer->interval(), 10000);
    QCOMPARE(core.FCountdown, core.FInterval);
}

} // namespace

class ChainTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void singleActionOnlyQueries();
    void chainedRunPublishesOnce();
    void automaticMode();
    void failedUploadIsRetriedAtTheNextCheck();
    void changedSettingsArePublishedAtTheNextCheck();

private:
    // A router-mode setup against the servers, every message listed.
    QByteArray settings(const QString& address, quint16 ftpPort) const;
    QString uploaded() const { return m_ftp.home() + QStringLiteral("/index.html"); }
    qsizetype mails() const { return m_smtp.messages().size(); }
    bool haveFtp() const { return m_haveFtp; }

    peers::HttpServer m_http;
    peers::PureFtpd m_ftp;
    peers::SmtpPeer m_smtp;
    bool m_haveFtp = false;
};

void ChainTest::initTestCase() {
    QVERIFY2(m_http.start(), m_http.output().constData());
    QVERIFY2(m_smtp.start(), m_smtp.output().constData());
    if (peers::runningAsRoot()) {
        QVERIFY2(m_ftp.start(User, Password), m_ftp.output().constData());
        m_haveFtp = true;
    }
    uploadLimits().connectTimeout = 3000;
    uploadLimits().transferTimeout = 3000;
}

void ChainTest::cleanup() {
    QFile::remove(uploaded());
}

QByteArray ChainTest::settings(const QString& address, quint16 ftpPort) const {
    return QStringLiteral("[Settings]\r\nRouter=1\r\nIPSource=127.0.0.1:%1/as/%2\r\n"
                          "FTPHost=127.0.0.1:%3\r\nFTPUser=%4\r\nFTPSite=/index.html\r\n"
                          "FTPPassive=1\r\nIntervall=3\r\nMsgLevel=4\r\neMail=1\r\n"
                          "[SendMail]\r\nServer=%5\r\nFrom=lark@example.org\r\n"
                          "To=anna@example.org\r\nAuth=no\r\n")
        .arg(m_http.port())
        .arg(address)
        .arg(ftpPort)
        .arg(User, m_smtp.server())
        .toLatin1();
}

void ChainTest::singleActionOnlyQueries() {
    // The FTP host is never contacted, only needed for router mode.
    CoreFixture f(settings(First, 1));
    Trace trace(*f.core);
    f.core->BtnGetIPClick();
    QTRY_COMPARE_WITH_TIMEOUT(trace.events, (QStringList{"stSendQuery", "stGenerate"}), Wait);
    QCOMPARE(f.core->AddressText(), First);
    QVERIFY(f.listLines().contains(QStringLiteral("IP-Adresse ermittelt als ") + First));
    // The run ends at the stage it does not take.
    QVERIFY(!f.core->Timer->enabled());
    QCOMPARE(f.core->Timer->tag(), int(stGenerate));
    QVERIFY(!f.core->UploadReady());
    QVERIFY(!QFile::exists(f.path(f.settings().TempSite)));
    QVERIFY(!f.listLines().contains(QStringLiteral("FTP-Login gestartet")));
    QVERIFY(m_http.requests().contains(QStringLiteral("GET /as/%1 HTTP/1.0|127.0.0.1:%2")
                                           .arg(First)
                                           .arg(m_http.port())
                                           .toLatin1()));
}

void ChainTest::chainedRunPublishesOnce() {
    if (!haveFtp())
        QSKIP("pure-ftpd runs only as root");
    CoreFixture f(settings(First, m_ftp.port()));
    f.settings().FTPPass = Password;
    f.writeFile(QStringLiteral("Online.htm"), "<p>%IP%</p>\r\n");
    const qsizetype mailsBefore = mails();
    Trace trace(*f.core);
    f.core->BtnActionClick(TChainKind::ckOnce);
    QTRY_COMPARE_WITH_TIMEOUT(trace.events.size(), Published.size(), Wait);
    QCOMPARE(trace.events, Published);
    // A single run: no finishing step, nothing left on the timer.
    QVERIFY(!f.core->Timer->enabled());
    QVERIFY(f.core->FPublished);
    QCOMPARE(peers::readFile(uploaded()), "<p>" + First.toLatin1() + "</p>\r\n");
    QVERIFY(
        f.listLines().contains(QStringLiteral("FTP-Upload OK mit %1 als /index.html").arg(First)));
    QCOMPARE(mails(), mailsBefore + 1);
    QVERIFY(m_smtp.messages().constLast().data.contains(First.toLatin1()));
}

void ChainTest::automaticMode() {
    if (!haveFtp())
        QSKIP("pure-ftpd runs only as root");
    CoreFixture f(settings(First, m_ftp.port()));
    f.settings().FTPPass = Password;
    f.writeFile(QStringLiteral("Online.htm"), "<p>%IP%</p>\r\n");
    const qsizetype mailsBefore = mails();
    Trace trace(*f.core);
    QSignalSpy checks(f.core.get(), &TLarkCore::checkEnded);

    // The first round publishes; the run finishes only once the mail is out.
    f.core->BtnActionClick(TChainKind::ckAutomatic);
    QTRY_COMPARE_WITH_TIMEOUT(checks.size(), 1, Wait);
    QCOMPARE(trace.events, PublishedAndFinished);
    verifyCountdownArmed(*f.core);
    QCOMPARE(f.core->FCountdown, 3);
    QCOMPARE(peers::readFile(uploaded()), "<p>" + First.toLatin1() + "</p>\r\n");
    QCOMPARE(mails(), mailsBefore + 1);

    // The address is unchanged: the check finishes without a page or upload.
    QFile::remove(uploaded());
    trace.events.clear();
    f.clearMessages();
    f.core->CheckNow();
    QTRY_COMPARE_WITH_TIMEOUT(checks.size(), 2, Wait);
    QCOMPARE(trace.events, (QStringList{"stSendQuery", "stFinish", "check ended"}));
    QVERIFY(f.listLines().contains(QStringLiteral("IP-Adresse(n) unverändert ") + First));
    verifyCountdownArmed(*f.core);
    QVERIFY(!QFile::exists(uploaded()));
    QCOMPARE(mails(), mailsBefore + 1);

    // The source names another address: the whole chain runs again.
    f.settings().IPSource = QStringLiteral("127.0.0.1:%1/as/%2").arg(m_http.port()).arg(Second);
    trace.events.clear();
    f.core->CheckNow();
    QTRY_COMPARE_WITH_TIMEOUT(checks.size(), 3, Wait);
    QCOMPARE(trace.events, PublishedAndFinished);
    verifyCountdownArmed(*f.core);
    QCOMPARE(f.core->FLastAddrs, QStringList{Second});
    QCOMPARE(peers::readFile(uploaded()), "<p>" + Second.toLatin1() + "</p>\r\n");
    QCOMPARE(mails(), mailsBefore + 2);
    QVERIFY(m_smtp.messages().constLast().data.contains(Second.toLatin1()));
}

void ChainTest::failedUploadIsRetriedAtTheNextCheck() {
    if (!haveFtp())
        QSKIP("pure-ftpd runs only as root");
    // Nothing listens there: the login fails at once.
    CoreFixture f(settings(First, peers::freePort()));
    f.settings().FTPPass = Password;
    const qsizetype mailsBefore = mails();
    Trace trace(*f.core);
    f.core->BtnActionClick(TChainKind::ckAutomatic);
    QTRY_COMPARE_WITH_TIMEOUT(trace.events.size(), 5, Wait);
    QCOMPARE(trace.events, (QStringList{"stSendQuery", "stGenerate", "stUpload", "check failed",
                                        "upload failed"}));
    verifyCountdownArmed(*f.core);
    QVERIFY(!f.core->FPublished);
    QCOMPARE(mails(), mailsBefore);

    // The address has not changed, but it was never published: the next check
    // publishes it.
    f.settings().FTPHost = QStringLiteral("127.0.0.1:%1").arg(m_ftp.port());
    trace.events.clear();
    f.clearMessages();
    f.core->CheckNow();
    QTRY_COMPARE_WITH_TIMEOUT(trace.events.size(), PublishedAndFinished.size(), Wait);
    QCOMPARE(trace.events, PublishedAndFinished);
    QVERIFY(f.listLines().contains(QStringLiteral("IP-Adresse(n) unverändert ") + First));
    verifyCountdownArmed(*f.core);
    QVERIFY(f.core->FPublished);
    QVERIFY(peers::readFile(uploaded()).contains(First.toLatin1()));
    QCOMPARE(mails(), mailsBefore + 1);
}

// As netlarkd rereads its file: the address is the same, the upload path is
// not, and the countdown's check publishes there.
void ChainTest::changedSettingsArePublishedAtTheNextCheck() {
    if (!haveFtp())
        QSKIP("pure-ftpd runs only as root");
    CoreFixture f(settings(First, m_ftp.port()));
    f.settings().FTPPass = Password;
    f.writeFile(QStringLiteral("Online.htm"), "<p>%IP%</p>\r\n");
    QSignalSpy checks(f.core.get(), &TLarkCore::checkEnded);
    f.core->BtnActionClick(TChainKind::ckAutomatic);
    QTRY_COMPARE_WITH_TIMEOUT(checks.size(), 1, Wait);
    const QString moved = m_ftp.home() + QStringLiteral("/moved.html");
    QFile::remove(moved);

    Trace trace(*f.core);
    f.clearMessages();
    f.settings().FTPSite = QStringLiteral("/moved.html");
    f.core->CheckNow();
    QTRY_COMPARE_WITH_TIMEOUT(checks.size(), 2, Wait);
    QCOMPARE(trace.events, PublishedAndFinished);
    const QStringList lines = f.listLines();
    const qsizetype changed =
        lines.indexOf(QStringLiteral("Einstellungen geändert, wird neu veröffentlicht"));
    QVERIFY2(changed >= 0 &&
                 changed < lines.indexOf(QStringLiteral("IP-Adresse(n) unverändert ") + First),
             qPrintable(lines.join(u'\n')));
    QCOMPARE(peers::readFile(moved), "<p>" + First.toLatin1() + "</p>\r\n");

    // Published with these settings: the next check finishes at once.
    trace.events.clear();
    f.core->CheckNow();
    QTRY_COMPARE_WITH_TIMEOUT(checks.size(), 3, Wait);
    QCOMPARE(trace.events, (QStringList{"stSendQuery", "stFinish", "check ended"}));
    QFile::remove(moved);
}

QTEST_GUILESS_MAIN(ChainTest)
#include "chain_test.moc"
