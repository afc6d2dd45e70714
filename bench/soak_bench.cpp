// A soak run of netlarkd in automatic mode: nginx as the address source and
// pure-ftpd (as root, else the pyftpdlib peer) take a whole round each time,
// a query, a page and an upload, because the source names another address
// every round. The shortest interval (one tick, ten seconds) would make 1,000
// rounds take almost three hours, so each round is started at once with
// SIGUSR1, the service's own "check now", as soon as the last one ended.
// Prints resident memory and open descriptors of netlarkd along the way and
// the rounds that did not end in an upload of their address.
#include "core/platform/IniFile.h"
#include "core/settings/Scramble.h"
#include "peers/FtpServer.h"
#include "peers/HttpServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <cstdio>

namespace {

const QString User = QStringLiteral("soak");
const QString Password = QStringLiteral("soak-Pw");
// A round that has not uploaded by then has failed.
constexpr int RoundMs = 20000;

struct Sample {
    int round = 0;
    qint64 rssKiB = -1;
    qint64 fds = -1;
};

Sample sampleOf(qint64 pid, int round) {
    Sample sample;
    sample.round = round;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        static const QRegularExpression rss(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
        const auto match = rss.match(QString::fromLatin1(status.readAll()));
        if (match.hasMatch())
            sample.rssKiB = match.captured(1).toLongLong();
    }
    sample.fds = QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                     .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                     .size();
    return sample;
}

// Every round another address, so every round publishes.
QString addressOf(int round) {
    return QStringLiteral("198.51.%1.%2").arg(round / 250 % 250).arg(round % 250 + 1);
}

bool writeSettings(const QString& file, quint16 httpPort, quint16 ftpPort) {
    const QString s = QStringLiteral("Settings");
    IniFile ini(file);
    ini.writeString(s, u"FTPHost", QStringLiteral("127.0.0.1:%1").arg(ftpPort));
    ini.writeString(s, u"FTPUser", User);
    ini.writeString(s, u"FTPPass", ScramblePassword(Password));
    ini.writeString(s, u"FTPSite", QStringLiteral("/index.html"));
    ini.writeBool(s, u"FTPPassive", true);
    ini.writeBool(s, u"Router", true);
    ini.writeString(s, u"IPSource", QStringLiteral("127.0.0.1:%1/static/ip.html").arg(httpPort));
    ini.writeBool(s, u"Automat", true);
    ini.writeInteger(s, u"Intervall", 1);
    ini.writeInteger(s, u"MsgLevel", 0);
    return ini.save();
}

// netlarkd's output, line by line as it comes.
class Output {
public:
    explicit Output(QProcess& process)
        : m_process(process) {}

    // Waits for a line that holds text; the lines before it land in skipped.
    bool waitFor(const QString& text, int ms, QStringList* skipped = nullptr) {
        const QDeadlineTimer deadline(ms);
        for (;;) {
            while (!m_lines.isEmpty()) {
                const QString line = m_lines.takeFirst();
                if (line.contains(text))
                    return true;
                if (skipped)
                    skipped->append(line);
            }
            if (deadline.hasExpired() || m_process.state() != QProcess::Running)
                return false;
            m_process.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 200)));
            m_partial += m_process.readAllStandardOutput();
            for (qsizetype end = m_partial.indexOf('\n'); end >= 0; end = m_partial.indexOf('\n')) {
                m_lines.append(QString::fromLocal8Bit(m_partial.left(end)));
                m_partial.remove(0, end + 1);
            }
        }
    }

private:
    QProcess& m_process;
    QByteArray m_partial;
    QStringList m_lines;
};

void print(const char* what, const Sample& s) {
    std::printf("soak %-6s round=%d rss_kib=%lld fds=%lld\n", what, s.round,
                static_cast<long long>(s.rssKiB), static_cast<long long>(s.fds));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int rounds = 1000;
    if (argc == 3 && qstrcmp(argv[1], "--rounds") == 0)
        rounds = QByteArray(argv[2]).toInt();
    if (rounds < 10) {
        std::fprintf(stderr, "usage: soak_bench [--rounds N], N at least 10\n");
        return 2;
    }

    peers::HttpServer http;
    if (!http.start() ||
        !http.setPage(QStringLiteral("ip.html"), peers::addressPage("198.51.0.0"))) {
        std::fprintf(stderr, "nginx did not start: %s\n", http.output().constData());
        return 1;
    }
    peers::LocalFtpServer ftp;
    if (!ftp.start(User, Password))
        return 1;
    const quint16 ftpPort = ftp.port();

    peers::TestDir dir;
    const QString settings = dir.filePath("netlark.ini");
    if (!writeSettings(settings, http.port(), ftpPort))
        return 1;
    QProcess netlarkd;
    netlarkd.setStandardErrorFile(QProcess::nullDevice());
    netlarkd.start(QStringLiteral(NETLARKD_EXE), {QStringLiteral("--config"), settings});
    Output output(netlarkd);
    // Its own first round, at the start of automatic mode.
    if (!netlarkd.waitForStarted(5000) ||
        !output.waitFor(QStringLiteral("FTP-Upload OK mit 198.51.0.0"), RoundMs)) {
        std::fprintf(stderr, "netlarkd did not publish its first round\n");
        return 1;
    }

    const qint64 pid = netlarkd.processId();
    std::printf("soak: %d rounds of query, page and upload, each started by SIGUSR1 (nginx, %s)\n",
                rounds, ftp.name());
    Sample first;
    int failed = 0;
    QElapsedTimer clock;
    clock.start();
    for (int round = 1; round <= rounds; ++round) {
        const QString address = addressOf(round);
        if (!http.setPage(QStringLiteral("ip.html"), peers::addressPage(qPrintable(address))))
            return 1;
        ::kill(pid_t(pid), SIGUSR1);
        QStringList lines;
        if (!output.waitFor(QStringLiteral("FTP-Upload OK mit ") + address, RoundMs, &lines)) {
            ++failed;
            std::printf("soak: round %d failed:\n  %s\n", round,
                        qPrintable(lines.join(QStringLiteral("\n  "))));
            if (netlarkd.state() != QProcess::Running)
                break;
        }
        if (round == 10 || round == 100 || round % 500 == 0 || round == rounds) {
            const Sample now = sampleOf(pid, round);
            print(round == 10 ? "first" : "at", now);
            if (round == 10)
                first = now;
        }
    }
    const Sample last = sampleOf(pid, rounds);
    netlarkd.terminate();
    if (!netlarkd.waitForFinished(10000))
        netlarkd.kill();

    const int measured = last.round - first.round;
    std::printf("soak result rounds=%d failed=%d seconds=%lld rss_growth_kib=%lld "
                "per_round_kib=%.2f fd_growth=%lld\n",
                rounds, failed, static_cast<long long>(clock.elapsed() / 1000),
                static_cast<long long>(last.rssKiB - first.rssKiB),
                measured > 0 ? double(last.rssKiB - first.rssKiB) / measured : 0.0,
                static_cast<long long>(last.fds - first.fds));
    return failed == 0 ? 0 : 1;
}
