// Upload of a 64 MiB page to pure-ftpd on loopback through TSimpleFTP (with
// its progress reports and the event loop running), beside `curl -T` of the
// same file to the same server in the same run; once in plain FTP, once with
// explicit TLS (a second pure-ftpd that requires it, beside
// `curl --ssl-reqd`). Runs as root (pure-ftpd).
#include "FtpServer.h"
#include "SimpFTP.h"
#include "TestCA.h"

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
constexpr int Rounds = 5;

// MiB/s of one upload of the whole file.
double throughput(qint64 elapsedNs) {
    return double(Size) / (1024.0 * 1024.0) / (elapsedNs / 1e9);
}

// Best throughputs of Rounds uploads, in MiB/s.
struct Figures {
    double ours = 0;
    double curl = 0;
    qint64 progressEvents = 0;
};

// Rounds uploads of page to server through TSimpleFTP and through curl;
// false when one failed.
bool measure(peers::PureFtpd& server, TFTPSecurity security, const QString& caFile,
             const QString& page, const QString& netrc, Figures& figures) {
    QStringList curlTls;
    if (security != fsNone)
        curlTls = {"--ssl-reqd", "--cacert", caFile};
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        {
            TSimpleFTP ftp;
            ftp.HostName = "127.0.0.1";
            ftp.Port = server.port();
            ftp.UserName = User;
            ftp.Password = Password;
            ftp.SetPassive(true);
            ftp.SetSecurity(security);
            ftp.CAFile = caFile;
            ftp.OnTransferProgress = [&](QObject*, TFTPProgressInfo) {
                ++figures.progressEvents;
            };
            if (!ftp.Connect() || !ftp.PutFile(page, "ours.html")) {
                std::fprintf(stderr, "TSimpleFTP upload failed\n");
                return false;
            }
            ftp.Disconnect();
        }
        const qint64 oursNs = clock.nsecsElapsed();

        clock.restart();
        QProcess curl;
        curl.start(
            "curl",
            QStringList{"-s", "-S", "--netrc-file", netrc} + curlTls +
                QStringList{"-T", page,
                            QStringLiteral("ftp://127.0.0.1:%1/curl.html").arg(server.port())});
        if (!curl.waitForFinished(120000) || curl.exitCode() != 0) {
            std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
            return false;
        }
        const qint64 curlNs = clock.nsecsElapsed();

        // Both really moved every byte.
        if (QFileInfo(server.home() + "/ours.html").size() != Size ||
            QFileInfo(server.home() + "/curl.html").size() != Size) {
            std::fprintf(stderr, "an upload is incomplete\n");
            return false;
        }
        figures.ours = std::max(figures.ours, throughput(oursNs));
        figures.curl = std::max(figures.curl, throughput(curlNs));
    }
    figures.progressEvents /= Rounds;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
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
    std::printf("ftp upload 64 MiB, best of %d: TSimpleFTP %.0f MiB/s (%lld progress events), "
                "curl -T %.0f MiB/s, ratio=%.2f\n",
                Rounds, plain.ours, plain.progressEvents, plain.curl, plain.ours / plain.curl);
    std::printf("ftpes upload 64 MiB, best of %d: TSimpleFTP %.0f MiB/s (%lld progress events), "
                "curl --ssl-reqd -T %.0f MiB/s, ratio=%.2f\n",
                Rounds, tls.ours, tls.progressEvents, tls.curl, tls.ours / tls.curl);
    return 0;
}
