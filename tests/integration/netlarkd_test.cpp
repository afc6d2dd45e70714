// netlarkd as a user or a service manager runs it: no display, its exit codes,
// its signals, its status lines on stdout, against the real servers.
#include "FtpServer.h"
#include "HttpServer.h"
#include "IniFile.h"
#include "MailPeers.h"
#include "PeerProcess.h"
#include "Scramble.h"
#include "Sshd.h"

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

namespace {

const QString FtpUser = QStringLiteral("lark");
const QString FtpPassword = QStringLiteral("Lerche-42!");
const QString MailUser = QStringLiteral("mailuser");
const QString MailPassword = QStringLiteral("s3cr3t-Pw");
const QString Recipient = QStringLiteral("freunde@example.org");
const QString Settings = QStringLiteral("Settings");
const QString SendMail = QStringLiteral("SendMail");
const QString OldAdr = QStringLiteral("OldAdr");

bool waitFor(const std::function<bool()>& condition, int seconds) {
    const QDeadlineTimer deadline(seconds * 1000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(100);
    }
    return true;
}

QString oldAddress(const QString& settingsFile) {
    return IniFile(settingsFile).readString(OldAdr, u"Adr1", {});
}

// The texts of the status lines, without their time stamps; a line without a
// stamp comes through whole, so a comparison shows it.
QStringList statusTexts(const QString& out) {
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
    qsizetype at = 0;
    for (const QString& prefix : prefixes) {
        while (at < texts.size() && !texts[at].startsWith(prefix))
            ++at;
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
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        m_process.setProcessEnvironment(env);
    }
    ~Daemon() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    void setEnvironment(const QString& name, const QString& value) {
        QProcessEnvironment env = m_process.processEnvironment();
        env.insert(name, value);
        m_process.setProcessEnvironment(env);
    }
    bool start(const QStringList& args) {
        m_process.start(m_program, args);
        return m_process.waitForStarted(5000);
    }
    // Start to end; false when it did not end in time.
    bool run(const QStringList& args, int timeoutMs = 60000) {
        return start(args) && m_process.waitForFinished(timeoutMs) &&
               m_process.exitStatus() == QProcess::NormalExit;
    }
    void signal(int sig) { ::kill(pid_t(m_process.processId()), sig); }
    bool waitForExit(int timeoutMs) {
        return m_process.waitForFinished(timeoutMs) &&
               m_process.exitStatus() == QProcess::NormalExit;
    }
    bool waitForLine(const QString& text, int seconds) {
        return waitFor([&] { return out().contains(text); }, seconds);
    }
    int exitCode() const { return m_process.exitCode(); }
    QString out() {
        m_out += m_process.readAllStandardOutput();
        return QString::fromLocal8Bit(m_out);
    }
    QString err() {
        m_err += m_process.readAllStandardError();
        return QString::fromLocal8Bit(m_err);
    }
    QByteArray report() {
        return (out() + QStringLiteral("\n--- stderr:\n") + err()).toLocal8Bit();
    }

private:
    QString m_program;
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

// What a publication talks to.
struct Targets {
    quint16 httpPort = 0;
    QString sourcePath = QStringLiteral("/static/addr.html");
    quint16 ftpPort = 0;
    QString ftpPassword = FtpPassword;
    QString smtpServer; // empty: no mail
    int msgLevel = 4;
};

// Settings for publishing through the targets: router mode, the page to
// /ip/index.html, the mail with SMTP authentication.
void writeTargets(IniFile& ini, const Targets& t) {
    ini.writeString(Settings, u"FTPHost", QStringLiteral("127.0.0.1:%1").arg(t.ftpPort));
    ini.writeString(Settings, u"FTPUser", FtpUser);
    ini.writeString(Settings, u"FTPPass", ScramblePassword(t.ftpPassword));
    ini.writeString(Settings, u"FTPSite", QStringLiteral("/ip/index.html"));
    ini.writeBool(Settings, u"FTPPassive", true);
    ini.writeBool(Settings, u"Router", true);
    ini.writeString(Settings, u"IPSource",
                    QStringLiteral("127.0.0.1:%1%2").arg(t.httpPort).arg(t.sourcePath));
    ini.writeBool(Settings, u"Automat", true);
    ini.writeInteger(Settings, u"Intervall", 1);
    ini.writeInteger(Settings, u"MsgLevel", t.msgLevel);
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

QByteArray subjectOf(const peers::SmtpPeer::Message& message) {
    for (const QByteArray& line : message.data.split('\n')) {
        if (line.startsWith("Subject: "))
            return line.mid(9).trimmed();
    }
    return {};
}

// The address source, the FTP server and the mail server of a publication,
// started; the address source's static page shows the given address.
struct PublishingPeers {
    peers::HttpServer http;
    peers::PureFtpd ftp;
    peers::SmtpPeer smtp;
};

void startPublishingPeers(PublishingPeers& p, const char* address) {
    QVERIFY(p.http.setPage(QStringLiteral("addr.html"), peers::addressPage(address)));
    QVERIFY2(p.http.start(), p.http.output().constData());
    QVERIFY2(p.ftp.start(FtpUser, FtpPassword), p.ftp.output().constData());
    QVERIFY(p.ftp.makeDir(QStringLiteral("ip")));
    QVERIFY2(p.smtp.start(), p.smtp.output().constData());
}

} // namespace

class NetlarkdTest : public QObject {
    Q_OBJECT
private slots:
    void commandLine_data();
    void commandLine();
    void unusableSettings_data();
    void unusableSettings();
    void linkedLibraries_data();
    void linkedLibraries();
    void oncePublishesOnlyWhatChanged();
    void onceFailure_data();
    void onceFailure();
    void offlinePage();
    void automaticModeUntilStopped();
    void hangupRereadsSettings();
    void stopDuringStalledUpload();
    void sftpHostKeys();
};

void NetlarkdTest::commandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("onStdout");
    QTest::addColumn<QString>("expected");

    QTest::newRow("help") << QStringList{"--help"} << 0 << true << "--once";
    QTest::newRow("version") << QStringList{"--version"} << 0 << true << "netlarkd 3.";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << false << "bogus";
    QTest::newRow("stray argument") << QStringList{"extra"} << 2 << false << "extra";
    QTest::newRow("force without once") << QStringList{"--force"} << 2 << false << "--force";
    QTest::newRow("once and offline")
        << QStringList{"--once", "--offline"} << 2 << false << "--offline";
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
    QVERIFY2((onStdout ? daemon.err() : daemon.out()).isEmpty(), daemon.report());
}

void NetlarkdTest::unusableSettings_data() {
    QTest::addColumn<QString>("name");
    // "Section/Key=Value"; none: no file is written.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QFileDevice::Permissions>("mode");
    QTest::addColumn<QString>("expected");

    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QString host = QStringLiteral("Settings/FTPHost=127.0.0.1");
    const QString ftpPass = QStringLiteral("Settings/FTPPass=") + ScramblePassword(FtpPassword);
    const QString mailPass = QStringLiteral("SendMail/AuthPw=") + ScramblePassword(MailPassword);
    QTest::newRow("missing") << "netlark.ini" << QStringList() << owner << "no settings file";
    QTest::newRow("a folder") << "folder.ini" << QStringList() << owner << "cannot be read";
    QTest::newRow("no FTP host") << "netlark.ini" << QStringList{ftpPass} << owner << "FTPHost";
    QTest::newRow("FTP password, others may read")
        << "netlark.ini" << QStringList{host, ftpPass} << (owner | QFileDevice::ReadOther)
        << "chmod 600";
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
    if (!entries.isEmpty()) {
        IniFile ini(file);
        for (const QString& entry : entries) {
            const qsizetype slash = entry.indexOf(u'/');
            const qsizetype equals = entry.indexOf(u'=');
            ini.writeString(entry.left(slash), entry.mid(slash + 1, equals - slash - 1),
                            entry.mid(equals + 1));
        }
        QVERIFY(ini.save());
        QVERIFY(QFile::setPermissions(file, mode));
    }

    Daemon daemon;
    QVERIFY(daemon.run({"--config", file, "--once"}));
    QCOMPARE(daemon.exitCode(), 2);
    QVERIFY2(daemon.err().contains(file), daemon.report());
    QVERIFY2(daemon.err().contains(expected), daemon.report());
    QVERIFY2(daemon.out().isEmpty(), daemon.report());
}

void NetlarkdTest::linkedLibraries_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArrayList>("absent");
    // netlarkd needs no display; neither program loads libcurl, only the helper
    // that runs their FTP sessions does, and it needs no more of Qt than Core.
    QTest::newRow("netlarkd") << QStringLiteral(NETLARKD_EXE)
                              << QByteArrayList{"libQt6Gui", "libQt6Widgets", "libcurl"};
    QTest::newRow("netlark") << QStringLiteral(NETLARK_EXE) << QByteArrayList{"libcurl"};
    QTest::newRow("netlark-ftp") << qEnvironmentVariable("NETLARK_FTP_HELPER")
                                 << QByteArrayList{"libQt6Gui", "libQt6Network"};
}

void NetlarkdTest::linkedLibraries() {
    QFETCH(QString, program);
    QFETCH(QByteArrayList, absent);
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {program});
    QVERIFY(ldd.waitForFinished(10000));
    QCOMPARE(ldd.exitCode(), 0);
    const QByteArray libraries = ldd.readAllStandardOutput();
    QVERIFY2(libraries.contains("libQt6Core.so"), libraries.constData());
    for (const QByteArray& library : absent)
        QVERIFY2(!libraries.contains(library), libraries.constData());
}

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
    ini.writeBool(Settings, u"LogFile", true);
    QVERIFY(ini.save());
    const QString page = ftp.home() + QStringLiteral("/ip/index.html");

    Daemon first;
    QVERIFY(first.run({"--config", file, "--once"}));
    QCOMPARE(first.exitCode(), 0);
    QVERIFY2(peers::readFile(page).contains("<a href=\"http://203.0.113.5/\">203.0.113.5</a>"),
             first.report());
    QCOMPARE(smtp.messages().size(), 1);
    QCOMPARE(subjectOf(smtp.messages().at(0)), QByteArray("dynamische IP-Adresse ist 203.0.113.5"));
    QCOMPARE(oldAddress(file), QStringLiteral("203.0.113.5"));
    QVERIFY2(first.err().isEmpty(), first.report());
    // stdout: the status lines as the log file has them.
    const QStringList texts = statusTexts(first.out());
    QVERIFY2(
        linesInOrder(texts, {"Netlark gestartet am", "IP-Adresse ermittelt als 203.0.113.5",
                             "FTP-Upload OK mit 203.0.113.5 als /ip/index.html", "Mailversand OK"}),
        first.report());
    const QDir logs(dir.path(), QStringLiteral("Lark*.log"));
    QCOMPARE(logs.count(), 1u);
    const QString log = QString::fromLatin1(peers::readFile(logs.filePath(logs[0]))).remove(u'\r');
    QCOMPARE(first.out(), log);
    QVERIFY(!log.contains(FtpPassword) && !log.contains(MailPassword));

    // The same address again: nothing goes out.
    QVERIFY(QFile::remove(page));
    Daemon unchanged;
    QVERIFY(unchanged.run({"--config", file, "--once"}));
    QCOMPARE(unchanged.exitCode(), 0);
    QVERIFY2(unchanged.out().contains(QStringLiteral("IP-Adresse(n) unverändert 203.0.113.5")),
             unchanged.report());
    QVERIFY2(!unchanged.out().contains(QStringLiteral("FTP-Login")), unchanged.report());
    QVERIFY(!QFile::exists(page));
    QCOMPARE(smtp.messages().size(), 1);

    Daemon forced;
    QVERIFY(forced.run({"--config", file, "--once", "--force"}));
    QCOMPARE(forced.exitCode(), 0);
    QVERIFY2(peers::readFile(page).contains("203.0.113.5"), forced.report());
    QCOMPARE(smtp.messages().size(), 2);

    QVERIFY(http.setPage(QStringLiteral("addr.html"), peers::addressPage("203.0.113.9")));
    Daemon changed;
    QVERIFY(changed.run({"--config", file, "--once"}));
    QCOMPARE(changed.exitCode(), 0);
    QVERIFY2(peers::readFile(page).contains("203.0.113.9"), changed.report());
    QCOMPARE(smtp.messages().size(), 3);
    QCOMPARE(subjectOf(smtp.messages().at(2)), QByteArray("dynamische IP-Adresse ist 203.0.113.9"));
    QCOMPARE(oldAddress(file), QStringLiteral("203.0.113.9"));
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

    const QString source = QStringLiteral("/as/203.0.113.5");
    const QString temp = QStringLiteral("temp.htm");
    QTest::newRow("login refused")
        << "ok"
        << "falsch" << source << true << false << temp << 1 << "FTP-Login gescheitert";
    // The detail follows its failure as a line of its own.
    QTest::newRow("login refused, with its detail")
        << "ok"
        << "falsch" << source << true << false << temp << 1
        << "FTP-Login gescheitert\n127.0.0.1:%FTP%: Antwort des Servers: \"530 Authentication "
           "failed.\"";
    QTest::newRow("store refused") << "refuse-stor" << FtpPassword << source << true << false
                                   << temp << 1 << "FTP-Upload gescheitert";
    QTest::newRow("no address in the reply")
        << "ok" << FtpPassword << "/none" << true << false << temp << 1
        << "keine IP-Adresse in Abfrageseite enthalten";
    QTest::newRow("address source down") << "ok" << FtpPassword << source << false << false << temp
                                         << 1 << "HTTP-Server nicht erreicht";
    QTest::newRow("mail refused") << "ok" << FtpPassword << source << true << true << temp << 1
                                  << "Mailversand gescheitert";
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
    if (mailRefused)
        mailOptions.refuse = QStringList{Recipient};
    QVERIFY2(smtp.start(mailOptions), smtp.output().constData());

    peers::TestDir dir;
    const QString file = dir.filePath(QStringLiteral("netlark.ini"));
    IniFile ini(file);
    writeTargets(ini, {sourceUp ? http.port() : peers::freePort(), sourcePath, ftp.port(),
                       ftpPassword, smtp.server()});
    ini.writeString(Settings, u"TempSite", tempSite);
    ini.writeString(OldAdr, u"Adr1", QStringLiteral("198.51.100.1"));
    QVERIFY(ini.save());

    Daemon daemon;
    QVERIFY(daemon.run({"--config", file, "--once"}));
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
    ini.writeString(OldAdr, u"Adr1", QStringLiteral("203.0.113.5"));
    QVERIFY(ini.save());
    const QString page = ftp.home() + QStringLiteral("/ip/index.html");

    Daemon offline;
    QVERIFY(offline.run({"--config", file, "--offline"}));
    QCOMPARE(offline.exitCode(), 0);
    QVERIFY2(peers::readFile(page).contains("zur Zeit offline!"), offline.report());
    QCOMPARE(smtp.messages().size(), 1);
    QCOMPARE(subjectOf(smtp.messages().at(0)), QByteArray("dynamische IP-Adresse ist offline"));
    QCOMPARE(oldAddress(file), QString());

    // After the offline page the same address is published again.
    Daemon online;
    QVERIFY(online.run({"--config", file, "--once"}));
    QCOMPARE(online.exitCode(), 0);
    QVERIFY2(peers::readFile(page).contains("203.0.113.5"), online.report());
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
    auto& [http, ftp, smtp] = p;

    peers::TestDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("bin")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("lib/netlark")));
    const QString program = dir.filePath(QStringLiteral("bin/netlarkd"));
    QVERIFY(QFile::copy(QStringLiteral(NETLARKD_EXE), program));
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
    daemon.setEnvironment(QStringLiteral("NETLARK_FTP_HELPER"), QString());
    QVERIFY(daemon.start({}));
    QVERIFY2(daemon.waitForLine(QStringLiteral("Mailversand OK"), 20), daemon.report());
    QVERIFY(peers::readFile(page).contains("203.0.113.5"));
    QCOMPARE(smtp.messages().size(), 1);

    // The next round would come ten seconds later; the signal brings it forward.
    QVERIFY(http.setPage(QStringLiteral("addr.html"), peers::addressPage("203.0.113.9")));
    daemon.signal(SIGUSR1);
    QVERIFY2(daemon.waitForLine(QStringLiteral("IP-Adresse ermittelt als 203.0.113.9"), 5),
             daemon.report());
    QVERIFY2(waitFor([&] { return smtp.messages().size() == 2; }, 10), daemon.report());
    QVERIFY(peers::readFile(page).contains("203.0.113.9"));
    QCOMPARE(subjectOf(smtp.messages().at(1)), QByteArray("dynamische IP-Adresse ist 203.0.113.9"));
    QVERIFY2(daemon.waitForLine(QStringLiteral("Mailversand OK"), 5), daemon.report());

    QElapsedTimer stopping;
    stopping.start();
    daemon.signal(SIGTERM);
    QVERIFY2(daemon.waitForExit(2000), daemon.report());
    QVERIFY(stopping.elapsed() < 2000);
    QCOMPARE(daemon.exitCode(), 0);
    QCOMPARE(oldAddress(file), QStringLiteral("203.0.113.9"));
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
        writeTargets(
            ini, {http.port(), QStringLiteral("/as/203.0.113.5"), ftp.port(), FtpPassword, {}, 0});
        QVERIFY(ini.save());
    }
    const QString page = ftp.home() + QStringLiteral("/ip/index.html");

    Daemon daemon;
    QVERIFY(daemon.start({"--config", file}));
    QVERIFY2(daemon.waitForLine(QStringLiteral("FTP-Upload OK mit 203.0.113.5"), 20),
             daemon.report());
    // Message level 0 hides the progress lines.
    QVERIFY2(!daemon.out().contains(QStringLiteral("Adressabfrage wird gestartet")),
             daemon.report());

    {
        IniFile ini(file);
        ini.writeInteger(Settings, u"MsgLevel", 4);
        ini.writeString(Settings, u"IPSource",
                        QStringLiteral("127.0.0.1:%1/as/203.0.113.7").arg(http.port()));
        QVERIFY(ini.save());
    }
    daemon.signal(SIGHUP);
    // The new message level already lists the reload's own line.
    QVERIFY2(daemon.waitForLine(QStringLiteral("Einstellungen neu gelesen"), 5), daemon.report());
    daemon.signal(SIGUSR1);
    QVERIFY2(daemon.waitForLine(QStringLiteral("FTP-Upload OK mit 203.0.113.7"), 10),
             daemon.report());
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
    peers::HttpServer http;
    QVERIFY2(http.start(), http.output().constData());
    peers::FaultFtpPeer ftp;
    QVERIFY2(ftp.start(QStringLiteral("stall-reply"), FtpUser, FtpPassword),
             ftp.output().constData());
    QVERIFY(QDir(ftp.home()).mkdir(QStringLiteral("ip")));

    peers::TestDir dir;
    const QString file = dir.filePath(QStringLiteral("netlark.ini"));
    IniFile ini(file);
    writeTargets(ini,
                 {http.port(), QStringLiteral("/as/203.0.113.5"), ftp.port(), FtpPassword, {}});
    QVERIFY(ini.save());

    Daemon daemon;
    QVERIFY(daemon.start({"--config", file}));
    QVERIFY2(daemon.waitForLine(QStringLiteral("FTP-Upload gestartet"), 20), daemon.report());
    const QString local = dir.filePath(QStringLiteral("temp.htm"));
    // The page goes up under a name of its own first.
    const QString remote = ftp.home() + QStringLiteral("/ip/.index.html.netlark-upload");
    QVERIFY2(waitFor([&] { return QFileInfo(remote).size() == QFileInfo(local).size(); }, 10),
             daemon.report());

    QElapsedTimer stopping;
    stopping.start();
    daemon.signal(SIGTERM);
    QVERIFY2(daemon.waitForExit(2000), daemon.report());
    QVERIFY(stopping.elapsed() < 2000);
    QCOMPARE(daemon.exitCode(), 0);
    QVERIFY2(!daemon.out().contains(QStringLiteral("FTP-Upload OK")), daemon.report());
    // No half page under the page's own name.
    QVERIFY(!QFile::exists(ftp.home() + QStringLiteral("/ip/index.html")));
    QCOMPARE(oldAddress(file), QStringLiteral("203.0.113.5"));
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
    writeTargets(ini, {http.port(), QStringLiteral("/static/addr.html"), 0, FtpPassword, {}});
    ini.writeString(Settings, u"FTPHost", QStringLiteral("sftp://127.0.0.1:%1").arg(sshd.port()));
    ini.writeString(Settings, u"FTPUser", sshd.user());
    ini.writeString(Settings, u"FTPSite", QStringLiteral("index.html"));
    QVERIFY(ini.save());
    const QString page = sshd.home() + QStringLiteral("/index.html");
    const QString knownHosts = dir.filePath(QStringLiteral("known_hosts"));
    const QString trust = QStringLiteral("--trust-host-key");
    const auto daemon = [&] {
        auto d = std::make_unique<Daemon>();
        // No key of the user's own ~/.ssh/known_hosts counts.
        d->setEnvironment(QStringLiteral("HOME"), dir.path());
        return d;
    };

    const auto refused = daemon();
    QVERIFY(refused->run({"--config", file, "--once"}));
    QCOMPARE(refused->exitCode(), 1);
    QVERIFY2(refused->out().contains(QStringLiteral("unbekannter SSH-Schlüssel von 127.0.0.1:%1 "
                                                    "(%2); annehmen mit: netlarkd --config %3 "
                                                    "%4 %2 --once")
                                         .arg(sshd.port())
                                         .arg(sshd.fingerprint(), file, trust)),
             refused->report());
    QVERIFY(!QFile::exists(page));

    const auto trusted = daemon();
    QVERIFY(trusted->run({"--config", file, "--once", trust, sshd.fingerprint()}));
    QCOMPARE(trusted->exitCode(), 0);
    QVERIFY2(peers::readFile(page).contains("203.0.113.9"), trusted->report());
    QCOMPARE(peers::readFile(knownHosts), sshd.knownHostsLine());

    // A key that differs from the stored one is refused, trusted fingerprint or not.
    dir.writeFile(QStringLiteral("known_hosts"), sshd.otherKeyLine());
    const auto changed = daemon();
    QVERIFY(changed->run({"--config", file, "--once", "--force", trust, sshd.fingerprint()}));
    QCOMPARE(changed->exitCode(), 1);
    QVERIFY2(changed->out().contains(QStringLiteral("hat sich geändert")), changed->report());
}

QTEST_GUILESS_MAIN(NetlarkdTest)
#include "netlarkd_test.moc"
