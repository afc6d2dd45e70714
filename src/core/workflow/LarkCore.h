#pragma once

#include "core/address/SourceList.h"
#include "core/platform/CancelToken.h"
#include "core/platform/FailureDetail.h"
#include "core/platform/ProgramPaths.h"
#include "core/settings/Settings.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

class LarkTimer;
class TLogFile;
class QThread;
namespace knownhosts {
struct HostKey;
enum class Verdict;
} // namespace knownhosts
class AddressQuery;
class NameLookup;
struct TUploadFault;
struct UploadOutcome;

// The next step of a run, held in the Tag of Timer.
enum TWorkStep : int {
    stCountdown = 0,
    stGenerate = 1,
    stUpload = 2,
    stFinish = 3,
    stNoAddress = 4,
    stSendQuery = 9,
};

enum class TActivityState { asPause, asActive, asError, asUncertain };

// The addresses a page shows: the IPv4 ones and the IPv6 one.
struct TPageAddrs {
    QStringList addrs;
    QString addr6;
};

// What automatic mode is doing, as the faces show it.
enum class TAutomat {
    Off,
    Waiting,  // counts down to the next check
    Checking, // a check is under way
    Halted,   // a configuration error stopped it; it waits for the user
};

// Which of the three chain buttons started a chained run.
enum class TChainKind { ckOnce, ckAutomatic, ckAutomaticHidden };

// One status line as every listener gets it.
struct TStatusMsg {
    int level = 0;
    QString text; // with its mark: "+" progress or success, "-" failure
    QString line; // "[hh:mm:ss] " and the text without its mark
    bool failure = false;
    bool listed = false; // within the message level
    bool report = false; // a failure that the user asked to see in a box
    // A failure whose detail line comes next: that line's text without its
    // mark, so the box can show both.
    QString detail;
    bool isDetail = false; // says what happened for the failure line before it
};

// The workflow: the run state, the steps on the one timer, the settings and
// the status messages. Faces (the window, the service) send commands and
// follow the signals; network waits and name lookups run on other threads,
// so nothing here blocks the thread of the event loop.
class TLarkCore : public QObject {
    Q_OBJECT

public:
    explicit TLarkCore(const ProgramPaths& paths, QObject* parent = nullptr);
    ~TLarkCore() override;

    const ProgramPaths& Paths() const { return FPaths; }
    // The settings as loaded and as the faces edit them.
    TSettings& Settings() { return FSettings; }
    const TSettings& Settings() const { return FSettings; }

    // The current data: address, date and time, as shown and as the pages get them.
    const QString& AddressText() const { return FAddressText; }
    // The IPv6 address, where one is published.
    const QString& AddressText6() const { return FAddressText6; }
    const QString& DateText() const { return FDateText; }
    const QString& TimeText() const { return FTimeText; }
    void SetCurrentData(const QString& address, const QString& date, const QString& time);
    void SetAddressText(const QString& address);
    void SetAddressText6(const QString& address);

    // A generated page waits for its upload.
    bool UploadReady() const { return FUploadReady; }
    // An FTP transfer or a mail dialogue is under way, or an upload waits for
    // the answer to hostKeyQuestion.
    bool Busy() const { return FUploading || FMailsPending > 0 || FHostKeyAsked; }

    // Start-up: settings, start message, run flags.
    void Startup();
    // The window became active (or, for the service, the start): the next
    // check comes after two ticks; a run halted by a configuration error
    // resumes its step.
    void FormActivate();
    // Ends every run and abandons network work; saves changed settings and
    // the last addresses: those found, or while a publication is under way
    // those last published. pos: the window's position, none without a window.
    void FormCloseQuery(const TWindowPos* pos = nullptr);
    void ExitMessage();

    // Commands of the first page.
    void BtnGetIPClick();
    void BtnGenerateClick();
    void BtnUploadClick();
    void BtnActionClick(TChainKind kind);
    void BtnOfflineClick();
    // The settings page opens: every run stops.
    void PageSetChanging();
    // Ends automatic mode and a chained run; true when automatic mode ran.
    bool StopAutomatic();
    // The settings page is left.
    void SettingsPageLeft();
    // The window leaves the notification area.
    void LeaveTray();
    // Settings edited by a face.
    void SetInterval(qint32 ticks);
    void SetReportErrors(bool report);

    // Commands of the service.
    // A check now, as when the countdown expires; force publishes even an
    // unchanged address. Nothing happens while a check is under way.
    void CheckNow(bool force = false);
    // Reads the settings file again and restarts the countdown; with the
    // keyring on, on the worker thread after the settings work queued there.
    void ReloadSettings();
    // An unknown SSH host key with this fingerprint ("SHA256:...") is stored
    // and trusted without a question.
    void TrustHostKey(const QString& fingerprint);

    // A face that answers hostKeyQuestion says so; without one, unknown keys
    // are refused with the command line that trusts them.
    void SetHostKeyQuestions(bool asked);
    // The answer to hostKeyQuestion: trust stores the key and the upload
    // starts again. An answer to a question no longer open does nothing.
    void AnswerHostKey(const QString& fingerprint, bool trust);
    // The clock of automatChanged's due times: ms since the epoch. Tests
    // pass their own.
    std::function<qint64()> Clock = [] {
        return QDateTime::currentMSecsSinceEpoch();
    };
    // Netlark's own known_hosts file, beside the settings file.
    QString KnownHostsFile() const;

    // How netlarkd runs.
    // Chained runs in automatic mode; FormActivate or CheckNow starts the first.
    void SetAutomatic();
    // What section OldAdr holds counts as published: only a change, or a
    // forced check, publishes.
    void AssumePublished();
    // No window, tray icon or box follows the run: nothing hides, no failure
    // asks for a box, and the steps do not pause for the active state to be seen.
    void RunWithoutWindow();
    // The close that follows saves the addresses last published instead of
    // those found, so the next start still sees them as new.
    void KeepPublished();

    // A setting was edited on the settings page: it is saved when the page is
    // left or the program closes.
    void MarkSettingsEdited();
    // The user took the edit back: nothing waits to be saved.
    void WithdrawSettingsEdit();

    // The run as the faces show it.
    bool AutoMode() const { return FAutoMode; }
    bool InTray() const { return FInTray; }
    // The time between checks in ticks, as the settings page shows it.
    qint32 Interval() const { return FInterval; }

    // A status line to every listener; faces add their own warnings.
    void AddStatusMsg(int level, const QString& text);
    // Moves the passwords into the keyring or back and saves the settings,
    // on the worker thread: the keyring may wait for the user to unlock it.
    // keyringSet tells the outcome; one move at a time.
    void SetKeyring(bool on);
    // The stored password of a user of the FTP history: historyPassword
    // tells it, at once, or once the keyring has answered.
    void ReadHistoryPassword(const QString& user);

protected:
    // Steps and the operations they call.
    void ScheduleStep(TWorkStep step, int interval);
    void RestartCountdown();
    // The query of the current address source failed: the next source is
    // tried, or the countdown starts again.
    void SourceFailed();
    // A failure line and, unless detail is empty, the line that says what
    // happened: same level, same mark.
    void AddFailure(int level, const QString& text, const QString& detail);
    void SetActivityState(TActivityState state, bool TrayOnly = false);
    // With the keyring on, on the worker thread with a copy of the settings.
    void SaveSettings();
    // Takes own as the computer's addresses of this check: true when they changed.
    bool CheckLocalAddresses(const QStringList& own, QString& DiffAddr);
    void StartAddressQuery();
    void GeneratePages();
    void UploadPage(bool online);
    void SendNotification(bool online);
    void TimerTimer();

    // Run state.
    LarkTimer* Timer = nullptr;
    bool FSettingsChanged = false;
    bool FChainRun = false;
    bool FAutoMode = false;
    bool FInTray = false;
    bool FReportErrors = false;
    bool FPublished = false;
    // A window or tray icon shows the active state; the steps of a check
    // pause for it to be seen. netlarkd has none and goes straight on.
    bool FActivityShown = true;
    qint32 FInterval = 0;
    qint32 FCountdown = 0;
    QStringList FCurrentAddrs;
    QStringList FLastAddrs;
    // The IPv6 address of the latest check and of the one before, as the
    // two lists above hold the IPv4 ones.
    QString FCurrentAddr6;
    QString FLastAddr6;
    // What the last publication that succeeded whole (its upload and the
    // mail after it) showed; at start-up what section OldAdr holds.
    TPageAddrs FPublishedAddrs;
    // The query under way asks the IPv6 source (or, in direct mode, the
    // interfaces) for the IPv6 address.
    bool FQuery6 = false;
    // The sources of the two address source fields, in the order they are tried.
    std::optional<SourceList> FSources;
    std::optional<SourceList> FSources6;
    bool FNextSource = false; // the query starting goes on with the next source
    QString FSharedWarned;    // the non-public address last warned about
    QString FPassiveNoted;    // the FTP host last said to upload in passive mode
    TLogFile* FLog = nullptr; // a child, the first listener of statusMessage
    // The query of the address stage.
    AddressQuery* FQuery = nullptr;

signals:
    void statusMessage(const TStatusMsg& msg);
    void activityChanged(TActivityState state, bool trayOnly);
    void currentDataChanged();
    void uploadReadyChanged(bool ready);
    // The face hides into the notification area.
    void trayRequested();
    // A configuration error ended the run; automatic mode waits for the user.
    void runHalted(const QString& reason);
    // A check of automatic mode has ended: with stFinish, or with a failure
    // that re-arms the countdown.
    void checkEnded(bool failed);
    // The FTP part of an upload has ended; the mail follows when mailFollows.
    void uploadEnded(bool ok, bool mailFollows);
    void mailEnded(bool ok);
    // Automatic mode started, stopped, began or ended a check; due: when
    // the next check comes (on Clock), while it is Waiting.
    void automatChanged(TAutomat state, qint64 due);
    // An unknown SSH host key of peer ("host:port"): the upload waits for
    // AnswerHostKey, until a new stage or the close ends it.
    void hostKeyQuestion(const QString& peer, const QString& fingerprint);
    // The move of SetKeyring has ended: failed is empty, or why the keyring
    // would not take the passwords (nothing changed then).
    void keyringSet(const QString& failed);
    // The answer to ReadHistoryPassword: empty when the user has none.
    void historyPassword(const QString& user, const QString& password);

private:
    struct UnknownHostKey;
    void CreateQuery();
    // The countdown has run out: the check of automatic mode, with the
    // computer's own addresses in direct mode.
    void CountdownExpired(const std::optional<QStringList>& own);
    // The address of one family: the query of its source (a new round, or
    // the next source after a failure), in direct mode the connection to the
    // FTP server or the interface list.
    void QueryFamily(bool ipv6);
    // Direct mode: the computer's own IPv6 address, from its interfaces.
    void OwnIpv6Address();
    // The query found the address of its family: the other family follows,
    // or the stage ends.
    void QueryAddressFound(const QString& address);
    // The address stage has every family it needs.
    void AddressStageDone(int delay);
    void AddressUnknown();
    // The query's connection could not be opened.
    void QueryOpenFailed(const QString& text, const QString& detail);
    // The query ended with the address (empty: none in the page) or a failure.
    void QueryFound(const QString& address, const QString& detail);
    void QueryFailed(const QString& text, const QString& detail);
    // The sources of today's field of the family under query, read again
    // when it changed.
    SourceList& Sources();
    void CloseQuerySocket();
    // Starts a stage: the timer off, the query socket closed, results of an
    // earlier stage no longer move the timer.
    void BeginStage();
    // The countdown from the start, in automatic mode.
    void ArmCountdown();
    void Halt(const QString& message);
    // Tells the faces what automatic mode does now.
    void ShowAutomat();
    void SetUploadReady(bool ready);
    void SetDateTimeNow();
    // An upload or mail is under way, or the chain's step towards them.
    bool Publishing() const;
    // What %IP% (ipv6 false) and %IP6% become: the family's current address,
    // empty when the family is not published.
    QString PublishedAddress(bool ipv6) const;
    void UploadLoggedIn(bool ok, const TUploadFault& fault, quint64 stage);
    void UploadFinished(const UploadOutcome& outcome, bool online, quint64 stage);
    // The server's key was refused: the upload starts again with it trusted,
    // waits for the question's answer, or ends. current: its stage is the
    // latest.
    void HostKeyRefused(const knownhosts::HostKey& key, knownhosts::Verdict verdict, bool retried,
                        bool online, bool current);
    // Stores the key and starts its upload again.
    void StoreHostKey(const UnknownHostKey& unknown);
    // The upload ends on the key it was refused.
    void HostKeyUploadFailed(bool current);
    // reason: why it failed, in the words of the status line; detail: what
    // the server did.
    void Pop3Checked(int code, const QString& reason, const QString& detail);
    // page: what the upload before the mail showed.
    void MailFinished(int smtpCode, const QString& reason, const QString& detail, quint64 stage,
                      const TPageAddrs& page);
    // A check of a chained run: what was published with other settings than
    // today's counts as not published.
    void RepublishIfSettingsChanged();
    // What was published counts as not published, and a line says why.
    void Republish();
    // Runs the job on the worker thread, started when first needed.
    void RunOnWorker(std::function<void()> job);
    // Takes the outcome of the keyring's move into the settings; empty, or
    // why it failed.
    QString KeyringMoved();
    struct TReread;
    // What the reload reads, on any thread.
    static TReread RereadSettings(const QString& file);
    // The reload's outcome, taken on this thread.
    void SettingsReread(const TReread& reread);
    // Runs work on the worker thread, and what it returns on this thread
    // after it, unless the close came first. A save holds the close until it
    // ends; the close does the work of those not yet begun.
    void RunSettingsWork(bool save, std::function<std::function<void()>()> work);
    // Settings work is queued on the worker: what follows it goes there too.
    bool SettingsWorkQueued() const { return FKeyringMove || FSettingsWorkQueued > 0; }

    ProgramPaths FPaths;
    TSettings FSettings;
    QString FAddressText = QStringLiteral("0.0.0.0");
    QString FAddressText6;
    QString FDateText;
    QString FTimeText;
    bool FUploadReady = false;
    bool FUploading = false;
    int FMailsPending = 0;
    bool FMailFailed = false;
    bool FClosed = false;
    bool FHalted = false; // automatic mode waits for the user after a configuration error
    quint64 FStage = 0;
    // What the latest page without an address was asked for.
    QString FNoAddressDetail;
    // The countdown's lookup of the computer's own name.
    std::unique_ptr<NameLookup> FOwnLookup;
    quint64 FUploadStage = 0; // the stage of the upload under way
    TPageAddrs FUploadAddrs;  // what the page of the latest upload shows
    // The settings of the latest upload, which FPublished speaks of.
    std::optional<TSettings> FPublishedWith;
    // publicationKey() of the settings FPublishedAddrs went out with; at
    // start-up what section OldAdr holds.
    QString FPublishedKey;
    QString FTrustedHostKey;
    QStringList FRefusedHostKeys; // asked and declined: not asked again
    bool FHostKeyRetry = false;   // the upload under way follows a trusted key
    bool FHostKeyQuestions = false;
    // The key that hostKeyQuestion asks about, with the upload it holds.
    std::shared_ptr<const UnknownHostKey> FHostKeyAsked;
    // The keyring's move under way; a save meanwhile follows its end, so the
    // move's own save of the file comes first.
    struct TKeyringMove {
        QString failed;
        TSettings settings;
    };
    std::optional<std::future<TKeyringMove>> FKeyringMove;
    bool FSaveAfterKeyringMove = false;
    // Shared with the worker's settings work: the close takes the lock to
    // wait for a save under way.
    struct TSettingsWork {
        std::mutex lock;
        bool closed = false;
        int saves = 0; // queued, not yet begun
    };
    std::shared_ptr<TSettingsWork> FSettingsWork = std::make_shared<TSettingsWork>();
    int FSettingsWorkQueued = 0; // settings work whose outcome has not come back
    QThread* FWorker = nullptr;
    QObject* FWorkerContext = nullptr;
    std::shared_ptr<CancelToken> FCancel = std::make_shared<CancelToken>();
};
