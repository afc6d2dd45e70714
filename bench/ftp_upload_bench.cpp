// Upload of a 64 MiB page to pure-ftpd on loopback through TSimpleFTP (with
// its progress reports and the event loop running), beside `curl -T` of the
// same file to the same server in the same run. Runs as root (pure-ftpd).
#include "FtpServer.h"
#include "SimpFTP.h"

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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    peers::PureFtpd server;
    if (!server.start(User, Password)) {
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

    double ours = 0;
    double theirs = 0;
    qint64 progressEvents = 0;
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
            ftp.OnTransferProgress = [&](QObject*, TFTPProgressInfo) {
                ++progressEvents;
            };
            if (!ftp.Connect() || !ftp.PutFile(page, "ours.html")) {
                std::fprintf(stderr, "TSimpleFTP upload failed\n");
                return 1;
            }
            ftp.Disconnect();
        }
        const qint64 oursNs = clock.nsecsElapsed();

        clock.restart();
        QProcess curl;
        curl.start("curl", {"-s", "-S", "--netrc-file", netrc, "-T", page,
                            QStringLiteral("ftp://127.0.0.1:%1/curl.html").arg(server.port())});
        if (!curl.waitForFinished(120000) || curl.exitCode() != 0) {
            std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
            return 1;
        }
        const qint64 curlNs = clock.nsecsElapsed();

        // Both really moved every byte.
        if (QFileInfo(server.home() + "/ours.html").size() != Size ||
            QFileInfo(server.home() + "/curl.html").size() != Size) {
            std::fprintf(stderr, "an upload is incomplete\n");
            return 1;
        }
        ours = std::max(ours, throughput(oursNs));
        theirs = std::max(theirs, throughput(curlNs));
    }
    std::printf("ftp upload 64 MiB, best of %d: TSimpleFTP %.0f MiB/s (%lld progress events), "
                "curl -T %.0f MiB/s, ratio=%.2f\n",
                Rounds, ours, progressEvents / Rounds, theirs, ours / theirs);
    return 0;
}
