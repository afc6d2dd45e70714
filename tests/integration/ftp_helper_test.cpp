// The upload job's helper program from the program's side: one that cannot be
// started, one that dies in the middle of a transfer, and one whose program is
// killed.
#include "core/CoreFixture.h"
#include "core/ftp/UploadJob.h"
#include "core/platform/IniFile.h"
#include "core/settings/Scramble.h"
#include "peers/FtpServer.h"
#include "peers/HttpServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <memory>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString User = QStringLiteral("lark");
const QString Password = QStringLiteral("richtig");

// The helper processes that parent has started and not yet reaped, zombies too.
QList<pid_t> helperChildren(pid_t parent = ::getpid()) {
    QList<pid_t> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ..."
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (line.mid(open + 1, close - open - 1) == "netlark-ftp" && rest.size() > 1 &&
            rest[1].toInt() == parent)
            found << pid;
    }
    return found;
}

// Points the lookup elsewhere for one case.
class HelperOverride {
public:
    explicit HelperOverride(const QString& program)
        : m_saved(qgetenv("NETLARK_FTP_HELPER")) {
        qputenv("NETLARK_FTP_HELPER", QFile::encodeName(program));
    }
    ~HelperOverride() { qputenv("NETLARK_FTP_HELPER", m_saved); }
    HelperOverride(const HelperOverride&) = delete;
    HelperOverride& operator=(const HelperOverride&) = delete;

private:
    QByteArray m_saved;
};

} // namespace

class FtpHelperTest : public QObject {
    Q_OBJECT

private slots:
    void helperThatCannotRun_data();
    void helperThatCannotRun();
    void killedDuringATransfer();
    void endsWithAKilledProgram();

private:
    peers::TestDir m_local;
};

void FtpHelperTest::helperThatCannotRun_data() {
    QTest::addColumn<QString>("program"); // "%1": this test's folder
    QTest::addColumn<QString>("detail");
    QTest::newRow("missing") << "%1/none/netlark-ftp"
                             << "Hilfsprogramm %1/none/netlark-ftp: Ordner oder Datei fehlt";
    QTest::newRow("not executable") << "%1/plain-file"
                                    << "Hilfsprogramm %1/plain-file: keine Berechtigung";
    QTest::newRow("ends at once") << "/bin/true"
                                  << "Hilfsprogramm /bin/true endet sofort";
}

void FtpHelperTest::helperThatCannotRun() {
    QFETCH(QString, program);
    QFETCH(QString, detail);
    m_local.writeFile(QStringLiteral("plain-file"), "#!/bin/sh\n");
    const HelperOverride helper(program.replace(QStringLiteral("%1"), m_local.path()));

    CoreFixture f;
    TSettings& s = f.settings();
    s.MsgLevel = 4;
    s.FTPHost = QStringLiteral("127.0.0.1:%1").arg(peers::freePort());
    s.FTPUser = User;
    s.FTPSite = QStringLiteral("/index.html");
    s.FTPPassive = true;
    s.eMail = false;
    s.TempSite = QStringLiteral("Lark.htm");
    f.core->SetAddressText(QStringLiteral("1.2.3.4"));
    f.core->GeneratePages();
    f.clearMessages();

    QSignalSpy ended(f.core.get(), &TLarkCore::uploadEnded);
    f.core->UploadPage(true);
    QVERIFY(ended.wait(30000));
    QCOMPARE(ended.takeFirst(), (QVariantList{false, false}));
    QCOMPARE(f.listLines(), (QStringList{"FTP-Login gestartet", "FTP-Login gescheitert",
                                         detail.replace(QStringLiteral("%1"), m_local.path())}));
    f.verifyDetailsFollowFailures();
    QVERIFY(helperChildren().isEmpty());
}

// The helper dies in the middle of the transfer: the job ends at once with
// the connection aborted, and the helper is reaped.
void FtpHelperTest::killedDuringATransfer() {
    peers::FaultFtpPeer peer;
    QVERIFY2(peer.start("stall-data", User, Password), peer.output().constData());
    // Far more than the socket buffers hold: the transfer stalls once the peer
    // stops reading, and only the default bound of a minute would end it.
    m_local.writeFile(QStringLiteral("page.html"), QByteArray(32 * 1024 * 1024, 'x'));
    UploadJob job;
    job.host = {fsNone, QStringLiteral("127.0.0.1"), peer.port()};
    job.peer = QStringLiteral("127.0.0.1:%1").arg(peer.port());
    job.user = User;
    job.password = Password;
    job.passive = true;
    job.path = {QString(), QStringLiteral("index.html")};
    job.localFile = m_local.filePath(QStringLiteral("page.html"));

    QList<pid_t> helpers;
    const UploadOutcome outcome =
        runUploadInHelper(job, std::make_shared<CancelToken>(), [&](const UploadProgress& report) {
            if (report.kind == UploadProgress::Sent && helpers.isEmpty()) {
                helpers = helperChildren();
                if (!helpers.isEmpty())
                    ::kill(helpers.first(), SIGKILL);
            }
        });
    QCOMPARE(helpers.size(), 1);
    QVERIFY(outcome.loggedIn);
    QVERIFY(!outcome.stored);
    QCOMPARE(outcome.fault.error, inet::ErrorConnectionAborted);
    QCOMPARE(outcome.fault.peer, job.peer);
    // Reaped: not even a zombie is left.
    QCOMPARE(::kill(helpers.first(), 0), -1);
    QCOMPARE(errno, ESRCH);
}

// netlarkd is killed while its upload stalls: its helper goes at once, not
// when the transfer's bound of a minute would end it.
void FtpHelperTest::endsWithAKilledProgram() {
    peers::HttpServer http;
    QVERIFY2(http.start(), http.output().constData());
    peers::FaultFtpPeer peer;
    QVERIFY2(peer.start("stall-data", User, Password), peer.output().constData());
    const QString file = m_local.filePath(QStringLiteral("netlark.ini"));
    IniFile ini(file);
    const QString settings = QStringLiteral("Settings");
    ini.writeString(settings, u"FTPHost", QStringLiteral("127.0.0.1:%1").arg(peer.port()));
    ini.writeString(settings, u"FTPUser", User);
    ini.writeString(settings, u"FTPPass", ScramblePassword(Password));
    ini.writeString(settings, u"FTPSite", QStringLiteral("index.html"));
    ini.writeBool(settings, u"FTPPassive", true);
    ini.writeBool(settings, u"Router", true);
    ini.writeString(settings, u"IPSource",
                    QStringLiteral("127.0.0.1:%1/as/203.0.113.5").arg(http.port()));
    QVERIFY(ini.save());

    // Orphans come to this process, which can then tell how the helper ended.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const auto restore = qScopeGuard([] { ::prctl(PR_SET_CHILD_SUBREAPER, 0); });
    QProcess netlarkd;
    netlarkd.start(QStringLiteral(NETLARKD_EXE), {"--config", file, "--once"});
    QVERIFY(netlarkd.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(peer.output().contains("STALLED"), 20000);
    const QList<pid_t> helpers = helperChildren(pid_t(netlarkd.processId()));
    QCOMPARE(helpers.size(), 1);
    netlarkd.kill();
    QVERIFY(netlarkd.waitForFinished(5000));

    int status = 0;
    pid_t reaped = 0;
    const QDeadlineTimer deadline(20000);
    while ((reaped = ::waitpid(helpers.first(), &status, WNOHANG)) == 0 && !deadline.hasExpired())
        QTest::qWait(50);
    QCOMPARE(reaped, helpers.first());
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGKILL);
}

QTEST_GUILESS_MAIN(FtpHelperTest)
#include "ftp_helper_test.moc"
