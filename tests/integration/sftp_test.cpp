// The upload step over SFTP against an OpenSSH server of the test's own: the
// page byte for byte, and the host key checks against the user's and
// Netlark's own known_hosts files.
#include "core/CoreFixture.h"
#include "peers/Sshd.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The server starts with this password and prepare() puts the same one into the settings, so a
// login fails on the password only where a case sets another.
const QString Password = QStringLiteral("Pw#Geheim-4711");

// Every byte value and both line ends: a text-mode transfer would change them.
QByteArray pageBytes() {
    // Seven steps add eight bytes: a CR LF where i is a multiple of 7, then six single bytes.
    // 25000 such rounds give exactly 200000 bytes. 7 and 256 share no factor, so the steps that
    // become line ends differ from one run of 256 to the next. Value 0 is lost at i = 0 but comes
    // at i = 256.
    QByteArray bytes;
    for (int i = 0; bytes.size() < 200000; ++i)
        bytes += (i % 7 == 0) ? QByteArray("\r\n") : QByteArray(1, char(i % 256));
    return bytes;
}

// The upload's FTP part, ended: whether it stored the page.
bool upload(CoreFixture& f) {
    // The spy has to stand before the upload starts, and wait() counts only a signal that arrives
    // while it runs the event loop. A timeout gives false just as a failed upload does, so cases
    // that expect a failure also check the status lines.
    QSignalSpy ended(f.core.get(), &TLarkCore::uploadEnded);
    f.core->UploadPage(true);
    return ended.wait(30000) && ended.first().first().toBool();
}

// Finds part of a line. Where a case uses QStringList::contains instead, the whole line has to be
// equal.
bool containsLine(const QStringList& lines, const QString& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString& line) { return line.contains(part); });
}

} // namespace

// One server and one HOME serve all cases, while each case builds its own CoreFixture and so its
// own settings. A case calls prepare(), puts a host key line into one of the two known_hosts files
// or into neither, uploads, and then compares the status lines, the files below the server's login
// directory and often the server's log. Pages stay on the server from case to case, so a case that
// expects no page uses a name that no successful upload shares.
class SftpTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void uploadsPageWhole_data();
    void uploadsPageWhole();
    void unknownKeyRefusedWithoutQuestion();
    void unknownKeyTrustedOnceByFingerprint();
    void questionAskedOnce_data();
    void questionAskedOnce();
    void questionWaitsForItsAnswer_data();
    void questionWaitsForItsAnswer();
    void changedKeyAlwaysRefused_data();
    void changedKeyAlwaysRefused();
    void wrongPasswordFailsLogin();
    void failureNamesWhatTheServerSaid_data();
    void failureNamesWhatTheServerSaid();
    void writeOnlyFolderTakesThePage();
    void plantedKnownHostsNotTrusted_data();
    void plantedKnownHostsNotTrusted();

private:
    // A core with a generated page, ready to upload to the server.
    void prepare(CoreFixture& f, const QString& site = QStringLiteral("index.html"));
    // What the server logged of the sessions since mark, once the latest has
    // ended.
    QByteArray serverLogSince(qsizetype mark);
    // Writes .ssh/known_hosts below the test's HOME, not in the home of the server's user.
    void writeUserKnownHosts(const QByteArray& lines);

    // Started once in initTestCase(). Its output grows over all cases, which is why a case that
    // reads the log first takes a mark.
    peers::Sshd m_sshd;
    peers::TestDir m_home;
};

// A skip or a failed check in here keeps QtTest from running any of the cases.
void SftpTest::initTestCase() {
    if (!peers::runningAsRoot())
        QSKIP("the test's sshd logs in a system user of its own: root only");
    // The user's own known_hosts file is the one under this HOME.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    QVERIFY2(m_sshd.start(Password), m_sshd.output().constData());
}

// QtTest calls this before each data row, not just before each test function, so no row inherits
// the known_hosts lines of the row before it.
void SftpTest::init() {
    // Whatever a case did to the folder's mode or owner goes with it.
    QDir(m_home.filePath(QStringLiteral(".ssh"))).removeRecursively();
    // Leaves an empty file: the user's known_hosts knows no key until a case writes one.
    writeUserKnownHosts({});
}

// The mark is the size of the output before the upload, so mid(mark) leaves out what earlier
// sessions logged. The wait runs the event loop for up to 5 seconds, because the server may log
// the end of a session after the client has already reported its own.
QByteArray SftpTest::serverLogSince(qsizetype mark) {
    // A failed wait shows in the caller's check of the log.
    (void)QTest::qWaitFor([&] { return m_sshd.output().mid(mark).contains("Connection closed"); },
                          5000);
    return m_sshd.output().mid(mark);
}

void SftpTest::writeUserKnownHosts(const QByteArray& lines) {
    // mkpath() also succeeds when the folder is there, so a case can call this again after init()
    // has.
    QDir(m_home.path()).mkpath(QStringLiteral(".ssh"));
    m_home.writeFile(QStringLiteral(".ssh/known_hosts"), lines);
}

// The order counts: the settings come before GeneratePages(), which works with them, the known
// bytes come after it, and the messages are cleared last. A case may change single settings
// afterwards, as long as it does so before the upload.
void SftpTest::prepare(CoreFixture& f, const QString& site) {
    TSettings& s = f.settings();
    s.MsgLevel = 4;
    s.FTPHost = QStringLiteral("sftp://127.0.0.1:%1").arg(m_sshd.port());
    s.FTPUser = m_sshd.user();
    s.FTPPass = Password;
    s.FTPSite = site;
    // Passive or not means nothing to SFTP.
    s.FTPPassive = false;
    s.eMail = false;
    s.TempSite = QStringLiteral("Lark.htm");
    f.core->SetAddressText(QStringLiteral("1.2.3.4"));
    f.core->GeneratePages();
    // Same name as TempSite above. Written after the generating, so that what goes up is the
    // content the cases compare with and not the generated page.
    f.writeFile(QStringLiteral("Lark.htm"), pageBytes());
    // From here on the list holds only what the upload says, which lets
    // failureNamesWhatTheServerSaid() compare it as a whole.
    f.clearMessages();
}

void SftpTest::uploadsPageWhole_data() {
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("landsAt"); // below the login directory
    QTest::addColumn<bool>("userFile");   // the key stands in ~/.ssh/known_hosts

    // Made by root: writable for the server's user too.
    const QString ip = m_sshd.home() + QStringLiteral("/ip");
    QDir().mkpath(ip);
    // QFileDevice::Permissions has one hex digit each for owner, user, group and others, so 0x7777
    // is mode 0777. Set on its own because the umask cuts the mode mkpath() gives a new folder.
    QFile::setPermissions(ip, QFileDevice::Permissions(0x7777));
    QTest::newRow("login directory, user's known_hosts") << "index.html"
                                                         << "index.html" << true;
    QTest::newRow("relative, own known_hosts") << "ip/rel.html"
                                               << "ip/rel.html" << false;
    // Here the site is a full path on the server, while landsAt stays relative to the login
    // directory. Both name the same file, so the check below needs no special case.
    QTest::newRow("absolute") << m_sshd.home() + "/ip/abs.html"
                              << "ip/abs.html" << false;
    QTest::newRow("UTF-8 name") << "ip/für-€.html"
                                << "ip/für-€.html" << false;
}

void SftpTest::uploadsPageWhole() {
    QFETCH(QString, site);
    QFETCH(QString, landsAt);
    QFETCH(bool, userFile);
    CoreFixture f;
    prepare(f, site);
    // Only one of the two files gets the key and the other knows nothing, so a success proves that
    // this very file was read. The user's file starts with a comment line, which the lookup has to
    // pass over.
    if (userFile)
        writeUserKnownHosts("# comment\n" + m_sshd.knownHostsLine());
    else
        f.writeFile(QStringLiteral("known_hosts"), m_sshd.knownHostsLine());
    // An old page stands there: the new one replaces it whole.
    const QString onDisk = m_sshd.home() + '/' + landsAt;
    QFile old(onDisk);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
    // Closing writes out the buffered bytes, so the old page is really on disk before the upload
    // begins.
    old.close();
    QVERIFY2(upload(f), f.report().constData());
    // Compares the whole content: a changed line end, a cut end or a rest of the old page would
    // show here.
    QCOMPARE(peers::readFile(onDisk), pageBytes());
    // Nothing of the temporary name it went up under stays.
    QCOMPARE(QFileInfo(onDisk).dir().entryList({"*.netlark-*"}, QDir::Files | QDir::Hidden),
             QStringList());
    QVERIFY(containsLine(f.listLines(), QStringLiteral("FTP-Upload OK mit 1.2.3.4")));
    // SSH protects the password: no warning about a plain one.
    QVERIFY(!containsLine(f.listLines(), QStringLiteral("unverschlüsselt")));
}

// Questions are not switched on and neither file knows the key, so the upload has nobody to ask
// and has to end by itself with a hint on how to accept the key.
void SftpTest::unknownKeyRefusedWithoutQuestion() {
    CoreFixture f;
    prepare(f, QStringLiteral("unknown.html"));
    // Taken before the upload, so that the log check below sees this session alone.
    const qsizetype mark = m_sshd.output().size();
    QVERIFY2(!upload(f), f.report().constData());
    const QStringList lines = f.listLines();
    // The second arg() fills both %2, so the fingerprint shown and the one offered to
    // --trust-host-key have to be the same text.
    QVERIFY2(containsLine(lines, QStringLiteral("FTP-Fehler: unbekannter SSH-Schlüssel von "
                                                "127.0.0.1:%1 (%2); annehmen mit: netlarkd "
                                                "--trust-host-key %2")
                                     .arg(m_sshd.port())
                                     .arg(m_sshd.fingerprint())),
             qPrintable(lines.join('\n')));
    // The refusal comes at the host key, before any login: it must not look like a wrong password.
    QVERIFY(!containsLine(lines, QStringLiteral("FTP-Login gescheitert")));
    QVERIFY(!QFile::exists(m_sshd.home() + QStringLiteral("/unknown.html")));
    QVERIFY(!QFile::exists(f.path(QStringLiteral("known_hosts"))));
    // sshd writes "password for" both when it accepts and when it refuses one, so its absence
    // shows that no password was tried. "Connection closed" is asked for as well, since an empty
    // log would otherwise pass.
    const QByteArray log = serverLogSince(mark);
    QVERIFY2(log.contains("Connection closed") && !log.contains("password for"), log.constData());
}

void SftpTest::unknownKeyTrustedOnceByFingerprint() {
    CoreFixture f;
    prepare(f, QStringLiteral("trusted.html"));
    // Given before the upload, the fingerprint takes the place of an answer: the key is stored and
    // the page goes up without a question.
    f.core->TrustHostKey(m_sshd.fingerprint());
    QVERIFY2(upload(f) || QTest::qWaitFor([&] { return !f.core->Busy(); }), f.report().constData());
    // The page on the server is the proof. The macro runs the event loop and looks again for up to
    // 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_sshd.home() + QStringLiteral("/trusted.html")), 20000);
    // Equal as a whole: the key was stored as one line, with nothing beside it.
    QCOMPARE(f.readFile(QStringLiteral("known_hosts")), m_sshd.knownHostsLine());
    QVERIFY(containsLine(f.listLines(), QStringLiteral("SSH-Schlüssel von 127.0.0.1:%1 (%2) "
                                                       "gespeichert")
                                            .arg(m_sshd.port())
                                            .arg(m_sshd.fingerprint())));
}

void SftpTest::questionAskedOnce_data() {
    QTest::addColumn<bool>("answer");
    QTest::newRow("trusted") << true;
    QTest::newRow("declined") << false;
}

// Two uploads in the same core have to lead to one question, whichever way it is answered: a
// trusted key is found again in the second round, and a declined one stays declined.
void SftpTest::questionAskedOnce() {
    QFETCH(bool, answer);
    CoreFixture f;
    // A name for each answer: the page of the trusted row stays on the server and would spoil the
    // declined row's check that none arrived.
    const QString name =
        answer ? QStringLiteral("asked-yes.html") : QStringLiteral("asked-no.html");
    prepare(f, name);
    QStringList asked;
    f.core->SetHostKeyQuestions(true);
    // As the window answers: from the event loop, once the signal has returned.
    QObject::connect(
        f.core.get(), &TLarkCore::hostKeyQuestion, f.core.get(),
        [&](const QString& peer, const QString& fingerprint) {
            asked << peer + ' ' + fingerprint;
            f.core->AnswerHostKey(fingerprint, answer);
        },
        Qt::QueuedConnection);
    QSignalSpy ended(f.core.get(), &TLarkCore::uploadEnded);
    // The spy and the list of questions live across both rounds, and each wait() needs a new
    // uploadEnded.
    for (int round = 0; round < 2; ++round) {
        f.core->UploadPage(true);
        QVERIFY2(ended.wait(30000), f.report().constData());
    }
    // One entry after two rounds. The text also shows that the signal names the peer with its
    // port.
    QCOMPARE(asked,
             QStringList{
                 QStringLiteral("127.0.0.1:%1 %2").arg(m_sshd.port()).arg(m_sshd.fingerprint())});
    QCOMPARE(QFile::exists(m_sshd.home() + '/' + name), answer);
    // The last signal belongs to the second round: trusted still succeeds, declined still fails.
    QCOMPARE(ended.last().first().toBool(), answer);
    if (!answer)
        QVERIFY(containsLine(f.listLines(), QStringLiteral("nicht angenommen")));
}

// The upload waits for the answer; a new stage or the close ends the wait,
// and an answer after that, or for another key, does nothing.
void SftpTest::questionWaitsForItsAnswer_data() {
    // What happens between the question and the right answer. Empty stands for nothing at all.
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("answered") << "";
    QTest::newRow("another key's answer first") << "other key";
    QTest::newRow("new stage") << "new stage";
    QTest::newRow("closed") << "close";
}

// The answer is not connected to the signal here. The test holds it back and gives it by hand, so
// that it can look at the core while the question is open.
void SftpTest::questionWaitsForItsAnswer() {
    QFETCH(QString, meanwhile);
    CoreFixture f;
    prepare(f, QStringLiteral("held.html"));
    f.core->SetHostKeyQuestions(true);
    QSignalSpy asked(f.core.get(), &TLarkCore::hostKeyQuestion);
    QSignalSpy ended(f.core.get(), &TLarkCore::uploadEnded);
    f.core->UploadPage(true);
    QVERIFY2(asked.wait(30000), f.report().constData());
    QCOMPARE(asked.first().at(1).toString(), m_sshd.fingerprint());
    // Held: the upload is still under way, nothing more is said.
    QVERIFY(f.core->Busy());
    QVERIFY(ended.isEmpty());
    // A snapshot to compare with: a wrong answer must add no line, and a right one must add its
    // lines after these.
    const QStringList heldLines = f.listLines();
    const bool ends = meanwhile == "new stage" || meanwhile == "close";
    if (meanwhile == "other key") {
        // A fingerprint the question did not name: the upload goes on waiting, even though the
        // answer is yes.
        f.core->AnswerHostKey(QStringLiteral("SHA256:x"), true);
        QCOMPARE(f.listLines(), heldLines);
        QVERIFY(!QFile::exists(f.path(QStringLiteral("known_hosts"))));
    } else if (meanwhile == "new stage")
        f.core->GeneratePages();
    else if (meanwhile == "close")
        f.core->FormCloseQuery();
    // Checked right after the call, without the event loop running between. A new stage or the
    // close ends the upload at once, so Busy() is false; in the other two rows it is still true.
    QCOMPARE(f.core->Busy(), !ends);
    const qsizetype beforeAnswer = f.messages.size();
    // In the rows that ended the wait this answer comes too late, though it names the right key
    // and says yes.
    f.core->AnswerHostKey(m_sshd.fingerprint(), true);
    // A late answer must leave no trace: no message, no stored key, no upload woken up. The
    // abandoned upload has not sent uploadEnded either.
    if (ends) {
        QVERIFY(!f.core->Busy());
        QCOMPARE(f.messages.size(), beforeAnswer);
        QVERIFY(ended.isEmpty());
        QVERIFY(!QFile::exists(f.path(QStringLiteral("known_hosts"))));
        return;
    }
    QVERIFY2(ended.wait(30000), f.report().constData());
    QVERIFY2(ended.first().first().toBool(), f.report().constData());
    // The old lines still stand in front, and the storing of the key is the very next one: with
    // three lines held, indexes 0 to 2 are unchanged and index 3 reports the key.
    QCOMPARE(f.listLines().mid(0, heldLines.size()), heldLines);
    QCOMPARE(f.listLines().at(heldLines.size()),
             QStringLiteral("SSH-Schlüssel von 127.0.0.1:%1 (%2) gespeichert")
                 .arg(m_sshd.port())
                 .arg(m_sshd.fingerprint()));
    QCOMPARE(f.readFile(QStringLiteral("known_hosts")), m_sshd.knownHostsLine());
    QVERIFY(QFile::exists(m_sshd.home() + QStringLiteral("/held.html")));
    QCOMPARE(asked.size(), 1);
}

void SftpTest::changedKeyAlwaysRefused_data() {
    QTest::addColumn<bool>("userFile");
    QTest::newRow("in the user's known_hosts") << true;
    QTest::newRow("in Netlark's known_hosts") << false;
}

// A key that contradicts a stored one is refused outright, whichever of the two files holds the
// stored one.
void SftpTest::changedKeyAlwaysRefused() {
    QFETCH(bool, userFile);
    CoreFixture f;
    prepare(f, QStringLiteral("changed.html"));
    if (userFile)
        writeUserKnownHosts(m_sshd.otherKeyLine());
    else
        f.writeFile(QStringLiteral("known_hosts"), m_sshd.otherKeyLine());
    // Both ways to accept an unknown key are open here, the question and the fingerprint given in
    // advance. Neither may overrule a stored key that differs.
    f.core->SetHostKeyQuestions(true);
    QSignalSpy asked(f.core.get(), &TLarkCore::hostKeyQuestion);
    f.core->TrustHostKey(m_sshd.fingerprint());
    const qsizetype mark = m_sshd.output().size();
    QVERIFY2(!upload(f), f.report().constData());
    QVERIFY(asked.isEmpty());
    QVERIFY2(containsLine(f.listLines(), QStringLiteral("FTP-Fehler: Warnung: der SSH-Schlüssel "
                                                        "von 127.0.0.1:%1 hat sich geändert")
                                             .arg(m_sshd.port())),
             qPrintable(f.listLines().join('\n')));
    QVERIFY(!QFile::exists(m_sshd.home() + QStringLiteral("/changed.html")));
    const QByteArray log = serverLogSince(mark);
    QVERIFY2(log.contains("Connection closed") && !log.contains("password for"), log.constData());
}

// The right host key is stored first, so the session gets past the key check and fails at the
// password.
void SftpTest::wrongPasswordFailsLogin() {
    CoreFixture f;
    prepare(f, QStringLiteral("wrong.html"));
    // Has to follow prepare(), which sets the right password.
    f.settings().FTPPass = QStringLiteral("falsch");
    f.writeFile(QStringLiteral("known_hosts"), m_sshd.knownHostsLine());
    const qsizetype mark = m_sshd.output().size();
    QVERIFY2(!upload(f), f.report().constData());
    QVERIFY2(f.listLines().contains(QStringLiteral("FTP-Login gescheitert")),
             qPrintable(f.listLines().join('\n')));
    // The log shows what a password reaching the server looks like.
    QVERIFY(serverLogSince(mark).contains("Failed password for " + m_sshd.user().toUtf8()));
}

namespace {

// The status lines, for a failed check's message.
QByteArray listed(const CoreFixture& f) {
    return f.listLines().join('\n').toUtf8();
}

// A folder below the login directory with its mode, belonging to the user.
bool makeFolder(const QString& path, QFileDevice::Permissions mode, const QString& user) {
    // getpwnam() gives null for an unknown user, so account is tested before chown() reads it. The
    // first step that fails makes the result false. Missing parent folders are made too, but only
    // the last folder gets the owner and the mode.
    const passwd* account = ::getpwnam(user.toUtf8().constData());
    return QDir().mkpath(path) && account &&
           ::chown(QFile::encodeName(path).constData(), account->pw_uid, account->pw_gid) == 0 &&
           QFile::setPermissions(path, mode);
}

} // namespace

void SftpTest::failureNamesWhatTheServerSaid_data() {
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("rsaOnly");      // a server whose only host key is RSA
    // Each row lists all status lines in their order, from the login's start to the detail with
    // the server's address.
    QTest::addColumn<QStringList>("lines"); // "%1": the server's port
    const QString login = QStringLiteral("FTP-Login gestartet");
    const QString started = QStringLiteral("FTP-Upload gestartet");
    const QString failedLogin = QStringLiteral("FTP-Login gescheitert");
    const QString failedUpload = QStringLiteral("FTP-Upload gescheitert");

    const QString home = m_sshd.home();
    // The user may neither write nor list it: the folder's owner is root.
    QDir().mkpath(home + "/ro");
    // Mode 0555: others may enter the folder, so the failure comes only when the page is to be
    // written.
    QFile::setPermissions(home + "/ro", QFileDevice::Permissions(0x5555));
    QFile file(home + "/afile");
    // Opening it for writing creates the empty file, which then stands where a folder is expected.
    file.open(QIODevice::WriteOnly);
    QDir().mkpath(home + "/closed/inner");
    // Mode 0500, and the owner is root: the server's user cannot pass through to inner, although
    // that exists. This gives a denied access and not a missing folder.
    QFile::setPermissions(home + "/closed", QFileDevice::Permissions(0x5000));

    QTest::newRow("wrong password")
        << "x.html"
        << "falsch" << false
        << QStringList{login, failedLogin, "127.0.0.1:%1: Anmeldung abgelehnt"};
    QTest::newRow("missing folder")
        << "fehlt/index.html" << Password << false
        << QStringList{login, started, "FTP-Fehler: der Server lehnt den Ordner \"fehlt\" ab",
                       "127.0.0.1:%1: Datei oder Ordner nicht gefunden"};
    // The same detail as for a missing folder; only the folder named differs.
    QTest::newRow("folder that is a file")
        << "afile/index.html" << Password << false
        << QStringList{login, started, "FTP-Fehler: der Server lehnt den Ordner \"afile\" ab",
                       "127.0.0.1:%1: Datei oder Ordner nicht gefunden"};
    QTest::newRow("folder that may not be entered")
        << "closed/inner/index.html" << Password << false
        << QStringList{login, started,
                       "FTP-Fehler: der Server lehnt den Ordner \"closed/inner\" ab",
                       "127.0.0.1:%1: Zugriff verweigert"};
    // The folder can be reached, so no line refuses it: the upload itself fails, and the detail
    // gives the reason.
    QTest::newRow("folder not writable")
        << "ro/index.html" << Password << false
        << QStringList{login, started, failedUpload, "127.0.0.1:%1: Zugriff verweigert"};
    // libssh2 1.10 signs with RSA host keys only by SHA-1 ("ssh-rsa"), which
    // OpenSSH refuses since 8.8: no host key type in common.
    QTest::newRow("RSA host key only")
        << "x.html" << Password << true
        << QStringList{login, failedLogin, "127.0.0.1:%1: SSH-Schlüsselaustausch gescheitert"};
}

void SftpTest::failureNamesWhatTheServerSaid() {
    QFETCH(QString, site);
    QFETCH(QString, password);
    QFETCH(bool, rsaOnly);
    QFETCH(QStringList, lines);
    // Points to the shared server unless the row needs its own. The unique_ptr outlives the
    // upload, so that server runs until the case ends.
    peers::Sshd* server = &m_sshd;
    std::unique_ptr<peers::Sshd> rsa;
    if (rsaOnly) {
        rsa = std::make_unique<peers::Sshd>();
        QVERIFY2(rsa->start(Password, QStringLiteral("rsa")), rsa->output().constData());
        server = rsa.get();
    }
    CoreFixture f;
    prepare(f, site);
    // prepare() entered the shared server's port. The host is set again because the row may use
    // the other server.
    f.settings().FTPHost = QStringLiteral("sftp://127.0.0.1:%1").arg(server->port());
    f.settings().FTPPass = password;
    // The key of the server in use is known, so no row can fail as an unknown key instead of for
    // its own reason.
    f.writeFile(QStringLiteral("known_hosts"), server->knownHostsLine());
    QVERIFY2(!upload(f), listed(f).constData());
    // Filled in only here: the port of the RSA server is not known while the rows are built. Lines
    // without %1 stay as they are.
    lines.replaceInStrings(QStringLiteral("%1"), QString::number(server->port()));
    QVERIFY2(f.listLines() == lines, listed(f).constData());
    f.verifyDetailsFollowFailures();
}

// A drop-box folder (0300): written to, never read.
void SftpTest::writeOnlyFolderTakesThePage() {
    const QString box = m_sshd.home() + QStringLiteral("/box");
    // 0x3000 is mode 0300, write and enter for the owner alone, so the folder has to belong to the
    // server's user. The test itself runs as root and can still read it.
    QVERIFY(makeFolder(box, QFileDevice::Permissions(0x3000), m_sshd.user()));
    CoreFixture f;
    prepare(f, QStringLiteral("box/index.html"));
    f.writeFile(QStringLiteral("known_hosts"), m_sshd.knownHostsLine());
    QVERIFY2(upload(f), listed(f).constData());
    QVERIFY2(f.listLines().contains(QStringLiteral("FTP-Upload OK mit 1.2.3.4 als box/index.html")),
             listed(f).constData());
    QCOMPARE(peers::readFile(box + QStringLiteral("/index.html")), pageBytes());
    // Lists hidden files too: the page is alone in the folder, without a leftover under another
    // name.
    QCOMPARE(QDir(box).entryList(QDir::Files | QDir::Hidden), QStringList{"index.html"});
}

void SftpTest::plantedKnownHostsNotTrusted_data() {
    QTest::addColumn<bool>("userFile");  // ~/.ssh/known_hosts, or Netlark's own
    QTest::addColumn<QString>("at");     // the file or folder changed: "file", "folder"
    // An octal mode for chmod(), unlike the hex values of Qt's permissions above. 0 is no mode but
    // selects the change of owner.
    QTest::addColumn<int>("mode");       // 0: given to nobody instead
    QTest::addColumn<QString>("reason"); // %P the file or folder

    QTest::newRow("user's file, another user's")
        << true << "file" << 0 << "die Datei %P gehört dem Benutzer nobody";
    QTest::newRow("user's file, writable by all")
        << true << "file" << 0666 << "andere dürfen in die Datei %P schreiben (Modus 0666)";
    QTest::newRow("user's folder, writable by all")
        << true << "folder" << 0777 << "andere dürfen in den Ordner %P schreiben (Modus 0777)";
    QTest::newRow("own file, another user's")
        << false << "file" << 0 << "die Datei %P gehört dem Benutzer nobody";
    // Another user's file in a shared folder: how a planted one stands there.
    QTest::newRow("own file, settings folder shared")
        << false << "folder" << 01777 << "andere dürfen in den Ordner %P schreiben (Modus 1777)";
}

void SftpTest::plantedKnownHostsNotTrusted() {
    QFETCH(bool, userFile);
    QFETCH(QString, at);
    QFETCH(int, mode);
    QFETCH(QString, reason);
    CoreFixture f;
    prepare(f, QStringLiteral("planted.html"));
    // The server's real key: trusted, it would take the password.
    QString file;
    if (userFile) {
        writeUserKnownHosts(m_sshd.knownHostsLine());
        file = m_home.filePath(QStringLiteral(".ssh/known_hosts"));
    } else {
        f.writeFile(QStringLiteral("known_hosts"), m_sshd.knownHostsLine());
        file = f.path(QStringLiteral("known_hosts"));
    }
    // For "folder" this is the directory the file stands in: .ssh below HOME, or the folder of the
    // settings.
    const QString changed = at == QLatin1String("file") ? file : QFileInfo(file).absolutePath();
    const QByteArray name = QFile::encodeName(changed);
    // Changed only after the file was written, so its content is the right key in each row and
    // only the owner or the mode speaks against it. 65534 is the id of nobody, the name the
    // reasons expect.
    QVERIFY(mode ? ::chmod(name.constData(), mode_t(mode)) == 0
                 : ::chown(name.constData(), 65534, 65534) == 0);
    const qsizetype mark = m_sshd.output().size();

    QVERIFY(!upload(f));

    const QStringList lines = f.listLines();
    // %1 is the known_hosts file and %P is what was changed, so in the folder rows the line names
    // two paths. replace() works in place, hence the copy of reason.
    QVERIFY2(lines.contains(QStringLiteral("Warnung: known_hosts-Datei %1 nicht gelesen: %2")
                                .arg(file, QString(reason).replace(QStringLiteral("%P"), changed))),
             qPrintable(lines.join('\n')));
    // A file that is not read knows no key, so the server's real key counts as unknown and not as
    // changed.
    QVERIFY2(containsLine(lines, QStringLiteral("FTP-Fehler: unbekannter SSH-Schlüssel von "
                                                "127.0.0.1:%1")
                                     .arg(m_sshd.port())),
             qPrintable(lines.join('\n')));
    QVERIFY(!QFile::exists(m_sshd.home() + QStringLiteral("/planted.html")));
    const QByteArray log = serverLogSince(mark);
    QVERIFY2(log.contains("Connection closed") && !log.contains("password for"), log.constData());
    // Nor was the file trusted with a key for later.
    QCOMPARE(peers::readFile(file), m_sshd.knownHostsLine());
}

// The cases need an event loop for their spies and waits, but no display.
QTEST_GUILESS_MAIN(SftpTest)
#include "sftp_test.moc"
