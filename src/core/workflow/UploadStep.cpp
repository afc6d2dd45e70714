// The upload stage: the FTP part runs on the worker thread, its results come
// back to the event loop's thread in order.
#include "core/ftp/KnownHosts.h"
#include "core/ftp/UploadJob.h"
#include "core/ftp/UploadPath.h"
#include "core/pages/PageGen.h"
#include "core/platform/LarkTimer.h"
#include "core/platform/SafeFile.h"
#include "core/settings/FieldCheck.h"
#include "core/workflow/LarkCore.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <unistd.h>

#include <utility>

// What is needed to go on after an upload stopped at an unknown key. HostKeyRefused fills it,
// FHostKeyAsked holds it while a question is open, and StoreHostKey uses it to save the key and
// repeat the upload.
struct TLarkCore::UnknownHostKey {
    knownhosts::HostKey key;
    QString peer; // "host:port"
    QString fingerprint;
    // The upload it stopped: its page and whether its stage is the latest.
    bool online = true;
    bool current = true;
};

namespace {

// The command line's settings file, as a command to paste repeats it; empty
// for the default file.
QString configOption(const ProgramPaths& paths) {
    const QString& file = paths.givenSettingsFile();
    if (file.isEmpty())
        return QString();
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+:,=@-]+$"));
    // A name made of plain characters stays as it is; any other is put in single quotes for the
    // shell. A quote inside closes the string, is escaped and opens it again: it's becomes
    // 'it'\''s'.
    const QString word =
        plain.match(file).hasMatch()
            ? file
            : u'\'' + QString(file).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
    // The blank at the end separates the option from the next one, as the command text puts this
    // result directly before --trust-host-key. An empty result therefore leaves no gap.
    return QStringLiteral("--config ") + word + u' ';
}

// Why a TLS login failed, in the words of the status line; empty for any
// other failure.
QString tlsLoginFailure(quint32 error) {
    // UploadLoggedIn picks its headline by whether this is empty, and faultDetail takes its
    // certificate reasons from here. A new certificate code needs a case in both switches.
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

// The likely fix when the server's first bytes showed the other kind of
// FTP over TLS.
QString tlsHint(const TUploadFault& fault) {
    const QString port = fault.peer.section(u':', -1);
    switch (fault.tlsMismatch) {
    case tmPlainServer:
        return QStringLiteral("der Server spricht kein TLS ab dem ersten Byte auf Port %1 – "
                              "ftpes:// verwenden?")
            .arg(port);
    case tmTlsServer:
        return QStringLiteral("der Server erwartet TLS ab dem ersten Byte auf Port %1 – "
                              "ftps:// verwenden?")
            .arg(port);
    case tmNone:
        break;
    }
    return {};
}

// The detail line of a failed FTP call; none for a fault of our own side
// (other than a session that could not be opened) or one whose line names the
// peer already.
QString faultDetail(const TUploadFault& fault) {
    // Comes first because a session that could not be opened brings its own text, which needs
    // neither a peer nor an error code.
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
    // Same wording as the timeout above, with the data connection named, so the user can tell it
    // from a server that does not answer at all.
    case inet::ErrorDataTimeout:
        return failuredetail::noAnswer(fault.peer, fault.timeoutMs) +
               QStringLiteral(" auf der Datenverbindung");
    case inet::ErrorConnectionAborted:
        return failuredetail::aborted(fault.peer);
    case inet::ErrorCertificateDate:
    case inet::ErrorCertificateName:
    case inet::ErrorCertificateAuthority:
        return failuredetail::certificateRefused(fault.peer, tlsLoginFailure(fault.error));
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

// Used for the login, the transfer and each leftover file alike, so the same fault reads the same
// wherever it is told.
QString uploadDetail(const TUploadFault& fault) {
    return failuredetail::hinted(faultDetail(fault), tlsHint(fault));
}

} // namespace

// Checks the settings and the local page on the core's thread, then starts the job on the worker.
// Results return through UploadLoggedIn and UploadFinished. online tells the address page from the
// offline page and travels along, since it decides which addresses are recorded and what the mail
// says.
void TLarkCore::UploadPage(bool online) {
    if (FUploading) {
        // One upload at a time. A chain that generated its page after this
        // upload began comes back for its own once this one is done.
        if (FChainRun && FStage != FUploadStage)
            ScheduleStep(stUpload, 750);
        return;
    }
    BeginStage();
    // Comes after the busy test, so a call that is turned away does not touch the readiness of a
    // page still waiting for its upload.
    SetUploadReady(false);

    if (const auto field = refusedLineField(FSettings, TFieldUse::Upload)) {
        Halt(refusedLineFieldMsg(*field));
        return;
    }
    if (const auto problem = secretProblem(FSettings, TFieldUse::Upload)) {
        Halt(u'-' + *problem);
        return;
    }
    // Fewer than three characters count as not entered: "ab" is refused here, "a.b" goes on to the
    // next checks. The page path below has the same limit.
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
        Halt(u'-' + unknownSchemeText(TLineField::FTPHost,
                                      unknownScheme(TLineField::FTPHost, FSettings.FTPHost)));
        return;
    }
    // Said once for each host field that would have been active.
    const bool passive = FSettings.FTPPassive || passiveRequired(host->security);
    // std::exchange stores the present host field and returns the one noted before. It stands
    // behind the other conditions, so it runs only when the note applies: the first upload to a
    // host differs from the stored text and is told, the second is equal and stays silent.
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
    // The descriptor is closed again at once, as the job gets the path. A missing file (ENOENT)
    // does not stop the upload here; any other failure does, before FUploading is set, so no
    // cleanup is needed.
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
    // A port that is no number from 1 to 65535 fails like an unknown host.
    job.peer = host->port ? failuredetail::peer(host->host, host->port) : QString();
    job.caFile = FSettings.CAFile;
    // Host keys that someone else could have written count as absent.
    for (const QString& file :
         {QDir::homePath() + QStringLiteral("/.ssh/known_hosts"), KnownHostsFile()}) {
        // Both files are tested separately, so one that is refused does not keep the other from
        // being used. The warning appears for SFTP only, where host keys matter, and only if the
        // file exists; a missing one is normal.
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

    // The record starts afresh with each upload: FPublished stays false until UploadFinished sees
    // the page stored. FPublishedWith keeps the settings as they are now, so the key made from it
    // later describes this upload and not an edit made meanwhile.
    FPublished = false;
    FPublishedWith = FSettings;
    FMailFailed = false;
    // The offline page shows no address.
    FUploadAddrs = online ? TPageAddrs{FCurrentAddrs, FCurrentAddr6} : TPageAddrs{};
    // Only a plain FTP login with a usable port and a password draws the warning.
    if (host->security == fsNone && host->port != 0 && !job.password.isEmpty())
        AddStatusMsg(0, QStringLiteral("+Warnung: das FTP-Passwort geht unverschlüsselt an %1:%2 "
                                       "(ftpes://, ftps:// oder sftp:// vor den FTP-Host setzen)")
                            .arg(host->host)
                            .arg(host->port));
    AddStatusMsg(4, QStringLiteral("+FTP-Login gestartet"));
    SetActivityState(TActivityState::asActive);
    // Set together before the worker starts. While FUploading is true, a further UploadPage call
    // returns early and compares FUploadStage with FStage to see whether a newer chain needs its
    // own upload.
    FUploading = true;
    FUploadStage = FStage;
    const quint64 stage = FStage;
    // Runs on the worker with its own copy of the job and reaches the core only through queued
    // calls. If it was cancelled before it began, runUpload is skipped but UploadFinished is still
    // posted, as that is where FUploading is cleared.
    RunOnWorker([this, job, online, stage, cancel = FCancel] {
        UploadOutcome outcome;
        if (!cancel->cancelled()) {
            outcome = runUpload(job, cancel, [this, stage](const UploadProgress& progress) {
                if (progress.kind != UploadProgress::LoggedIn)
                    return;
                const bool ok = progress.loggedIn;
                // Copied because the queued call runs later, when the progress object may be gone.
                const TUploadFault fault = progress.login;
                QMetaObject::invokeMethod(
                    this, [this, ok, fault, stage] { UploadLoggedIn(ok, fault, stage); },
                    Qt::QueuedConnection);
            });
        }
        QMetaObject::invokeMethod(
            this, [this, outcome, online, stage] { UploadFinished(outcome, online, stage); },
            Qt::QueuedConnection);
    });
}

// Arrives ahead of UploadFinished, since both are posted by the same worker in that order. It
// tells a failed login in full, so UploadFinished has nothing to add for one.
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
    // Cleared before any return and before the host key branch: that branch can reach
    // StoreHostKey, which calls UploadPage directly, and the repeat would be turned away as busy
    // if the flag were still set.
    FUploading = false;
    // Reads and clears in one step, so the flag holds for one finished upload, the repeat
    // StoreHostKey started. If the key is refused again, retried keeps HostKeyRefused from storing
    // or asking once more, which would go round in a loop.
    const bool retried = std::exchange(FHostKeyRetry, false);
    if (FClosed)
        return;
    // False once another stage has begun; the timer is then that stage's and must be left alone.
    const bool current = stage == FStage;
    if (outcome.hostKey && !outcome.loggedIn && outcome.login.error == inet::ErrorHostKeyRefused) {
        HostKeyRefused(*outcome.hostKey, outcome.keyVerdict, retried, online, current);
        return;
    }
    // Said once the rest of the upload is told.
    const auto warnOfLeftovers = [this, &outcome] {
        // The '+' keeps a file left on the server a warning, even when its detail describes a
        // refusal.
        for (const TLeftover& left : outcome.leftovers) {
            const QString detail = uploadDetail(left.refusal);
            AddStatusMsg(0, u'+' + (detail.isEmpty()
                                        ? left.text
                                        : left.text + QStringLiteral(" (%1)").arg(detail)));
        }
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
    // The login failure has been told and its countdown restarted by UploadLoggedIn; only the
    // signal that the upload is over remains.
    if (!outcome.loggedIn) {
        emit uploadEnded(false, false);
        return;
    }
    // Fixed once here, because the address record, the timer, the signal and the mail below must
    // all agree on it.
    const bool mailFollows = outcome.stored && FSettings.eMail;
    if (outcome.stored) {
        FPublished = true;
        // An address counts once the mail after it has gone too; the offline
        // page took the old one off at once.
        if (!mailFollows || !online) {
            FPublishedAddrs = FUploadAddrs;
            FPublishedKey = publicationKey(*FPublishedWith);
        }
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
            // With a mail the timer keeps its stFinish tag but stays off. MailFinished looks for
            // that tag and switches the timer on, after a failed mail as well.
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
    // Emitted before SendNotification, which can end at once with mailEnded(false) when a mail
    // field is refused. Listeners so hear of the upload's end before the mail's.
    emit uploadEnded(outcome.stored, mailFollows);
    if (mailFollows)
        SendNotification(online);
}

// The second file UploadPage offers to the job, and the one StoreHostKey adds new keys to.
QString TLarkCore::KnownHostsFile() const {
    return FPaths.dataDir() + QStringLiteral("/known_hosts");
}

// Compared as a whole text with what knownhosts::fingerprint returns, so it has to be given in
// that same form. It settles unknown keys only; a changed key is refused regardless.
void TLarkCore::TrustHostKey(const QString& fingerprint) {
    FTrustedHostKey = fingerprint;
}

// Switch this on only if something answers hostKeyQuestion through AnswerHostKey: the upload rests
// until then. When it is off, an unknown key fails at once with a command to paste.
void TLarkCore::SetHostKeyQuestions(bool asked) {
    FHostKeyQuestions = asked;
}

// Decides in a fixed order: a changed key fails, a key trusted beforehand is stored, an unknown
// one is asked about if questions are on and it was not declined before, and what is left fails
// with a message.
void TLarkCore::HostKeyRefused(const knownhosts::HostKey& key, knownhosts::Verdict verdict,
                               bool retried, bool online, bool current) {
    const QString peer = QStringLiteral("%1:%2").arg(key.host).arg(key.port);
    const QString print = knownhosts::fingerprint(key.blob);
    // Tested first, so neither a trusted fingerprint nor a question can replace the recorded key
    // of a host; the user has to delete the old entry by hand.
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
        // Emitted after FHostKeyAsked is set, so that a listener may answer straight from its
        // slot. peer and print are still intact, as unknown was built from copies of them.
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

// An answer counts only for the question that is open now. A second answer, one for another
// fingerprint or one after closing is ignored.
void TLarkCore::AnswerHostKey(const QString& fingerprint, bool trust) {
    if (FClosed || !FHostKeyAsked || FHostKeyAsked->fingerprint != fingerprint)
        return;
    // Takes the question out before acting on it, so that the same answer cannot be used twice.
    // The local pointer keeps the data alive for the calls below, which work on references to it.
    const std::shared_ptr<const UnknownHostKey> asked = std::exchange(FHostKeyAsked, nullptr);
    if (trust) {
        StoreHostKey(*asked);
        return;
    }
    // Said as for a key declined before.
    FRefusedHostKeys << fingerprint;
    // With the fingerprint now in FRefusedHostKeys, this call passes by the question and ends in
    // the message and HostKeyUploadFailed.
    HostKeyRefused(asked->key, knownhosts::Verdict::Unknown, false, asked->online, asked->current);
}

// Saves the key and then runs the whole upload again, so a page the key had stopped goes out
// without another click. If saving fails there is no repeat, as the key would still be unknown.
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
    // Must be set before the repeat starts; UploadFinished reads it when that upload ends.
    FHostKeyRetry = true;
    UploadPage(unknown.online);
}

// The common end of a host key refusal that is not followed by a repeat. The countdown restarts
// only for the latest stage, but uploadEnded goes out either way, as UploadFinished returned
// without emitting it.
void TLarkCore::HostKeyUploadFailed(bool current) {
    SetActivityState(TActivityState::asError);
    if (current)
        RestartCountdown();
    emit uploadEnded(false, false);
}
