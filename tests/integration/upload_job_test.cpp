// The upload job against the server behaviours that shape its outcome, run in
// this process and through netlark-ftp: both must come to the same outcome.
#include "core/ftp/UploadJob.h"
#include "peers/FtpServer.h"
#include "peers/Sshd.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

namespace {

const QString User = QStringLiteral("lark");
const QString Password = QStringLiteral("richtig");

// What the outcome says, field by field, for comparing two of them: the
// servers of the two runs differ in their ports and host keys.
QStringList summary(const UploadOutcome& o, const QString& peer) {
    const auto fault = [&peer](const TUploadFault& f) {
        return QStringLiteral("%1 '%2' %3 %4 '%5'")
            .arg(f.error)
            .arg(f.reply)
            .arg(f.timeoutMs)
            .arg(f.peer == peer ? QStringLiteral("peer") : f.peer, f.noSession);
    };
    // An error that is absent reads "none" and one that is empty reads as nothing, so the two stay
    // distinct here. Of the host key only its presence and the verdict go in, since the key itself
    // changes with the server.
    QStringList lines{QStringLiteral("logged in %1").arg(o.loggedIn),
                      QStringLiteral("login ") + fault(o.login),
                      QStringLiteral("fault ") + fault(o.fault),
                      QStringLiteral("error ") + o.error.value_or(QStringLiteral("none")),
                      QStringLiteral("rename refused %1").arg(o.renameRefused),
                      QStringLiteral("temp refused ") + o.tempRefused,
                      QStringLiteral("stored %1 as ").arg(o.stored) + o.remoteName,
                      QStringLiteral("host key %1 %2").arg(bool(o.hostKey)).arg(int(o.keyVerdict))};
    // Leftovers keep their order, so two runs that name the same ones in a different order do not
    // compare equal.
    for (const TLeftover& left : o.leftovers)
        lines << QStringLiteral("left ") + left.text + u' ' + fault(left.refusal);
    return lines;
}

// The server of one row, started afresh for each run.
struct Server {
    // start() fills one of these three and leaves the others null.
    std::unique_ptr<peers::PureFtpd> pure;
    std::unique_ptr<peers::FaultFtpPeer> fault;
    std::unique_ptr<peers::Sshd> sshd;
    quint16 port = 0;
    QString home;
    // The scripted peer and pure-ftpd are started with this name; for sshd, start() puts the
    // server's own user here.
    QString user = User;
};

} // namespace

class UploadJobTest : public QObject {
    Q_OBJECT

private slots:
    void serverBehaviours_data();
    void serverBehaviours();

private:
    // server: "real" (pure-ftpd as root, else the scripted peer in its plain
    // mode), "sshd", or the scripted peer's mode.
    bool start(Server& server, const QString& name);

    // Shared by all rows: it holds the page to upload, written anew for each row, and the path
    // given as known hosts file.
    peers::TestDir m_local;
};

bool UploadJobTest::start(Server& server, const QString& name) {
    if (name == u"sshd") {
        server.sshd = std::make_unique<peers::Sshd>();
        if (!server.sshd->start(Password))
            return false;
        server.port = server.sshd->port();
        server.home = server.sshd->home();
        server.user = server.sshd->user();
        return true;
    }
    // Without root "real" falls through to the scripted peer below, so its rows run either way.
    if (name == u"real" && peers::runningAsRoot()) {
        server.pure = std::make_unique<peers::PureFtpd>();
        if (!server.pure->start(User, Password))
            return false;
        server.port = server.pure->port();
        server.home = server.pure->home();
        return true;
    }
    server.fault = std::make_unique<peers::FaultFtpPeer>();
    // Any name not handled above goes to the scripted peer unchanged as its mode; only "real" is
    // translated, to "ok".
    if (!server.fault->start(name == u"real" ? QStringLiteral("ok") : name, User, Password))
        return false;
    server.port = server.fault->port();
    server.home = server.fault->home();
    return true;
}

void UploadJobTest::serverBehaviours_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<bool>("cancel"); // once the page's bytes flow
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<quint32>("code"); // the login's fault, else the store's
    QTest::addColumn<QString>("error");
    const QString notReplaced =
        QStringLiteral("index.html nicht ersetzt, die Seite auf dem Server bleibt, wie sie war");

    QTest::newRow("wrong password")
        << "real"
        << "falsch" << QString() << false << false << inet::ErrorIncorrectPassword << QString();
    // Nothing creates the folder "missing" in the server's home, so the login succeeds and the
    // fault comes after it.
    QTest::newRow("folder refused")
        << "real" << Password << "missing" << false << true << inet::ErrorExtendedError
        << QStringLiteral("der Server lehnt den Ordner \"missing\" ab");
    QTest::newRow("rename refused") << "no-rnto" << Password << QString() << false << true
                                    << inet::ErrorExtendedError << notReplaced;
    QTest::newRow("connection dropped after the store")
        << "drop-rnfr" << Password << QString() << false << true << inet::ErrorConnectionAborted
        << notReplaced;
    // The password is right; the login ends at the host key, which the known hosts file does not
    // vouch for.
    QTest::newRow("unknown host key") << "sshd" << Password << QString() << false << false
                                      << inet::ErrorHostKeyRefused << QString();
    // The code is the same as for the dropped connection; the empty error text tells a cancel from
    // it.
    QTest::newRow("cancel mid-transfer") << "stall-data" << Password << QString() << true << true
                                         << inet::ErrorConnectionAborted << QString();
}

void UploadJobTest::serverBehaviours() {
    QFETCH(QString, server);
    QFETCH(QString, password);
    QFETCH(QString, dir);
    QFETCH(bool, cancel);
    QFETCH(bool, loggedIn);
    QFETCH(quint32, code);
    QFETCH(QString, error);
    if (server == u"sshd" && !peers::runningAsRoot())
        QSKIP("sshd needs a system user");
    // Far more than the socket buffers hold: a stalled transfer stays stalled.
    const QString local = m_local.filePath(QStringLiteral("page.html"));
    m_local.writeFile(QStringLiteral("page.html"),
                      QByteArray(cancel ? 32 * 1024 * 1024 : 1000, 'n'));

    QList<QStringList> outcomes;
    for (const bool inHelper : {false, true}) {
        // Lives for one pass: the helper's run gets a new server and home, untouched by the run
        // before it.
        Server s;
        QVERIFY(start(s, server));
        // The page already on the server, written straight into its home directory. The checks
        // after the run look for these three bytes.
        QFile old(s.home + QStringLiteral("/index.html"));
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        // Closing flushes the bytes to disk before the job starts.
        old.close();
        UploadJob job;
        job.host = {server == u"sshd" ? fsSsh : fsNone, QStringLiteral("127.0.0.1"), s.port};
        // Must be the address the job's faults carry, as summary() replaces exactly this text.
        job.peer = QStringLiteral("127.0.0.1:%1").arg(s.port);
        job.user = s.user;
        job.password = password;
        job.passive = true;
        job.path = {dir, QStringLiteral("index.html")};
        job.localFile = local;
        // The test never writes this file, which is why the sshd row expects the verdict Unknown
        // in both runs.
        job.knownHosts = {m_local.filePath(QStringLiteral("known_hosts"))};
        // A cancel that fails ends by this bound instead, with another outcome.
        job.limits.transferTimeout = 20000;
        // A new token for each run, so a cancel in the first does not reach the second.
        const auto token = std::make_shared<CancelToken>();
        QList<UploadProgress> reports;
        // Keeps the first report and thins out the rest: once a Sent is last in the list, only a
        // LoggedIn is still added. LoggedIn, Sent, Sent, Sent is kept as LoggedIn, Sent. The
        // cancel check below stands apart from this and sees every report, kept or not.
        const auto progress = [&](const UploadProgress& report) {
            if (report.kind == UploadProgress::LoggedIn || reports.isEmpty() ||
                reports.last().kind != UploadProgress::Sent)
                reports << report;
            // Past the commands: the page's own bytes flow.
            if (cancel && report.kind == UploadProgress::Sent && report.bytes > 256 * 1024)
                token->cancel();
        };
        const UploadOutcome outcome =
            inHelper ? runUploadInHelper(job, token, progress) : runUploadJob(job, token, progress);
        const QByteArray mode = inHelper ? "helper" : "in process";
        // A refused login is reported too, with loggedIn false, so this holds for every row.
        QVERIFY2(!reports.isEmpty() && reports.first().kind == UploadProgress::LoggedIn,
                 mode.constData());
        QCOMPARE(reports.first().loggedIn, loggedIn);
        QCOMPARE(outcome.loggedIn, loggedIn);
        // The fault sits in a different field depending on how far the job came: in login when the
        // login failed, in fault after it.
        QCOMPARE(loggedIn ? outcome.fault.error : outcome.login.error, code);
        // Absent and empty count as the same here; summary() keeps them apart for the comparison
        // of the two runs.
        QCOMPARE(outcome.error.value_or(QString()), error);
        QVERIFY(!outcome.stored);
        if (server == u"sshd") {
            QVERIFY(outcome.hostKey);
            // The key in the outcome has to be the one this server really presents, not merely
            // some key.
            QCOMPARE(knownhosts::fingerprint(outcome.hostKey->blob), s.sshd->fingerprint());
            QCOMPARE(outcome.keyVerdict, knownhosts::Verdict::Unknown);
        }
        // The server keeps the old page, and nothing of the upload stays.
        QCOMPARE(peers::readFile(s.home + QStringLiteral("/index.html")), QByteArray("old"));
        // Hidden is needed so that a temporary file with a leading dot would be listed as well.
        QCOMPARE(QDir(s.home).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("index.html")});
        outcomes << summary(outcome, job.peer);
    }
    // A failed check returns from the function at once, so this line is reached only with both
    // summaries in the list, in process first and helper last.
    QCOMPARE(outcomes.last(), outcomes.first());
}

// Runs with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(UploadJobTest)
#include "upload_job_test.moc"
