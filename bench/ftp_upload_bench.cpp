// Upload of a 64 MiB page to pure-ftpd on loopback as the programs do it (the
// upload job with its progress reports: on Unix in the helper program, with a
// temporary name, the size check and the rename), beside `curl -T` of the
// same file to the same server in the same run; once in plain FTP, once with
// explicit TLS (a second pure-ftpd that requires it, beside
// `curl --ssl-reqd`). Several rounds, the two clients taking turns at going
// first; it prints the medians and the spread. Runs as root (pure-ftpd).
#include "core/ftp/UploadJob.h"
#include "peers/FtpServer.h"
#include "peers/TestCA.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>

namespace {

const QString User = QStringLiteral("bench");
const QString Password = QStringLiteral("bench-Pw");
constexpr qint64 Size = 64 * 1024 * 1024;
// Odd, so the median is one of them.
constexpr int Rounds = 7;

// MiB/s of one upload of the whole file.
double throughput(qint64 elapsedNs) {
    return double(Size) / (1024.0 * 1024.0) / (elapsedNs / 1e9);
}

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Throughputs of the rounds in MiB/s, and the progress reports of ours.
struct Figures {
    QList<double> ours;
    QList<double> curl;
    qint64 progressEvents = 0;

    // The median of each, their ratio and the spread of the rounds: on a
    // loaded machine one round alone says little.
    QByteArray summary(const char* curlName) const {
        QList<double> ratios;
        for (qsizetype i = 0; i < ours.size(); ++i)
            ratios.append(ours[i] / curl[i]);
        const auto [oursMin, oursMax] = std::minmax_element(ours.begin(), ours.end());
        const auto [curlMin, curlMax] = std::minmax_element(curl.begin(), curl.end());
        const auto [ratioMin, ratioMax] = std::minmax_element(ratios.begin(), ratios.end());
        return QStringLiteral("median of %1: upload job %2 MiB/s (%3-%4, %5 progress events), "
                              "%6 %7 MiB/s (%8-%9), ratio=%10 (per round %11-%12)")
            .arg(ours.size())
            .arg(median(ours), 0, 'f', 0)
            .arg(*oursMin, 0, 'f', 0)
            .arg(*oursMax, 0, 'f', 0)
            .arg(progressEvents / ours.size())
            .arg(QLatin1String(curlName))
            .arg(median(curl), 0, 'f', 0)
            .arg(*curlMin, 0, 'f', 0)
            .arg(*curlMax, 0, 'f', 0)
            .arg(median(ours) / median(curl), 0, 'f', 2)
            .arg(*ratioMin, 0, 'f', 2)
            .arg(*ratioMax, 0, 'f', 2)
            .toUtf8();
    }
};

// One upload of page to server as the programs do it, the whole job in the
// helper program; its time in ns, or -1.
qint64 uploadOurs(peers::PureFtpd& server, TFTPSecurity security, const QString& caFile,
                  const QString& page, Figures& figures) {
    QElapsedTimer clock;
    clock.start();
    UploadJob job;
    job.host = {security, QStringLiteral("127.0.0.1"), server.port()};
    job.peer = QStringLiteral("127.0.0.1:%1").arg(server.port());
    job.user = User;
    job.password = Password;
    job.passive = true;
    job.path = {QString(), QStringLiteral("ours.html")};
    job.localFile = page;
    job.caFile = caFile;
    const UploadOutcome outcome =
        runUpload(job, std::make_shared<CancelToken>(), [&](const UploadProgress& progress) {
            if (progress.kind == UploadProgress::Sent)
                ++figures.progressEvents;
        });
    if (!outcome.stored) {
        std::fprintf(stderr, "upload failed: %s %s\n",
                     qPrintable(outcome.error.value_or(QString())),
                     qPrintable(outcome.fault.reply + outcome.login.reply));
        return -1;
    }
    return clock.nsecsElapsed();
}

// The same upload through curl; its time in ns, or -1.
qint64 uploadCurl(peers::PureFtpd& server, TFTPSecurity security, const QString& caFile,
                  const QString& page, const QString& netrc) {
    QStringList tls;
    if (security != fsNone)
        tls = {"--ssl-reqd", "--cacert", caFile};
    QElapsedTimer clock;
    clock.start();
    QProcess curl;
    curl.start("curl",
               QStringList{"-s", "-S", "--netrc-file", netrc} + tls +
                   QStringList{"-T", page,
                               QStringLiteral("ftp://127.0.0.1:%1/curl.html").arg(server.port())});
    if (!curl.waitForFinished(120000) || curl.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
        return -1;
    }
    return clock.nsecsElapsed();
}

// Rounds uploads of page to server as the programs do it and through curl, the
// two taking turns at going first; false when one failed.
bool measure(peers::PureFtpd& server, TFTPSecurity security, const QString& caFile,
             const QString& page, const QString& netrc, Figures& figures) {
    for (int round = 0; round < Rounds; ++round) {
        qint64 oursNs = -1;
        qint64 curlNs = -1;
        if (round % 2 == 0) {
            oursNs = uploadOurs(server, security, caFile, page, figures);
            curlNs = oursNs < 0 ? -1 : uploadCurl(server, security, caFile, page, netrc);
        } else {
            curlNs = uploadCurl(server, security, caFile, page, netrc);
            oursNs = curlNs < 0 ? -1 : uploadOurs(server, security, caFile, page, figures);
        }
        if (oursNs < 0 || curlNs < 0)
            return false;
        // Both really moved every byte.
        if (QFileInfo(server.home() + "/ours.html").size() != Size ||
            QFileInfo(server.home() + "/curl.html").size() != Size) {
            std::fprintf(stderr, "an upload is incomplete\n");
            return false;
        }
        figures.ours.append(throughput(oursNs));
        figures.curl.append(throughput(curlNs));
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
#ifdef NETLARK_FTP_HELPER_EXE
    // Started from its build tree, the bench is not beside the programs: it
    // names the helper of its own tree as the tests do, unless told another.
    if (qEnvironmentVariableIsEmpty("NETLARK_FTP_HELPER"))
        qputenv("NETLARK_FTP_HELPER", NETLARK_FTP_HELPER_EXE);
#endif
    peers::TestCA ca;
    if (!ca.create()) {
        std::fprintf(stderr, "no test certificates: %s\n", ca.output().constData());
        return 1;
    }
    peers::PureFtpd server;
    peers::PureFtpd tlsServer;
    tlsServer.requireTls(ca.certFile(peers::TestCA::Good), ca.keyFile(peers::TestCA::Good));
    if (!server.start(User, Password) || !tlsServer.start(User, Password)) {
        std::fprintf(stderr, "pure-ftpd did not start (it runs only as root)\n");
        return 1;
    }
    peers::TestDir local;
    const QString page = local.filePath("page.html");
    {
        QFile file(page);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray chunk(1024 * 1024, Qt::Uninitialized);
        for (qint64 done = 0; done < Size; done += chunk.size()) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(chunk.data()),
                                                  chunk.size() / 4);
            file.write(chunk);
        }
    }
    // curl reads the login from a file, not from its command line.
    const QString netrc = local.filePath("netrc");
    {
        QFile file(netrc);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(QStringLiteral("machine 127.0.0.1 login %1 password %2\n")
                       .arg(User, Password)
                       .toUtf8());
    }

    Figures plain;
    Figures tls;
    if (!measure(server, fsNone, {}, page, netrc, plain) ||
        !measure(tlsServer, fsExplicitTls, ca.caFile(), page, netrc, tls))
        return 1;
    std::printf("ftp upload 64 MiB, %s\n", plain.summary("curl -T").constData());
    std::printf("ftpes upload 64 MiB, %s\n", tls.summary("curl --ssl-reqd -T").constData());
    return 0;
}
