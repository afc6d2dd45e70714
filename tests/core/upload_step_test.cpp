// The upload step on the bare core, end to end: the real pure-ftpd for the
// main paths, the scripted FTP peer for refusals and faults.
#include "core/CoreFixture.h"
#include "core/ftp/UploadPath.h"
#include "core/platform/LarkTimer.h"
#include "peers/FaultPeer.h"
#include "peers/FtpServer.h"
#include "peers/MailPeers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Peers are started with this pair and prepare puts the same pair into the settings, so a login
// succeeds unless a test changes one of the two sides.
const QString User = QStringLiteral("lark");
const QString Password = QStringLiteral("Pw#Geheim-4711");
// Bytes a text-mode transfer would change.
const QByteArray Page = QByteArrayLiteral("<html>\r\n\x00\x01\xe4\xff 1.2.3.4\n</html>\r\n");

// A core with a generated page, ready to upload to 127.0.0.1:port; every
// message listed from here on.
void prepare(CoreFixture& f, quint16 port, const QString& site, bool passive = true) {
    TSettings& s = f.settings();
    s.MsgLevel = 4;
    s.FTPHost = QStringLiteral("127.0.0.1:%1").arg(port);
    s.FTPUser = User;
    s.FTPPass = Password;
    s.FTPSite = site;
    s.FTPPassive = passive;
    // With mail off, a successful upload ends with mailFollows false. A test that wants the mail
    // step calls useMail after prepare, since prepare would switch it off again.
    s.eMail = false;
    s.TempSite = QStringLiteral("Lark.htm");
    f.core->SetAddressText(QStringLiteral("1.2.3.4"));
    // Generation makes the upload ready and leaves its interval on the timer.
    f.core->GeneratePages();
    // This has to follow GeneratePages: the fixed bytes replace whatever stands in Lark.htm, so
    // the file on the server can be compared with Page byte for byte.
    f.writeFile(QStringLiteral("Lark.htm"), Page);
    // Drops what generation reported, so that the first line a test sees in listLines comes from
    // the upload itself.
    f.clearMessages();
}

// Interval and countdown differ so that a test can tell two outcomes apart: a countdown that
// started anew reads 7, as verifyRearmed expects, and one nobody touched still reads 2, as after a
// successful upload whose finish has not run yet.
void enterAutoMode(CoreFixture& f) {
    f.core->FAutoMode = true;
    f.core->FInterval = 7;
    f.core->FCountdown = 2;
}

void useMail(CoreFixture& f, const QString& server) {
    f.settings().eMail = true;
    TMailData& mail = f.settings().Mail;
    mail.Server = server;
    mail.From = QStringLiteral("lark@example.org");
    mail.To = QStringLiteral("leser@example.org");
    mail.Subject = QStringLiteral("Neue Adresse %IP%");
    mail.Text = QStringLiteral("Adresse %IP%");
    mail.Auth = QStringLiteral("no");
}

// Starts the upload and waits for the end of its FTP part: the signal's
// arguments (ok, mailFollows), empty when it never came.
QVariantList runUpload(CoreFixture& f, bool online = true) {
    QSignalSpy ended(f.core.get(), &TLarkCore::uploadEnded);
    f.core->UploadPage(online);
    // QSignalSpy::wait counts only signals that arrive while it waits. That suits an upload that
    // ends from the event loop. A step that halts inside UploadPage emits no end at all and would
    // cost the full 30 s here, so the tests for halts call UploadPage directly.
    if (!ended.wait(30000))
        return {};
    return ended.takeFirst();
}

// The list's lines: a plain login with a password is preceded by its warning.
QStringList withPlainWarning(CoreFixture& f, QStringList lines) {
    // Works from the settings as they are at the time of the call, so host and password must still
    // be those of the upload being checked. A host that does not parse, port 0, a scheme with
    // encryption or an empty password leaves the lines unchanged; otherwise the warning comes
    // first, before "FTP-Login gestartet".
    const std::optional<FtpHostField> host = splitFtpHost(f.settings().FTPHost);
    if (host && host->security == fsNone && host->port != 0 && !f.settings().FTPPass.isEmpty())
        lines.prepend(QStringLiteral("Warnung: das FTP-Passwort geht unverschlüsselt an %1:%2 "
                                     "(ftpes://, ftps:// oder sftp:// vor den FTP-Host setzen)")
                          .arg(host->host)
                          .arg(host->port));
    return lines;
}

// A file that cannot be opened gives a marker instead of an empty array, so a comparison shows the
// difference between a missing file and one that was stored empty.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The state after a failed upload in automatic mode: the next countdown runs, and it starts from
// the 7 that enterAutoMode put into FInterval, not from the 2 left in FCountdown. A failed check
// in here returns from this helper only; the calling test is marked as failed but runs on to its
// next line.
void verifyRearmed(CoreFixture& f) {
    QVERIFY(f.core->Timer->enabled());
    QCOMPARE(f.core->Timer->tag(), int(stCountdown));
    QCOMPARE(f.core->Timer->interval(), 10000);
    QCOMPARE(f.core->FCountdown, 7);
}

qsizetype reportCount(const CoreFixture& f) {
    return std::count_if(f.messages.cbegin(), f.messages.cend(),
                         [](const TStatusMsg& msg) { return msg.report; });
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, a slot with a _data partner
// once for each row. initTestCase runs before the first test wherever it is declared, and cleanup
// after each row. The tests build their own core; the pure-ftpd in m_server is shared, so what one
// test leaves in its folders is there for the next.
class UploadStepTest : public QObject {
    Q_OBJECT

private slots:
    void passwordThatCouldNotBeRead_data();
    void passwordThatCouldNotBeRead();
    void initTestCase();
    void cleanup();

    void missingSettings_data();
    void missingSettings();
    void upload_data();
    void upload();
    void automaticModeFinishesWithoutChangingTheInterval();
    void automaticModeFinishesOnlyAfterTheMail();
    void refusedLogin_data();
    void refusedLogin();
    void missingLocalPage();
    void faultsDuringTransfer_data();
    void faultsDuringTransfer();
    void pageOnTheServerNeverHalfWritten_data();
    void pageOnTheServerNeverHalfWritten();
    void pureFtpdRefusingDotFiles();
    void stopTidiesUpTheServer_data();
    void stopTidiesUpTheServer();
    void refusedDirectoryUploadsNothing_data();
    void refusedDirectoryUploadsNothing();
    void passwordNeverLogged();
    void mailStepAfterSuccessOnly();
    void offlinePageHandsOnlineFalseToTheMailStep();
    void noSecondUploadWhileOneRuns();
    void plainPasswordWarning_data();
    void plainPasswordWarning();
    void chainWaitsForTheRunningUpload_data();
    void chainWaitsForTheRunningUpload();

private:
    peers::PureFtpd m_server;
    // Stays false when the tests do not run as root. Tests on pure-ftpd then skip, and cleanup has
    // no folder to clear.
    bool m_haveServer = false;
};

void UploadStepTest::initTestCase() {
    if (peers::runningAsRoot()) {
        // The third argument makes "start" the login folder, apart from the server's root. This
        // separates relative from absolute paths: "ip/index.html" lands in start/ip, while
        // "/index.html" lands in the root.
        QVERIFY2(m_server.start(User, Password, "start"), m_server.output().constData());
        QVERIFY(m_server.makeDir("htdocs/ip"));
        QVERIFY(m_server.makeDir("start/ip"));
        QVERIFY(m_server.makeDir("htdocs/grüße"));
        m_haveServer = true;
    }
    // Set whether or not pure-ftpd runs, because the tests with silent and stalling peers depend
    // on it: 1000 ms is the "1 s" in their expected "keine Antwort in 1 s". A change here must be
    // made in those rows too.
    uploadLimits().transferTimeout = 1000;
}

void UploadStepTest::cleanup() {
    if (!m_haveServer)
        return;
    // Clears only the files directly in the login folder. Subfolders and htdocs keep theirs, which
    // is why upload removes its own target before it starts.
    for (const QString& name : QDir(m_server.home() + "/start").entryList(QDir::Files))
        QFile::remove(m_server.home() + "/start/" + name);
}

void UploadStepTest::missingSettings_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("message");
    // A value that is too short to mean anything counts as not entered: "ab" for the host and "/a"
    // for the page give the same messages an empty setting would deserve, not a failed connection.
    QTest::newRow("host") << "ab"
                          << "/index.html"
                          << "kein FTP-Host eingetragen";
    QTest::newRow("site") << "127.0.0.1"
                          << "/a"
                          << "keine FTP-Seite eingetragen";
    // A path that ends in a slash leaves no name to store the page under, so the step stops with
    // its own message instead of using the folder's name as a file.
    QTest::newRow("folder, no file") << "127.0.0.1"
                                     << "/htdocs/ip/"
                                     << "FTP-Seite \"/htdocs/ip/\": Pfad nennt keine Datei";
    QTest::newRow("scheme") << "ftpx://127.0.0.1"
                            << "/index.html"
                            << "FTP-Host: unbekanntes Schema \"ftpx://\" (ftp://, ftpes://, "
                               "ftps:// oder sftp://)";
}

void UploadStepTest::missingSettings() {
    QFETCH(QString, host);
    QFETCH(QString, site);
    QFETCH(QString, message);
    CoreFixture f;
    prepare(f, 21, site);
    // Replaces the host prepare has just built. Port 21 was only a filler there: these rows stop
    // before any connection, so no peer is started.
    f.settings().FTPHost = host;
    enterAutoMode(f);
    // Starts as true to show that a halt over a missing setting leaves the published state alone.
    // A failed login is different: refusedLogin starts from the same value and expects false.
    f.core->FPublished = true;
    // Checked before the upload so that the stopped timer further down is known to be the work of
    // the halt and not the state the test began with.
    QVERIFY(f.core->Timer->enabled());
    QSignalSpy halted(f.core.get(), &TLarkCore::runHalted);
    QSignalSpy ended(f.core.get(), &TLarkCore::uploadEnded);
    f.core->UploadPage(true);
    QCOMPARE(f.listLines(), QStringList{message});
    // The halt is reported before UploadPage returns, so it can be checked without running the
    // event loop, and it carries the same text as the single line in the list.
    QCOMPARE(halted.size(), 1);
    QCOMPARE(halted.first().first().toString(), message);
    QVERIFY(!f.core->Busy());
    QVERIFY(!f.core->Timer->enabled());
    QVERIFY(!f.core->UploadReady());
    QVERIFY(f.core->FPublished);
    // Nothing went to the network, so nothing ends later.
    QCoreApplication::processEvents();
    QCOMPARE(ended.size(), 0);
}

void UploadStepTest::upload_data() {
    // "onDisk" is relative to the server's home, "shown" is the path as the success line prints
    // it. The two differ for relative pages: "index.html" is shown as entered but lies at
    // start/index.html, because the login begins in start.
    QTest::addColumn<QString>("site");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<QString>("onDisk");
    QTest::addColumn<QString>("shown");
    QTest::newRow("absolute, passive") << "/htdocs/ip/index.html" << true << "htdocs/ip/index.html"
                                       << "/htdocs/ip/index.html";
    QTest::newRow("absolute, active") << "/htdocs/ip/index.html" << false << "htdocs/ip/index.html"
                                      << "/htdocs/ip/index.html";
    QTest::newRow("root") << "/index.html" << true << "index.html"
                          << "/index.html";
    QTest::newRow("relative") << "ip/index.html" << true << "start/ip/index.html"
                              << "ip/index.html";
    QTest::newRow("file only") << "index.html" << false << "start/index.html"
                               << "index.html";
    QTest::newRow("UTF-8 names") << "/htdocs/grüße/für-€.html" << true << "htdocs/grüße/für-€.html"
                                 << "/htdocs/grüße/für-€.html";
}

void UploadStepTest::upload() {
    QFETCH(QString, site);
    QFETCH(bool, passive);
    QFETCH(QString, onDisk);
    QFETCH(QString, shown);
    if (!m_haveServer)
        QSKIP("pure-ftpd runs only as root");
    CoreFixture f;
    prepare(f, m_server.port(), site, passive);
    // The first two rows store to the same file. Without this, the active transfer could fail to
    // write and the content check would still pass on the page the passive one left behind.
    QFile::remove(m_server.home() + '/' + onDisk);
    QSignalSpy ready(f.core.get(), &TLarkCore::uploadReadyChanged);
    f.core->UploadPage(true);
    // The page is taken at once; the transfer runs on.
    QCOMPARE(ready.size(), 1);
    QVERIFY(!f.core->UploadReady());
    QVERIFY(f.core->Busy());
    // The event loop has not run since the call, so the list holds the start of the login and
    // nothing from the transfer itself.
    QCOMPARE(f.listLines(), withPlainWarning(f, {"FTP-Login gestartet"}));

    // A spy made after UploadPage still catches the end, because the end is delivered through the
    // event loop, which first runs in the wait below.
    QSignalSpy ended(f.core.get(), &TLarkCore::uploadEnded);
    QVERIFY(ended.wait(30000));
    QCOMPARE(ended.first(), (QVariantList{true, false}));
    QCOMPARE(f.listLines(), withPlainWarning(f, {"FTP-Login gestartet", "FTP-Upload gestartet",
                                                 "FTP-Upload OK mit 1.2.3.4 als " + shown}));
    QCOMPARE(readFile(m_server.home() + '/' + onDisk), Page);
    // The temporary name it went up under is gone.
    const QFileInfo page(m_server.home() + '/' + onDisk);
    // QDir::Hidden is needed because the temporary name begins with a dot. The folder has to hold
    // this one file and no other, so a test that leaves something in the same folder, as the next
    // one does with auto.html in htdocs/ip, must come after this one.
    QCOMPARE(page.dir().entryList(QDir::Files | QDir::Hidden), QStringList{page.fileName()});
    QVERIFY(!f.core->Busy());
    QVERIFY(f.core->FPublished);
    // Outside automatic mode a finished upload arms nothing: no finish step follows and no
    // countdown starts.
    QVERIFY(!f.core->Timer->enabled());
    QVERIFY(!f.core->UploadReady());
    QCOMPARE(reportCount(f), 0);
}

void UploadStepTest::automaticModeFinishesWithoutChangingTheInterval() {
    if (!m_haveServer)
        QSKIP("pure-ftpd runs only as root");
    CoreFixture f;
    prepare(f, m_server.port(), "/htdocs/ip/auto.html");
    enterAutoMode(f);
    QCOMPARE(runUpload(f), (QVariantList{true, false}));
    QCOMPARE(f.listLines().constLast(),
             QStringLiteral("FTP-Upload OK mit 1.2.3.4 als /htdocs/ip/auto.html"));
    // Looked at right after the end of the upload, while the finish step is armed but its 750 ms
    // are not over. FCountdown therefore still holds the 2 from enterAutoMode; the finish step is
    // what sets it back to 7.
    QVERIFY(f.core->Timer->enabled());
    QCOMPARE(f.core->Timer->tag(), int(stFinish));
    QCOMPARE(f.core->Timer->interval(), 750);
    QCOMPARE(f.core->FCountdown, 2);
}

void UploadStepTest::automaticModeFinishesOnlyAfterTheMail() {
    peers::FaultFtpPeer ftp;
    QVERIFY2(ftp.start("ok", User, Password), ftp.output().constData());
    peers::SmtpPeer smtp;
    QVERIFY2(smtp.start(), smtp.output().constData());
    CoreFixture f;
    prepare(f, ftp.port(), "/index.html");
    useMail(f, smtp.server());
    enterAutoMode(f);

    // As the upload ends, the finish waits for the mail; as the mail ends, it is armed.
    int tagAtUploadEnd = -1;
    // The starting values here are the opposite of what is expected later, so a handler that never
    // runs makes the test fail instead of passing by default.
    bool enabledAtUploadEnd = true;
    // The timer is read inside the handlers because it may have moved on by the time a wait
    // returns. Between the two signals the tag is already stFinish, but the timer is off until the
    // mail is done.
    connect(f.core.get(), &TLarkCore::uploadEnded, this, [&] {
        tagAtUploadEnd = f.core->Timer->tag();
        enabledAtUploadEnd = f.core->Timer->enabled();
    });
    bool enabledAtMailEnd = false;
    connect(f.core.get(), &TLarkCore::mailEnded, this,
            [&] { enabledAtMailEnd = f.core->Timer->enabled(); });
    QSignalSpy mailEnded(f.core.get(), &TLarkCore::mailEnded);
    QSignalSpy checkEnded(f.core.get(), &TLarkCore::checkEnded);

    QCOMPARE(runUpload(f), (QVariantList{true, true}));
    QCOMPARE(tagAtUploadEnd, int(stFinish));
    QVERIFY(!enabledAtUploadEnd);
    // The end of the upload is not the end of the work: the core stays busy until the mail step is
    // over, and the check for that comes after mailEnded.
    QVERIFY(f.core->Busy());
    QVERIFY(mailEnded.wait(30000));
    QCOMPARE(mailEnded.first(), QVariantList{true});
    QVERIFY(enabledAtMailEnd);
    QCOMPARE(f.core->Timer->tag(), int(stFinish));
    QCOMPARE(f.core->Timer->interval(), 750);
    QVERIFY(!f.core->Busy());
    QCOMPARE(smtp.messages().size(), 1);

    // The armed finish ends the check as a success and counts down anew.
    QVERIFY(checkEnded.wait(5000));
    // The argument of checkEnded tells of a failure: false here, true after the refused login in
    // refusedLogin. The countdown goes from 2 to 7 at this point, which shows that the finish step
    // and not the upload restarted it.
    QCOMPARE(checkEnded.first(), QVariantList{false});
    QCOMPARE(f.core->Timer->tag(), int(stCountdown));
    QVERIFY(f.core->Timer->enabled());
    QCOMPARE(f.core->FCountdown, 7);
}

void UploadStepTest::refusedLogin_data() {
    QTest::addColumn<QString>("host"); // "%1": the refusing peer's port, "%2": a closed port,
                                       // "%3": a peer that never greets
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<QString>("detail"); // "%1": the host as host:port; none for a bad setting
    const QString refusal = "%1: Antwort des Servers: \"530 Authentication failed.\"";
    QTest::newRow("wrong password") << "127.0.0.1:%1" << false << refusal;
    QTest::newRow("wrong password, automatic") << "127.0.0.1:%1" << true << refusal;
    QTest::newRow("nothing on the port") << "127.0.0.1:%2" << true << "%1: Verbindung abgelehnt";
    // The .invalid domain is reserved and does not resolve, so the row needs no network. The host
    // has no port, and the detail names the default 21; the expected text is therefore written out
    // instead of built from the host.
    QTest::newRow("unknown host") << "ftp://host.invalid" << true
                                  << "host.invalid:21: Name nicht "
                                     "auflösbar";
    QTest::newRow("no greeting") << "127.0.0.1:%3" << true << "%1: keine Antwort in 1 s";
    // A port that is no valid number fails as a login, with the same two lines as a refusal, but
    // no detail follows because no server was asked. The empty string tells the test to expect
    // none.
    QTest::newRow("port out of range") << "127.0.0.1:70000" << true << "";
    QTest::newRow("port not a number") << "127.0.0.1:ftp" << true << "";
}

void UploadStepTest::refusedLogin() {
    QFETCH(QString, host);
    QFETCH(bool, automatic);
    QFETCH(QString, detail);
    peers::FaultFtpPeer peer;
    // The peer knows the user under a different password, so the login with the settings from
    // prepare is answered with 530. Rows that point to another port never reach this peer.
    QVERIFY2(peer.start("ok", User, "ein anderes"), peer.output().constData());
    peers::FaultPeer silent;
    QVERIFY(silent.listen());
    CoreFixture f;
    prepare(f, peer.port(), "/index.html");
    // Each row uses at most one of the placeholders; replace leaves the others alone. The result
    // goes into the settings and, for rows with "%1" in their detail, also into the expected text.
    host.replace("%1", QString::number(peer.port()))
        .replace("%2", QString::number(peers::freePort()))
        .replace("%3", QString::number(silent.port()));
    f.settings().FTPHost = host;
    if (automatic)
        enterAutoMode(f);
    f.core->FPublished = true;
    // With reporting on, a failure is marked for display to the user. Two lines tell of it, the
    // failure and its detail, yet just one message may carry the mark, which reportCount checks
    // below.
    f.core->FReportErrors = true;
    QSignalSpy checkEnded(f.core.get(), &TLarkCore::checkEnded);
    QCOMPARE(runUpload(f), (QVariantList{false, false}));
    QStringList lines{"FTP-Login gestartet", "FTP-Login gescheitert"};
    if (!detail.isEmpty())
        lines.append(detail.arg(host));
    QCOMPARE(f.listLines(), withPlainWarning(f, lines));
    f.verifyDetailsFollowFailures();
    QCOMPARE(reportCount(f), 1);
    QVERIFY(!f.core->FPublished);
    QVERIFY(!f.core->Busy());
    // Both modes give the same lines and clear FPublished. They differ in what comes next:
    // automatic mode reports the check as failed and counts down again, while a single upload
    // leaves the timer off and ends no check.
    if (automatic) {
        verifyRearmed(f);
        QCOMPARE(checkEnded.size(), 1);
        QCOMPARE(checkEnded.first(), QVariantList{true});
    } else {
        QVERIFY(!f.core->Timer->enabled());
        QCOMPARE(checkEnded.size(), 0);
    }
}

void UploadStepTest::missingLocalPage() {
    peers::FaultFtpPeer peer;
    QVERIFY2(peer.start("ok", User, Password), peer.output().constData());
    CoreFixture f;
    prepare(f, peer.port(), "/index.html");
    // The page is opened only after the login, so a missing file shows up behind "FTP-Upload
    // gestartet" and not as a failed login. The message names the full local path.
    f.settings().TempSite = QStringLiteral("fehlt.htm");
    enterAutoMode(f);
    QCOMPARE(runUpload(f), (QVariantList{false, false}));
    QCOMPARE(f.listLines(), withPlainWarning(f, {"FTP-Login gestartet", "FTP-Upload gestartet",
                                                 "FTP-Fehler: Datei " + f.path("fehlt.htm") +
                                                     " kann nicht geöffnet werden"}));
    QVERIFY(!f.core->FPublished);
    verifyRearmed(f);
}

void UploadStepTest::faultsDuringTransfer_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("detail"); // after "127.0.0.1:port: "
    QTest::newRow("refused store") << "refuse-stor"
                                   << "Antwort des Servers: \"550 Not enough privileges.\"";
    // The peer ends the connection itself here, so the step fails at once. The two rows after it
    // wait for a peer that stays connected but silent, and end through the 1 s limit.
    QTest::newRow("drop") << "drop"
                          << "Verbindung abgebrochen";
    QTest::newRow("stall") << "stall-data"
                           << "keine Antwort in 1 s";
    // The data is sent in full, but the reply that confirms it does not come. Without that reply
    // the page does not count as stored, and the result is the same as for a stalled transfer.
    QTest::newRow("no final reply") << "stall-reply"
                                    << "keine Antwort in 1 s";
}

void UploadStepTest::faultsDuringTransfer() {
    QFETCH(QString, mode);
    QFETCH(QString, detail);
    peers::FaultFtpPeer peer;
    QVERIFY2(peer.start(mode, User, Password), peer.output().constData());
    CoreFixture f;
    prepare(f, peer.port(), "/index.html");
    // Big enough that a server that stops reading stops the transfer.
    f.writeFile("Lark.htm", QByteArray(32 * 1024 * 1024, 'x'));
    enterAutoMode(f);
    // A fault in the transfer ends like a refused login: no mail follows, FPublished is cleared
    // and the automatic mode counts down again. Only the lines differ, as the login itself went
    // through.
    QCOMPARE(runUpload(f), (QVariantList{false, false}));
    QCOMPARE(f.listLines(),
             withPlainWarning(f, {"FTP-Login gestartet", "FTP-Upload gestartet",
                                  "FTP-Upload gescheitert",
                                  QStringLiteral("127.0.0.1:%1: ").arg(peer.port()) + detail}));
    f.verifyDetailsFollowFailures();
    QVERIFY(!f.core->FPublished);
    verifyRearmed(f);
    // The server still answers a fresh connection: nothing stays there.
    QTRY_COMPARE(QDir(peer.home()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void UploadStepTest::pageOnTheServerNeverHalfWritten_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("before"); // files of an earlier run beside the old page
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QStringList>("lines"); // after the two start lines; "%1": the peer's port
    QTest::addColumn<QStringList>("after"); // what the folder holds: "name=old|new|short"
    const QString ok = "FTP-Upload OK mit 1.2.3.4 als /index.html";
    const QString notReplaced = "FTP-Fehler: /index.html nicht ersetzt, die Seite auf dem Server "
                                "bleibt, wie sie war";
    const QString refused = "127.0.0.1:%1: Antwort des Servers: \"553 Rename refused.\"";
    // The numbers follow from the test below: the page has 4 * 1024 * 1024 = 4194304 bytes and the
    // peer keeps the first 1024 * 1024 = 1048576. Changing the page size there means changing this
    // text.
    const QString short226 = "FTP-Fehler: die Seite kam nicht vollständig an: 1048576 statt "
                             "4194304 Bytes auf dem Server";
    const QString deleRefused = "127.0.0.1:%1: Antwort des Servers: \"550 Permission denied.\"";
    QTest::newRow("renamed over the old page")
        << "ok" << QStringList() << true << QStringList{ok} << QStringList{"index.html=new"};
    // Where renaming onto an existing file is refused, the old page first moves to its
    // .netlark-old name, the new one takes its place, and the old one is then deleted. Nothing of
    // this shows in the lines, since the result is the same.
    QTest::newRow("old page moved aside, then replaced")
        << "no-overwrite" << QStringList() << true << QStringList{ok}
        << QStringList{"index.html=new"};
    // Without renaming the page can only be written directly over the old one. The upload still
    // counts as a success, but the warning says that the protection against a half written page
    // was not there.
    QTest::newRow("no renaming: straight to the name")
        << "no-rename" << QStringList() << true
        << QStringList{ok, "Warnung: der FTP-Server benennt keine Dateien um, /index.html wurde "
                           "direkt überschrieben"}
        << QStringList{"index.html=new"};
    QTest::newRow("connection lost mid-upload")
        << "drop" << QStringList() << false
        << QStringList{"FTP-Upload gescheitert", "127.0.0.1:%1: Verbindung abgebrochen"}
        << QStringList{"index.html=old"};
    // Here the way out of the row above is closed too: after the refused rename, storing directly
    // is refused as well. The detail quotes the rename's 553, and the old page is untouched.
    QTest::newRow("RNTO refused, then STOR refused")
        << "no-rnto,quota" << QStringList() << false << QStringList{notReplaced, refused}
        << QStringList{"index.html=old"};
    // The temporary file has gone up completely when the connection breaks. It is still missing
    // from the expected folder, so it has to be removed over a new connection.
    QTest::newRow("connection drops after RNFR")
        << "drop-rnfr" << QStringList() << false
        << QStringList{notReplaced, "127.0.0.1:%1: Verbindung abgebrochen"}
        << QStringList{"index.html=old"};
    // The old page could be moved aside, but the new one did not get the name. The old page must
    // go back, or the address would have no page at all.
    QTest::newRow("new page refused its name: the old one back")
        << "no-rename-in" << QStringList() << false << QStringList{notReplaced, refused}
        << QStringList{"index.html=old"};
    // The new page is in place, so the upload counts as a success even though the old one cannot
    // be deleted. The leftover file is named in a warning together with the server's reply.
    QTest::newRow("DELE of the old page refused")
        << "no-overwrite,no-dele" << QStringList() << true
        << QStringList{ok, "Warnung: die alte Seite liegt noch als /.index.html.netlark-old auf "
                           "dem Server (" +
                               deleRefused + ")"}
        << QStringList{".index.html.netlark-old=old", "index.html=new"};
    // The server confirms the transfer but holds a quarter of the page. The size is compared
    // before the name changes hands, so the old page stays and the short file is deleted.
    QTest::newRow("short 226") << "short" << QStringList() << false << QStringList{short226}
                               << QStringList{"index.html=old"};
    QTest::newRow("short 226, DELE refused")
        << "short,no-dele" << QStringList() << false
        << QStringList{short226, "Warnung: die temporäre Datei /.index.html.netlark-upload ist "
                                 "nicht gelöscht (" +
                                     deleRefused + ")"}
        << QStringList{".index.html.netlark-upload=short", "index.html=old"};
    QTest::newRow("dot files refused")
        << "no-dotfiles" << QStringList() << true
        << QStringList{ok, "Warnung: der FTP-Server lehnt den temporären Namen "
                           "/.index.html.netlark-upload ab, /index.html wurde direkt geschrieben"}
        << QStringList{"index.html=new"};
    QTest::newRow("left over from an earlier run")
        << "ok" << QStringList{".index.html.netlark-upload"} << true << QStringList{ok}
        << QStringList{"index.html=new"};
    // The rename works directly here, so this run needs no .netlark-old file of its own. It
    // removes the one it finds all the same.
    QTest::newRow("old page left aside by an earlier run")
        << "ok" << QStringList{".index.html.netlark-old"} << true << QStringList{ok}
        << QStringList{"index.html=new"};
    // The same file stays behind as in the row with the refused DELE above, but without a warning:
    // this run replaced the page directly and did not put the file there itself.
    QTest::newRow("left aside, its DELE refused")
        << "ok,no-dele" << QStringList{".index.html.netlark-old"} << true << QStringList{ok}
        << QStringList{".index.html.netlark-old=old", "index.html=new"};
    // Both helper names are taken before the upload begins, and this server lets neither be
    // overwritten. Both have to be cleared first, or the upload would fail on every later run as
    // well.
    QTest::newRow("left over, on a server that overwrites nothing")
        << "no-overwrite" << QStringList{".index.html.netlark-upload", ".index.html.netlark-old"}
        << true << QStringList{ok} << QStringList{"index.html=new"};
}

void UploadStepTest::pageOnTheServerNeverHalfWritten() {
    QFETCH(QString, mode);
    QFETCH(QStringList, before);
    QFETCH(bool, stored);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, after);
    peers::FaultFtpPeer peer;
    QVERIFY2(peer.start(mode, User, Password), peer.output().constData());
    const QByteArray oldPage = "the old page";
    const QByteArray page(4 * 1024 * 1024, 'n');
    QDir home(peer.home());
    // The files left by an earlier run get the old page's bytes too, so "old" in the expected
    // folder means that a file was not touched, whichever name it has.
    for (const QString& name : QStringList{"index.html"} + before) {
        QFile file(home.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(oldPage) == oldPage.size());
    }
    CoreFixture f;
    prepare(f, peer.port(), "/index.html");
    f.writeFile("Lark.htm", page);
    QCOMPARE(runUpload(f), (QVariantList{stored, false}));
    for (QString& line : lines)
        line = line.arg(peer.port());
    QCOMPARE(
        f.listLines(),
        withPlainWarning(f, QStringList{"FTP-Login gestartet", "FTP-Upload gestartet"} + lines));
    f.verifyDetailsFollowFailures();
    QCOMPARE(f.core->FPublished, stored);
    // Byte for byte: the old page or the whole new one, and nothing else that
    // was not named; not even after the lost connection.
    const QMap<QString, QByteArray> contents{
        {"old", oldPage}, {"new", page}, {"short", page.left(1024 * 1024)}};
    QStringList names;
    for (const QString& entry : after)
        names << entry.section('=', 0, 0);
    // Removal can reach the peer after the upload has ended, so the folder is polled. The listing
    // is sorted by name and compared as a list, so the rows must give their files in that order:
    // names with a leading dot come before index.html.
    QTRY_COMPARE(home.entryList(QDir::Files | QDir::Hidden, QDir::Name), names);
    for (const QString& entry : after)
        QCOMPARE(readFile(home.filePath(entry.section('=', 0, 0))),
                 contents.value(entry.section('=', 1)));
}

// pure-ftpd -x refuses the temporary name: the page goes straight to its own.
void UploadStepTest::pureFtpdRefusingDotFiles() {
    if (!m_haveServer)
        QSKIP("pure-ftpd runs only as root");
    // A server of its own, because the shared one accepts names with a leading dot, as the upload
    // test shows. The option must be set before start, since it is passed on the command line.
    peers::PureFtpd server;
    server.refuseDotFiles();
    QVERIFY2(server.start(User, Password), server.output().constData());
    QVERIFY(server.writeFile("index.html", "the old page"));
    CoreFixture f;
    prepare(f, server.port(), "/index.html");
    QCOMPARE(runUpload(f), (QVariantList{true, false}));
    QCOMPARE(f.listLines(),
             withPlainWarning(f, {"FTP-Login gestartet", "FTP-Upload gestartet",
                                  "FTP-Upload OK mit 1.2.3.4 als /index.html",
                                  "Warnung: der FTP-Server lehnt den temporären Namen "
                                  "/.index.html.netlark-upload ab, /index.html wurde direkt "
                                  "geschrieben"}));
    QCOMPARE(readFile(server.home() + "/index.html"), Page);
    QCOMPARE(QDir(server.home()).entryList(QDir::Files | QDir::Hidden), QStringList{"index.html"});
}

// A stop during the upload (the window's close, netlarkd's SIGTERM) leaves no
// temporary file where the server can still be reached, and never hangs
// where it cannot.
void UploadStepTest::stopTidiesUpTheServer_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("tidied");
    // In the first two rows the server can still be reached on a new connection, so the temporary
    // file goes. In the last row it no longer answers; the file stays, and the point is that the
    // stop still ends.
    QTest::newRow("during the transfer") << "stall-data" << true;
    QTest::newRow("waiting for the end of the transfer") << "stall-reply" << true;
    QTest::newRow("the server no longer answers") << "stall-data,greet-once" << false;
}

void UploadStepTest::stopTidiesUpTheServer() {
    QFETCH(QString, mode);
    QFETCH(bool, tidied);
    peers::FaultFtpPeer peer;
    QVERIFY2(peer.start(mode, User, Password), peer.output().constData());
    QDir home(peer.home());
    QFile oldPage(home.filePath("index.html"));
    QVERIFY(oldPage.open(QIODevice::WriteOnly) && oldPage.write("the old page") == 12);
    oldPage.close();
    // Only the stop ends the stalled transfer, and only the cleanup bound the
    // stop's wait for a server that does not answer.
    const UploadLimits saved = uploadLimits();
    uploadLimits().transferTimeout = 60000;
    uploadLimits().cleanupTimeout = 500;
    // Limits are shared by all tests in this program. The guard puts them back even when a failed
    // check leaves the function early; otherwise later tests would wait 60 s where their texts
    // expect 1 s.
    const auto restore = qScopeGuard([&] { uploadLimits() = saved; });
    // Held by pointer so that the core can be destroyed at a chosen moment, within the measured
    // time.
    auto f = std::make_unique<CoreFixture>();
    prepare(*f, peer.port(), "/index.html");
    // The size decides where the upload hangs. 32 MB do not fit into the buffers between the two
    // sides, so a peer that stops reading halts the transfer in the middle; 1000 bytes go through
    // whole and leave the core waiting for the reply.
    f->writeFile("Lark.htm",
                 QByteArray(mode.startsWith("stall-data") ? 32 * 1024 * 1024 : 1000, 'n'));
    f->core->UploadPage(true);
    const QString temp = home.filePath(".index.html.netlark-upload");
    // Waits until bytes have reached the temporary file, so the stop meets a running transfer and
    // not the login. For the missing reply the whole 1000 bytes must have arrived, or the stop
    // could still fall into the sending.
    QTRY_VERIFY(QFileInfo(temp).size() > 0);
    if (mode == u"stall-reply")
        QTRY_COMPARE(QFileInfo(temp).size(), 1000);
    // Covers the close request and the destruction of the core. The bound is half of 60000 ms, so
    // 30 s: a stop that sat out the transfer limit would exceed it, while one that waits 500 ms
    // for the cleanup stays far below.
    QElapsedTimer stopping;
    stopping.start();
    f->core->FormCloseQuery();
    f.reset();
    // Far below the bounds of the upload's own waits.
    QVERIFY2(stopping.elapsed() < uploadLimits().transferTimeout / 2,
             qPrintable(QString::number(stopping.elapsed())));
    QStringList left{"index.html"};
    if (!tidied)
        left.prepend(".index.html.netlark-upload");
    QTRY_COMPARE(home.entryList(QDir::Files | QDir::Hidden, QDir::Name), left);
    QCOMPARE(readFile(home.filePath("index.html")), "the old page");
}

void UploadStepTest::refusedDirectoryUploadsNothing_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("detail"); // after "127.0.0.1:port: "
    QTest::newRow("no such folder") << "ok"
                                    << "/nowhere/index.html"
                                    << "/nowhere"
                                    << "Antwort des Servers: \"550 No such file or directory.\"";
    // The reply never ends; its size bound ends the connection and the step.
    QTest::newRow("endless reply") << "endless-cwd"
                                   << "sub/index.html"
                                   << "sub"
                                   << "Verbindung abgebrochen";
}

// The page does not land in the login folder over the page of that name.
void UploadStepTest::refusedDirectoryUploadsNothing() {
    QFETCH(QString, mode);
    QFETCH(QString, site);
    QFETCH(QString, folder);
    QFETCH(QString, detail);
    peers::FaultFtpPeer peer;
    QVERIFY2(peer.start(mode, User, Password), peer.output().constData());
    // Makes the folder of the second row real, so that the endless reply alone is what keeps the
    // page out of it.
    QVERIFY(QDir(peer.home()).mkdir("sub"));
    // Has the same file name as both pages to be uploaded, and lies where the login begins. If the
    // step went on after the refused folder, this is the file it would overwrite.
    QFile sitePage(peer.home() + "/index.html");
    QVERIFY(sitePage.open(QIODevice::WriteOnly) && sitePage.write("the site's own page") == 19);
    sitePage.close();
    CoreFixture f;
    prepare(f, peer.port(), site);
    enterAutoMode(f);
    QCOMPARE(runUpload(f), (QVariantList{false, false}));
    QCOMPARE(f.listLines(),
             withPlainWarning(f, {"FTP-Login gestartet", "FTP-Upload gestartet",
                                  "FTP-Fehler: der Server lehnt den Ordner \"" + folder + "\" ab",
                                  QStringLiteral("127.0.0.1:%1: ").arg(peer.port()) + detail}));
    f.verifyDetailsFollowFailures();
    QCOMPARE(readFile(peer.home() + "/index.html"), "the site's own page");
    QVERIFY(QDir(peer.home() + "/sub").isEmpty());
    QVERIFY(!f.core->FPublished);
    verifyRearmed(f);
}

void UploadStepTest::passwordNeverLogged() {
    peers::FaultFtpPeer peer;
    QVERIFY2(peer.start("ok", User, Password), peer.output().constData());
    CoreFixture f;
    prepare(f, peer.port(), "/index.html");
    f.settings().LogFile = true;
    f.core->FReportErrors = true;
    QCOMPARE(runUpload(f), (QVariantList{true, false}));
    // The wrong password contains the right one, so the single search further down finds either of
    // them in a message or in the log.
    f.settings().FTPPass = Password + "x";
    QCOMPARE(runUpload(f), (QVariantList{false, false}));

    const QStringList lines = f.listLines();
    // Traced through: the first upload gives the warning, the login, the upload and its success;
    // the second gives the warning, the login, the failure and its detail. That makes 4 + 4 = 8.
    QCOMPARE(lines.size(), 8); // each login with its warning, the refusal with its detail
    QVERIFY(lines.contains("FTP-Login gescheitert"));
    QByteArray log;
    for (const QString& name : QDir(f.dir.path()).entryList({"*.log"}))
        log += f.readFile(name);
    // The log must be shown to hold the session before a password missing from it means anything;
    // an empty or absent log would pass the next check just as well.
    QVERIFY(log.contains("FTP-Login gescheitert"));
    QVERIFY(log.contains("Antwort des Servers: \"530 Authentication failed.\""));
    QVERIFY(!log.contains(Password.toUtf8()));
    for (const TStatusMsg& msg : std::as_const(f.messages))
        QVERIFY(!msg.text.contains(Password));
    // Only the refused login is a failure for a box.
    QCOMPARE(reportCount(f), 1);
}

void UploadStepTest::mailStepAfterSuccessOnly() {
    peers::FaultFtpPeer ftp;
    QVERIFY2(ftp.start("ok", User, Password), ftp.output().constData());
    peers::SmtpPeer smtp;
    QVERIFY2(smtp.start(), smtp.output().constData());
    CoreFixture f;
    prepare(f, ftp.port(), "/index.html");
    useMail(f, smtp.server());
    QSignalSpy mailEnded(f.core.get(), &TLarkCore::mailEnded);

    // Three uploads on one core: a success with mail off, a failure with mail on, then a success
    // with mail on. The spy stays empty over the first two, so the single message at the end
    // belongs to the third.
    f.settings().eMail = false;
    QCOMPARE(runUpload(f), (QVariantList{true, false}));
    f.settings().eMail = true;
    f.settings().FTPPass = QStringLiteral("falsch");
    QCOMPARE(runUpload(f), (QVariantList{false, false}));
    QVERIFY(!f.core->Busy());
    QCOMPARE(mailEnded.size(), 0);

    f.settings().FTPPass = Password;
    QCOMPARE(runUpload(f), (QVariantList{true, true}));
    QVERIFY(mailEnded.wait(30000));
    QCOMPARE(mailEnded.first(), QVariantList{true});
    QCOMPARE(smtp.messages().size(), 1);
    QVERIFY(smtp.messages().first().data.contains("Adresse 1.2.3.4"));
    QCOMPARE(f.listLines().constLast(), QStringLiteral("Mailversand OK"));
}

void UploadStepTest::offlinePageHandsOnlineFalseToTheMailStep() {
    peers::FaultFtpPeer ftp;
    QVERIFY2(ftp.start("ok", User, Password), ftp.output().constData());
    peers::SmtpPeer smtp;
    QVERIFY2(smtp.start(), smtp.output().constData());
    CoreFixture f;
    prepare(f, ftp.port(), "/index.html");
    useMail(f, smtp.server());
    QSignalSpy uploadEnded(f.core.get(), &TLarkCore::uploadEnded);
    QSignalSpy mailEnded(f.core.get(), &TLarkCore::mailEnded);
    // This one call leads through the page, its upload and the mail. The wait is for the last
    // signal, and the end of the upload is read from its spy afterwards.
    f.core->BtnOfflineClick();
    QVERIFY(mailEnded.wait(30000));
    QCOMPARE(uploadEnded.size(), 1);
    QCOMPARE(uploadEnded.first(), (QVariantList{true, true}));
    QVERIFY(f.listLines().contains("FTP-Upload OK mit offline als /index.html"));
    // Compared with the local file and not with Page, because going offline writes a new page over
    // the bytes from prepare.
    QCOMPARE(readFile(ftp.home() + "/index.html"), f.readFile("Lark.htm"));
    QCOMPARE(smtp.messages().size(), 1);
    QVERIFY(smtp.messages().first().data.contains("Adresse offline"));
}

void UploadStepTest::noSecondUploadWhileOneRuns() {
    peers::FaultFtpPeer peer;
    QVERIFY2(peer.start("ok", User, Password), peer.output().constData());
    CoreFixture f;
    prepare(f, peer.port(), "/index.html");
    QSignalSpy ended(f.core.get(), &TLarkCore::uploadEnded);
    f.core->UploadPage(true);
    QVERIFY(f.core->Busy());
    f.core->UploadPage(true);
    // Once more while the worker reports the login.
    bool retried = false;
    // Tries again from inside a status message, in the middle of the running upload. The raw text
    // has a leading "+" that listLines does not show, so the comparison needs it.
    connect(f.core.get(), &TLarkCore::statusMessage, this, [&](const TStatusMsg& msg) {
        if (msg.text != u"+FTP-Upload gestartet")
            return;
        retried = true;
        QVERIFY(f.core->Busy());
        // Both ways in are tried, the button and the step itself. Neither may start a transfer or
        // add a line to the list.
        f.core->BtnUploadClick();
        f.core->UploadPage(true);
    });
    QVERIFY(ended.wait(30000));
    // Without this, a changed message text would keep the handler from ever matching, and the test
    // would pass without having tried anything.
    QVERIFY(retried);
    // A second transfer would end within this wait.
    QVERIFY(!ended.wait(1500));
    QCOMPARE(ended.size(), 1);
    QCOMPARE(f.listLines(), withPlainWarning(f, {"FTP-Login gestartet", "FTP-Upload gestartet",
                                                 "FTP-Upload OK mit 1.2.3.4 als /index.html"}));
    // The peer's own record backs up the signal count: a second session would show here even if
    // the core reported nothing about it.
    QCOMPARE(peer.output().count("logged in"), 1);
    QCOMPARE(readFile(peer.home() + "/index.html"), Page);
}

// A chain that generated a new page while an upload runs uploads it once that
// one is done; a stale step brought back by an activation uploads nothing more.
void UploadStepTest::chainWaitsForTheRunningUpload_data() {
    QTest::addColumn<bool>("newPage");
    QTest::newRow("new page in the chain") << true;
    QTest::newRow("activation only") << false;
}

void UploadStepTest::chainWaitsForTheRunningUpload() {
    QFETCH(bool, newPage);
    peers::FaultFtpPeer peer;
    // The missing reply keeps the first upload running until the 1 s limit, which leaves time to
    // bring up the second one. Both uploads fail in this test; what counts is how many there are.
    QVERIFY2(peer.start("stall-reply", User, Password), peer.output().constData());
    CoreFixture f;
    prepare(f, peer.port(), "/index.html");
    f.core->FChainRun = true;
    enterAutoMode(f);
    QSignalSpy ended(f.core.get(), &TLarkCore::uploadEnded);
    f.core->UploadPage(true);
    QVERIFY(f.core->Busy());
    if (newPage)
        f.core->GeneratePages(); // schedules stUpload while the first upload waits
    else
        f.core->FormActivate(); // the stUpload that started the running upload
    QVERIFY(ended.wait(10000));
    // The wait returns true only when another upload ends within it. With a new page that must
    // happen, since the first upload carried the older page; after a mere activation it must not.
    QCOMPARE(ended.wait(5000), newPage);
    // Transfers, not logins: a failed one logs in again to remove its file.
    QTRY_COMPARE(int(peer.output().count("STOR ")), newPage ? 2 : 1);
}

// A password about to go out in plain text is announced; nothing else changes.
void UploadStepTest::plainPasswordWarning_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("warned");
    QTest::newRow("plain FTP, password") << "127.0.0.1:%1" << Password << true;
    QTest::newRow("ftp:// scheme") << "ftp://127.0.0.1:%1" << Password << true;
    // Nothing secret is sent without a password, so there is nothing to warn of, although the
    // connection is just as plain as in the rows above.
    QTest::newRow("no password") << "127.0.0.1:%1"
                                 << "" << false;
    QTest::newRow("explicit TLS") << "ftpes://127.0.0.1:%1" << Password << false;
}

void UploadStepTest::plainPasswordWarning() {
    QFETCH(QString, host);
    QFETCH(QString, password);
    QFETCH(bool, warned);
    peers::FaultFtpPeer peer;
    QVERIFY2(peer.start("ok", User, Password), peer.output().constData());
    CoreFixture f;
    prepare(f, peer.port(), "/index.html");
    f.settings().FTPHost = host.arg(peer.port());
    f.settings().FTPPass = password;
    QSignalSpy ended(f.core.get(), &TLarkCore::uploadEnded);
    f.core->UploadPage(true);
    // Only the end is awaited, not a success: the rows differ in whether a login can work, and the
    // warning must be right either way.
    QVERIFY(ended.wait(30000));
    // Written out here instead of taken from withPlainWarning, so the rule in that helper is not
    // used to check itself. The text has host and port without the scheme, so both plain rows
    // expect the same line.
    const QString warning = QStringLiteral("Warnung: das FTP-Passwort geht unverschlüsselt an "
                                           "127.0.0.1:%1 (ftpes://, ftps:// oder sftp:// vor den "
                                           "FTP-Host setzen)")
                                .arg(peer.port());
    QCOMPARE(f.listLines().contains(warning), warned);
    // The count rules out a warning that appears twice, which contains alone would let through.
    QCOMPARE(f.listLines().count(warning), int(warned));
}

void UploadStepTest::passwordThatCouldNotBeRead_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("mail");
    QTest::addColumn<QString>("halt");
    // A relative file name is looked up in the folder of the settings. That folder is known only
    // at run time, so "%D%" holds its place and the test fills it in.
    QTest::newRow("FTP password") << QByteArray(
                                         "[Settings]\r\nFTPHost=127.0.0.1\r\nFTPSite=/x.htm\r\n"
                                         "FTPPassFile=fehlt.pw\r\n")
                                  << false
                                  << "FTPPassFile in [Settings] (%D%/fehlt.pw): Ordner oder "
                                     "Datei fehlt";
    QTest::newRow("mail password")
        << QByteArray("[Settings]\r\nFTPHost=127.0.0.1\r\neMail=1\r\n[SendMail]\r\n"
                      "Server=127.0.0.1\r\nTo=a@example.org\r\nAuth=Auth\r\n"
                      "AuthPwFile=fehlt.pw\r\n")
        << true << "AuthPwFile in [SendMail] (%D%/fehlt.pw): Ordner oder Datei fehlt";
}

// The step that would send the password stops, naming where it should come from.
void UploadStepTest::passwordThatCouldNotBeRead() {
    QFETCH(QByteArray, ini);
    QFETCH(bool, mail);
    QFETCH(QString, halt);
    // Settings come from the ini text and prepare is not called, because it would set a password
    // and so remove the very case under test.
    CoreFixture f(ini);
    halt.replace(QStringLiteral("%D%"), f.dir.path());
    QSignalSpy halted(f.core.get(), &TLarkCore::runHalted);
    QSignalSpy mailEnded(f.core.get(), &TLarkCore::mailEnded);
    if (mail)
        f.core->SendNotification(true);
    else
        f.core->UploadPage(true);
    QCOMPARE(halted.count(), 1);
    QCOMPARE(halted.at(0).at(0).toString(), halt);
    // A halted mail step still reports its end, so whoever waits for mailEnded is released. The
    // halted upload does not get as far as the mail and gives no such signal.
    QCOMPARE(mailEnded.count(), mail ? 1 : 0);
    QVERIFY(!f.core->Busy());
}

// Runs on a QCoreApplication, so the tests need no display. The moc file is included below because
// the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(UploadStepTest)
#include "upload_step_test.moc"
