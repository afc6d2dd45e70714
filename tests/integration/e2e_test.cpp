// The whole program as a user runs it: the real executable in automatic mode,
// offscreen, in a folder of its own, against the real servers.
#include "core/platform/IniFile.h"
#include "core/settings/Scramble.h"
#include "peers/FtpServer.h"
#include "peers/HttpServer.h"
#include "peers/MailPeers.h"
#include "peers/PeerProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTime>
#include <functional>

namespace {

// Drives the program from outside: peer servers are started, a settings file naming their ports is
// written beside a copy of the executable, and the copy runs as a child process. The page on the
// HTTP peer is the input, and changing it gives the program a new address to find. What comes out
// is read in three places: the page in the FTP server's home, the mails the SMTP peer collected,
// and the program's log. The stages share one run and build on each other, so the counts of
// uploads and mails are totals since the start and the stages cannot be reordered.
const QString FtpUser = QStringLiteral("lark");
const QString FtpPassword = QStringLiteral("Lerche-42!");
const QString MailUser = QStringLiteral("mailuser");
const QString MailPassword = QStringLiteral("s3cr3t-Pw");

// Resident memory of a process in KiB, from /proc.
qint64 residentKiB(qint64 pid) {
    // A line such as "VmRSS:   51200 kB" gives 51200. Without such a line the result is -1, so a
    // failed reading is not mistaken for a size.
    const QByteArray status = peers::readFile(QStringLiteral("/proc/%1/status").arg(pid));
    static const QRegularExpression rss(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
    const auto match = rss.match(QString::fromLatin1(status));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// Polls every 100 ms and returns as soon as the condition holds, so the seconds are an upper bound
// and not a fixed delay. The condition is tested before the deadline, which gives it one last try
// after the final wait.
bool waitFor(const std::function<bool()>& condition, int seconds) {
    const QDeadlineTimer deadline(seconds * 1000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(100);
    }
    return true;
}

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT
private slots:
    void automaticModeAgainstRealServers();

private:
    // Reads the whole file again on each call, because the program keeps writing to it. m_logFile
    // has to be set before the first use.
    QByteArray log() const { return peers::readFile(m_logFile); }
    // Its latest lines, for a failure: a message holds 1 KiB at most.
    QByteArray logTail() const { return log().right(900); }
    // Occurrences in the whole log so far, not just those since the last call.
    int count(const QByteArray& text) const { return int(log().count(text)); }
    QString m_logFile;
};

void EndToEndTest::automaticModeAgainstRealServers() {
    if (!peers::runningAsRoot())
        QSKIP("pure-ftpd runs only as root");

    // The peers come before the settings file, since their port numbers are written into it.
    peers::HttpServer http;
    QVERIFY(http.setPage(QStringLiteral("addr.html"), peers::addressPage("203.0.113.5")));
    QVERIFY2(http.start(), http.output().constData());
    peers::PureFtpd ftp;
    QVERIFY2(ftp.start(FtpUser, FtpPassword), ftp.output().constData());
    // The folder that FTPSite names below, made before the first upload needs it.
    QVERIFY(ftp.makeDir(QStringLiteral("ip")));
    peers::SmtpPeer smtp;
    QVERIFY2(smtp.start(), smtp.output().constData());
    peers::Pop3Peer pop3;
    QVERIFY(pop3.start(MailUser, MailPassword, {}));

    peers::TestDir dir;
    QVERIFY(QFile::copy(QStringLiteral(NETLARK_EXE), dir.filePath(QStringLiteral("netlark"))));
    QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("netlark")),
                                  QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // A portable copy: the FTP helper beside the program, found there.
    QVERIFY(QFile::copy(qEnvironmentVariable("NETLARK_FTP_HELPER"),
                        dir.filePath(QStringLiteral("netlark-ftp"))));
    // The page template: the program replaces the placeholders between percent signs and uploads
    // the result.
    QFile tmpl(dir.filePath(QStringLiteral("Online.htm")));
    QVERIFY(tmpl.open(QIODevice::WriteOnly));
    tmpl.write("<html><body>\r\nMein Server: http://%IP%/ (seit %Date%, %Time% "
               "Uhr)\r\n</body></html>\r\n");
    tmpl.close();

    IniFile ini(dir.filePath(QStringLiteral("netlark.ini")));
    const QString settings = QStringLiteral("Settings");
    ini.writeString(settings, u"FTPHost", QStringLiteral("127.0.0.1:%1").arg(ftp.port()));
    ini.writeString(settings, u"FTPUser", FtpUser);
    // Both passwords are stored scrambled, FTPPass here and AuthPw below.
    ini.writeString(settings, u"FTPPass", ScramblePassword(FtpPassword));
    ini.writeString(settings, u"FTPSite", QStringLiteral("/ip/index.html"));
    ini.writeBool(settings, u"FTPPassive", true);
    // With Router set, the address comes from the page that IPSource names, which is how the test
    // controls it.
    ini.writeBool(settings, u"Router", true);
    ini.writeString(settings, u"IPSource",
                    QStringLiteral("127.0.0.1:%1/static/addr.html").arg(http.port()));
    ini.writeBool(settings, u"eMail", true);
    ini.writeBool(settings, u"Automat", true);
    ini.writeInteger(settings, u"Intervall", 1); // "0:10"
    ini.writeInteger(settings, u"MsgLevel", 4);
    ini.writeBool(settings, u"LogFile", true);
    const QString mail = QStringLiteral("SendMail");
    ini.writeString(mail, u"Server", smtp.server());
    ini.writeString(mail, u"POP3Srv", pop3.server());
    ini.writeString(mail, u"From", QStringLiteral("lark@example.org"));
    ini.writeString(mail, u"To", QStringLiteral("freunde@example.org"));
    // Mail is authorised through a POP3 login first, which is why a POP3 peer runs beside the SMTP
    // one.
    ini.writeString(mail, u"Auth", QStringLiteral("Pop3"));
    ini.writeString(mail, u"AuthID", MailUser);
    ini.writeString(mail, u"AuthPw", ScramblePassword(MailPassword));
    QVERIFY(ini.save());
    // Month and day make up the name: on 5 March it is Lark0305.log.
    m_logFile = dir.filePath(QStringLiteral("Lark") +
                             QDate::currentDate().toString(QStringLiteral("MMdd")) +
                             QStringLiteral(".log"));

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the windows exist without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The variable would point to the helper outside the folder. Without it the program has to
    // find the copy beside itself.
    env.remove(QStringLiteral("NETLARK_FTP_HELPER"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(dir.filePath(QStringLiteral("netlark")), {});
    QVERIFY(program.waitForStarted());
    const QString page = ftp.home() + QStringLiteral("/ip/index.html");

    // The first check about two seconds after the start, then the page and the mail.
    QVERIFY2(waitFor([&] { return peers::readFile(page).contains("203.0.113.5"); }, 15),
             logTail().constData());
    // The comparison stops before the date and time, which depend on the moment of the upload.
    QVERIFY(peers::readFile(page).startsWith(
        "<html><body>\r\nMein Server: http://203.0.113.5/ (seit "));
    // With the multi-line option ^ and $ match at each line, so one pass over the log yields a
    // time and a text per entry.
    static const QRegularExpression stamp(QStringLiteral("^\\[(\\d\\d:\\d\\d:\\d\\d)\\] (.*)$"),
                                          QRegularExpression::MultilineOption);
    QTime started, firstQuery;
    // Keeps the first query only, as later checks log the same text. Entries at 12:00:01 and
    // 12:00:03 give a delay of 2.
    for (auto it = stamp.globalMatch(QString::fromLatin1(log())); it.hasNext();) {
        const auto m = it.next();
        const QString text = m.captured(2).trimmed();
        if (text.startsWith(QStringLiteral("Netlark gestartet")))
            started = QTime::fromString(m.captured(1), QStringLiteral("hh:mm:ss"));
        else if (!firstQuery.isValid() && text == QStringLiteral("Adressabfrage wird gestartet"))
            firstQuery = QTime::fromString(m.captured(1), QStringLiteral("hh:mm:ss"));
    }
    QVERIFY(started.isValid() && firstQuery.isValid());
    const int delay = started.secsTo(firstQuery);
    // The stamps hold whole seconds and the machine may be busy, hence a range around the expected
    // two seconds.
    QVERIFY2(delay >= 1 && delay <= 4, qPrintable(QString::number(delay)));

    QVERIFY2(waitFor([&] { return smtp.messages().size() == 1; }, 10), logTail().constData());
    const QByteArray first = smtp.messages().constFirst().data;
    QVERIFY(first.contains("Subject: dynamische IP-Adresse ist 203.0.113.5"));
    QVERIFY(first.contains("Die IP-Adresse lautet: 203.0.113.5"));
    QVERIFY(log().contains("POP3-Check OK"));
    // Measured after the first publication, so that the memory taken by start-up and the first
    // upload is already included. The two figures are only reported, not compared.
    const qint64 rssStart = residentKiB(program.processId());

    // The same address at the next check: nothing is published again.
    QVERIFY(waitFor([&] { return count("IP-Adresse(n) unver\xe4ndert 203.0.113.5") >= 1; }, 15));
    // These totals say something only because the wait above has seen a further check finish:
    // still one upload and one mail.
    QCOMPARE(count("FTP-Upload OK"), 1);
    QCOMPARE(smtp.messages().size(), 1);

    // A new address: a new upload and a new mail.
    QVERIFY(http.setPage(QStringLiteral("addr.html"), peers::addressPage("203.0.113.9")));
    QVERIFY2(waitFor([&] { return peers::readFile(page).contains("203.0.113.9"); }, 15),
             logTail().constData());
    QVERIFY(waitFor([&] { return smtp.messages().size() == 2; }, 10));
    QVERIFY(smtp.messages().at(1).data.contains("Subject: dynamische IP-Adresse ist 203.0.113.9"));

    // The FTP server goes away: the countdown goes on, and once the server is
    // back the page is published again.
    ftp.stop();
    // Changed only after the server has stopped, so this address cannot be published before the
    // failure.
    QVERIFY(http.setPage(QStringLiteral("addr.html"), peers::addressPage("203.0.113.10")));
    QVERIFY2(waitFor(
                 [&] {
                     // The log is matched as single bytes, with \xe4 for the a-umlaut. The address
                     // is new here, so either wording shows that a check has found it.
                     return log().contains("\xe4ndert 203.0.113.10") ||
                            log().contains("ermittelt als 203.0.113.10");
                 },
                 15),
             logTail().constData());
    QVERIFY2(waitFor(
                 [&] {
                     // The step at which the upload fails is not fixed, so any of the three
                     // messages will do.
                     return count("FTP-Login gescheitert") + count("FTP-Upload gescheitert") +
                                count("FTP-Fehler") >
                            0;
                 },
                 15),
             logTail().constData());
    // Restarted only once a failure is logged; otherwise the upload might succeed at the first
    // try. The program still uses the port from its settings, so the server must return on the
    // same one.
    QVERIFY2(ftp.restart(), ftp.output().constData());
    // The address page does not change again, so the program must remember that this address is
    // still unpublished.
    QVERIFY2(waitFor([&] { return peers::readFile(page).contains("203.0.113.10"); }, 30),
             logTail().constData());
    // One mail for each of the three addresses: the failed attempts in between have added none.
    QVERIFY(waitFor([&] { return smtp.messages().size() == 3; }, 10));
    // Has to be read before terminate(), while the process still exists.
    const qint64 rssEnd = residentKiB(program.processId());

    // Ending the session closes the program as its window would.
    program.terminate();
    QVERIFY(program.waitForFinished(10000));
    // terminate() sends SIGTERM, so exit code 0 means the program turned the signal into an
    // ordinary exit.
    QCOMPARE(program.exitCode(), 0);
    // Opened only after the exit, to see what the program left on disk: the last address it
    // published, and the test's own settings still in place.
    const IniFile after(dir.filePath(QStringLiteral("netlark.ini")));
    QCOMPARE(after.readString(u"OldAdr", u"Adr1", {}), QStringLiteral("203.0.113.10"));
    QVERIFY(!after.hasKey(u"OldAdr", u"Adr2"));
    QCOMPARE(after.readString(u"Settings", u"FTPUser", {}), FtpUser);

    // No password in the log.
    QVERIFY(!log().contains(FtpPassword.toLatin1()));
    QVERIFY(!log().contains(MailPassword.toLatin1()));
    qInfo("resident memory in automatic mode: %lld KiB after the first publication, %lld KiB at "
          "the end",
          rssStart, rssEnd);
}

// The test needs no GUI itself, as the windows belong to the child process.
QTEST_GUILESS_MAIN(EndToEndTest)
#include "e2e_test.moc"
