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
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

// What the session layer knew of a failed call, taken on the worker thread
// before the next call overwrites it.
struct TUploadFault {
    quint32 error = 0;
    QString reply;     // the server's last reply
    int timeoutMs = 0; // for ErrorTimeout and ErrorDataTimeout
    QString peer;      // "host:port"; empty for a port that is no port
    QString noSession; // why no session could be opened
};

// What the page's way to the server reports; an upload that got that far
// carries it.
struct TStoreReport {
    TUploadFault fault; // why the folder or the page was refused
    // The server renames nothing: the page went straight to its name.
    bool renameRefused = false;
    // The server refused this temporary name: the page went straight to its name.
    QString tempRefused;
    std::optional<QString> error;
    // Warnings for files that stay on the server against the plan.
    QStringList leftovers;
};

struct TLarkCore::UnknownHostKey {
    knownhosts::HostKey key;
    QString peer; // "host:port"
    QString fingerprint;
    // The upload it stopped: its page and whether its stage is the latest.
    bool online = true;
    bool current = true;
};

struct TLarkCore::UploadOutcome : TStoreReport {
    bool loggedIn = false;
    TUploadFault login; // why the login failed
    // SSH: the server's key when the check refused it, and why.
    std::optional<knownhosts::HostKey> hostKey;
    knownhosts::Verdict keyVerdict = knownhosts::Verdict::Trusted;
    bool stored = false;
    QString remoteName; // directory and file as the success line shows them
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
    case inet::ErrorDataTimeout:
        return failuredetail::noAnswer(fault.peer, fault.timeoutMs) +
               QStringLiteral(" auf der Datenverbindung");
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

// The reply code of a refusal, 0 when there is none.
int replyCode(const TUploadFault& fault) {
    const QStringView code = QStringView(fault.reply).left(3);
    bool ok = false;
    const int value = code.size() == 3 ? code.toInt(&ok) : 0;
    return ok ? value : 0;
}

// A store refused at once and for good, not for want of space: the name may
// be what the server refuses (dot files, for one).
bool nameRefused(const TUploadFault& fault) {
    const int code = replyCode(fault);
    return fault.error == inet::ErrorExtendedError && code >= 500 && code < 600 && code != 552;
}

// The server knows no renaming at all.
bool renamingUnknown(const TUploadFault& fault) {
    const int code = replyCode(fault);
    return code == 500 || code == 502 || code == 504;
}

// The page goes up under a temporary name, is checked for its size, and only
// then takes the page's name; where the server renames nothing onto an
// existing file, the old page is moved aside first and deleted last. What
// fails on the way is undone, so the server keeps the old page or the whole
// new one, and files that stay against the plan are named.
class PageStore {
public:
    PageStore(const UploadJob& job, QString peer, std::shared_ptr<CancelToken> cancel,
              TStoreReport& outcome)
        : m_local(job.localFile)
        , m_file(job.path.file)
        , m_tempName(u'.' + job.path.file + QStringLiteral(".netlark-upload"))
        , m_aside(u'.' + job.path.file + QStringLiteral(".netlark-old"))
        , m_dir(job.path.dir)
        , m_peer(std::move(peer))
        , m_cancel(std::move(cancel))
        , m_outcome(outcome) {}

    // On the connection of the upload, in the page's folder; true once the
    // new page stands under its name. Without a stop, it tidies up itself.
    bool run(TSimpleFTP& ftp) {
        const bool stored = place(ftp);
        if (!stopped())
            tidyUp(ftp);
        // A run cut short between its two renames left the old page aside;
        // most often there is none, so a refusal means nothing.
        if (stored && !m_asideCleared && !stopped())
            ftp.DeleteFile(m_aside);
        return stored;
    }
    // What a stop left half done, for a fresh connection.
    bool pending() const { return m_temp.placed || m_pageAside || m_asideCopy; }
    void tidyUp(TSimpleFTP& ftp);

private:
    struct Temp {
        bool placed = false; // it may be on the server
        bool quiet = false;  // it hardly is: its store was refused
    };

    bool place(TSimpleFTP& ftp);
    bool storeTemp(TSimpleFTP& ftp);
    bool storeDirect(TSimpleFTP& ftp);
    bool replaceAside(TSimpleFTP& ftp, const TUploadFault& refusal);
    bool whole(TSimpleFTP& ftp, const QString& name);
    bool stopped() const { return m_cancel && m_cancel->cancelled(); }
    void fail(const QString& error) { m_outcome.error = error; }
    // Deletes a file of the upload; false, with the server's refusal, when
    // it may still be there.
    bool remove(TSimpleFTP& ftp, const QString& name, TUploadFault& refusal);
    void left(const QString& text, const TUploadFault& refusal) {
        const QString detail = uploadDetail(refusal);
        m_outcome.leftovers << (detail.isEmpty() ? text
                                                 : text + QStringLiteral(" (%1)").arg(detail));
    }
    QString shown(const QString& name) const { return m_dir + name; }

    QString m_local;
    QString m_file;
    QString m_tempName;
    QString m_aside;
    QString m_dir; // as the messages show it
    QString m_peer;
    std::shared_ptr<CancelToken> m_cancel;
    TStoreReport& m_outcome;
    qint64 m_size = 0;
    Temp m_temp;
    bool m_pageAside = false;    // the old page is under m_aside, none under its name
    bool m_asideCopy = false;    // the new page stands, the old one is still under m_aside
    bool m_asideCleared = false; // m_aside was deleted on this connection already
};

bool PageStore::place(TSimpleFTP& ftp) {
    m_size = QFileInfo(m_local).size();
    if (!storeTemp(ftp)) {
        if (stopped() || !nameRefused(m_outcome.fault)) {
            m_temp.quiet = m_outcome.fault.error == inet::ErrorExtendedError;
            return false;
        }
        m_temp.placed = false;
        m_outcome.tempRefused = shown(m_tempName);
        return storeDirect(ftp);
    }
    if (!whole(ftp, m_tempName))
        return false;
    if (ftp.RenameFile(m_tempName, m_file)) {
        m_temp.placed = false;
        return true;
    }
    const TUploadFault refusal = lastFault(m_peer);
    if (stopped()) {
        m_outcome.fault = refusal;
        return false;
    }
    if (!renamingUnknown(refusal))
        return replaceAside(ftp, refusal);
    // The whole page is on the server; only a store to its name gets it there.
    m_outcome.renameRefused = true;
    return storeDirect(ftp);
}

bool PageStore::storeTemp(TSimpleFTP& ftp) {
    m_temp.placed = true;
    if (ftp.PutFile(m_local, m_tempName))
        return true;
    m_outcome.fault = lastFault(m_peer);
    // A file left by an earlier run blocks the name on a server that
    // overwrites nothing.
    if (stopped() || !nameRefused(m_outcome.fault) || !ftp.DeleteFile(m_tempName))
        return false;
    if (ftp.PutFile(m_local, m_tempName))
        return true;
    m_outcome.fault = lastFault(m_peer);
    return false;
}

bool PageStore::storeDirect(TSimpleFTP& ftp) {
    if (!ftp.PutFile(m_local, m_file)) {
        m_outcome.fault = lastFault(m_peer);
        return false;
    }
    return whole(ftp, m_file);
}

bool PageStore::replaceAside(TSimpleFTP& ftp, const TUploadFault& refusal) {
    // An earlier run's copy would block the name.
    ftp.DeleteFile(m_aside);
    m_asideCleared = true;
    // A stop may cut the reply of a rename that happened: the tidy-up then
    // puts the page back.
    m_pageAside = true;
    if (!ftp.RenameFile(m_file, m_aside)) {
        m_pageAside = stopped();
        m_outcome.fault = refusal;
        if (!stopped())
            fail(QStringLiteral("%1 nicht ersetzt, die Seite auf dem Server bleibt, wie sie war")
                     .arg(shown(m_file)));
        return false;
    }
    if (!ftp.RenameFile(m_tempName, m_file)) {
        m_outcome.fault = lastFault(m_peer);
        if (!stopped())
            fail(QStringLiteral("%1 nicht ersetzt, die Seite auf dem Server bleibt, wie sie war")
                     .arg(shown(m_file)));
        return false;
    }
    m_pageAside = false;
    m_temp.placed = false;
    m_asideCopy = true;
    return true;
}

// The server holds every byte; a server that cannot tell passes.
bool PageStore::whole(TSimpleFTP& ftp, const QString& name) {
    qint64 size = -1;
    if (!ftp.GetFileSize(name, size))
        return !stopped();
    if (size < 0 || size == m_size)
        return true;
    fail(QStringLiteral("die Seite kam nicht vollständig an: %1 statt %2 Bytes auf dem Server")
             .arg(size)
             .arg(m_size));
    return false;
}

void PageStore::tidyUp(TSimpleFTP& ftp) {
    if (m_pageAside) {
        if (ftp.RenameFile(m_aside, m_file)) {
            m_pageAside = false;
        } else {
            fail(QStringLiteral("%1 nicht ersetzt, die alte Seite liegt jetzt als %2 auf dem "
                                "Server")
                     .arg(shown(m_file), shown(m_aside)));
        }
    }
    // What stays pending is tried again after a stop that cut this short.
    TUploadFault refusal;
    if (m_temp.placed) {
        m_temp.placed = !remove(ftp, m_tempName, refusal);
        if (m_temp.placed && !m_temp.quiet)
            left(QStringLiteral("Warnung: die temporäre Datei %1 ist nicht gelöscht")
                     .arg(shown(m_tempName)),
                 refusal);
    }
    if (m_asideCopy) {
        m_asideCopy = !remove(ftp, m_aside, refusal);
        if (m_asideCopy)
            left(QStringLiteral("Warnung: die alte Seite liegt noch als %1 auf dem Server")
                     .arg(shown(m_aside)),
                 refusal);
    }
}

bool PageStore::remove(TSimpleFTP& ftp, const QString& name, TUploadFault& refusal) {
    if (ftp.DeleteFile(name))
        return true;
    refusal = lastFault(m_peer);
    // A store whose data connection failed may have made no file: a server
    // that knows no such file has nothing left to delete.
    qint64 size = -1;
    if (stopped() || ftp.GetFileSize(name, size))
        return false;
    const quint32 error = inet::lastError();
    return error == inet::ErrorExtendedError || error == inet::ErrorItemNotFound;
}

// Cancels a token once its time is up, unless it ends before.
class Deadline {
public:
    Deadline(std::shared_ptr<CancelToken> token, int ms)
        : m_thread([token = std::move(token), ms](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any ended;
            std::unique_lock lock(mutex);
            ended.wait_for(lock, stop, std::chrono::milliseconds(ms), [] { return false; });
            if (!stop.stop_requested())
                token->cancel();
        }) {}

private:
    std::jthread m_thread;
};

void setUp(TSimpleFTP& ftp, const UploadJob& job, std::shared_ptr<CancelToken> cancel) {
    ftp.Cancel = std::move(cancel);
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
}

// A stop aborts the upload's connections: what it left half done on the
// server is tidied up on a fresh one, all of it within a short bound.
void tidyAfterStop(const UploadJob& job, const TSimpleFTP& stopped, PageStore& store) {
    auto bound = std::make_shared<CancelToken>();
    const Deadline deadline(bound, job.limits.cleanupTimeout);
    TSimpleFTP ftp;
    setUp(ftp, job, bound);
    ftp.SetConnectRetries(1);
    ftp.HostKeyCheck = stopped.HostKeyCheck;
    if (ftp.Connect() && (job.path.dir.isEmpty() || ftp.ChangeDir(job.path.dir)))
        store.tidyUp(ftp);
    ftp.Disconnect();
}

// The FTP dialogue of one upload, on the worker thread. loggedIn reports the
// login's result as soon as it is known.
template <class LoginReport>
void runUpload(UploadJob job, const std::shared_ptr<CancelToken>& cancel, LoginReport loggedIn,
               auto& outcome) {
    try {
        TSimpleFTP ftp;
        setUp(ftp, job, cancel);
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
        PageStore store(job, peer, cancel, outcome);
        outcome.stored = store.run(ftp);
        outcome.remoteName = job.path.dir + job.path.file;
        ftp.Disconnect();
        if (store.pending() && cancel->cancelled())
            tidyAfterStop(job, ftp, store);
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
    if (const auto problem = secretProblem(FSettings, TFieldUse::Upload)) {
        Halt(u'-' + *problem);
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
    if (splitUploadPath(FSettings.FTPSite).file.isEmpty()) {
        Halt(QStringLiteral("-FTP-Seite \"%1\": Pfad nennt keine Datei").arg(FSettings.FTPSite));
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
    // Host keys that someone else could have written count as absent.
    for (const QString& file :
         {QDir::homePath() + QStringLiteral("/.ssh/known_hosts"), KnownHostsFile()}) {
        const auto problem = safefile::trustProblem(file);
        if (!problem)
            job.knownHosts << file;
        else if (host->security == fsSsh && QFileInfo::exists(file))
            AddStatusMsg(0, QStringLiteral("+Warnung: known_hosts-Datei %1 nicht gelesen: %2")
                                .arg(file, problem->reason()));
    }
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
    // The offline page shows no address.
    FUploadAddrs = online ? TPageAddrs{FCurrentAddrs, FCurrentAddr6} : TPageAddrs{};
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
        HostKeyRefused(*outcome.hostKey, outcome.keyVerdict, retried, online, current);
        return;
    }
    // Said once the rest of the upload is told.
    const auto warnOfLeftovers = [this, &outcome] {
        for (const QString& warning : outcome.leftovers)
            AddStatusMsg(0, u'+' + warning);
    };
    if (outcome.error) {
        SetActivityState(TActivityState::asError);
        AddFailure(0, QStringLiteral("-FTP-Fehler: ") + *outcome.error,
                   uploadDetail(outcome.fault));
        warnOfLeftovers();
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
    if (outcome.stored) {
        FPublished = true;
        // An address counts once the mail after it has gone too; the offline
        // page took the old one off at once.
        if (!mailFollows || !online)
            FPublishedAddrs = FUploadAddrs;
        QStringList addresses;
        if (includesIpv4(FSettings.AddrFamily))
            addresses << FAddressText;
        if (includesIpv6(FSettings.AddrFamily))
            addresses << FAddressText6;
        addresses.removeDuplicates(); // "offline" once
        AddStatusMsg(0, QStringLiteral("+FTP-Upload OK mit ") +
                            addresses.join(QStringLiteral(" und ")) + QStringLiteral(" als ") +
                            outcome.remoteName);
        if (outcome.renameRefused)
            AddStatusMsg(0, QStringLiteral("+Warnung: der FTP-Server benennt keine Dateien um, "
                                           "%1 wurde direkt überschrieben")
                                .arg(outcome.remoteName));
        if (!outcome.tempRefused.isEmpty())
            AddStatusMsg(0, QStringLiteral("+Warnung: der FTP-Server lehnt den temporären Namen "
                                           "%1 ab, %2 wurde direkt geschrieben")
                                .arg(outcome.tempRefused, outcome.remoteName));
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
    warnOfLeftovers();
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

void TLarkCore::SetHostKeyQuestions(bool asked) {
    FHostKeyQuestions = asked;
}

void TLarkCore::HostKeyRefused(const knownhosts::HostKey& key, knownhosts::Verdict verdict,
                               bool retried, bool online, bool current) {
    const QString peer = QStringLiteral("%1:%2").arg(key.host).arg(key.port);
    const QString print = knownhosts::fingerprint(key.blob);
    if (verdict == knownhosts::Verdict::Changed) {
        AddStatusMsg(0, QStringLiteral("-FTP-Fehler: Warnung: der SSH-Schlüssel von %1 hat sich "
                                       "geändert (jetzt %2), Verbindung abgelehnt; nur wenn der "
                                       "Wechsel gewollt ist, den alten Eintrag aus known_hosts "
                                       "löschen")
                            .arg(peer, print));
        HostKeyUploadFailed(current);
        return;
    }
    UnknownHostKey unknown{key, peer, print, online, current};
    if (!retried && print == FTrustedHostKey) {
        StoreHostKey(unknown);
        return;
    }
    if (!retried && FHostKeyQuestions && !FRefusedHostKeys.contains(print)) {
        // Held until the face answers; nothing runs meanwhile on its behalf.
        FHostKeyAsked = std::make_shared<const UnknownHostKey>(std::move(unknown));
        emit hostKeyQuestion(peer, print);
        return;
    }
    AddStatusMsg(0, FHostKeyQuestions
                        ? QStringLiteral("-FTP-Fehler: SSH-Schlüssel von %1 (%2) nicht "
                                         "angenommen")
                              .arg(peer, print)
                        : QStringLiteral("-FTP-Fehler: unbekannter SSH-Schlüssel von %1 "
                                         "(%2); annehmen mit: netlarkd %3--trust-host-key %2 "
                                         "--once")
                              .arg(peer, print, configOption(Paths())));
    HostKeyUploadFailed(current);
}

void TLarkCore::AnswerHostKey(const QString& fingerprint, bool trust) {
    if (FClosed || !FHostKeyAsked || FHostKeyAsked->fingerprint != fingerprint)
        return;
    const std::shared_ptr<const UnknownHostKey> asked = std::exchange(FHostKeyAsked, nullptr);
    if (trust) {
        StoreHostKey(*asked);
        return;
    }
    // Said as for a key declined before.
    FRefusedHostKeys << fingerprint;
    HostKeyRefused(asked->key, knownhosts::Verdict::Unknown, false, asked->online, asked->current);
}

void TLarkCore::StoreHostKey(const UnknownHostKey& unknown) {
    QString error;
    if (!knownhosts::add(KnownHostsFile(), unknown.key, &error)) {
        AddStatusMsg(0, QStringLiteral("-FTP-Fehler: SSH-Schlüssel nicht gespeichert in %1: %2")
                            .arg(KnownHostsFile(), error));
        HostKeyUploadFailed(unknown.current);
        return;
    }
    AddStatusMsg(1, QStringLiteral("+SSH-Schlüssel von %1 (%2) gespeichert")
                        .arg(unknown.peer, unknown.fingerprint));
    FHostKeyRetry = true;
    UploadPage(unknown.online);
}

void TLarkCore::HostKeyUploadFailed(bool current) {
    SetActivityState(TActivityState::asError);
    if (current)
        RestartCountdown();
    emit uploadEnded(false, false);
}
