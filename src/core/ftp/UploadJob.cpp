// The upload's FTP dialogue, on the thread that runs the job: in netlark-ftp
// on Unix, on the programs' worker thread on Windows.
#include "core/ftp/UploadJob.h"

#include "core/ftp/SimpFTP.h"
#include "core/platform/CancelToken.h"

#include <QFileInfo>

#include <exception>
#include <utility>

namespace {

TUploadFault lastFault(const QString& peer) {
    TUploadFault fault;
    fault.error = inet::lastError();
    fault.reply = inet::lastResponse();
    fault.timeoutMs = int(inet::lastTimeout());
    fault.peer = peer;
    fault.noSession = inet::lastOpenFailure();
    fault.tlsMismatch = inet::lastTlsMismatch();
    return fault;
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
    PageStore(const UploadJob& job, std::shared_ptr<CancelToken> cancel, UploadOutcome& outcome)
        : m_local(job.localFile)
        , m_file(job.path.file)
        , m_tempName(u'.' + job.path.file + QStringLiteral(".netlark-upload"))
        , m_aside(u'.' + job.path.file + QStringLiteral(".netlark-old"))
        , m_dir(job.path.dir)
        , m_peer(job.peer)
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
    // Stores the page under name; false with the server's refusal.
    bool put(TSimpleFTP& ftp, const QString& name);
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
        m_outcome.leftovers.append({text, refusal});
    }
    QString shown(const QString& name) const { return m_dir + name; }

    QString m_local;
    QString m_file;
    QString m_tempName;
    QString m_aside;
    QString m_dir; // as the messages show it
    QString m_peer;
    std::shared_ptr<CancelToken> m_cancel;
    UploadOutcome& m_outcome;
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

bool PageStore::put(TSimpleFTP& ftp, const QString& name) {
    if (ftp.PutFile(m_local, name))
        return true;
    m_outcome.fault = lastFault(m_peer);
    return false;
}

bool PageStore::storeTemp(TSimpleFTP& ftp) {
    m_temp.placed = true;
    // A file left by an earlier run blocks the name on a server that
    // overwrites nothing.
    return put(ftp, m_tempName) || (!stopped() && nameRefused(m_outcome.fault) &&
                                    ftp.DeleteFile(m_tempName) && put(ftp, m_tempName));
}

bool PageStore::storeDirect(TSimpleFTP& ftp) {
    return put(ftp, m_file) && whole(ftp, m_file);
}

bool PageStore::replaceAside(TSimpleFTP& ftp, const TUploadFault& refusal) {
    // An earlier run's copy would block the name.
    ftp.DeleteFile(m_aside);
    m_asideCleared = true;
    // A stop may cut the reply of a rename that happened: the tidy-up then
    // puts the page back.
    m_pageAside = true;
    const bool aside = ftp.RenameFile(m_file, m_aside);
    if (aside && ftp.RenameFile(m_tempName, m_file)) {
        m_pageAside = false;
        m_temp.placed = false;
        m_asideCopy = true;
        return true;
    }
    if (aside) {
        m_outcome.fault = lastFault(m_peer);
    } else {
        m_pageAside = stopped();
        m_outcome.fault = refusal;
    }
    if (!stopped())
        fail(QStringLiteral("%1 nicht ersetzt, die Seite auf dem Server bleibt, wie sie war")
                 .arg(shown(m_file)));
    return false;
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
    const CancelAfter deadline(bound, job.limits.cleanupTimeout);
    TSimpleFTP ftp;
    setUp(ftp, job, bound);
    ftp.SetConnectRetries(1);
    ftp.HostKeyCheck = stopped.HostKeyCheck;
    if (ftp.Connect() && (job.path.dir.isEmpty() || ftp.ChangeDir(job.path.dir)))
        store.tidyUp(ftp);
    ftp.Disconnect();
}

} // namespace

UploadOutcome runUploadJob(UploadJob job, const std::shared_ptr<CancelToken>& cancel,
                           const UploadProgressReport& progress) {
    UploadOutcome outcome;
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
        ftp.OnTransferProgress = [&progress](QObject*, TFTPProgressInfo info) {
            progress({UploadProgress::Sent, true, {}, info.BytesDone});
        };
        // A port that is no number from 1 to 65535 fails like an unknown host.
        outcome.loggedIn = job.host.port != 0 && ftp.Connect();
        if (!outcome.loggedIn)
            outcome.login = lastFault(job.peer);
        progress({UploadProgress::LoggedIn, outcome.loggedIn, outcome.login, 0});
        if (!outcome.loggedIn)
            return outcome;
        if (!job.path.dir.isEmpty()) {
            // Never into the login directory instead, over a page of that name there.
            if (!ftp.ChangeDir(job.path.dir)) {
                outcome.fault = lastFault(job.peer);
                outcome.error =
                    QStringLiteral("der Server lehnt den Ordner \"%1\" ab").arg(job.path.dir);
                return outcome;
            }
            if (job.path.dir != QLatin1String("/"))
                job.path.dir += '/';
        }
        PageStore store(job, cancel, outcome);
        outcome.stored = store.run(ftp);
        outcome.remoteName = job.path.dir + job.path.file;
        ftp.Disconnect();
        if (store.pending() && cancel->cancelled())
            tidyAfterStop(job, ftp, store);
    } catch (const std::exception& e) {
        outcome.error = QString::fromUtf8(e.what());
    }
    return outcome;
}
