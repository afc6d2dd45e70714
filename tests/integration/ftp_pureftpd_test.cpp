// TSimpleFTP against a real pure-ftpd on loopback.
#include "core/ftp/SimpFTP.h"
#include "peers/FtpServer.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTest>

#include <memory>

namespace {

// Drives a TSimpleFTP client against one pure-ftpd, started in initTestCase and shared by the
// tests, and checks both what the client reports and what lands on the server's disk. The tests
// get a logged-in client from connected(), or set one up by hand where something has to be in
// place before Connect. For a stored page, writeLocal makes the source file, PutFile sends it, and
// readFile fetches the result straight from the server's home, past the client. Nothing removes
// stored files between tests, so a new upload needs a path of its own. g_log fills only while a
// test has captureLog installed.
const QString User = QStringLiteral("lark");
const QString Password = QStringLiteral("Geheim#4711");

// Seven steps give eight bytes: one CR LF pair and six single bytes. As 7 and 256 share no factor,
// all 256 values have come up after 1792 steps, or 2048 bytes; a shorter page may lack some.
QByteArray pageBytes(int size) {
    // Every byte value and both line ends: a text-mode transfer would change them.
    QByteArray bytes;
    for (int i = 0; bytes.size() < size; ++i)
        bytes += (i % 7 == 0) ? QByteArray("\r\n") : QByteArray(1, char(i % 256));
    // The last step may add a pair and overshoot by one. For 3145745 bytes, 393218 full rounds
    // give 3145744, the next pair makes 3145746, and the cut drops its LF.
    bytes.truncate(size);
    return bytes;
}

// The marker keeps a file that can't be opened apart from an empty one, which
// emptyFileGivesZeroProgress depends on.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList g_log;

void captureLog(QtMsgType, const QMessageLogContext&, const QString& message) {
    g_log << message;
}

} // namespace

// Lets the data table of refusedDirectoryRaises hold this enum as a column. The macro has to stand
// at global scope, outside the namespace above.
Q_DECLARE_METATYPE(TFTPFileSystemType)

class FtpPureFtpdTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void upload_data();
    void upload();
    void refusedDirectoryLeavesLoginDirectory();
    void relativeChangesFollowEachOther();
    void directoryStoredBeforeConnectIsAppliedOnConnect();
    void remoteNameEndingInSlashFails();
    void reportsStatesAndProgress();
    void emptyFileGivesZeroProgress();
    void passwordNeverReachesTheLog();
    void nestedCallsDuringATransfer();
    void refusedDirectoryRaises_data();
    void refusedDirectoryRaises();
    void loginHandlerMayChangeTheCredentials();
    void passiveIsFixedForTheOpenConnection();
    void disconnectFromAHandlerDuringATransfer();

private:
    std::unique_ptr<TSimpleFTP> connected(bool passive = true);
    QString writeLocal(const QByteArray& bytes);

    peers::PureFtpd m_server;
    peers::TestDir m_local;
    // Number of the last file writeLocal made. reportsStatesAndProgress rebuilds the local file
    // name from it.
    int m_localCount = 0;
};

void FtpPureFtpdTest::initTestCase() {
    if (!peers::runningAsRoot())
        QSKIP("pure-ftpd runs only as root");
    // The third argument is the directory below the server's home where a login begins, so a
    // relative "ip" means start/ip and not htdocs/ip.
    QVERIFY2(m_server.start(User, Password, "start"), m_server.output().constData());
    QVERIFY(m_server.makeDir("htdocs/ip"));
    QVERIFY(m_server.makeDir("start/ip"));
    QVERIFY(m_server.makeDir("start/a/b"));
    QVERIFY(m_server.makeDir("htdocs/grüße"));
}

void FtpPureFtpdTest::cleanupTestCase() {
    m_server.stop();
}

// Qt Test calls this before each test function and each data row, so a log check sees only its own
// run's lines.
void FtpPureFtpdTest::init() {
    g_log.clear();
}

// Returns null when the login fails, and callers check that with QVERIFY: the macro returns
// without a value, so it can't be used in here. The mode is set before Connect because an open
// connection keeps the one it started with.
std::unique_ptr<TSimpleFTP> FtpPureFtpdTest::connected(bool passive) {
    auto ftp = std::make_unique<TSimpleFTP>();
    ftp->HostName = "127.0.0.1";
    ftp->Port = m_server.port();
    ftp->UserName = User;
    ftp->Password = Password;
    ftp->SetPassive(passive);
    if (!ftp->Connect())
        return nullptr;
    return ftp;
}

// Gives each call a new file, page1.html, page2.html and so on, and returns an empty path if it
// can't be written in full. The QFile closes on return, so PutFile finds the whole content.
QString FtpPureFtpdTest::writeLocal(const QByteArray& bytes) {
    const QString path = m_local.filePath(QStringLiteral("page%1.html").arg(++m_localCount));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// An empty dir means no ChangeDir at all. Each row stores under a different name, so none can pass
// on a file left by another.
void FtpPureFtpdTest::upload_data() {
    QTest::addColumn<bool>("passive");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("onDisk"); // below the server's home

    QTest::newRow("passive, login directory") << true << QString() << "start/p1.html";
    QTest::newRow("active, login directory") << false << QString() << "start/p2.html";
    QTest::newRow("passive, absolute") << true << "/htdocs/ip"
                                       << "htdocs/ip/p3.html";
    QTest::newRow("active, absolute") << false << "/htdocs/ip"
                                      << "htdocs/ip/p4.html";
    QTest::newRow("root") << true << "/"
                          << "p5.html";
    QTest::newRow("relative") << true << "ip"
                              << "start/ip/p6.html";
    QTest::newRow("relative, two levels") << false << "a/b"
                                          << "start/a/b/p7.html";
    QTest::newRow("trailing slash") << true << "/htdocs/ip/"
                                    << "htdocs/ip/p8.html";
    // As a web server finds them at their UTF-8 addresses.
    QTest::newRow("UTF-8 names") << true << "/htdocs/grüße"
                                 << "htdocs/grüße/für-€.html";
}

void FtpPureFtpdTest::upload() {
    QFETCH(bool, passive);
    QFETCH(QString, dir);
    QFETCH(QString, onDisk);
    auto ftp = connected(passive);
    QVERIFY(ftp);
    QCOMPARE(ftp->State(), wsConnected);
    QVERIFY2(ftp->LoginResponse().startsWith("230"), qPrintable(ftp->LoginResponse()));
    if (!dir.isEmpty())
        QVERIFY(ftp->ChangeDir(dir));
    const QByteArray bytes = pageBytes(200000);
    // The last part of the path is the remote name: "htdocs/ip/p3.html" gives "p3.html", and
    // "p5.html", with no slash, stays whole.
    const QString remote = onDisk.section('/', -1);
    QVERIFY(ftp->PutFile(writeLocal(bytes), remote));
    // Starts at a value no file can have, so a GetFileSize that left it alone would fail the
    // comparison.
    qint64 size = -1;
    QVERIFY(ftp->GetFileSize(remote, size));
    QCOMPARE(size, qint64(bytes.size()));
    QVERIFY(ftp->Disconnect());
    QCOMPARE(ftp->State(), wsDisconnected);
    // Qt names files in UTF-8: the file is found under the name's UTF-8 bytes.
    QCOMPARE(readFile(m_server.home() + '/' + onDisk), bytes);
}

void FtpPureFtpdTest::refusedDirectoryLeavesLoginDirectory() {
    auto ftp = connected();
    QVERIFY(ftp);
    QVERIFY(ftp->ChangeDir("/htdocs"));
    QVERIFY(!ftp->ChangeDir("/nowhere"));
    // A refused change must leave both the last good directory and the connection as they were.
    QCOMPARE(ftp->RemoteDir(), QStringLiteral("/htdocs"));
    QCOMPARE(ftp->State(), wsConnected);

    // A fresh connection after a refused change stores in the login directory.
    ftp = connected();
    QVERIFY(ftp);
    QVERIFY(!ftp->ChangeDir("/nowhere"));
    QVERIFY(ftp->PutFile(writeLocal("refused"), "refused.html"));
    QCOMPARE(readFile(m_server.home() + "/start/refused.html"), QByteArray("refused"));
}

// The second change has to start from the result of the first: "b" exists only below start/a, so
// resolving it against the login directory would be refused. RemoteDir then gives the full path
// from the server's root.
void FtpPureFtpdTest::relativeChangesFollowEachOther() {
    auto ftp = connected();
    QVERIFY(ftp);
    QVERIFY(ftp->ChangeDir("a"));
    QVERIFY(ftp->ChangeDir("b"));
    QCOMPARE(ftp->RemoteDir(), QStringLiteral("/start/a/b"));
    QVERIFY(ftp->PutFile(writeLocal("nested"), "nested.html"));
    QCOMPARE(readFile(m_server.home() + "/start/a/b/nested.html"), QByteArray("nested"));
}

// Without a connection ChangeDir only keeps the text, trailing slash included, and returns true.
// Connect then applies it, and RemoteDir changes from "/htdocs/ip/" to "/htdocs/ip".
void FtpPureFtpdTest::directoryStoredBeforeConnectIsAppliedOnConnect() {
    TSimpleFTP ftp;
    QVERIFY(ftp.ChangeDir("/htdocs/ip/"));
    QCOMPARE(ftp.RemoteDir(), QStringLiteral("/htdocs/ip/"));
    ftp.HostName = "127.0.0.1";
    ftp.Port = m_server.port();
    ftp.UserName = User;
    ftp.Password = Password;
    ftp.SetPassive(true);
    QVERIFY(ftp.Connect());
    QCOMPARE(ftp.RemoteDir(), QStringLiteral("/htdocs/ip"));
    QVERIFY(ftp.PutFile(writeLocal("early"), "early.html"));
    QCOMPARE(readFile(m_server.home() + "/htdocs/ip/early.html"), QByteArray("early"));
}

void FtpPureFtpdTest::remoteNameEndingInSlashFails() {
    auto ftp = connected();
    QVERIFY(ftp);
    QVERIFY(ftp->ChangeDir("/htdocs"));
    // The empty remote name must make PutFile return false. The upload after it shows that the
    // session is still in /htdocs.
    QVERIFY(!ftp->PutFile(writeLocal("x"), ""));
    // The connection is still usable.
    QVERIFY(ftp->PutFile(writeLocal("after"), "after.html"));
    QCOMPARE(readFile(m_server.home() + "/htdocs/after.html"), QByteArray("after"));
}

void FtpPureFtpdTest::reportsStatesAndProgress() {
    TSimpleFTP ftp;
    QList<TWinInetState> states;
    QList<TFTPProgressInfo> progress;
    int connected = 0;
    // The handlers are set before Connect so that they see the login's events too. A failed
    // QCOMPARE in here leaves only the lambda, but still marks the test as failed.
    ftp.OnStateChange = [&](QObject* sender, TWinInetState state) {
        QCOMPARE(sender, &ftp);
        states << state;
    };
    ftp.OnTransferProgress = [&](QObject*, TFTPProgressInfo info) {
        progress << info;
    };
    ftp.OnConnected = [&](QObject*) {
        ++connected;
    };
    ftp.HostName = "127.0.0.1";
    ftp.Port = m_server.port();
    ftp.UserName = User;
    ftp.Password = Password;
    ftp.SetPassive(true);
    QVERIFY(ftp.Connect());
    QCOMPARE(connected, 1);
    QCOMPARE(states, (QList<TWinInetState>{wsResolving, wsResolved, wsConnecting, wsConnected}));
    // Login traffic comes before any PutFile: no progress events for it.
    QVERIFY(progress.isEmpty());

    const QByteArray bytes = pageBytes(3 * 1024 * 1024 + 17);
    QVERIFY(ftp.PutFile(writeLocal(bytes), "progress.html"));
    // More than two events show that progress is reported during the transfer, not just at its
    // start and end.
    QVERIFY(progress.size() > 2);
    qint32 last = 0;
    for (const TFTPProgressInfo& info : progress) {
        QCOMPARE(info.BytesTotal, qint32(bytes.size()));
        // The event names the local file without its directory, not the remote "progress.html".
        // Another writeLocal call between the upload and this loop would break the comparison.
        QCOMPARE(info.FileName, QStringLiteral("page%1.html").arg(m_localCount));
        // Two events may repeat a count, but it must never fall or pass the total, and the last
        // one must reach it.
        QVERIFY(info.BytesDone >= last);
        QVERIFY(info.BytesDone <= info.BytesTotal);
        last = info.BytesDone;
    }
    QCOMPARE(last, qint32(bytes.size()));
    QCOMPARE(ftp.ProgressInfo().BytesDone, qint32(bytes.size()));

    // Drops the login's states, so the next comparison sees only those of the disconnect.
    states.clear();
    QVERIFY(ftp.Disconnect());
    QCOMPARE(states, (QList<TWinInetState>{wsDisconnecting, wsDisconnected}));
    QCOMPARE(readFile(m_server.home() + "/start/progress.html"), bytes);
}

void FtpPureFtpdTest::emptyFileGivesZeroProgress() {
    auto ftp = connected();
    QVERIFY(ftp);
    QVERIFY(ftp->PutFile(writeLocal({}), "empty.html"));
    QCOMPARE(ftp->ProgressInfo().BytesTotal, 0);
    QCOMPARE(ftp->ProgressInfo().BytesDone, 0);
    QCOMPARE(readFile(m_server.home() + "/start/empty.html"), QByteArray());
}

void FtpPureFtpdTest::passwordNeverReachesTheLog() {
    QLoggingCategory::setFilterRules("netlark.ftp.debug=true");
    const QtMessageHandler previous = qInstallMessageHandler(captureLog);
    auto ftp = connected(false);
    // The result is kept and checked later: a QVERIFY that failed here would return with the
    // handler and the filter rule still in place.
    const bool stored = ftp && ftp->PutFile(writeLocal("secret page"), "secret.html");
    // Ends the client while the log is still being captured, so lines from its teardown are
    // searched as well.
    ftp.reset();
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules("netlark.ftp.debug=false");
    QVERIFY(stored);

    const QString log = g_log.join('\n');
    // These three checks prove that the dialogue was logged; on an empty log the password check
    // below would pass without meaning anything.
    QVERIFY2(log.contains("USER " + User), qPrintable(log));
    QVERIFY(log.contains("PASS ****"));
    QVERIFY(log.contains("STOR secret.html"));
    QVERIFY(!log.contains(Password));
}

void FtpPureFtpdTest::nestedCallsDuringATransfer() {
    auto ftp = connected();
    QVERIFY(ftp);
    const QString other = writeLocal("other");
    int nested = 0;
    ftp->OnTransferProgress = [&](QObject*, TFTPProgressInfo) {
        // Only the first event tries the nested calls, from inside the outer PutFile. The error is
        // read before ChangeDir, which could set another one.
        if (nested++ == 0) {
            QVERIFY(!ftp->PutFile(other, "nested.html"));
            QCOMPARE(inet::lastError(), inet::ErrorTransferInProgress);
            QVERIFY(!ftp->ChangeDir("/htdocs"));
        }
    };
    const QByteArray bytes = pageBytes(1024 * 1024);
    QVERIFY(ftp->PutFile(writeLocal(bytes), "outer.html"));
    // Further events after the refused calls show that the outer transfer went on.
    QVERIFY(nested > 1);
    QCOMPARE(readFile(m_server.home() + "/start/outer.html"), bytes);
    QVERIFY(!QFile::exists(m_server.home() + "/start/nested.html"));
    // The connection is still usable afterwards.
    ftp->OnTransferProgress = nullptr;
    QVERIFY(ftp->PutFile(other, "nested.html"));
}

void FtpPureFtpdTest::disconnectFromAHandlerDuringATransfer() {
    auto ftp = connected();
    QVERIFY(ftp);
    ftp->OnTransferProgress = [&](QObject*, TFTPProgressInfo) {
        ftp->Disconnect();
    };
    // The handler closes the connection while PutFile is still running, so PutFile must return
    // false and leave the client disconnected.
    QVERIFY(!ftp->PutFile(writeLocal(pageBytes(8 * 1024 * 1024)), "cut.html"));
    QCOMPARE(ftp->State(), wsDisconnected);
    // A new connection on the same object works.
    ftp->OnTransferProgress = nullptr;
    // Host, port and login are still those connected() set. The handler has to be off by now, or
    // it could cut this upload as well.
    QVERIFY(ftp->Connect());
    QVERIFY(ftp->PutFile(writeLocal("again"), "again.html"));
    QCOMPARE(readFile(m_server.home() + "/start/again.html"), QByteArray("again"));
}

void FtpPureFtpdTest::refusedDirectoryRaises_data() {
    QTest::addColumn<TFTPFileSystemType>("type");
    QTest::addColumn<bool>("raises");
    QTest::newRow("unix") << ftUnix << true;
    QTest::newRow("unknown file system") << ftUnknown << false;
}

// With SilentExceptions off, the file system type decides how a refusal shows: ftUnix raises
// ESimpleFTPError, ftUnknown just returns false. The passive mode isn't set, as changing
// directories needs no data connection.
void FtpPureFtpdTest::refusedDirectoryRaises() {
    QFETCH(TFTPFileSystemType, type);
    QFETCH(bool, raises);
    auto ftp = std::make_unique<TSimpleFTP>();
    ftp->SetFileSystemType(type);
    ftp->HostName = "127.0.0.1";
    ftp->Port = m_server.port();
    ftp->UserName = User;
    ftp->Password = Password;
    ftp->SilentExceptions = false;
    QVERIFY(ftp->Connect());
    QVERIFY(ftp->ChangeDir("/htdocs"));
    if (raises) {
        try {
            ftp->ChangeDir("/nowhere/");
            QFAIL("no exception");
        } catch (const ESimpleFTPError& e) {
            // The message quotes the path as it was passed, trailing slash included.
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("Couldn't change to directory /nowhere/"));
        }
    } else {
        QVERIFY(!ftp->ChangeDir("/nowhere/"));
    }
    // Raised or not, the server's 550 reply stays readable and the directory stays the last good
    // one.
    QVERIFY2(ftp->GetLastResponseText().startsWith("550"), qPrintable(ftp->GetLastResponseText()));
    QCOMPARE(ftp->RemoteDir(), QStringLiteral("/htdocs"));
}

void FtpPureFtpdTest::loginHandlerMayChangeTheCredentials() {
    TSimpleFTP ftp;
    ftp.HostName = "127.0.0.1";
    ftp.Port = m_server.port();
    ftp.UserName = "jemand";
    ftp.Password = "falsch";
    // The handler gets both values by reference. The ones set above would be refused, so Connect
    // succeeds only if the login uses what the handler wrote, and UserName holds the new name
    // afterwards.
    ftp.OnLogin = [&](QObject* sender, QString& user, QString& password) {
        QCOMPARE(sender, &ftp);
        QCOMPARE(user, QStringLiteral("jemand"));
        user = User;
        password = Password;
    };
    QVERIFY(ftp.Connect());
    QCOMPARE(ftp.UserName, User);
}

void FtpPureFtpdTest::passiveIsFixedForTheOpenConnection() {
    auto ftp = connected(true);
    QVERIFY(ftp);
    // Comes too late for the open connection: the upload must still ask for a passive data
    // connection (EPSV) and send neither EPRT nor PORT, the commands of active mode.
    ftp->SetPassive(false);
    QLoggingCategory::setFilterRules("netlark.ftp.debug=true");
    const QtMessageHandler previous = qInstallMessageHandler(captureLog);
    const bool stored = ftp->PutFile(writeLocal("p"), "fixed.html");
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules("netlark.ftp.debug=false");
    QVERIFY(stored);
    const QString log = g_log.join('\n');
    QVERIFY2(log.contains("> EPSV"), qPrintable(log));
    QVERIFY(!log.contains("> EPRT"));
    QVERIFY(!log.contains("> PORT"));
}

// Runs the tests with a QCoreApplication, so no display is needed. The include after it brings in
// the moc output, needed here because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(FtpPureFtpdTest)
#include "ftp_pureftpd_test.moc"
