// Resident memory of netlarkd and of the window (offscreen), each in automatic
// mode with a check every ten seconds against nginx as the address source,
// beside a minimal Qt program that fetches the same page as often, all in the
// same run. The page goes to pure-ftpd as root, else to the pyftpdlib peer.
#include "core/platform/IniFile.h"
#include "core/settings/Scramble.h"
#include "peers/FtpServer.h"
#include "peers/HttpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

const QString User = QStringLiteral("bench");
const QString Password = QStringLiteral("bench-Pw");
constexpr int QueryIntervalMs = 10000;
// The start sample falls between the baseline's first query at about 2 s and its second at about
// 12 s, so it shows a process that has already worked once.
constexpr int StartSampleMs = 5000;

// The baseline: an HTTP/1.0 GET of the page every ten seconds, counting the
// bytes of every reply and printing the running total.
int runBaseline(int argc, char** argv, quint16 port, const QByteArray& path) {
    QCoreApplication app(argc, argv);
    qint64 total = 0;
    int replies = 0;
    QTcpSocket socket;
    // An HTTP/1.0 request without keep-alive makes the server close the connection after its
    // reply, and that close is what ends a reply in the disconnected handler below.
    QObject::connect(&socket, &QTcpSocket::connected,
                     [&] { socket.write("GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { total += socket.readAll().size(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] {
        ++replies;
        std::printf("replies=%d bytes=%lld\n", replies, static_cast<long long>(total));
        // Under the bench stdout is a pipe and so fully buffered; without the flush, lines still
        // in the buffer would be lost when terminate() ends this process.
        std::fflush(stdout);
    });
    const auto query = [&] {
        // connectToHost needs an unconnected socket, so a query still open from the last round is
        // dropped first.
        socket.abort();
        socket.connectToHost(QHostAddress::LocalHost, port);
    };
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, query);
    // Like the programs: the first check two seconds after the start.
    QTimer::singleShot(2000, [&] {
        // The timer starts only now, so queries come at about 2, 12 and 22 s: three in the default
        // run of 30 s.
        query();
        timer.start(QueryIntervalMs);
    });
    return app.exec();
}

// Sizes in KiB as the kernel reports them; -1 stands for a value that could not be read.
struct Memory {
    qint64 rss = -1;
    qint64 hwm = -1;
};

Memory memoryOf(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString status = QString::fromLatin1(file.readAll());
    const auto field = [&](const char* name) {
        // A line such as "VmRSS:     20480 kB" yields 20480.
        const QRegularExpression re(QLatin1String(name) + QStringLiteral(":\\s+(\\d+) kB"));
        const auto match = re.match(status);
        // A process that has ended but was not yet reaped has a status file without the Vm lines,
        // which also gives -1.
        return match.hasMatch() ? match.captured(1).toLongLong() : qint64(-1);
    };
    // VmRSS is what is resident now, VmHWM the highest it has been, so a short peak between the
    // two samples still shows in the second.
    return {field("VmRSS"), field("VmHWM")};
}

bool writeSettings(const QString& file, quint16 httpPort, const QString& address, quint16 ftpPort) {
    const QString s = QStringLiteral("Settings");
    IniFile ini(file);
    ini.writeString(s, u"FTPHost", QStringLiteral("127.0.0.1:%1").arg(ftpPort));
    ini.writeString(s, u"FTPUser", User);
    ini.writeString(s, u"FTPPass", ScramblePassword(Password));
    // The page is named after the address, so the two programs do not overwrite each other's
    // upload.
    ini.writeString(s, u"FTPSite", QStringLiteral("/") + address + QStringLiteral(".html"));
    ini.writeBool(s, u"FTPPassive", true);
    ini.writeBool(s, u"Router", true);
    ini.writeString(s, u"IPSource",
                    QStringLiteral("127.0.0.1:%1/as/%2").arg(httpPort).arg(address));
    ini.writeBool(s, u"Automat", true);
    ini.writeInteger(s, u"Intervall", 1);
    ini.writeInteger(s, u"MsgLevel", 0);
    return ini.save();
}

struct Subject {
    // QProcess cannot be copied, so the array in main builds each subject in place from its braces
    // through this constructor.
    Subject(const char* n, QString a)
        : name(n)
        , address(std::move(a)) {}
    const char* name;
    QString address; // each asks for its own, so nginx's log tells them apart
    QProcess process;
    Memory atStart;
    Memory atEnd;
};

} // namespace

int main(int argc, char** argv) {
    // Must come before the QCoreApplication below: runBaseline creates its own, and a process may
    // have only one.
    if (argc == 4 && qstrcmp(argv[1], "--baseline") == 0)
        return runBaseline(argc, argv, quint16(QByteArray(argv[2]).toUShort()), argv[3]);

    QCoreApplication app(argc, argv);
    int seconds = 30;
    if (argc == 3 && qstrcmp(argv[1], "--seconds") == 0)
        seconds = QByteArray(argv[2]).toInt();
    // Text that is no number becomes 0 and ends here too. The end sample must come after the start
    // sample, so 5 is refused and 6 is the smallest run.
    if (seconds * 1000 <= StartSampleMs) {
        std::fprintf(stderr, "usage: memory_bench [--seconds N], N above %d\n",
                     StartSampleMs / 1000);
        return 2;
    }

    peers::HttpServer http;
    if (!http.start()) {
        std::fprintf(stderr, "nginx did not start: %s\n", http.output().constData());
        return 1;
    }
    peers::LocalFtpServer ftp;
    if (!ftp.start(User, Password))
        return 1;
    const quint16 ftpPort = ftp.port();

    peers::TestDir dir;
    // The baseline must stay third: its output and its memory are read through subjects[2] below.
    Subject subjects[] = {
        {"netlarkd", QStringLiteral("203.0.113.1")},
        {"netlark", QStringLiteral("203.0.113.2")},
        {"baseline", QStringLiteral("203.0.113.3")},
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (Subject& subject : subjects) {
        subject.process.setProcessEnvironment(env);
        // Only stderr is discarded; stdout stays a pipe, because the baseline's totals are read
        // from it at the end.
        subject.process.setStandardErrorFile(QProcess::nullDevice());
        const QString base = QString::fromLatin1(subject.name);
        if (base == QLatin1String("baseline")) {
            subject.process.start(QCoreApplication::applicationFilePath(),
                                  {QStringLiteral("--baseline"), QString::number(http.port()),
                                   QStringLiteral("/as/") + subject.address});
        } else {
            const QString folder = dir.filePath(base);
            const QString settings = folder + QStringLiteral("/netlark.ini");
            if (!QDir().mkpath(folder) ||
                !writeSettings(settings, http.port(), subject.address, ftpPort))
                return 1;
            subject.process.start(base == QLatin1String("netlarkd") ? QStringLiteral(NETLARKD_EXE)
                                                                    : QStringLiteral(NETLARK_EXE),
                                  {QStringLiteral("--config"), settings});
        }
        if (!subject.process.waitForStarted(5000)) {
            std::fprintf(stderr, "%s did not start\n", subject.name);
            return 1;
        }
    }

    QElapsedTimer clock;
    clock.start();
    // Takes a time since the clock started, not a duration: the second call waits only for what is
    // left of the run.
    const auto waitUntil = [&](qint64 ms) {
        while (clock.elapsed() < ms) {
            // Lets QProcess collect what the children print, so that a full pipe cannot block
            // them.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            QThread::msleep(50);
        }
    };
    waitUntil(StartSampleMs);
    for (Subject& subject : subjects)
        subject.atStart = memoryOf(subject.process.processId());
    waitUntil(qint64(seconds) * 1000);
    for (Subject& subject : subjects)
        subject.atEnd = memoryOf(subject.process.processId());

    // Only after the last sample, since /proc no longer shows the memory of a process that has
    // ended.
    for (Subject& subject : subjects) {
        subject.process.terminate();
        if (!subject.process.waitForFinished(10000))
            subject.process.kill();
    }
    const QByteArray baselineOut = subjects[2].process.readAllStandardOutput().trimmed();
    // The totals are running ones, so the last line holds them all. With a single line lastIndexOf
    // gives -1, and mid(0) keeps the whole of it.
    const QByteArray lastCount = baselineOut.mid(baselineOut.lastIndexOf('\n') + 1);

    const QByteArrayList requests = http.requests();
    const Memory& base = subjects[2].atEnd;
    std::printf("memory over %d s, a check every %d s (KiB; start sample at %d s)\n", seconds,
                QueryIntervalMs / 1000, StartSampleMs / 1000);
    for (const Subject& subject : subjects) {
        const QByteArray path = "GET /as/" + subject.address.toLatin1() + " ";
        const auto queries = std::count_if(requests.begin(), requests.end(),
                                           [&](const QByteArray& r) { return r.startsWith(path); });
        // The ratio compares resident sizes at the end: 60000 KiB beside a baseline of 20000
        // prints 3.00, the baseline itself 1.00, and 0.00 means the baseline could not be read.
        std::printf("memory %-8s start_rss=%lld start_hwm=%lld end_rss=%lld end_hwm=%lld "
                    "queries=%lld rss_vs_baseline=%.2f\n",
                    subject.name, static_cast<long long>(subject.atStart.rss),
                    static_cast<long long>(subject.atStart.hwm),
                    static_cast<long long>(subject.atEnd.rss),
                    static_cast<long long>(subject.atEnd.hwm), static_cast<long long>(queries),
                    base.rss > 0 ? double(subject.atEnd.rss) / double(base.rss) : 0.0);
    }
    std::printf("memory baseline read %s\n", lastCount.constData());
    return 0;
}
