// netlarkd as a user or a service manager runs it: no display, its exit codes,
// its signals, its status lines on stdout, against the real servers.
#include "core/keyring/Keyring.h"
#include "core/platform/IniFile.h"
#include "core/settings/Scramble.h"
#include "peers/FtpServer.h"
#include "peers/HttpServer.h"
#include "peers/MailPeers.h"
#include "peers/PeerProcess.h"
#include "peers/SecretService.h"
#include "peers/Sshd.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <functional>

#include <csignal>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs netlarkd as a child process and checks its exit code, its two output streams, its settings
// file and what the servers received. A test first starts its local peers, because their ports go
// into the settings file that writeTargets fills. It then runs the program through Daemon, with
// pipes, or through TerminalSession, with a pseudo-terminal. The key Adr1 in section OldAdr links
// one run to the next: it holds the address published last, and the tests read it back to see
// whether a publication counted. Helpers reduce the output to texts without time stamps, so that
// lines can be compared in order.
const QString FtpUser = QStringLiteral("lark");
const QString FtpPassword = QStringLiteral("Lerche-42!");
const QString MailUser = QStringLiteral("mailuser");
const QString MailPassword = QStringLiteral("s3cr3t-Pw");
const QString Recipient = QStringLiteral("freunde@example.org");
const QString Settings = QStringLiteral("Settings");
const QString SendMail = QStringLiteral("SendMail");
const QString OldAdr = QStringLiteral("OldAdr");

// The condition is tested before the deadline, so it gets a last try after the final pause and one
// try even with 0 seconds. The pause runs the event loop, which lets a QProcess take in output
// meanwhile.
bool waitFor(const std::function<bool()>& condition, int seconds) {
    const QDeadlineTimer deadline(seconds * 1000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(100);
    }
    return true;
}

// The name of the effective user, or the number where the system has no name for it. It stands for
// %U in the expected chown hint.
QString thisUser() {
    const struct passwd* pw = ::getpwuid(::geteuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::geteuid());
}

// Opens the file anew on each call, so it sees what a child process has just saved. Empty when the
// key is missing, which the tests read as "nothing published".
QString oldAddress(const QString& settingsFile) {
    return IniFile(settingsFile).readString(OldAdr, u"Adr1", {});
}

// The texts of the status lines, without their time stamps; a line without a
// stamp comes through whole, so a comparison shows it.
QStringList statusTexts(const QString& out) {
    // "[12:34:56] Mailversand OK" gives "Mailversand OK". The pattern asks for at least one
    // character after the stamp, so a stamp alone counts as unstamped too.
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] (.+)$"));
    QStringList texts;
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
        const auto match = stamp.match(line);
        texts << (match.hasMatch() ? match.captured(1) : QStringLiteral("UNSTAMPED: ") + line);
    }
    return texts;
}

// Each prefix starts a line, in this order.
bool linesInOrder(const QStringList& texts, const QStringList& prefixes) {
    // Other lines may stand between the matches. With the texts A, B, C the prefixes A, C match:
    // at goes to 1, skips B and ends at 3. The prefixes C, A do not: after C at is 3, and no line
    // is left for A.
    qsizetype at = 0;
    for (const QString& prefix : prefixes) {
        while (at < texts.size() && !texts[at].startsWith(prefix))
            ++at;
        // Tests for the end and steps past the match in one go, so one line cannot serve two
        // prefixes.
        if (at++ >= texts.size())
            return false;
    }
    return true;
}

// netlarkd in a child process with no display of any kind, stdout and stderr
// kept apart.
class Daemon {
public:
    explicit Daemon(QString program = QStringLiteral(NETLARKD_EXE))
        : m_program(std::move(program)) {
        // Built on the test's own environment, so that PATH, HOME and the path of the FTP helper
        // reach the child; just the display variables are taken out.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        m_process.setProcessEnvironment(env);
    }
    // A failed check leaves the test function early, with the child perhaps still running. The
    // kill keeps it from outliving its test and from holding on to the settings file and the
    // ports.
    ~Daemon() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Adds to the environment prepared in the constructor. Call it before start, which is when
    // QProcess hands the environment over; later changes do not reach a running child.
    void setEnvironment(const QString& name, const QString& value) {
        QProcessEnvironment env = m_process.processEnvironment();
        env.insert(name, value);
        m_process.setProcessEnvironment(env);
    }
    // Its standard input, which then ends.
    void setInput(const QByteArray& input) { m_input = input; }
    // With an input set, the write channel is closed after it, so the child reads the bytes and
    // then the end of the file. Without one the pipe stays open and empty, and a child that reads
    // from it would wait.
    bool start(const QStringList& args) {
        m_process.start(m_program, args);
        if (!m_process.waitForStarted(5000))
            return false;
        if (m_input) {
            m_process.write(*m_input);
            m_process.closeWriteChannel();
        }
        return true;
    }
    // Start to end; false when it did not end in time.
    bool run(const QStringList& args, int timeoutMs = 60000) {
        // A crash counts as a failure here even when it comes in time: exitCode means something
        // only after a normal exit, so the tests verify this result before they compare the code.
        return start(args) && m_process.waitForFinished(timeoutMs) &&
               m_process.exitStatus() == QProcess::NormalExit;
    }
    // Never to pid 0, which would signal the test's whole process group.
    void signal(int sig) {
        if (const qint64 pid = m_process.processId(); pid > 0)
            ::kill(pid_t(pid), sig);
    }
    // For a child begun with start. Call it while the end is still to come: QProcess also answers
    // false when it already knows that the process has finished.
    bool waitForExit(int timeoutMs) {
        return m_process.waitForFinished(timeoutMs) &&
               m_process.exitStatus() == QProcess::NormalExit;
    }
    // Searches everything printed since the start, not just what is new. A text that an earlier
    // round printed is found at once, so wait for something that sets the new round apart, such as
    // its address.
    bool waitForLine(const QString& text, int seconds) {
        return waitFor([&] { return out().contains(text); }, seconds);
    }
    int exitCode() const { return m_process.exitCode(); }
    // Reading drains the process's buffer, so the bytes are collected in m_out and each call
    // returns the whole output so far. Decoding the whole again keeps a character intact whose
    // bytes came in two reads.
    QString out() {
        m_out += m_process.readAllStandardOutput();
        return QString::fromLocal8Bit(m_out);
    }
    QString err() {
        m_err += m_process.readAllStandardError();
        return QString::fromLocal8Bit(m_err);
    }
    // Both streams together, as the message of a failed check. Some checks also search it where
    // the stream does not matter.
    QByteArray report() {
        return (out() + QStringLiteral("\n--- stderr:\n") + err()).toLocal8Bit();
    }

private:
    QString m_program;
    QProcess m_process;
    // No value means that the input is left open; an empty value means that it ends at once. The
    // "no input" row of setPasswordRefusals needs the second.
    std::optional<QByteArray> m_input;
    QByteArray m_out;
    QByteArray m_err;
};

// netlarkd on a pseudo-terminal of its own, as a person at a terminal runs it.
class TerminalSession {
public:
    TerminalSession() = default;
    // The object owns a process and a descriptor; a copy would kill and close them a second time.
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;
    ~TerminalSession() {
        // finish sets m_pid to -1 once the child is collected, so no signal goes to a number that
        // the system may have given to another process. The wait after the kill leaves no zombie
        // behind.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool start(const QStringList& args) {
        // The argument list is complete before the fork, so the child has little left to do until
        // execv. The arrays own the bytes that the pointers refer to: adding to argv after the
        // pointers are taken could move them.
        QByteArrayList argv{QByteArray(NETLARKD_EXE)};
        for (const QString& arg : args)
            argv << QFile::encodeName(arg);
        std::vector<char*> pointers;
        for (QByteArray& arg : argv)
            pointers.push_back(arg.data());
        // execv finds the end of the list by this null pointer.
        pointers.push_back(nullptr);
        // The child gets the terminal as its standard input, output and error, and the parent
        // keeps the other end in m_fd. That makes the program see a terminal, which the set-up
        // insists on.
        m_pid = ::forkpty(&m_fd, nullptr, nullptr, nullptr);
        // In the child execv returns only when it failed. _exit then leaves without running the
        // exit handlers and buffers inherited from the test program, and 127 becomes the code that
        // finish reports.
        if (m_pid == 0) {
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                ::unsetenv(name);
            ::execv(pointers[0], pointers.data());
            ::_exit(127);
        }
        // Tells that the fork worked, not that the program runs; a failed execv shows later, as a
        // missing text or as exit code 127.
        return m_pid > 0;
    }
    // Reads until text appears past what the last wait found.
    bool waitFor(const QString& text, int seconds) {
        const QDeadlineTimer deadline(seconds * 1000);
        for (;;) {
            // Looks into the text already read before it waits for more, since one read can bring
            // several prompts. The search begins at m_seen: the set-up asks for the FTP host twice
            // in the same words, and the second wait must not find the first question.
            const qsizetype at = out().indexOf(text, m_seen);
            if (at >= 0) {
                m_seen = at + text.size();
                return true;
            }
            // Gives up when the time is over, or when readSome reports the end of the output. The
            // remaining time shrinks with each round, so many small reads do not stretch the
            // limit.
            if (deadline.hasExpired() || !readSome(int(deadline.remainingTime())))
                return false;
        }
    }
    void send(const QString& line) {
        // The line feed stands for the Enter key. A failed comparison leaves just this method and
        // marks the test as failed; the caller goes on to its next wait.
        const QByteArray bytes = line.toUtf8() + '\n';
        QCOMPARE(::write(m_fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    }
    // The exit code once the program ended, -1 when it did not in time.
    int finish(int seconds) {
        // Reads to the end of the output before it collects the child. A program whose terminal is
        // not read can block on writing once the buffer is full, and would then not exit.
        const QDeadlineTimer deadline(seconds * 1000);
        while (!deadline.hasExpired() && readSome(int(deadline.remainingTime()))) {
        }
        int status = 0;
        // Asks without blocking, so the deadline holds here too. On a timeout m_pid keeps its
        // value and the destructor kills the child.
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (deadline.hasExpired())
                return -1;
            QTest::qWait(20);
        }
        m_pid = -1;
        // A child ended by a signal has no exit code and gives -1, the same as a timeout.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    QString out() const { return QString::fromUtf8(m_out); }

private:
    // False at the end of the output (the program ended) or when nothing came in time.
    bool readSome(int timeoutMs) {
        // A negative timeout would make poll wait without end, hence the lower bound of 0. Zero
        // still picks up what is already there.
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, std::max(timeoutMs, 0)) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        // On Linux, reading the parent's end fails once the child's side is closed, so an error is
        // the usual end of the output here and not just a count of 0.
        if (n <= 0)
            return false;
        m_out.append(buffer, n);
        return true;
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    QByteArray m_out;
    // Where the next waitFor begins, counted in characters of the decoded text and not in bytes of
    // m_out: an "ü" is two bytes there but one step here.
    qsizetype m_seen = 0;
};

// What a publication talks to.
struct Targets {
    // The tests fill this struct by position: HTTP port, source path, FTP port, FTP password, mail
    // server, message level. A new field belongs at the end, or existing lists would put their
    // values into the wrong fields.
    quint16 httpPort = 0;
    // The default is the page that setPage writes, which a test can change between two runs. A
    // path "/as/" with an address makes the source answer with that address instead.
    QString sourcePath = QStringLiteral("/static/addr.html");
    quint16 ftpPort = 0;
    QString ftpPassword = FtpPassword;
    QString smtpServer; // empty: no mail
    // Level 4 lists the progress lines too, which many tests wait for; hangupRereadsSettings sets
    // 0 to see them disappear.
    int msgLevel = 4;
};

// Settings for publishing through the targets: router mode, the page to
// /ip/index.html, the mail with SMTP authentication.
void writeTargets(IniFile& ini, const Targets& t) {
    ini.writeString(Settings, u"FTPHost", QStringLiteral("127.0.0.1:%1").arg(t.ftpPort));
    ini.writeString(Settings, u"FTPUser", FtpUser);
    // The file holds passwords in scrambled form, so a plain one written here would be read back
    // as something else.
    ini.writeString(Settings, u"FTPPass", ScramblePassword(t.ftpPassword));
    ini.writeString(Settings, u"FTPSite", QStringLiteral("/ip/index.html"));
    ini.writeBool(Settings, u"FTPPassive", true);
    ini.writeBool(Settings, u"Router", true);
    ini.writeString(Settings, u"IPSource",
                    QStringLiteral("127.0.0.1:%1%2").arg(t.httpPort).arg(t.sourcePath));
    ini.writeBool(Settings, u"Automat", true);
    ini.writeInteger(Settings, u"Intervall", 1);
    ini.writeInteger(Settings, u"MsgLevel", t.msgLevel);
    // Mail is on exactly when a server is given. Without one the section SendMail is not written.
    ini.writeBool(Settings, u"eMail", !t.smtpServer.isEmpty());
    if (!t.smtpServer.isEmpty()) {
        ini.writeString(SendMail, u"Server", t.smtpServer);
        ini.writeString(SendMail, u"From", QStringLiteral("lark@example.org"));
        ini.writeString(SendMail, u"To", Recipient);
        ini.writeString(SendMail, u"Auth", QStringLiteral("Auth"));
        ini.writeString(SendMail, u"AuthID", MailUser);
        ini.writeString(SendMail, u"AuthPw", ScramblePassword(MailPassword));
    }
}

// "Section/Key=Value" entries; "%D%" in a value stands for folder.
void writeEntries(IniFile& ini, const QStringList& entries, const QString& folder = {}) {
    for (const QString& entry : entries) {
        const qsizetype slash = entry.indexOf(u'/');
        const qsizetype equals = entry.indexOf(u'=');
        ini.writeString(entry.left(slash), entry.mid(slash + 1, equals - slash - 1),
                        entry.mid(equals + 1).replace(u"%D%"_qs, folder));
    }
}

QByteArray subjectOf(const peers::SmtpPeer::Message& message) {
    // The first matching line counts. "Subject: " has 9 characters, and trimming drops the CR that
    // splitting at LF leaves. Empty when the message has no such line.
    for (const QByteArray& line : message.data.split('\n')) {
        if (line.startsWith("Subject: "))
            return line.mid(9).trimmed();
    }
    return {};
}

// The address source, the FTP server and the mail server of a publication,
// started; the address source's static page shows the given address.
struct PublishingPeers {
    // Tests take these apart by position as [http, ftp, smtp], so their order must stay.
    peers::HttpServer http;
    peers::PureFtpd ftp;
    peers::SmtpPeer smtp;
};

// The checks return from this helper only, not from the test that called it. Callers therefore ask
// currentTestFailed right after it and return themselves; otherwise they would go on with peers
// that do not run.
void startPublishingPeers(PublishingPeers& p, const char* address) {
    QVERIFY(p.http.setPage(QStringLiteral("addr.html"), peers::addressPage(address)));
    QVERIFY2(p.http.start(), p.http.output().constData());
    QVERIFY2(p.ftp.start(FtpUser, FtpPassword), p.ftp.output().constData());
    // The upload goes to /ip/index.html, and the folder for it has to be there first.
    QVERIFY(p.ftp.makeDir(QStringLiteral("ip")));
    QVERIFY2(p.smtp.start(), p.smtp.output().constData());
}

// The address source, and pure-ftpd where it can run (as root); without it the
// FTP port is one that nothing listens on.
struct UploadPeers {
    // Taken apart by position as [http, ftp, root, ftpPort]: the tests know ftpRuns under the name
    // root.
    peers::HttpServer http;
    peers::PureFtpd ftp;
    bool ftpRuns = false;
    quint16 ftpPort = 0;
};

void startUploadPeers(UploadPeers& p) {
    QVERIFY2(p.http.start(), p.http.output().constData());
    // Without root the set-up and keyring dialogues can still be tested: a port number is enough
    // for the settings, and the tests leave out the upload itself.
    p.ftpRuns = peers::runningAsRoot();
    if (p.ftpRuns) {
        QVERIFY2(p.ftp.start(FtpUser, FtpPassword), p.ftp.output().constData());
        QVERIFY(p.ftp.makeDir(QStringLiteral("ip")));
    }
    p.ftpPort = p.ftpRuns ? p.ftp.port() : peers::freePort();
}

// The address source and the scripted FTP peer in the given mode, with a
// settings file that publishes 203.0.113.5 to the peer's /ip/index.html.
struct FaultPeers {
    // The members are initialized in this order, and file is built from dir, so dir must stay
    // before it.
    peers::HttpServer http;
    peers::FaultFtpPeer ftp;
    peers::TestDir dir;
    QString file = dir.filePath(QStringLiteral("netlark.ini"));
    // The peer's folder on the local disk, so a test reads an upload directly and needs no second
    // FTP session.
    QString page() const { return ftp.home() + QStringLiteral("/ip/index.html"); }
};

// The mode selects where the scripted server misbehaves; "ok" serves normally. Callers check
// currentTestFailed afterwards, as with the other start helpers.
void startFaultPeers(FaultPeers& p, const QString& mode) {
    QVERIFY2(p.http.start(), p.http.output().constData());
    QVERIFY2(p.ftp.start(mode, FtpUser, FtpPassword), p.ftp.output().constData());
    QVERIFY(QDir(p.ftp.home()).mkdir(QStringLiteral("ip")));
    IniFile ini(p.file);
    // The last value is the mail server, left empty: these tests publish by FTP alone.
    writeTargets(ini,
                 {p.http.port(), QStringLiteral("/as/203.0.113.5"), p.ftp.port(), FtpPassword, {}});
    QVERIFY(ini.save());
}

} // namespace

class NetlarkdTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs a slot once for each row that the slot of the same name with _data has added.
    // The class has no members: folders, peers and child processes are locals of a test, so no row
    // depends on what another left behind.
    void commandLine_data();
    void commandLine();
    void unusableSettings_data();
    void unusableSettings();
    void settingsFileRefused_data();
    void settingsFileRefused();
    void linkedLibraries_data();
    void linkedLibraries();
    void oncePublishesOnlyWhatChanged();
    void onceFailure_data();
    void onceFailure();
    void offlinePage();
    void automaticModeUntilStopped();
    void hangupRereadsSettings();
    void stopDuringStalledUpload();
    void failedSaveAtStopNamesTheProgram();
    void stopLeavesTheAddressUnpublished_data();
    void stopLeavesTheAddressUnpublished();
    void offlinePageOnStop_data();
    void offlinePageOnStop();
    void sftpHostKeys();
    void passwordSources_data();
    void passwordSources();
    void oncePasswordFrom_data();
    void oncePasswordFrom();
    void setPasswordRefusals_data();
    void setPasswordRefusals();
    void setupOnTerminal();
    void keyringPasswords();
    void buildTreeHasTheTemplates();
    void modesWaitForTheRunningProgram();
};

void NetlarkdTest::commandLine_data() {
    // exitCode is 0 for an answered question and 2 for a command line that cannot be used.
    // onStdout names the stream that carries the text; the other must stay empty.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("onStdout");
    QTest::addColumn<QString>("expected");

    QTest::newRow("help") << QStringList{"--help"} << 0 << true << "--once";
    QTest::newRow("version") << QStringList{"--version"} << 0 << true << "netlarkd 3.";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << false << "bogus";
    QTest::newRow("stray argument") << QStringList{"extra"} << 2 << false << "extra";
    // The options are known one by one here and refused for their combination: --force changes
    // what --once does and means nothing without it.
    QTest::newRow("force without once") << QStringList{"--force"} << 2 << false << "--force";
    QTest::newRow("once and offline")
        << QStringList{"--once", "--offline"} << 2 << false << "--offline";
    QTest::newRow("check with once")
        << QStringList{"--check", "--once"} << 2 << false << "--check goes alone";
    QTest::newRow("setup with check")
        << QStringList{"--check", "--setup"} << 2 << false << "goes alone";
}

void NetlarkdTest::commandLine() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(bool, onStdout);
    QFETCH(QString, expected);
    Daemon daemon;
    QVERIFY(daemon.run(args));
    QCOMPARE(daemon.exitCode(), exitCode);
    QVERIFY2((onStdout ? daemon.out() : daemon.err()).contains(expected), daemon.report());
    // The second half of the stream rule: a script that captures stdout gets no error text there,
    // and help does not look like an error to a log of stderr.
    QVERIFY2((onStdout ? daemon.err() : daemon.out()).isEmpty(), daemon.report());
}

void NetlarkdTest::unusableSettings_data() {
    QTest::addColumn<QString>("name");
    // "Section/Key=Value"; none: no file is written.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QFileDevice::Permissions>("mode");
    QTest::addColumn<QString>("expected");

    // Mode 0600. The rows that are about something else use it, so that the permissions cannot be
    // the reason for their refusal.
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QString host = QStringLiteral("Settings/FTPHost=127.0.0.1");
    const QString ftpPass = QStringLiteral("Settings/FTPPass=") + ScramblePassword(FtpPassword);
    const QString mailPass = QStringLiteral("SendMail/AuthPw=") + ScramblePassword(MailPassword);
    // No entries, so no file is written and the path leads nowhere.
    QTest::newRow("missing") << "netlark.ini" << QStringList() << owner << "no settings file";
    QTest::newRow("a folder") << "folder.ini" << QStringList() << owner << "cannot be read";
    // The password is there and the host is not, so the message must name the missing key.
    QTest::newRow("no FTP host") << "netlark.ini" << QStringList{ftpPass} << owner << "FTPHost";
    QTest::newRow("FTP password, others may read")
        << "netlark.ini" << QStringList{host, ftpPass} << (owner | QFileDevice::ReadOther)
        << "chmod 600";
    // The mail password alone is enough to demand a private file, though neither mail nor an FTP
    // password is set; reading by the group counts as much as reading by others.
    QTest::newRow("mail password, group may read")
        << "netlark.ini" << QStringList{host, mailPass} << (owner | QFileDevice::ReadGroup)
        << "chmod 600";
    // An editor can put any byte into the file; LF and CR only through the
    // stored password, whose control bytes read back as line breaks.
    QTest::newRow("control character in the FTP user")
        << "netlark.ini" << QStringList{host, QStringLiteral("Settings/FTPUser=ich\x01du")} << owner
        << "field \"FTP-User-Name\" (key FTPUser in section [Settings])";
    QTest::newRow("line break in the FTP password")
        << "netlark.ini" << QStringList{host, QStringLiteral("Settings/FTPPass=eg\x1c\x18\x07")}
        << owner << "key FTPPass";
    // The row switches mail on, which brings the recipient into play; the message names section
    // and key, so that the user finds the line to edit.
    QTest::newRow("control character in the recipient, mail on")
        << "netlark.ini"
        << QStringList{host, QStringLiteral("Settings/eMail=1"),
                       QStringLiteral("SendMail/To=anna@example.org\x1b")}
        << owner << "key To in section [SendMail]";
}

void NetlarkdTest::unusableSettings() {
    QFETCH(QString, name);
    QFETCH(QStringList, entries);
    QFETCH(QFileDevice::Permissions, mode);
    QFETCH(QString, expected);
    peers::TestDir dir;
    const QString file = dir.filePath(name);
    if (name == QLatin1String("folder.ini"))
        QVERIFY(QDir(dir.path()).mkdir(name));
    // Rows without entries leave the path as it is: missing, or the folder made above.
    if (!entries.isEmpty()) {
        IniFile ini(file);
        writeEntries(ini, entries);
        QVERIFY(ini.save());
        // Set after the save, so that the row's mode is in force whatever mode the save gave the
        // file.
        QVERIFY(QFile::setPermissions(file, mode));
    }

    Daemon daemon;
    QVERIFY(daemon.run({"--config", file, "--once"}));
    // Settings that cannot be used give 2, as a wrong command line does. A publication that was
    // tried and failed gives 1, see onceFailure_data.
    QCOMPARE(daemon.exitCode(), 2);
    QVERIFY2(daemon.err().contains(file), daemon.report());
    QVERIFY2(daemon.err().contains(expected), daemon.report());
    QVERIFY2(daemon.out().isEmpty(), daemon.report());
}

void NetlarkdTest::settingsFileRefused_data() {
    // folder MODE, folder nobody, file MODE, file nobody, link, large, lock link, mark
    QTest::addColumn<QString>("setup");
    // The one line on stderr after "netlarkd: "; %D the folder, %F the file,
    // %U this user.
    QTest::addColumn<QString>("expected");

    // The hint takes the write right from group and others alike, which fits this row and the next
    // one.
    QTest::newRow("folder writable by all")
        << "folder 0777"
        << "others may write to the settings folder %D (mode 0777); fix it with: chmod go-w %D";
    QTest::newRow("folder writable by the group")
        << "folder 0775"
        << "others may write to the settings folder %D (mode 0775); fix it with: chmod go-w %D";
    // /tmp is such a folder: taking others' write from it would break the system.
    QTest::newRow("sticky folder writable by all")
        << "folder 1777"
        << "others may write to the settings folder %D (mode 1777); move the settings file into "
           "a folder of your own";
    // Ownership is judged apart from the mode: nothing here is writable by others, but the owner
    // could still replace the file.
    QTest::newRow("another user's folder")
        << "folder nobody"
        << "the settings folder %D belongs to user nobody; move the settings file into a folder "
           "of your own";
    // The hint says "check it" first, since another user may have written the content, and then
    // names the present user as the new owner.
    QTest::newRow("another user's file")
        << "file nobody"
        << "the settings file %F belongs to user nobody; check it, then fix it "
           "with: chown %U %F";
    // Mode 0666 opens reading too, but the write right is what the expected line names.
    QTest::newRow("file writable by all")
        << "file 0666"
        << "others may write to the settings file %F (mode 0666); fix it with: chmod go-w %F";
    QTest::newRow("a symbolic link") << "link"
                                     << "%F: ist ein symbolischer Link, abgelehnt";
    // 200 x 1024 x 1024 = 209715200 bytes, the size that the test gives the file.
    QTest::newRow("larger than 1 MiB")
        << "large"
        << "%F: ist zu groß (209715200 Bytes, höchstens 1 MiB), abgelehnt";
    // The settings file itself is in order here. The lock beside it is refused for the same reason
    // as a linked settings file: opening it would create or change a file somewhere else.
    QTest::newRow("a symbolic link at the lock file")
        << "lock link"
        << "%F.lock: ist ein symbolischer Link, abgelehnt";
    // Read past the mark: the first section counts, with its faults.
    QTest::newRow("a byte-order mark")
        << "mark"
        << "control character in field \"FTP-User-Name\" (key FTPUser in section "
           "[Settings]) of %F";
}

void NetlarkdTest::settingsFileRefused() {
    QFETCH(QString, setup);
    QFETCH(QString, expected);
    // Handing a file to another user needs root, so just the rows with "nobody" are skipped
    // elsewhere.
    if (setup.contains(QLatin1String("nobody")) && !peers::runningAsRoot())
        QSKIP("giving a file to another user needs root");
    peers::TestDir dir;
    // A folder of its own inside the test's folder: its mode and owner can be changed freely, and
    // the link targets lie outside it.
    const QString folder = dir.filePath(QStringLiteral("cfg"));
    QVERIFY(QDir().mkdir(folder));
    const QString file = folder + QStringLiteral("/netlark.ini");
    const QByteArray user = setup == QLatin1String("mark") ? "ich\x01du" : "lark";
    // Written as raw bytes rather than through IniFile, because the row with the byte-order mark
    // needs control over the very first bytes.
    const QByteArray content = "[Settings]\r\nFTPHost=127.0.0.1\r\nFTPUser=" + user +
                               "\r\nFTPPass=" + ScramblePassword(FtpPassword).toLatin1() + "\r\n";
    // For the linked file the content goes to elsewhere.ini, and the settings path becomes a link
    // to it further down.
    const QString written =
        setup == QLatin1String("link") ? dir.filePath(QStringLiteral("elsewhere.ini")) : file;
    {
        // The block ends before the permissions are set, which closes the file and writes out what
        // is still buffered.
        QFile out(written);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QVERIFY(out.write((setup == QLatin1String("mark") ? "\xEF\xBB\xBF" : "") + content) > 0);
        // Sparse: the test writes none of it either.
        if (setup == QLatin1String("large"))
            QVERIFY(out.resize(qint64(200) * 1024 * 1024));
    }
    // Starts out private in all rows, so that the change made below is the one thing to object to.
    QVERIFY(QFile::setPermissions(written, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QByteArray folderPath = QFile::encodeName(folder);
    const QByteArray filePath = QFile::encodeName(file);
    const QStringList words = setup.split(u' ');
    // Read as octal: "1777" gives the sticky bit and 0777. For "folder nobody" the conversion
    // fails and gives 0, so the tests for mode below pass that row on to the branch with chown.
    // Words without a second part give 0 too.
    const mode_t mode = mode_t(words.value(1).toUInt(nullptr, 8));
    if (setup == QLatin1String("link"))
        QVERIFY(QFile::link(written, file));
    else if (setup == QLatin1String("lock link"))
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere.lock")), file + ".lock"));
    else if (words.first() == QLatin1String("folder") && mode)
        QVERIFY(::chmod(folderPath.constData(), mode) == 0);
    else if (setup == QLatin1String("folder nobody"))
        QVERIFY(::chown(folderPath.constData(), 65534, 65534) == 0);
    else if (words.first() == QLatin1String("file") && mode)
        QVERIFY(::chmod(filePath.constData(), mode) == 0);
    else if (setup == QLatin1String("file nobody"))
        QVERIFY(::chown(filePath.constData(), 65534, 65534) == 0);

    Daemon daemon;
    QVERIFY(daemon.run({"--config", file, "--once"}));
    QCOMPARE(daemon.exitCode(), 2);
    // The placeholders become this run's paths, and the whole line is compared with its line feed.
    // An additional message, or a second line on stderr, would fail the test, not just a missing
    // one.
    const QString line = QStringLiteral("netlarkd: ") +
                         QString(expected)
                             .replace(QStringLiteral("%D"), folder)
                             .replace(QStringLiteral("%F"), file)
                             .replace(QStringLiteral("%U"), thisUser()) +
                         u'\n';
    QCOMPARE(daemon.err(), line);
    QVERIFY2(daemon.out().isEmpty(), daemon.report());
    // Nothing followed a link: neither file took anything of the program's.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("elsewhere.lock"))));
    // The target of the link still holds exactly the bytes written above.
    if (setup == QLatin1String("link"))
        QCOMPARE(peers::readFile(written), content);
}

void NetlarkdTest::linkedLibraries_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArrayList>("absent");
    // netlarkd needs no display; neither program loads libcurl, only the helper
    // that runs their FTP sessions does, and it needs no more of Qt than Core.
    QTest::newRow("netlarkd") << QStringLiteral(NETLARKD_EXE)
                              << QByteArrayList{"libQt6Gui", "libQt6Widgets", "libcurl"};
    QTest::newRow("netlark") << QStringLiteral(NETLARK_EXE) << QByteArrayList{"libcurl"};
    // The helper's path comes from the environment, where the tests' setup puts it for netlarkd as
    // well.
    QTest::newRow("netlark-ftp") << qEnvironmentVariable("NETLARK_FTP_HELPER")
                                 << QByteArrayList{"libQt6Gui", "libQt6Network"};
}

void NetlarkdTest::linkedLibraries() {
    QFETCH(QString, program);
    QFETCH(QByteArrayList, absent);
    QProcess ldd;
    // ldd follows the libraries of libraries, so one that comes in indirectly is found too.
    ldd.start(QStringLiteral("ldd"), {program});
    QVERIFY(ldd.waitForFinished(10000));
    QCOMPARE(ldd.exitCode(), 0);
    const QByteArray libraries = ldd.readAllStandardOutput();
    // A positive check first: if ldd printed nothing useful, the absences below would hold without
    // proving a thing.
    QVERIFY2(libraries.contains("libQt6Core.so"), libraries.constData());
    for (const QByteArray& library : absent)
        QVERIFY2(!libraries.contains(library), libraries.constData());
}

// Six runs on one settings file, where what a run leaves on record decides what the next one does.
// The number of mails follows them: 1 after the first, still 1 unchanged, 2 forced, 3 with a new
// address, 4 with edited settings, still 4 for the file without the note.
void NetlarkdTest::oncePublishesOnlyWhatChanged() {
    if (!peers::runningAsRoot())
        QSKIP("pure-ftpd runs only as root");
    PublishingPeers p;
    startPublishingPeers(p, "203.0.113.5");
    if (QTest::currentTestFailed())
        return;
    auto& [http, ftp, smtp] = p;

    peers::TestDir dir;
    const QString file = dir.filePath(QStringLiteral("netlark.ini"));
    IniFile ini(file);
    writeTargets(ini, {http.port(), QStringLiteral("/static/addr.html"), ftp.port(), FtpPassword,
                       smtp.server()});
    // The log file is switched on so that stdout can be compared with it below.
    ini.writeBool(Settings, u"LogFile", true);
    QVERIFY(ini.save());
    const QString page = ftp.home() + QStringLiteral("/ip/index.html");

    Daemon first;
    QVERIFY(first.run({"--config", file, "--once"}));
    QCOMPARE(first.exitCode(), 0);
    QVERIFY2(peers::readFile(page).contains("<a href=\"http://203.0.113.5/\">203.0.113.5</a>"),
             first.report());
    QCOMPARE(smtp.messages().size(), 1);
    // The mail names the address in its subject, so the subject shows which publication sent it.
    QCOMPARE(subjectOf(smtp.messages().at(0)), QByteArray("dynamische IP-Adresse ist 203.0.113.5"));
    // Written once page and mail are out; the second run compares against this value.
    QCOMPARE(oldAddress(file), QStringLiteral("203.0.113.5"));
    QVERIFY2(first.err().isEmpty(), first.report());
    // stdout: the status lines as the log file has them.
    const QStringList texts = statusTexts(first.out());
    QVERIFY2(
        linesInOrder(texts, {"Netlark gestartet am", "IP-Adresse ermittelt als 203.0.113.5",
                             "FTP-Upload OK mit 203.0.113.5 als /ip/index.html", "Mailversand OK"}),
        first.report());
    const QDir logs(dir.path(), QStringLiteral("Lark*.log"));
    // One run writes one log, whose name begins with "Lark".
    QCOMPARE(logs.count(), 1u);
    // The log is Latin-1 with CR LF, while stdout has LF alone. Decoded and without its CRs it
    // must equal stdout, time stamps included.
    const QString log = QString::fromLatin1(peers::readFile(logs.filePath(logs[0]))).remove(u'\r');
    QCOMPARE(first.out(), log);
    // Stdout equals the log, so this check covers both.
    QVERIFY(!log.contains(FtpPassword) && !log.contains(MailPassword));

    // The same address again: nothing goes out.
    QVERIFY(QFile::remove(page));
    Daemon unchanged;
    QVERIFY(unchanged.run({"--config", file, "--once"}));
    QCOMPARE(unchanged.exitCode(), 0);
    QVERIFY2(unchanged.out().contains(QStringLiteral("IP-Adresse(n) unverändert 203.0.113.5")),
             unchanged.report());
    // No login line means that the server was not contacted at all, rather than contacted and
    // found up to date.
    QVERIFY2(!unchanged.out().contains(QStringLiteral("FTP-Login")), unchanged.report());
    QVERIFY(!QFile::exists(page));
    QCOMPARE(smtp.messages().size(), 1);

    // The address is still the one on record, so --force alone brings the page back that was
    // removed above.
    Daemon forced;
    QVERIFY(forced.run({"--config", file, "--once", "--force"}));
    QCOMPARE(forced.exitCode(), 0);
    QVERIFY2(peers::readFile(page).contains("203.0.113.5"), forced.report());
    QCOMPARE(smtp.messages().size(), 2);

    // The source keeps running with the same port; the page it serves is the one thing that
    // changes, so the new address causes this publication.
    QVERIFY(http.setPage(QStringLiteral("addr.html"), peers::addressPage("203.0.113.9")));
    Daemon changed;
    QVERIFY(changed.run({"--config", file, "--once"}));
    QCOMPARE(changed.exitCode(), 0);
    QVERIFY2(peers::readFile(page).contains("203.0.113.9"), changed.report());
    QCOMPARE(smtp.messages().size(), 3);
    QCOMPARE(subjectOf(smtp.messages().at(2)), QByteArray("dynamische IP-Adresse ist 203.0.113.9"));
    QCOMPARE(oldAddress(file), QStringLiteral("203.0.113.9"));

    // Settings edited between two runs: the same address goes where they say.
    const QString moved = ftp.home() + QStringLiteral("/ip/neu.html");
    {
        // Opened afresh, because the runs have written the file since ini was read: saving the old
        // object could bring back the values from before them.
        IniFile edit(file);
        edit.writeString(Settings, u"FTPSite", QStringLiteral("/ip/neu.html"));
        QVERIFY(edit.save());
    }
    Daemon edited;
    QVERIFY(edited.run({"--config", file, "--once"}));
    QCOMPARE(edited.exitCode(), 0);
    // The first line gives the reason for publishing an unchanged address, and it must come before
    // the upload.
    QVERIFY2(
        linesInOrder(statusTexts(edited.out()), {"Einstellungen geändert, wird neu veröffentlicht",
                                                 "FTP-Upload OK mit 203.0.113.9 als /ip/neu.html"}),
        edited.report());
    QVERIFY2(peers::readFile(moved).contains("203.0.113.9"), edited.report());
    QCOMPARE(smtp.messages().size(), 4);

    // A file from before the settings were noted keeps what it always meant.
    {
        IniFile edit(file);
        // PublishedWith is what lets a run notice changed settings. Without it the edited page
        // path alone does not lead to a new publication, although it differs from that of the run
        // before.
        edit.eraseKey(u"OldAdr", u"PublishedWith");
        edit.writeString(Settings, u"FTPSite", QStringLiteral("/ip/index.html"));
        QVERIFY(edit.save());
    }
    Daemon older;
    QVERIFY(older.run({"--config", file, "--once"}));
    QVERIFY2(older.out().contains(QStringLiteral("IP-Adresse(n) unverändert 203.0.113.9")),
             older.report());
    // Still four: the run without the note sent no mail.
    QCOMPARE(smtp.messages().size(), 4);
}

void NetlarkdTest::onceFailure_data() {
    QTest::addColumn<QString>("ftpMode");
    QTest::addColumn<QString>("ftpPassword");
    QTest::addColumn<QString>("sourcePath");
    QTest::addColumn<bool>("sourceUp");
    QTest::addColumn<bool>("mailRefused");
    QTest::addColumn<QString>("tempSite");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("line"); // lines in order, "\n" between; "%FTP%": the FTP port

    // Paths for the rows: a source that names the address, and a local page that can be written.
    const QString source = QStringLiteral("/as/203.0.113.5");
    const QString temp = QStringLiteral("temp.htm");
    // A wrong password, answered by the scripted server at once. Nothing was published, so the
    // exit code is 1.
    QTest::newRow("login refused")
        << "ok"
        << "falsch" << source << true << false << temp << 1 << "FTP-Login gescheitert";
    // The detail follows its failure as a line of its own.
    QTest::newRow("login refused, with its detail")
        << "ok"
        << "falsch" << source << true << false << temp << 1
        << "FTP-Login gescheitert\n127.0.0.1:%FTP%: Antwort des Servers: \"530 Authentication "
           "failed.\"";
    // The login works here and the upload is refused, which must give the upload's message and not
    // that of the login.
    QTest::newRow("store refused") << "refuse-stor" << FtpPassword << source << true << false
                                   << temp << 1 << "FTP-Upload gescheitert";
    // The source answers, but with a page that holds no address: a different failure from a source
    // that does not answer, as in the next row.
    QTest::newRow("no address in the reply")
        << "ok" << FtpPassword << "/none" << true << false << temp << 1
        << "keine IP-Adresse in Abfrageseite enthalten";
    QTest::newRow("address source down") << "ok" << FtpPassword << source << false << false << temp
                                         << 1 << "HTTP-Server nicht erreicht";
    // The upload has succeeded by then. A refused mail alone still makes the run fail and leaves
    // the old address on record.
    QTest::newRow("mail refused") << "ok" << FtpPassword << source << true << true << temp << 1
                                  << "Mailversand gescheitert";
    // The folder "fehlt" does not exist, so the page cannot be written on this computer. That is a
    // fault of the settings rather than of a server, hence 2 and not 1.
    QTest::newRow("page cannot be written")
        << "ok" << FtpPassword << source << true << false << "fehlt/temp.htm" << 2
        << "Schreibfehler bei lokaler temporärer Seite";
}

// Refusals come from the scripted FTP peer: pure-ftpd makes a refused login
// wait for seconds and never refuses a store on demand.
void NetlarkdTest::onceFailure() {
    QFETCH(QString, ftpMode);
    QFETCH(QString, ftpPassword);
    QFETCH(QString, sourcePath);
    QFETCH(bool, sourceUp);
    QFETCH(bool, mailRefused);
    QFETCH(QString, tempSite);
    QFETCH(int, exitCode);
    QFETCH(QString, line);

    peers::HttpServer http;
    QVERIFY2(http.start(), http.output().constData());
    peers::FaultFtpPeer ftp;
    QVERIFY2(ftp.start(ftpMode, FtpUser, FtpPassword), ftp.output().constData());
    QVERIFY(QDir(ftp.home()).mkdir(QStringLiteral("ip")));
    peers::SmtpPeer smtp;
    peers::SmtpPeer::Options mailOptions;
    // The peer turns down the recipient, so the session starts normally and fails in its middle.
    if (mailRefused)
        mailOptions.refuse = QStringList{Recipient};
    QVERIFY2(smtp.start(mailOptions), smtp.output().constData());

    peers::TestDir dir;
    const QString file = dir.filePath(QStringLiteral("netlark.ini"));
    IniFile ini(file);
    // With the source down, the settings name a free port, where the connection is refused right
    // away and no timeout has to pass.
    writeTargets(ini, {sourceUp ? http.port() : peers::freePort(), sourcePath, ftp.port(),
                       ftpPassword, smtp.server()});
    ini.writeString(Settings, u"TempSite", tempSite);
    // A different address on record makes the run want to publish; the same value must still be
    // there after the failure.
    ini.writeString(OldAdr, u"Adr1", QStringLiteral("198.51.100.1"));
    QVERIFY(ini.save());

    Daemon daemon;
    QVERIFY(daemon.run({"--config", file, "--once"}));
    // The column holds prefixes separated by line feeds. The port of this run replaces %FTP%
    // first, since it is not known when the rows are made.
    QVERIFY2(linesInOrder(statusTexts(daemon.out()),
                          line.replace(u"%FTP%"_qs, QString::number(ftp.port())).split(u'\n')),
             daemon.report());
    QCOMPARE(daemon.exitCode(), exitCode);
    // What was published last stays on record, so the next run tries again.
    QCOMPARE(oldAddress(file), QStringLiteral("198.51.100.1"));
}

void NetlarkdTest::offlinePage() {
    if (!peers::runningAsRoot())
        QSKIP("pure-ftpd runs only as root");
    PublishingPeers p;
    startPublishingPeers(p, "203.0.113.5");
    if (QTest::currentTestFailed())
        return;
    auto& [http, ftp, smtp] = p;

    peers::TestDir dir;
    const QString file = dir.filePath(QStringLiteral("netlark.ini"));
    IniFile ini(file);
    writeTargets(ini, {http.port(), QStringLiteral("/as/203.0.113.5"), ftp.port(), FtpPassword,
                       smtp.server()});
    // On record is the very address that the source will give. If --offline did not clear it, the
    // later --once would find nothing new and leave the offline page in place.
    ini.writeString(OldAdr, u"Adr1", QStringLiteral("203.0.113.5"));
    QVERIFY(ini.save());
    const QString page = ftp.home() + QStringLiteral("/ip/index.html");

    Daemon offline;
    QVERIFY(offline.run({"--config", file, "--offline"}));
    QCOMPARE(offline.exitCode(), 0);
    QVERIFY2(peers::readFile(page).contains("zur Zeit offline!"), offline.report());
    QCOMPARE(smtp.messages().size(), 1);
    // The mail goes out for the offline page as well, with "offline" in place of the address.
    QCOMPARE(subjectOf(smtp.messages().at(0)), QByteArray("dynamische IP-Adresse ist offline"));
    QCOMPARE(oldAddress(file), QString());

    // After the offline page the same address is published again.
    Daemon online;
    QVERIFY(online.run({"--config", file, "--once"}));
    QCOMPARE(online.exitCode(), 0);
    QVERIFY2(peers::readFile(page).contains("203.0.113.5"), online.report());
    // One mail for the offline page and one for the return.
    QCOMPARE(smtp.messages().size(), 2);
}

// Installed the way the window's settings are found: the settings file beside
// the program, no --config; the FTP helper where a package has it, in
// ../lib/netlark.
void NetlarkdTest::automaticModeUntilStopped() {
    if (!peers::runningAsRoot())
        QSKIP("pure-ftpd runs only as root");
    PublishingPeers p;
    startPublishingPeers(p, "203.0.113.5");
    if (QTest::currentTestFailed())
        return;
    // Named one by one: a lambda below takes smtp, which a structured binding
    // cannot give it before C++20's rule reached every compiler.
    auto& http = p.http;
    auto& ftp = p.ftp;
    auto& smtp = p.smtp;

    peers::TestDir dir;
    // The layout of an installation: bin for the program and its settings file, lib/netlark beside
    // bin for the helper.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("bin")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("lib/netlark")));
    const QString program = dir.filePath(QStringLiteral("bin/netlarkd"));
    QVERIFY(QFile::copy(QStringLiteral(NETLARKD_EXE), program));
    // The owner may read and execute, which is all that the copy needs.
    QVERIFY(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QVERIFY(QFile::copy(qEnvironmentVariable("NETLARK_FTP_HELPER"),
                        dir.filePath(QStringLiteral("lib/netlark/netlark-ftp"))));
    const QString file = dir.filePath(QStringLiteral("bin/netlark.ini"));
    IniFile ini(file);
    writeTargets(ini, {http.port(), QStringLiteral("/static/addr.html"), ftp.port(), FtpPassword,
                       smtp.server()});
    QVERIFY(ini.save());
    const QString page = ftp.home() + QStringLiteral("/ip/index.html");

    Daemon daemon(program);
    // Empties the variable that otherwise leads to the helper, so the upload works only if the
    // program finds it by its own location.
    daemon.setEnvironment(QStringLiteral("NETLARK_FTP_HELPER"), QString());
    // Without --config, so the program has to find the settings file beside itself.
    QVERIFY(daemon.start({}));
    QVERIFY2(daemon.waitForLine(QStringLiteral("Mailversand OK"), 20), daemon.report());
    QVERIFY(peers::readFile(page).contains("203.0.113.5"));
    QCOMPARE(smtp.messages().size(), 1);

    // The next round would come ten seconds later; the signal brings it forward.
    QVERIFY(http.setPage(QStringLiteral("addr.html"), peers::addressPage("203.0.113.9")));
    // The signal comes after the page has changed; in the other order the round could still read
    // the old address.
    daemon.signal(SIGUSR1);
    QVERIFY2(daemon.waitForLine(QStringLiteral("IP-Adresse ermittelt als 203.0.113.9"), 5),
             daemon.report());
    // The number of messages that the peer holds is what is waited for: that shows the second mail
    // has arrived, whatever the output says.
    QVERIFY2(waitFor([&] { return smtp.messages().size() == 2; }, 10), daemon.report());
    QVERIFY(peers::readFile(page).contains("203.0.113.9"));
    QCOMPARE(subjectOf(smtp.messages().at(1)), QByteArray("dynamische IP-Adresse ist 203.0.113.9"));
    QVERIFY2(daemon.waitForLine(QStringLiteral("Mailversand OK"), 5), daemon.report());

    QElapsedTimer stopping;
    stopping.start();
    daemon.signal(SIGTERM);
    // The limit for the wait and the measured time are the same 2 seconds: a service manager's
    // stop must end well before its patience does, even with a timer for the next round pending.
    QVERIFY2(daemon.waitForExit(2000), daemon.report());
    QVERIFY(stopping.elapsed() < 2000);
    QCOMPARE(daemon.exitCode(), 0);
    QCOMPARE(oldAddress(file), QStringLiteral("203.0.113.9"));
    // statusTexts marks a line without a time stamp, so this finds output that did not come
    // through the status list.
    QVERIFY(!statusTexts(daemon.out()).join(u'\n').contains(QStringLiteral("UNSTAMPED")));
    QVERIFY2(daemon.err().isEmpty(), daemon.report());
}

void NetlarkdTest::hangupRereadsSettings() {
    if (!peers::runningAsRoot())
        QSKIP("pure-ftpd runs only as root");
    peers::HttpServer http;
    QVERIFY2(http.start(), http.output().constData());
    peers::PureFtpd ftp;
    QVERIFY2(ftp.start(FtpUser, FtpPassword), ftp.output().constData());
    QVERIFY(ftp.makeDir(QStringLiteral("ip")));

    peers::TestDir dir;
    const QString file = dir.filePath(QStringLiteral("netlark.ini"));
    {
        IniFile ini(file);
        // The sixth value is the message level, 0 in place of the default 4.
        writeTargets(
            ini, {http.port(), QStringLiteral("/as/203.0.113.5"), ftp.port(), FtpPassword, {}, 0});
        QVERIFY(ini.save());
    }
    const QString page = ftp.home() + QStringLiteral("/ip/index.html");

    Daemon daemon;
    QVERIFY(daemon.start({"--config", file}));
    // The upload line appears at level 0 too, so it can serve as the sign that the first round is
    // done.
    QVERIFY2(daemon.waitForLine(QStringLiteral("FTP-Upload OK mit 203.0.113.5"), 20),
             daemon.report());
    // Message level 0 hides the progress lines.
    QVERIFY2(!daemon.out().contains(QStringLiteral("Adressabfrage wird gestartet")),
             daemon.report());

    {
        // Changes two settings at once, while the program runs: the level, seen at once in the
        // output, and the source path, seen in the next round.
        IniFile ini(file);
        ini.writeInteger(Settings, u"MsgLevel", 4);
        ini.writeString(Settings, u"IPSource",
                        QStringLiteral("127.0.0.1:%1/as/203.0.113.7").arg(http.port()));
        QVERIFY(ini.save());
    }
    daemon.signal(SIGHUP);
    // The new message level already lists the reload's own line.
    QVERIFY2(daemon.waitForLine(QStringLiteral("Einstellungen neu gelesen"), 5), daemon.report());
    // The reload does not have to start a round by itself; this signal asks for one now instead of
    // at the next interval.
    daemon.signal(SIGUSR1);
    QVERIFY2(daemon.waitForLine(QStringLiteral("FTP-Upload OK mit 203.0.113.7"), 10),
             daemon.report());
    // Between the two addresses stands the progress line that was absent at level 0, so the level
    // changed with the reload and not before.
    QVERIFY2(linesInOrder(statusTexts(daemon.out()),
                          {"FTP-Upload OK mit 203.0.113.5", "Adressabfrage wird gestartet",
                           "IP-Adresse ermittelt als 203.0.113.7"}),
             daemon.report());
    QVERIFY(peers::readFile(page).contains("203.0.113.7"));

    daemon.signal(SIGTERM);
    QVERIFY2(daemon.waitForExit(2000), daemon.report());
    QCOMPARE(daemon.exitCode(), 0);
    QCOMPARE(oldAddress(file), QStringLiteral("203.0.113.7"));
}

// The server takes the page but never confirms it: the upload would wait for
// its reply for a minute.
void NetlarkdTest::stopDuringStalledUpload() {
    FaultPeers p;
    startFaultPeers(p, QStringLiteral("stall-reply"));
    if (QTest::currentTestFailed())
        return;
    const QString& file = p.file;

    Daemon daemon;
    QVERIFY(daemon.start({"--config", file}));
    QVERIFY2(daemon.waitForLine(QStringLiteral("FTP-Upload gestartet"), 20), daemon.report());
    // The page as it was made locally, beside the settings file. Its size tells when the server
    // has the whole of it.
    const QString local = p.dir.filePath(QStringLiteral("temp.htm"));
    // The page goes up under a name of its own first.
    const QString remote = p.ftp.home() + QStringLiteral("/ip/.index.html.netlark-upload");
    // Equal sizes mean that the data is through and that the upload now waits for a confirmation
    // which does not come: the moment the signal should hit.
    QVERIFY2(waitFor([&] { return QFileInfo(remote).size() == QFileInfo(local).size(); }, 10),
             daemon.report());

    QElapsedTimer stopping;
    stopping.start();
    daemon.signal(SIGTERM);
    // The stop has to break off that wait instead of sitting it out.
    QVERIFY2(daemon.waitForExit(2000), daemon.report());
    QVERIFY(stopping.elapsed() < 2000);
    // Being stopped is a normal end for the service, even with an upload cut short.
    QCOMPARE(daemon.exitCode(), 0);
    QVERIFY2(!daemon.out().contains(QStringLiteral("FTP-Upload OK")), daemon.report());
    // No half page under the page's own name.
    QVERIFY(!QFile::exists(p.ftp.home() + QStringLiteral("/ip/index.html")));
    // Nothing was published before: nothing is on record.
    QCOMPARE(oldAddress(file), QString());
}

// The window's list is gone with the program, so stderr keeps a failed save,
// under this program's name.
void NetlarkdTest::failedSaveAtStopNamesTheProgram() {
    peers::HttpServer http;
    QVERIFY2(http.start(), http.output().constData());
    peers::TestDir dir;
    const QString file = dir.filePath(QStringLiteral("netlark.ini"));
    IniFile ini(file);
    // An address for the close to write; no FTP server.
    writeTargets(
        ini, {http.port(), QStringLiteral("/as/203.0.113.5"), peers::freePort(), FtpPassword, {}});
    QVERIFY(ini.save());

    Daemon daemon;
    QVERIFY(daemon.start({"--config", file}));
    // The login fails because nothing listens on the port. By then the address has been found, so
    // the program has something to save at its end.
    QVERIFY2(daemon.waitForLine(QStringLiteral("FTP-Login gescheitert"), 20), daemon.report());
    // Someone puts a link where the settings were: the close writes nothing through it.
    const QString moved = dir.filePath(QStringLiteral("moved.ini"));
    // The settings keep their content under a new name, and the old name becomes a link to it, all
    // while the program runs: the check for links has to happen at the save, not just at the
    // start.
    QVERIFY(QFile::rename(file, moved));
    QVERIFY(QFile::link(moved, file));
    daemon.signal(SIGTERM);
    QVERIFY2(daemon.waitForExit(5000), daemon.report());
    // Compared as a whole: the line begins with "netlarkd:" and names the path as it was given on
    // the command line, not the link's target.
    QCOMPARE(daemon.err(),
             QStringLiteral("netlarkd: Einstellungen nicht gespeichert: %1: ist ein symbolischer "
                            "Link, abgelehnt\n")
                 .arg(file));
}

void NetlarkdTest::stopLeavesTheAddressUnpublished_data() {
    QTest::addColumn<QStringList>("firstArgs"); // besides --config
    QTest::addColumn<QString>("ftpMode");       // of the FTP peer the stopped run meets
    QTest::addColumn<bool>("mailStalls");       // else no mail
    QTest::addColumn<int>("stopSignal");
    QTest::addColumn<bool>("nextOnce"); // else the service starts again

    // An empty list starts the automatic mode, --once a single round; both must behave alike when
    // stopped.
    const QStringList service;
    const QStringList once{QStringLiteral("--once")};
    // The modes stop the upload at different points: with the page sent but unconfirmed, within
    // its data, or at RNTO, the FTP command that gives the uploaded file its final name. In the
    // mail rows the upload succeeds and the mail hangs.
    QTest::newRow("during the upload, then --once")
        << service << "stall-reply" << false << SIGTERM << true;
    QTest::newRow("during the upload, SIGINT, then the service")
        << service << "stall-data" << false << SIGINT << false;
    QTest::newRow("during the rename, then --once")
        << service << "stall-at-RNTO" << false << SIGTERM << true;
    QTest::newRow("--once during the rename, then --once")
        << once << "stall-at-RNTO" << false << SIGTERM << true;
    QTest::newRow("during the mail, then --once") << service << "ok" << true << SIGTERM << true;
    QTest::newRow("during the mail, then the service")
        << service << "ok" << true << SIGTERM << false;
}

// Stopped before its publication ended, netlarkd keeps the address last
// published on record, so the next run finds the new one again and publishes it.
void NetlarkdTest::stopLeavesTheAddressUnpublished() {
    QFETCH(QStringList, firstArgs);
    QFETCH(QString, ftpMode);
    QFETCH(bool, mailStalls);
    QFETCH(int, stopSignal);
    QFETCH(bool, nextOnce);

    // The two addresses differ, so the record tells which publication counted: the old one after
    // the stop, the new one after the next run.
    const QString published = QStringLiteral("198.51.100.1");
    const QString found = QStringLiteral("203.0.113.5");
    peers::HttpServer http;
    QVERIFY2(http.start(), http.output().constData());
    peers::FaultFtpPeer stalled;
    QVERIFY2(stalled.start(ftpMode, FtpUser, FtpPassword), stalled.output().constData());
    QVERIFY(QDir(stalled.home()).mkdir(QStringLiteral("ip")));
    // Takes the whole message and never confirms it.
    peers::MailFaultPeer silentMail;
    if (mailStalls)
        QVERIFY(silentMail.start(peers::MailFaultPeer::silentAfterMessage()));

    peers::TestDir dir;
    const QString file = dir.filePath(QStringLiteral("netlark.ini"));
    {
        IniFile ini(file);
        writeTargets(ini, {http.port(), QStringLiteral("/as/") + found, stalled.port(), FtpPassword,
                           mailStalls ? silentMail.server() : QString()});
        // Replaces the value from writeTargets: these mails go out without a login.
        ini.writeString(SendMail, u"Auth", QStringLiteral("no"));
        ini.writeString(OldAdr, u"Adr1", published);
        QVERIFY(ini.save());
    }

    Daemon first;
    QVERIFY(first.start(firstArgs + QStringList{"--config", file}));
    // Waits until the publication hangs at the intended point. For mail that is the line with a
    // single dot, which ends a message in SMTP; for FTP it is the peer's own note that it has
    // stalled.
    if (mailStalls)
        QVERIFY2(waitFor([&] { return silentMail.received().contains("\n.\r\n"); }, 20),
                 first.report());
    else
        QVERIFY2(waitFor([&] { return stalled.output().contains("STALLED"); }, 20),
                 first.report() + stalled.output());
    first.signal(stopSignal);
    QVERIFY2(first.waitForExit(5000), first.report());
    // A stop on request is no failure, even for --once, whose publication did not finish.
    QCOMPARE(first.exitCode(), 0);
    // The step that was hanging must not be reported as done.
    QVERIFY2(!first.out().contains(mailStalls ? QStringLiteral("Mailversand OK")
                                              : QStringLiteral("FTP-Upload OK")),
             first.report());
    QCOMPARE(oldAddress(file), published);

    // A new server that behaves, with an empty folder and a port of its own: a page found there
    // can come from the second run alone.
    peers::FaultFtpPeer ftp;
    QVERIFY2(ftp.start(QStringLiteral("ok"), FtpUser, FtpPassword), ftp.output().constData());
    QVERIFY(QDir(ftp.home()).mkdir(QStringLiteral("ip")));
    peers::SmtpPeer smtp;
    if (mailStalls)
        QVERIFY2(smtp.start(), smtp.output().constData());
    {
        // Points the file at the new peers. The record is left as the stopped run kept it, since
        // that is what the second run has to go by.
        IniFile ini(file);
        ini.writeString(Settings, u"FTPHost", QStringLiteral("127.0.0.1:%1").arg(ftp.port()));
        if (mailStalls)
            ini.writeString(SendMail, u"Server", smtp.server());
        QVERIFY(ini.save());
    }
    QStringList lines{QStringLiteral("IP-Adresse ermittelt als ") + found,
                      QStringLiteral("FTP-Upload OK mit %1 als /ip/index.html").arg(found)};
    if (mailStalls)
        lines << QStringLiteral("Mailversand OK");
    Daemon next;
    // --once ends by itself. The service has to be watched for its last expected line, the mail or
    // else the upload, and then stopped.
    if (nextOnce) {
        QVERIFY(next.run({"--config", file, "--once"}));
    } else {
        QVERIFY(next.start({"--config", file}));
        QVERIFY2(next.waitForLine(lines.constLast(), 20), next.report());
        next.signal(SIGTERM);
        QVERIFY2(next.waitForExit(5000), next.report());
    }
    QCOMPARE(next.exitCode(), 0);
    QVERIFY2(linesInOrder(statusTexts(next.out()), lines), next.report());
    QVERIFY2(
        peers::readFile(ftp.home() + QStringLiteral("/ip/index.html")).contains(found.toLatin1()),
        next.report());
    if (mailStalls)
        QCOMPARE(smtp.messages().size(), 1);
    // Now that the publication went through to its end, the new address takes the old one's place.
    QCOMPARE(oldAddress(file), found);
}

// Stopped by the service manager, it leaves the offline page on the server;
// an upload of the address under way at that moment ends first, rather than
// being overwritten by the offline page while it is sent.
void NetlarkdTest::offlinePageOnStop_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("midUpload");
    QTest::newRow("after an upload") << QStringLiteral("ok") << false;
    // The peer answers the rename late but does answer, so the upload can finish after the signal.
    QTest::newRow("during an upload") << QStringLiteral("late-at-RNTO") << true;
}

void NetlarkdTest::offlinePageOnStop() {
    QFETCH(QString, mode);
    QFETCH(bool, midUpload);
    FaultPeers p;
    startFaultPeers(p, mode);
    if (QTest::currentTestFailed())
        return;
    const QString& file = p.file;
    const QString page = p.page();

    Daemon daemon;
    QVERIFY(daemon.start({"--config", file, "--offline-on-stop"}));
    // Sends the signal either while the rename is waiting for its answer or after the upload was
    // reported, depending on the row.
    if (midUpload) {
        QTRY_VERIFY_WITH_TIMEOUT(p.ftp.output().contains("LATE RNTO"), 20000);
    } else {
        QVERIFY2(daemon.waitForLine(QStringLiteral("FTP-Upload OK mit 203.0.113.5"), 20),
                 daemon.report());
        QVERIFY(peers::readFile(page).contains("203.0.113.5"));
    }

    daemon.signal(SIGTERM);
    // Allows 20 seconds where other stops get 2 or 5: the end now includes the running upload and
    // that of the offline page.
    QVERIFY2(daemon.waitForExit(20000), daemon.report());
    QCOMPARE(daemon.exitCode(), 0);
    // Both uploads must be reported, also in the row stopped midway. That shows the first one was
    // finished and not dropped in favour of the offline page.
    QVERIFY2(daemon.report().contains("FTP-Upload OK mit 203.0.113.5"), daemon.report());
    QVERIFY2(daemon.report().contains("FTP-Upload OK mit offline"), daemon.report());
    QVERIFY2(peers::readFile(page).contains("zur Zeit offline!"), daemon.report());
    QVERIFY(!peers::readFile(page).contains("203.0.113.5"));
    // Nothing counts as published any more: the next start publishes again.
    QCOMPARE(oldAddress(file), QString());
    // The late server would slow down a further run; the row with the normal one shows the return.
    if (midUpload)
        return;
    Daemon once;
    QVERIFY(once.run({"--config", file, "--once"}));
    QCOMPARE(once.exitCode(), 0);
    QVERIFY2(peers::readFile(page).contains("203.0.113.5"), once.report());
}

void NetlarkdTest::sftpHostKeys() {
    if (!peers::runningAsRoot())
        QSKIP("the test's sshd logs in a system user of its own: root only");
    peers::HttpServer http;
    QVERIFY(http.setPage(QStringLiteral("addr.html"), peers::addressPage("203.0.113.9")));
    QVERIFY2(http.start(), http.output().constData());
    peers::Sshd sshd;
    QVERIFY2(sshd.start(FtpPassword), sshd.output().constData());

    peers::TestDir dir;
    const QString file = dir.filePath(QStringLiteral("netlark.ini"));
    IniFile ini(file);
    // Port 0 is a placeholder: the FTP host written here is replaced by the SFTP one in the next
    // step.
    writeTargets(ini, {http.port(), QStringLiteral("/static/addr.html"), 0, FtpPassword, {}});
    ini.writeString(Settings, u"FTPHost", QStringLiteral("sftp://127.0.0.1:%1").arg(sshd.port()));
    ini.writeString(Settings, u"FTPUser", sshd.user());
    // Without a leading slash, so the page lands in the home folder of the user who logs in.
    ini.writeString(Settings, u"FTPSite", QStringLiteral("index.html"));
    QVERIFY(ini.save());
    const QString page = sshd.home() + QStringLiteral("/index.html");
    // The file beside the settings where netlarkd keeps the keys it was told to accept.
    const QString knownHosts = dir.filePath(QStringLiteral("known_hosts"));
    const QString trust = QStringLiteral("--trust-host-key");
    // Returned through a pointer because Daemon holds a QProcess, which can be neither copied nor
    // moved.
    const auto daemon = [&] {
        auto d = std::make_unique<Daemon>();
        // No key of the user's own ~/.ssh/known_hosts counts.
        d->setEnvironment(QStringLiteral("HOME"), dir.path());
        return d;
    };

    // Four runs follow, each with a different state of the known keys: none, accepted on the
    // command line, a different one stored, and one in a file that belongs to somebody else.
    const auto refused = daemon();
    QVERIFY(refused->run({"--config", file, "--once"}));
    QCOMPARE(refused->exitCode(), 1);
    // The first arg fills %1 with the port, the second call fills %2 to %4 with fingerprint, file
    // and option; %2 occurs twice. The message is thus a command that the user can copy.
    QVERIFY2(refused->out().contains(QStringLiteral("unbekannter SSH-Schlüssel von 127.0.0.1:%1 "
                                                    "(%2); annehmen mit: netlarkd --config %3 "
                                                    "%4 %2 --once")
                                         .arg(sshd.port())
                                         .arg(sshd.fingerprint(), file, trust)),
             refused->report());
    QVERIFY(!QFile::exists(page));

    const auto trusted = daemon();
    // The fingerprint is given by the caller. With it the run logs in and stores the key, so later
    // runs need no option.
    QVERIFY(trusted->run({"--config", file, "--once", trust, sshd.fingerprint()}));
    QCOMPARE(trusted->exitCode(), 0);
    QVERIFY2(peers::readFile(page).contains("203.0.113.9"), trusted->report());
    QCOMPARE(peers::readFile(knownHosts), sshd.knownHostsLine());

    // A key that differs from the stored one is refused, trusted fingerprint or not.
    dir.writeFile(QStringLiteral("known_hosts"), sshd.otherKeyLine());
    const auto changed = daemon();
    // --force, because the address is already on record from the run before; without it nothing
    // would be sent and the key not looked at.
    QVERIFY(changed->run({"--config", file, "--once", "--force", trust, sshd.fingerprint()}));
    QCOMPARE(changed->exitCode(), 1);
    QVERIFY2(changed->out().contains(QStringLiteral("hat sich geändert")), changed->report());

    // The server's own key, planted in the user's known_hosts by another user: no login.
    QVERIFY(QFile::remove(knownHosts) && QFile::remove(page));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral(".ssh")));
    const QString userFile = dir.filePath(QStringLiteral(".ssh/known_hosts"));
    dir.writeFile(QStringLiteral(".ssh/known_hosts"), sshd.knownHostsLine());
    // Gives the file to another user, with the right key in it: what counts here is who could have
    // written it, not what it says.
    QVERIFY(::chown(QFile::encodeName(userFile).constData(), 65534, 65534) == 0);
    // The trusted run's login is in the server's log before the mark.
    QVERIFY(
        QTest::qWaitFor([&] { return sshd.output().contains("Disconnected from user"); }, 5000));
    // The log of the server grows over all runs; what lies past this length belongs to the next
    // one.
    const qsizetype mark = sshd.output().size();
    const auto planted = daemon();
    QVERIFY(planted->run({"--config", file, "--once", "--force"}));
    (void)QTest::qWaitFor([&] { return sshd.output().mid(mark).contains("Connection closed"); },
                          5000);
    // The file is passed over with a warning, which leaves the key unknown and the run refused as
    // at the start.
    QCOMPARE(planted->exitCode(), 1);
    QVERIFY2(planted->out().contains(QStringLiteral("Warnung: known_hosts-Datei %1 nicht gelesen: "
                                                    "die Datei %1 gehört dem Benutzer nobody")
                                         .arg(userFile)),
             planted->report());
    QVERIFY2(planted->out().contains(QStringLiteral("unbekannter SSH-Schlüssel")),
             planted->report());
    QVERIFY(!QFile::exists(page));
    // sshd writes "password for" when it has judged a password. Its absence, together with the
    // closed connection, shows that the client left before it sent one.
    const QByteArray log = sshd.output().mid(mark);
    QVERIFY2(log.contains("Connection closed") && !log.contains("password for"), log.constData());
}

void NetlarkdTest::passwordSources_data() {
    QTest::addColumn<QStringList>("entries"); // "Section/Key=Value"
    // Files in the test's folder: "name=content", "cred/name=content" in the
    // credentials folder, "open/…" readable by others.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected"); // "%D%": the test's folder

    const QString stored = QStringLiteral("Settings/FTPPass=") + ScramblePassword(FtpPassword);
    // A relative path. The expected texts show it resolved against the folder of the settings
    // file, while the mail row gives an absolute one.
    const QString fromFile = QStringLiteral("Settings/FTPPassFile=ftp.pw");
    // Ends with a line feed, as editors and echo write it. It is not part of the password, as the
    // logins in oncePasswordFrom show.
    const QString password = FtpPassword + u'\n';
    QTest::newRow("settings file") << QStringList{stored} << QStringList{} << 0
                                   << "Passwort FTPPass: aus der Einstellungsdatei (FTPPass in "
                                      "[Settings])";
    QTest::newRow("file") << QStringList{fromFile} << QStringList{"ftp.pw=" + password} << 0
                          << "Passwort FTPPass: aus FTPPassFile in [Settings] (%D%/ftp.pw)";
    // No key in the settings refers to it: a file named like the key in the credentials folder is
    // enough.
    QTest::newRow("credential") << QStringList{} << QStringList{"cred/FTPPass=" + password} << 0
                                << "Passwort FTPPass: aus systemd-Credential FTPPass "
                                   "(%D%/cred/FTPPass)";
    QTest::newRow("mail password from a file")
        << QStringList{stored,
                       "Settings/eMail=1",
                       "SendMail/Server=127.0.0.1",
                       "SendMail/To=" + Recipient,
                       "SendMail/Auth=Auth",
                       "SendMail/AuthPwFile=%D%/mail.pw"}
        << QStringList{"mail.pw=" + MailPassword} << 0
        << "Passwort AuthPw: aus AuthPwFile in [SendMail] (%D%/mail.pw)";
    // The prefix "open/" is taken off before the file is written; it just asks for mode 0604
    // instead of 0600.
    QTest::newRow("file others may read")
        << QStringList{fromFile} << QStringList{"open/ftp.pw=" + password} << 2
        << "FTPPassFile in [Settings] (%D%/ftp.pw): andere dürfen die Datei lesen oder ändern; "
           "ändern mit: chmod 600 %D%/ftp.pw";
    QTest::newRow("file missing") << QStringList{fromFile} << QStringList{} << 2
                                  << "FTPPassFile in [Settings] (%D%/ftp.pw): Ordner oder Datei "
                                     "fehlt";
    // Two sources for one password are refused rather than ranked, even though both hold the same
    // one here, and the message names both places.
    QTest::newRow("settings file and file")
        << QStringList{stored, fromFile} << QStringList{"ftp.pw=" + password} << 2
        << "Passwort FTPPass in [Settings] mehrfach angegeben: FTPPass in [Settings] und "
           "FTPPassFile in [Settings] (%D%/ftp.pw)";
    QTest::newRow("file and credential")
        << QStringList{fromFile} << QStringList{"ftp.pw=" + password, "cred/FTPPass=" + password}
        << 2
        << "mehrfach angegeben: FTPPassFile in [Settings] (%D%/ftp.pw) und systemd-Credential "
           "FTPPass (%D%/cred/FTPPass)";
}

// --check names where each password comes from and every problem, never the
// password; a run refuses the same problems.
void NetlarkdTest::passwordSources() {
    QFETCH(QStringList, entries);
    QFETCH(QStringList, files);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    peers::TestDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("cred")));
    // A copy and not a reference, since the prefix is cut off it below.
    for (QString entry : files) {
        const bool open = entry.startsWith(u"open/");
        if (open)
            entry.remove(0, 5);
        // "cred/FTPPass=..." splits into the path cred/FTPPass and its content. The first equals
        // sign counts, so a password may contain one.
        const qsizetype equals = entry.indexOf(u'=');
        const QString name = entry.left(equals);
        dir.writeFile(name, entry.mid(equals + 1).toUtf8());
        const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        QVERIFY(QFile::setPermissions(dir.filePath(name),
                                      open ? owner | QFileDevice::ReadOther : owner));
    }
    const QString file = dir.filePath(QStringLiteral("netlark.ini"));
    IniFile ini(file);
    writeTargets(
        ini,
        {peers::freePort(), QStringLiteral("/as/203.0.113.5"), peers::freePort(), FtpPassword, {}});
    // writeTargets has stored a password; it goes, so that the row's own entries are the one
    // source besides the credentials.
    ini.eraseKey(Settings, u"FTPPass");
    writeEntries(ini, entries, dir.path());
    QVERIFY(ini.save());
    expected.replace(u"%D%"_qs, dir.path());

    Daemon check;
    // Set in each row. Where the folder is empty there is no credential, and the variable alone
    // must not count as a source.
    check.setEnvironment(QStringLiteral("CREDENTIALS_DIRECTORY"), dir.filePath("cred"));
    QVERIFY(check.run({"--config", file, "--check"}));
    QCOMPARE(check.exitCode(), exitCode);
    QVERIFY2(check.out().contains(expected), check.report());
    // The verdict has to agree with the exit code, in both directions.
    QVERIFY2(check.out().contains(exitCode ? "Probleme:\n  - " : "Keine Probleme gefunden."),
             check.report());
    QVERIFY2(check.out().contains(QStringLiteral("Ziel: FTP unverschlüsselt zu 127.0.0.1")),
             check.report());
    // Holds for the rows with problems as well, where a message about a password could most easily
    // repeat it.
    QVERIFY2(!check.out().contains(FtpPassword) && !check.out().contains(MailPassword),
             check.report());
    // The good rows end here: their ports have no servers behind them, so a publication could not
    // succeed.
    if (!exitCode)
        return;
    Daemon run;
    run.setEnvironment(QStringLiteral("CREDENTIALS_DIRECTORY"), dir.filePath("cred"));
    QVERIFY(run.run({"--config", file, "--once"}));
    // The same text that --check lists on stdout comes on stderr here, and nothing is started.
    QCOMPARE(run.exitCode(), 2);
    QVERIFY2(run.err().contains(expected), run.report());
    QVERIFY2(run.out().isEmpty(), run.report());
}

void NetlarkdTest::oncePasswordFrom_data() {
    QTest::addColumn<QString>("source");
    QTest::newRow("--set-password from a pipe") << "set-password";
    QTest::newRow("FTPPassFile") << "file";
    QTest::newRow("systemd credential") << "credential";
}

void NetlarkdTest::oncePasswordFrom() {
    QFETCH(QString, source);
    if (!peers::runningAsRoot())
        QSKIP("pure-ftpd runs only as root");
    UploadPeers p;
    startUploadPeers(p);
    if (QTest::currentTestFailed())
        return;
    auto& [http, ftp, root, ftpPort] = p;

    peers::TestDir dir;
    const QString file = dir.filePath(QStringLiteral("netlark.ini"));
    IniFile ini(file);
    writeTargets(ini, {http.port(), QStringLiteral("/as/203.0.113.5"), ftpPort, FtpPassword, {}});
    // Takes out the stored password again, so that the one under test is the one that logs in.
    ini.eraseKey(Settings, u"FTPPass");
    // The history already knows this user, so the stored password has an entry to go to; the check
    // of FTPPass1 below relies on it.
    ini.writeString(u"Hosts", u"FTPUser1", FtpUser);
    const QString secret = dir.filePath(QStringLiteral("secret"));
    if (source == u"file")
        ini.writeString(Settings, u"FTPPassFile", secret);
    QVERIFY(ini.save());
    // Written for all three sources; the set-password row does not refer to it.
    dir.writeFile(QStringLiteral("secret"), FtpPassword.toUtf8() + '\n');
    QVERIFY(QFile::setPermissions(secret, QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    if (source == u"set-password") {
        Daemon store;
        // As from "echo password |": the line feed ends the line and is not stored.
        store.setInput(FtpPassword.toUtf8() + '\n');
        QVERIFY(store.run({"--config", file, "--set-password", "FTPPass"}));
        QCOMPARE(store.exitCode(), 0);
        QVERIFY2(
            store.out().contains(QStringLiteral("Passwort für FTPPass gespeichert in ") + file),
            store.report());
        QVERIFY(!store.out().contains(FtpPassword));
        // As the window stores it: scrambled, and with its user in the history.
        const IniFile stored(file);
        QCOMPARE(stored.readString(Settings, u"FTPPass", {}), ScramblePassword(FtpPassword));
        QCOMPARE(stored.readString(u"Hosts", u"FTPPass1", {}), ScramblePassword(FtpPassword));
        // Qt writes its permissions as hex digits, user, group and others from the left. The mask
        // drops the separate digit for the owner, so 0x0600 means that the user may read and write
        // and nobody else anything.
        QCOMPARE(QFileInfo(file).permissions() & 0x0777, QFileDevice::Permissions(0x0600));
    }

    Daemon daemon;
    if (source == u"credential")
        daemon.setEnvironment(QStringLiteral("CREDENTIALS_DIRECTORY"), dir.path());
    // systemd passes a credential as a file named after it in a folder that the variable names.
    // The test's folder plays that part, so the secret takes the name FTPPass.
    if (source == u"credential")
        QVERIFY(QFile::rename(secret, dir.filePath(QStringLiteral("FTPPass"))));
    QVERIFY(daemon.run({"--config", file, "--once"}));
    // pure-ftpd checks the password for real: the success shows that exactly the right characters
    // arrived, without the line feed.
    QCOMPARE(daemon.exitCode(), 0);
    QVERIFY2(peers::readFile(ftp.home() + QStringLiteral("/ip/index.html")).contains("203.0.113.5"),
             daemon.report());
    QVERIFY(!daemon.out().contains(FtpPassword));
    // Read from outside, it stays outside.
    if (source != u"set-password")
        QVERIFY(!IniFile(file).hasKey(Settings, u"FTPPass"));
}

void NetlarkdTest::setPasswordRefusals_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");
    // The known names are part of the message, since a misspelt key is the likely cause.
    QTest::newRow("unknown key") << QStringList{"--set-password", "Geheim"} << QByteArray("x\n")
                                 << "no password key Geheim (known: FTPPass, AuthPw)";
    // An empty input that ends at once must not be stored as an empty password.
    QTest::newRow("no input") << QStringList{"--set-password", "AuthPw"} << QByteArray()
                              << "no password on standard input";
    // Storing it would give the password two sources, which a run refuses, see passwordSources.
    QTest::newRow("kept in a file") << QStringList{"--set-password", "FTPPass"} << QByteArray("x\n")
                                    << "the password FTPPass comes from FTPPassFile in [Settings]";
    // The input is refused as a whole rather than stored with replacements, which would be a
    // different password.
    QTest::newRow("a character the file cannot keep")
        << QStringList{"--set-password", "FTPPass"} << QByteArray("\xe2\x82\xac\xe2\x98\x83\n")
        << "nothing stored";
    QTest::newRow("with another mode")
        << QStringList{"--set-password", "FTPPass", "--once"} << QByteArray("x\n") << "goes alone";
}

void NetlarkdTest::setPasswordRefusals() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    peers::TestDir dir;
    const QString file = dir.filePath(QStringLiteral("netlark.ini"));
    IniFile ini(file);
    ini.writeString(Settings, u"FTPHost", QStringLiteral("127.0.0.1"));
    // Compared as QByteArray, because two plain char pointers would compare their addresses and
    // not the text.
    if (QTest::currentDataTag() == QByteArray("kept in a file"))
        ini.writeString(Settings, u"FTPPassFile", QStringLiteral("pw"));
    QVERIFY(ini.save());
    const QByteArray before = peers::readFile(file);

    Daemon daemon;
    daemon.setInput(input);
    QVERIFY(daemon.run(QStringList{"--config", file} + args));
    QCOMPARE(daemon.exitCode(), 2);
    QVERIFY2(daemon.err().contains(expected), daemon.report());
    // Byte for byte as before: a refusal must not even rewrite the file in the same sense.
    QCOMPARE(peers::readFile(file), before);
}

// The set-up asks on the terminal, writes a private settings file that a run
// publishes with, and asks again with the stored values as defaults.
void NetlarkdTest::setupOnTerminal() {
    UploadPeers p;
    startUploadPeers(p);
    if (QTest::currentTestFailed())
        return;
    auto& [http, ftp, root, ftpPort] = p;
    const QString ftpHost = QStringLiteral("ftp://127.0.0.1:%1").arg(ftpPort);
    const QString source = QStringLiteral("127.0.0.1:%1/as/203.0.113.5").arg(http.port());
    peers::TestDir dir;
    const QString file = dir.filePath(QStringLiteral("netlark.ini"));
    // Shared by both dialogues; what follows it, ": " or the default in brackets, tells the first
    // round from the second.
    const QString hostPrompt =
        QStringLiteral("FTP-Host (ftp://, ftpes://, ftps:// oder sftp:// vor host[:port])");

    // Prompt, answer; a prompt without an answer is a refusal to see.
    const QList<std::pair<QString, std::optional<QString>>> first{
        {"Netlark einrichten: " + file + " (neu)", std::nullopt},
        {"Router/Proxy-Betriebsart verwenden (j/n, j: eine IP-Quellseite nennt die Adresse) "
         "[n]: ",
         "j"},
        {"Adressen (nur IPv4 / nur IPv6 / IPv4 und IPv6) [nur IPv4]: ", ""},
        {"IP-Quellseite (http:// oder https://, host[:port]/pfad): ", source},
        {hostPrompt + ": ", "http://127.0.0.1"},
        {"FTP-Host: unbekanntes Schema \"http://\"", std::nullopt},
        {hostPrompt + ": ", ftpHost},
        {"FTP-User-Name: ", FtpUser},
        {"FTP-Passwort (wird nicht angezeigt): ", FtpPassword},
        {"UpLoad-Seite (inclusive Pfad) [/myserver.htm]: ", "/ip/index.html"},
        {"Passivmodus (j/n) [n]: ", "j"},
        {"e-Mail nach FTP-UpLoad versenden (j/n) [n]: ", ""},
        {"Gespeichert in " + file + ".\r\nAusprobieren mit: netlarkd --config " + file + " --once",
         std::nullopt},
    };
    TerminalSession setup;
    QVERIFY(setup.start({"--config", file, "--setup"}));
    for (const auto& [prompt, answer] : first) {
        QVERIFY2(setup.waitFor(prompt, 10), qPrintable(setup.out()));
        // An empty answer is sent as Enter alone and takes the default; no answer at all means
        // that the text is just a message.
        if (answer)
            setup.send(*answer);
    }
    QCOMPARE(setup.finish(10), 0);
    // The terminal never showed the password.
    QVERIFY2(!setup.out().contains(FtpPassword), qPrintable(setup.out()));
    // The file holds a password, so it has to be private from the first save, without help from
    // the user.
    QCOMPARE(QFileInfo(file).permissions() & 0x0777, QFileDevice::Permissions(0x0600));
    {
        const IniFile ini(file);
        // The answer "j" is stored as "1", here and for the passive mode.
        QCOMPARE(ini.readString(Settings, u"Router", {}), QStringLiteral("1"));
        QCOMPARE(ini.readString(Settings, u"IPSource", {}), source);
        QCOMPARE(ini.readString(Settings, u"FTPHost", {}), ftpHost);
        QCOMPARE(ini.readString(Settings, u"FTPUser", {}), FtpUser);
        QCOMPARE(ini.readString(Settings, u"FTPPass", {}), ScramblePassword(FtpPassword));
        QCOMPARE(ini.readString(Settings, u"FTPSite", {}), QStringLiteral("/ip/index.html"));
        QCOMPARE(ini.readString(Settings, u"FTPPassive", {}), QStringLiteral("1"));
    }
    // Needs pure-ftpd. Elsewhere the dialogue and the stored file are tested without the upload.
    if (root) {
        Daemon once;
        QVERIFY(once.run({"--config", file, "--once"}));
        QCOMPARE(once.exitCode(), 0);
        QVERIFY2(
            peers::readFile(ftp.home() + QStringLiteral("/ip/index.html")).contains("203.0.113.5"),
            once.report());
    }

    // Again: the stored values are the defaults, the password only as stored.
    const QStringList again{
        "(vorhanden, wird geändert)",
        "Router/Proxy-Betriebsart verwenden (j/n, j: eine IP-Quellseite nennt die Adresse) [j]: ",
        "[nur IPv4]: ",
        "IP-Quellseite (http:// oder https://, host[:port]/pfad) [" + source + "]: ",
        hostPrompt + " [" + ftpHost + "]: ",
        "FTP-User-Name [" + FtpUser + "]: ",
        "FTP-Passwort (wird nicht angezeigt) [gespeichert]: ",
        "UpLoad-Seite (inclusive Pfad) [/ip/index.html]: ",
        "Passivmodus (j/n) [j]: ",
        "e-Mail nach FTP-UpLoad versenden (j/n) [n]: ",
    };
    TerminalSession second;
    QVERIFY(second.start({"--config", file, "--setup"}));
    // The prompts now carry the stored values in brackets, and the password just the word
    // "gespeichert".
    for (const QString& prompt : again) {
        QVERIFY2(second.waitFor(prompt, 10), qPrintable(second.out()));
        // The first entry is a message and does not end like a question; the others get Enter
        // alone, which keeps the value shown.
        if (prompt.endsWith(u": "))
            second.send({});
    }
    QCOMPARE(second.finish(10), 0);
    const IniFile kept(file);
    // An empty answer must keep the password rather than clear it.
    QCOMPARE(kept.readString(Settings, u"FTPPass", {}), ScramblePassword(FtpPassword));
    QCOMPARE(kept.readString(Settings, u"FTPHost", {}), ftpHost);
    QCOMPARE(kept.readString(Settings, u"IPSource", {}), source);
    const QByteArray stored = peers::readFile(file);

    // Without a terminal nothing is asked and nothing written.
    Daemon piped;
    // The input comes from a pipe here, and the answer in it must not be read as one.
    piped.setInput("j\n");
    QVERIFY(piped.run({"--config", file, "--setup"}));
    QCOMPARE(piped.exitCode(), 2);
    QVERIFY2(piped.err().contains(QStringLiteral("on a terminal")), piped.report());
    QVERIFY2(piped.out().isEmpty(), piped.report());
    QCOMPARE(peers::readFile(file), stored);
}

// With the keyring on, netlarkd stores and reads its passwords there where a
// session bus has one, and names the key it cannot read where none has.
void NetlarkdTest::keyringPasswords() {
    peers::SecretService service;
    QVERIFY2(service.start(), service.output().constData());
    UploadPeers p;
    startUploadPeers(p);
    if (QTest::currentTestFailed())
        return;
    auto& [http, ftp, root, ftpPort] = p;
    peers::TestDir dir;
    const QString file = dir.filePath(QStringLiteral("netlark.ini"));
    IniFile ini(file);
    writeTargets(ini, {http.port(),
                       QStringLiteral("/as/203.0.113.5"),
                       root ? ftp.port() : peers::freePort(),
                       FtpPassword,
                       {}});
    // The file holds no password at all, so it has to come from the keyring, which the next key
    // turns on.
    ini.eraseKey(Settings, u"FTPPass");
    ini.writeBool(Settings, u"Keyring", true);
    QVERIFY(ini.save());
    // The bus address decides which keyring the child finds, so the user's own desktop keyring
    // stays out of the test.
    const auto daemon = [&](const QString& bus) {
        auto d = std::make_unique<Daemon>();
        d->setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
        return d;
    };

    // This run comes first, as the later ones read what it stores.
    const auto store = daemon(service.busAddress());
    store->setInput(FtpPassword.toUtf8() + '\n');
    QVERIFY(store->run({"--config", file, "--set-password", "FTPPass"}));
    QCOMPARE(store->exitCode(), 0);
    QVERIFY2(store->out().contains(QStringLiteral("Passwort für FTPPass gespeichert im "
                                                  "Schlüsselbund")),
             store->report());
    // Asks the service itself, under the name built from settings file and key, so the check does
    // not rely on what netlarkd reports.
    QCOMPARE(service.lookup(keyring::entryName(file, QStringLiteral("FTPPass"))), FtpPassword);
    QVERIFY(!IniFile(file).hasKey(Settings, u"FTPPass"));

    const auto check = daemon(service.busAddress());
    QVERIFY(check->run({"--config", file, "--check"}));
    QVERIFY2(check->out().contains(QStringLiteral("Passwort FTPPass: aus dem Schlüsselbund")),
             check->report());
    QCOMPARE(check->exitCode(), 0);
    // Just the upload needs root; storing and --check were tested above without it.
    if (root) {
        const auto once = daemon(service.busAddress());
        QVERIFY(once->run({"--config", file, "--once"}));
        QCOMPARE(once->exitCode(), 0);
        QVERIFY2(
            peers::readFile(ftp.home() + QStringLiteral("/ip/index.html")).contains("203.0.113.5"),
            once->report());
    }

    // No session bus to ask: the key is named, nothing runs.
    const auto absent = daemon(QStringLiteral("unix:path=") + dir.filePath("no-bus"));
    // The path leads to no socket, so the bus cannot be reached. A password that cannot be read
    // stops the run with 2, as other unusable settings do, instead of trying an empty one.
    QVERIFY(absent->run({"--config", file, "--once"}));
    QCOMPARE(absent->exitCode(), 2);
    QVERIFY2(absent->err().contains(QStringLiteral("Passwort FTPPass nicht aus dem Schlüsselbund "
                                                   "gelesen")),
             absent->report());
    QVERIFY2(absent->out().isEmpty(), absent->report());
}

// As a portable copy: the default templates beside the programs.
void NetlarkdTest::buildTreeHasTheTemplates() {
    // The programs are looked at where the build put them, not in an installed copy.
    const QString programDir = QFileInfo(QStringLiteral(NETLARKD_EXE)).absolutePath();
    const QString sources = qEnvironmentVariable("NETLARK_SOURCE_DIR");
    for (const QString& name : {QStringLiteral("Online.htm"), QStringLiteral("Offline.htm")}) {
        const QByteArray shipped =
            peers::readFile(sources + QStringLiteral("/resources/templates/") + name);
        // Without this, two empty results would count as equal.
        QVERIFY(!shipped.isEmpty());
        QCOMPARE(peers::readFile(programDir + u'/' + name), shipped);
    }
}

// The set-up and --set-password would be saved over by a program working on
// the same settings file.
void NetlarkdTest::modesWaitForTheRunningProgram() {
    peers::TestDir dir;
    const QString file = dir.filePath(QStringLiteral("netlark.ini"));
    IniFile ini(file);
    // Both ports are free ones without a server: the program fails to find its address but keeps
    // running, which is what the test needs.
    writeTargets(
        ini,
        {peers::freePort(), QStringLiteral("/as/203.0.113.5"), peers::freePort(), FtpPassword, {}});
    QVERIFY(ini.save());
    Daemon running;
    QVERIFY(running.start({"--config", file}));
    // The line shows that the program is up, so the file content taken next is that of a settings
    // file in use.
    QVERIFY2(running.waitForLine(QStringLiteral("Netlark gestartet"), 10), running.report());
    const QByteArray before = peers::readFile(file);

    Daemon store;
    store.setInput("neu\n");
    QVERIFY(store.run({"--config", file, "--set-password", "FTPPass"}));
    QCOMPARE(store.exitCode(), 2);
    // The message names the program and its process number, so that the user knows what to stop
    // first.
    QVERIFY2(store.err().contains(QStringLiteral("is in use by netlarkd (PID ")), store.report());
    TerminalSession setup;
    // On a terminal, because without one the set-up would be refused for that reason and not for
    // the file in use.
    QVERIFY(setup.start({"--config", file, "--setup"}));
    QCOMPARE(setup.finish(10), 2);
    QVERIFY2(setup.out().contains(QStringLiteral("is in use by netlarkd")),
             qPrintable(setup.out()));
    // Neither attempt has changed the file.
    QCOMPARE(peers::readFile(file), before);
    running.signal(SIGTERM);
    QVERIFY(running.waitForExit(5000));
}

QTEST_GUILESS_MAIN(NetlarkdTest)
#include "netlarkd_test.moc"
