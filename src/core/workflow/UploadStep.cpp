// The upload stage: the FTP part runs on the worker thread, its results come
// back to the event loop's thread in order.
#include "FieldCheck.h"
#include "KnownHosts.h"
#include "LarkCore.h"
#include "LarkTimer.h"
#include "PageGen.h"
#include "SafeFile.h"
#include "SimpFTP.h"
#include "UploadPath.h"

#include <QDir>
#include <QRegularExpression>

#include <cerrno>
#include <unistd.h>

#include <utility>

// What the session layer knew of a failed call, taken on the worker thread
// before the next call overwrites it.
struct TUploadFault {
    quint32 error = 0;
    QString reply;     // the server's last reply
    int timeoutMs = 0; // for ErrorTimeout
    QString peer;      // "host:port"; empty for a port that is no port
    QString noSession; // why no session could be opened
};

struct TLarkCore::UploadOutcome {
    bool loggedIn = false;
    TUploadFault login; // why the login failed
    TUploadFault fault; // why the folder or the page was refused
    // SSH: the server's key when the check refused it, and why.
    std::optional<knownhosts::HostKey> hostKey;
    knownhosts::Verdict keyVerdict = knownhosts::Verdict::Trusted;
    bool stored = false;
    // The server renames nothing: the page went straight to its name.
    bool renameRefused = false;
    QString remoteName; // directory and file as the success line shows them
    std::optional<QString> error;
};

namespace {

// The command line's settings file, as a command to paste repeats it; empty
// for the default file.
QString configOption(const ProgramPaths& paths) {
    const QString& file = paths.givenSettingsFile();
    if (file.isEmpty())
        return QString();
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+:,=@-]+$"));
    const QString word =
        plain.match(file).hasMatch()
            ? file
            : u'\'' + QString(file).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
    return QStringLiteral("--config ") + word + u' ';
}

struct UploadJob {
    FtpHostField host;
    QString user;
    QString password;
    bool passive = false;
    UploadPath path;
    QString localFile;
    QString caFile;
    QStringList knownHosts;
    UploadLimits limits;
};

// Why a TLS login failed, in the words of the status line; empty for any
// other failure.
QString tlsLoginFailure(quint32 error) {
    switch (error) {
    case inet::ErrorCertificateDate:
        return QStringLiteral("Zertifikat ungültig: abgelaufen");
    case inet::ErrorCertificateName:
        return QStringLiteral("Zertifikat ungültig: falscher Hostname");
    case inet::ErrorCertificateAuthority:
        return QStringLiteral("Zertifikat ungültig: unbekannter Aussteller");
    case inet::ErrorTlsRefused:
        return QStringLiteral("der Server lehnt TLS ab");
    case inet::ErrorTlsFailed:
        return QStringLiteral("TLS-Verbindung gescheitert");
    default:
        return {};
    }
}

TUploadFault lastFault(const QString& peer) {
    TUploadFault fault;
    inet::lastResponseInfo(fault.error, fault.reply);
    fault.timeoutMs = int(inet::lastTimeout());
    fault.peer = peer;
    fault.noSession = inet::lastOpenFailure();
    return fault;
}

// The detail line of a failed FTP call; none for a fault of our own side
// (other than a session that could not be opened) or one whose line names the
// peer already.
QString uploadDetail(const TUploadFault& fault) {
    if (!fault.noSession.isEmpty())
        return fault.noSession;
    if (fault.peer.isEmpty())
        return {};
    switch (fault.error) {
    case inet::ErrorNameNotResolved:
        return failuredetail::nameUnknown(fault.peer);
    case inet::ErrorCannotConnect:
        return failuredetail::refused(fault.peer);
    case inet::ErrorTimeout:
        return failuredetail::noAnswer(fault.peer, fault.timeoutMs);
    case inet::ErrorConnectionAborted:
        return failuredetail::aborted(fault.peer);
    case inet::ErrorCertificateDate:
    case inet::ErrorCertificateName:
    case inet::ErrorCertificateAuthority:
        return failuredetail::certificateRefused(fault.peer);
    case inet::ErrorTlsFailed:
        return failuredetail::tlsFailed(fault.peer);
    case inet::ErrorIncorrectUserName:
    case inet::ErrorIncorrectPassword:
    case inet::ErrorLoginFailure:
        // An SSH server refuses without a reply text.
        return fault.reply.isEmpty() ? fault.peer + QStringLiteral(": Anmeldung abgelehnt")
                                     : failuredetail::reply(fault.peer, fault.reply);
    case inet::ErrorExtendedError:
    case inet::ErrorTlsRefused:
        return fault.reply.isEmpty() ? fault.peer + QStringLiteral(": keine verständliche Antwort")
                                     : failuredetail::reply(fault.peer, fault.reply);
    case inet::ErrorItemNotFound:
        return fault.peer + QStringLiteral(": Datei oder Ordner nicht gefunden");
    case inet::ErrorAccessDenied:
        return fault.peer + QStringLiteral(": Zugriff verweigert");
    case inet::ErrorKeyExchangeFailed:
        return fault.peer + QStringLiteral(": SSH-Schlüsselaustausch gescheitert");
    case inet::ErrorDataTlsFailed:
        return fault.peer + QStringLiteral(": TLS-Handshake der Datenverbindung gescheitert");
    default:
        return {};
    }
}

// The page goes up under a name of its own and then takes the final one, so
// the server never shows half a page; the temporary file does not stay.
// fault: why the store failed.
bool storeWhole(TSimpleFTP& ftp, const QString& local, const QString& file, bool& renameRefused,
                TUploadFault& fault, const QString& peer) {
    // A path that names no file stores nothing.
    if (file.isEmpty())
        return false;
    const QString temp = u'.' + file + QStringLiteral(".netlark-upload");
    if (!ftp.PutFile(local, temp)) {
        fault = lastFault(peer);
        ftp.DeleteFile(temp);
        return false;
    }
    if (ftp.RenameFile(temp, file))
        return true;
    // Some servers rename only onto a free name.
    if (ftp.DeleteFile(file) && ftp.RenameFile(temp, file))
        return true;
    renameRefused = true;
    const bool stored = ftp.PutFile(local, file);
    if (!stored)
        fault = lastFault(peer);
    ftp.DeleteFile(temp);
    return stored;
}

// The FTP dialogue of one upload, on the worker thread. loggedIn reports the
// login's result as soon as it is known.
template <class LoginReport>
void runUpload(UploadJob job, const std::shared_ptr<CancelToken>& cancel, LoginReport loggedIn,
               auto& outcome) {
    try {
        TSimpleFTP ftp;
        ftp.Cancel = cancel;
        ftp.HostName = job.host.host;
        ftp.Port = job.host.port;
        ftp.UserName = job.user;
        ftp.Password = job.password;
        ftp.SetConnectTimeout(job.limits.connectTimeout);
        ftp.setTransferTimeout(job.limits.transferTimeout);
        ftp.setTlsTimeout(job.limits.tlsTimeout);
        ftp.SetPassive(job.passive);
        ftp.SetSecurity(job.host.security);
        ftp.CAFile = job.caFile;
        ftp.HostKeyCheck = [&outcome, &job](const QString& host, quint16 port,
                                            const QByteArray& blob) {
            const knownhosts::HostKey key{host, port, blob};
            const knownhosts::Verdict verdict = knownhosts::check(job.knownHosts, key);
            if (verdict != knownhosts::Verdict::Trusted) {
                outcome.hostKey = key;
                outcome.keyVerdict = verdict;
            }
            return verdict == knownhosts::Verdict::Trusted;
        };
        // A port that is no number from 1 to 65535 fails like an unknown host.
        const QString peer =
            job.host.port ? failuredetail::peer(job.host.host, job.host.port) : QString();
        outcome.loggedIn = job.host.port != 0 && ftp.Connect();
        if (!outcome.loggedIn)
            outcome.login = lastFault(peer);
        loggedIn(outcome.loggedIn, outcome.login);
        if (!outcome.loggedIn)
            return;
        if (!job.path.dir.isEmpty()) {
            // Never into the login directory instead, over a page of that name there.
            if (!ftp.ChangeDir(job.path.dir)) {
                outcome.fault = lastFault(peer);
                outcome.error =
                    QStringLiteral("der Server lehnt den Ordner \"%1\" ab").arg(job.path.dir);
                return;
            }
            if (job.path.dir != QLatin1String("/"))
                job.path.dir += '/';
        }
        outcome.stored = storeWhole(ftp, job.localFile, job.path.file, outcome.renameRefused,
                                    outcome.fault, peer);
        outcome.remoteName = job.path.dir + job.path.file;
        ftp.Disconnect();
    } catch (const std::exception& e) {
        outcome.error = QString::fromUtf8(e.what());
    }
}

} // namespace

void TLarkCore::UploadPage(bool online) {
    if (FUploading) {
        // One upload at a time. A chain that generated its page after this
        // upload began comes back for its own once this one is done.
        if (FChainRun && FStage != FUploadStage)
            ScheduleStep(stUpload, 750);
        return;
    }
    BeginStage();
    SetUploadReady(false);

    if (const auto field = refusedLineField(FSettings, TFieldUse::Upload)) {
        Halt(refusedLineFieldMsg(*field));
        return;
    }
    if (FSettings.FTPHost.size() < 3) {
        Halt(QStringLiteral("-kein FTP-Host eingetragen"));
        return;
    }
    if (FSettings.FTPSite.size() < 3) {
        Halt(QStringLiteral("-keine FTP-Seite eingetragen"));
        return;
    }
    const std::optional<FtpHostField> host = splitFtpHost(FSettings.FTPHost);
    if (!host) {
        Halt(QStringLiteral("-FTP-Fehler: unbekanntes Schema im FTP-Host (ftp://, ftpes://, "
                            "ftps:// oder sftp://)"));
        return;
    }
    // Said once for each host field that would have been active.
    const bool passive = FSettings.FTPPassive || passiveRequired(host->security);
    if (!FSettings.FTPPassive && passive &&
        std::exchange(FPassiveNoted, FSettings.FTPHost) != FSettings.FTPHost)
        AddStatusMsg(0, QStringLiteral("+FTP-Upload über %1 im Passivmodus: der aktive Modus "
                                       "geht mit TLS nicht")
                            .arg(host->security == fsImplicitTls ? QStringLiteral("ftps://")
                                                                 : QStringLiteral("ftpes://")));
    // Only the page generation wrote: a link or another file put there since
    // could publish any file of the user's.
    const QString page = resolvePagePath(Paths().dataDir(), FSettings.TempSite);
    safefile::FileError pageError;
    const int pageFile = safefile::openWritten(page, &pageError);
    if (pageFile >= 0)
        ::close(pageFile);
    else if (pageError.code != ENOENT) {
        SetActivityState(TActivityState::asError);
        AddStatusMsg(0, QStringLiteral("-FTP-Fehler: lokale Seite ") + pageError.text());
        RestartCountdown();
        emit uploadEnded(false, false);
        return;
    }
    UploadJob job;
    job.host = *host;
    job.caFile = FSettings.CAFile;
    job.knownHosts = {QDir::homePath() + QStringLiteral("/.ssh/known_hosts"), KnownHostsFile()};
    job.user = FSettings.FTPUser;
    job.password = FSettings.FTPPass;
    job.passive = passive;
    job.path = splitUploadPath(FSettings.FTPSite);
    // The same file that page generation wrote.
    job.localFile = page;
    job.limits = uploadLimits();

    FPublished = false;
    FPublishedWith = FSettings;
    FMailFailed = false;
    if (host->security == fsNone && host->port != 0 && !job.password.isEmpty())
        AddStatusMsg(0, QStringLiteral("+Warnung: das FTP-Passwort geht unverschlüsselt an %1:%2 "
                                       "(ftpes://, ftps:// oder sftp:// vor den FTP-Host setzen)")
                            .arg(host->host)
                            .arg(host->port));
    AddStatusMsg(4, QStringLiteral("+FTP-Login gestartet"));
    SetActivityState(TActivityState::asActive);
    FUploading = true;
    FUploadStage = FStage;
    const quint64 stage = FStage;
    RunOnWorker([this, job, online, stage, cancel = FCancel] {
        UploadOutcome outcome;
        if (!cancel->cancelled()) {
            runUpload(
                job, cancel,
                [this, stage](bool ok, const TUploadFault& fault) {
                    QMetaObject::invokeMethod(
                        this, [this, ok, fault, stage] { UploadLoggedIn(ok, fault, stage); },
                        Qt::QueuedConnection);
                },
                outcome);
        }
        QMetaObject::invokeMethod(
            this, [this, outcome, online, stage] { UploadFinished(outcome, online, stage); },
            Qt::QueuedConnection);
    });
}

void TLarkCore::UploadLoggedIn(bool ok, const TUploadFault& fault, quint64 stage) {
    if (FClosed)
        return;
    if (ok) {
        AddStatusMsg(4, QStringLiteral("+FTP-Upload gestartet"));
        return;
    }
    // The upload's end decides on a refused host key, once nothing of it is pending.
    if (fault.error == inet::ErrorHostKeyRefused)
        return;
    SetActivityState(TActivityState::asError);
    const QString tls = tlsLoginFailure(fault.error);
    AddFailure(0,
               tls.isEmpty() ? QStringLiteral("-FTP-Login gescheitert")
                             : QStringLiteral("-FTP-Fehler: ") + tls,
               uploadDetail(fault));
    // A stage started meanwhile owns the timer now.
    if (stage == FStage)
        RestartCountdown();
}

void TLarkCore::UploadFinished(const UploadOutcome& outcome, bool online, quint64 stage) {
    FUploading = false;
    const bool retried = std::exchange(FHostKeyRetry, false);
    if (FClosed)
        return;
    const bool current = stage == FStage;
    if (outcome.hostKey && !outcome.loggedIn && outcome.login.error == inet::ErrorHostKeyRefused) {
        if (!HostKeyRefused(*outcome.hostKey, outcome.keyVerdict, retried, online)) {
            SetActivityState(TActivityState::asError);
            if (current)
                RestartCountdown();
            emit uploadEnded(false, false);
        }
        return;
    }
    if (outcome.error) {
        SetActivityState(TActivityState::asError);
        AddFailure(0, QStringLiteral("-FTP-Fehler: ") + *outcome.error,
                   uploadDetail(outcome.fault));
        if (current)
            RestartCountdown();
        emit uploadEnded(false, false);
        return;
    }
    if (!outcome.loggedIn) {
        emit uploadEnded(false, false);
        return;
    }
    const bool mailFollows = outcome.stored && FSettings.eMail;
    if (outcome.renameRefused)
        AddStatusMsg(0,
                     QStringLiteral("+Warnung: der FTP-Server benennt keine Dateien um, %1 wurde "
                                    "direkt überschrieben")
                         .arg(outcome.remoteName));
    if (outcome.stored) {
        FPublished = true;
        QStringList addresses;
        if (includesIpv4(FSettings.AddrFamily))
            addresses << FAddressText;
        if (includesIpv6(FSettings.AddrFamily))
            addresses << FAddressText6;
        addresses.removeDuplicates(); // "offline" once
        AddStatusMsg(0, QStringLiteral("+FTP-Upload OK mit ") +
                            addresses.join(QStringLiteral(" und ")) + QStringLiteral(" als ") +
                            outcome.remoteName);
        if (FAutoMode && current) {
            // With a mail, the run finishes once it is sent.
            Timer->setTag(stFinish);
            Timer->setEnabled(!mailFollows);
        }
    } else {
        SetActivityState(TActivityState::asError);
        AddFailure(0, QStringLiteral("-FTP-Upload gescheitert"), uploadDetail(outcome.fault));
        if (current)
            RestartCountdown();
    }
    SetActivityState(TActivityState::asPause);
    emit uploadEnded(outcome.stored, mailFollows);
    if (mailFollows)
        SendNotification(online);
}

QString TLarkCore::KnownHostsFile() const {
    return FPaths.dataDir() + QStringLiteral("/known_hosts");
}

void TLarkCore::TrustHostKey(const QString& fingerprint) {
    FTrustedHostKey = fingerprint;
}

bool TLarkCore::HostKeyRefused(const knownhosts::HostKey& key, knownhosts::Verdict verdict,
                               bool retried, bool online) {
    const QString peer = QStringLiteral("%1:%2").arg(key.host).arg(key.port);
    const QString print = knownhosts::fingerprint(key.blob);
    if (verdict == knownhosts::Verdict::Changed) {
        AddStatusMsg(0, QStringLiteral("-FTP-Fehler: Warnung: der SSH-Schlüssel von %1 hat sich "
                                       "geändert (jetzt %2), Verbindung abgelehnt; nur wenn der "
                                       "Wechsel gewollt ist, den alten Eintrag aus known_hosts "
                                       "löschen")
                            .arg(peer, print));
        return false;
    }
    bool trust = !retried && print == FTrustedHostKey;
    if (!trust && !retried && HostKeyQuestion && !FRefusedHostKeys.contains(print)) {
        trust = HostKeyQuestion(peer, print);
        if (FClosed)
            return true;
        if (!trust)
            FRefusedHostKeys << print;
    }
    if (!trust) {
        AddStatusMsg(0, HostKeyQuestion
                            ? QStringLiteral("-FTP-Fehler: SSH-Schlüssel von %1 (%2) nicht "
                                             "angenommen")
                                  .arg(peer, print)
                            : QStringLiteral("-FTP-Fehler: unbekannter SSH-Schlüssel von %1 "
                                             "(%2); annehmen mit: netlarkd %3--trust-host-key %2 "
                                             "--once")
                                  .arg(peer, print, configOption(Paths())));
        return false;
    }
    QString error;
    if (!knownhosts::add(KnownHostsFile(), key, &error)) {
        AddStatusMsg(0, QStringLiteral("-FTP-Fehler: SSH-Schlüssel nicht gespeichert in %1: %2")
                            .arg(KnownHostsFile(), error));
        return false;
    }
    AddStatusMsg(1, QStringLiteral("+SSH-Schlüssel von %1 (%2) gespeichert").arg(peer, print));
    FHostKeyRetry = true;
    UploadPage(online);
    return true;
}
