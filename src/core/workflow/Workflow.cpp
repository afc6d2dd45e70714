// The workflow controller: one timer carries every run, its Tag the next step.
#include "core/address/AddressList.h"
#include "core/address/AddressQuery.h"
#include "core/address/Ipv6Local.h"
#include "core/platform/DateTexts.h"
#include "core/platform/LarkTimer.h"
#include "core/platform/NameLookup.h"
#include "core/platform/SafeFile.h"
#include "core/platform/UnixSignals.h"
#include "core/workflow/LarkCore.h"
#include "core/workflow/LogFile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include <cstdio>

namespace {

// Nothing to do before the countdown expires: the timer wakes for the tick
// that ends it, not for every one before.
void SleepUntilDueOf(LarkTimer& timer, qint32 countdown) {
    if (timer.tag() == stCountdown && timer.enabled())
        timer.skipTo(countdown);
}

// The status line of a settings file that someone else could have changed.
QString settingsTrustWarning(const safefile::TrustProblem& problem) {
    QString fix;
    switch (problem.fix()) {
    case safefile::TrustProblem::Fix::ChmodGoW:
        fix = QStringLiteral("beheben mit: chmod go-w ") + problem.path;
        break;
    case safefile::TrustProblem::Fix::Chown:
        fix = QStringLiteral("erst prüfen, dann beheben mit: chown %1 %2")
                  .arg(safefile::userName(), problem.path);
        break;
    case safefile::TrustProblem::Fix::OwnFolder:
        fix = QStringLiteral("die Einstellungen besser in einen eigenen Ordner legen");
        break;
    }
    return QStringLiteral("+Warnung: Einstellungsdatei nicht sicher: ") + problem.reason() +
           QStringLiteral("; ") + fix;
}

} // namespace

TLarkCore::TLarkCore(const ProgramPaths& paths, QObject* parent)
    : QObject(parent)
    , FPaths(paths) {
    Timer = new LarkTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    connect(Timer, &LarkTimer::timeout, this, &TLarkCore::TimerTimer);
    // The log file is the first listener, so it has the line before any box opens.
    FLog = new TLogFile(*this);
    CreateQuery();
}

// Cancelling comes first so that a job under way can give up, because wait() blocks until the
// worker's event loop has ended. Only then can the context be deleted, with no thread left to run
// a job on it. The thread object is a child of this one and goes with it; FWorker is null if no
// job was ever posted.
TLarkCore::~TLarkCore() {
    FCancel->cancel();
    if (FWorker) {
        FWorker->quit();
        FWorker->wait();
        delete FWorkerContext;
    }
}

void TLarkCore::Startup() {
    const QDateTime now = QDateTime::currentDateTime();
    FDateText = longDateText(now.date());
    FTimeText = timeText(now);
    FCurrentAddrs.clear();
    FCurrentAddr6.clear();
    FLog->SetFileName(FPaths.logFile(now.date()));
    FSettings = LoadSettings(FPaths.settingsFile());
    FLastAddrs = FSettings.OldAdr;
    FLastAddr6 = FSettings.OldAdr6;
    FPublishedAddrs = {FSettings.OldAdr, FSettings.OldAdr6};
    FPublishedKey = FSettings.OldPublishedWith;
    FInterval = FSettings.Intervall;
    FCountdown = FInterval;
    emit currentDataChanged();
    AddStatusMsg(0, QStringLiteral("+Netlark gestartet am ") + shortDateText(now));
    // The window starts all the same: the user can mend the file from it.
    const QString file = FPaths.settingsFile();
    if (const auto error = SettingsReadError(file))
        AddStatusMsg(0, QStringLiteral("-Einstellungen nicht gelesen: ") + error->text());
    else if (const auto problem = safefile::trustProblem(file))
        AddStatusMsg(0, settingsTrustWarning(*problem));
    FSettingsChanged = false;
    FReportErrors = FSettings.ShowErr;
    FChainRun = FSettings.Automat;
    FAutoMode = FSettings.Automat;
    FInTray = FSettings.Hidden;
    FPublished = false;
}

struct TLarkCore::TReread {
    QString refused; // why the file was not read; empty when it was
    TSettings settings;
};

TLarkCore::TReread TLarkCore::RereadSettings(const QString& file) {
    // The service refuses to start on such a file; the settings in force stay.
    if (const auto error = SettingsReadError(file))
        return {error->text(), {}};
    if (const auto problem = safefile::trustProblem(file))
        return {problem->reason(), {}};
    return {{}, LoadSettings(file)};
}

void TLarkCore::ReloadSettings() {
    const QString file = FPaths.settingsFile();
    // The keyring may wait for its unlock: not on this thread.
    if (!keepsPasswordsInKeyring(file) && !SettingsWorkQueued()) {
        SettingsReread(RereadSettings(file));
        return;
    }
    RunSettingsWork(false, [this, file]() -> std::function<void()> {
        return [this, reread = RereadSettings(file)] {
            SettingsReread(reread);
        };
    });
}

void TLarkCore::SettingsReread(const TReread& reread) {
    if (!reread.refused.isEmpty()) {
        AddStatusMsg(0, QStringLiteral("-Einstellungen nicht neu gelesen: ") + reread.refused);
        return;
    }
    FSettings = reread.settings;
    FInterval = FSettings.Intervall;
    FSettingsChanged = false;
    AddStatusMsg(2, QStringLiteral("+Einstellungen neu gelesen"));
    ArmCountdown();
}

void TLarkCore::FormActivate() {
    if (FInTray)
        emit trayRequested();
    FCountdown = 2;
    if (FAutoMode) {
        Timer->setEnabled(true);
        FHalted = false;
    }
    SleepUntilDueOf(*Timer, FCountdown);
    ShowAutomat();
}

void TLarkCore::FormCloseQuery(const TWindowPos* pos) {
    if (FClosed)
        return;
    FClosed = true;
    // What a publication under way was to show has not reached the server:
    // the next start must still see its addresses as new.
    const TPageAddrs last =
        Publishing() ? FPublishedAddrs : TPageAddrs{FCurrentAddrs, FCurrentAddr6};
    Timer->setEnabled(false);
    CloseQuerySocket();
    // A transfer or mail still under way is abandoned, not waited for; so is
    // an upload waiting for its host key's answer.
    FCancel->cancel();
    FHostKeyAsked.reset();
    // The keyring's move writes the file too: its end comes first, bounded
    // by the keyring's answers.
    if (FKeyringMove)
        KeyringMoved();
    FSaveAfterKeyringMove = false;
    // So does a save under way; those not yet begun are left to the save here.
    bool savesLeft = false;
    {
        const std::lock_guard lock(FSettingsWork->lock);
        FSettingsWork->closed = true;
        savesLeft = FSettingsWork->saves > 0;
    }
    QStringList failures;
    QString error;
    if (FSettingsChanged || savesLeft) {
        FSettings.Intervall = FInterval;
        if (!::SaveSettings(FPaths.settingsFile(), FSettings, error))
            failures << error;
    }
    if (!WriteCloseState(FPaths.settingsFile(), last.addrs, last.addr6, FPublishedKey, pos,
                         error) &&
        !failures.contains(error))
        failures << error;
    // The window and its list go with the program: stderr keeps the failure,
    // under the name of whichever face runs.
    const QByteArray program =
        QFile::encodeName(QFileInfo(QCoreApplication::arguments().value(0)).fileName());
    for (const QString& failure : failures) {
        AddStatusMsg(0, QStringLiteral("-Einstellungen nicht gespeichert: ") + failure);
        std::fprintf(stderr, "%s: Einstellungen nicht gespeichert: %s\n", program.constData(),
                     failure.toLocal8Bit().constData());
    }
}

void TLarkCore::ExitMessage() {
    AddStatusMsg(0, QStringLiteral("+Netlark beendet") +
                        QDate::currentDate().toString(QStringLiteral("dd.MM.")));
}

void TLarkCore::SaveSettings() {
    if (FKeyringMove) {
        FSaveAfterKeyringMove = true;
        return;
    }
    FSettings.Intervall = FInterval;
    const QString file = FPaths.settingsFile();
    // The keyring may wait for its unlock: on the worker, whose queue keeps
    // the saves in order.
    if (savesToKeyring(FSettings) || SettingsWorkQueued()) {
        RunSettingsWork(true, [this, file, settings = FSettings]() -> std::function<void()> {
            QString error;
            if (::SaveSettings(file, settings, error))
                return {};
            return [this, error] {
                AddStatusMsg(0, QStringLiteral("-Einstellungen nicht gespeichert: ") + error);
            };
        });
        return;
    }
    QString error;
    if (!::SaveSettings(file, FSettings, error))
        AddStatusMsg(0, QStringLiteral("-Einstellungen nicht gespeichert: ") + error);
}

void TLarkCore::ReadHistoryPassword(const QString& user) {
    const QString file = FPaths.settingsFile();
    if (!keepsPasswordsInKeyring(file) && !SettingsWorkQueued()) {
        emit historyPassword(user, HistoryPassword(file, user));
        return;
    }
    RunSettingsWork(false, [this, file, user]() -> std::function<void()> {
        return [this, user, password = HistoryPassword(file, user)] {
            emit historyPassword(user, password);
        };
    });
}

void TLarkCore::RunSettingsWork(bool save, std::function<std::function<void()>()> work) {
    if (save) {
        const std::lock_guard lock(FSettingsWork->lock);
        ++FSettingsWork->saves;
    }
    ++FSettingsWorkQueued;
    RunOnWorker([this, save, work = std::move(work), shared = FSettingsWork] {
        std::function<void()> done;
        {
            std::unique_lock lock(shared->lock);
            if (shared->closed)
                return;
            if (save)
                --shared->saves;
            else
                lock.unlock();
            done = work();
        }
        QMetaObject::invokeMethod(
            this,
            [this, done] {
                --FSettingsWorkQueued;
                if (done && !FClosed)
                    done();
            },
            Qt::QueuedConnection);
    });
}

void TLarkCore::SetKeyring(bool on) {
    if (FKeyringMove || FClosed)
        return;
    FSettings.Intervall = FInterval;
    auto moved = std::make_shared<std::promise<TKeyringMove>>();
    FKeyringMove = moved->get_future();
    RunOnWorker([this, moved, on, path = FPaths.settingsFile(), settings = FSettings]() mutable {
        const QString failed = ::SetKeyring(path, settings, on);
        moved->set_value({failed, settings});
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The close has taken it already.
                if (!FKeyringMove)
                    return;
                const QString failed = KeyringMoved();
                if (std::exchange(FSaveAfterKeyringMove, false))
                    SaveSettings();
                emit keyringSet(failed);
            },
            Qt::QueuedConnection);
    });
}

QString TLarkCore::KeyringMoved() {
    const TKeyringMove move = FKeyringMove->get();
    FKeyringMove.reset();
    // Only what the move changed: edits made meanwhile stay.
    if (move.failed.isEmpty()) {
        FSettings.Keyring = move.settings.Keyring;
        FSettings.Secrets = move.settings.Secrets;
    }
    return move.failed;
}

// Listeners hear only of a real change: if all three texts equal the present ones, no signal is
// sent.
void TLarkCore::SetCurrentData(const QString& address, const QString& date, const QString& time) {
    if (address == FAddressText && date == FDateText && time == FTimeText)
        return;
    FAddressText = address;
    FDateText = date;
    FTimeText = time;
    emit currentDataChanged();
}

void TLarkCore::SetAddressText(const QString& address) {
    SetCurrentData(address, FDateText, FTimeText);
}

void TLarkCore::SetAddressText6(const QString& address) {
    if (address == FAddressText6)
        return;
    FAddressText6 = address;
    emit currentDataChanged();
}

QString TLarkCore::PublishedAddress(bool ipv6) const {
    if (ipv6)
        return includesIpv6(FSettings.AddrFamily) ? FAddressText6 : QString();
    return includesIpv4(FSettings.AddrFamily) ? FAddressText : QString();
}

bool TLarkCore::Publishing() const {
    const int step = Timer->tag();
    return Busy() || (FChainRun && Timer->enabled() && (step == stGenerate || step == stUpload));
}

void TLarkCore::SetDateTimeNow() {
    const QDateTime now = QDateTime::currentDateTime();
    SetCurrentData(FAddressText, longDateText(now.date()), timeText(now));
}

void TLarkCore::SetUploadReady(bool ready) {
    if (ready == FUploadReady)
        return;
    FUploadReady = ready;
    emit uploadReadyChanged(ready);
}

void TLarkCore::SetActivityState(TActivityState state, bool TrayOnly) {
    emit activityChanged(state, TrayOnly);
}

void TLarkCore::SetInterval(qint32 ticks) {
    FInterval = ticks;
    FSettings.Intervall = ticks;
}

void TLarkCore::SetReportErrors(bool report) {
    FReportErrors = report;
    FSettings.ShowErr = report;
    FSettingsChanged = true;
}

// One timer and one Tag mean that a step scheduled here replaces whatever was pending, the
// countdown included. TimerTimer switches the timer off before the step runs, so it runs once.
void TLarkCore::ScheduleStep(TWorkStep step, int interval) {
    Timer->setTag(step);
    Timer->setInterval(interval);
    Timer->setEnabled(true);
}

void TLarkCore::ArmCountdown() {
    if (!FAutoMode)
        return;
    Timer->setTag(stCountdown);
    Timer->setInterval(10000);
    FCountdown = FInterval;
    Timer->setEnabled(true);
    FHalted = false;
    SleepUntilDueOf(*Timer, FCountdown);
    ShowAutomat();
}

void TLarkCore::RestartCountdown() {
    if (!FAutoMode)
        return;
    ArmCountdown();
    emit checkEnded(true);
}

void TLarkCore::BeginStage() {
    ++FStage;
    FHalted = false;
    if (Timer->enabled())
        Timer->setEnabled(false);
    CloseQuerySocket();
    // An upload waiting for its host key's answer gives way too.
    FHostKeyAsked.reset();
}

void TLarkCore::Halt(const QString& message) {
    SetActivityState(TActivityState::asError, true);
    AddStatusMsg(0, message);
    FHalted = true;
    ShowAutomat();
    emit runHalted(message.mid(1));
}

void TLarkCore::ShowAutomat() {
    if (!FAutoMode)
        emit automatChanged(TAutomat::Off, 0);
    else if (FHalted)
        emit automatChanged(TAutomat::Halted, 0);
    else if (Timer->enabled() && Timer->tag() == stCountdown)
        emit automatChanged(TAutomat::Waiting, Clock() + Timer->untilTick(FCountdown));
    else
        emit automatChanged(TAutomat::Checking, 0);
}

void TLarkCore::CheckNow(bool force) {
    // A run that only waits to finish counts as over.
    const int step = Timer->tag();
    // An enabled timer with any other Tag means a run is between two steps; going on would
    // overwrite that step.
    if (Busy() || (Timer->enabled() && step != stCountdown && step != stFinish))
        return;
    Timer->setEnabled(false);
    if (force)
        FPublished = false;
    Timer->setTag(stCountdown);
    // TimerTimer decrements before it tests, so 1 becomes 0 and the check runs within this call.
    // With FPublished cleared above, it queries even when the local addresses are the same.
    FCountdown = 1;
    TimerTimer();
}

void TLarkCore::CountdownExpired(const std::optional<QStringList>& own) {
    QString diffAddr;
    // Direct mode asks the connection only when the interfaces changed.
    bool changed = false;
    if (!FSettings.Router) {
        if (own)
            changed = CheckLocalAddresses(*own, diffAddr);
        if (includesIpv6(FSettings.AddrFamily) &&
            chooseOwnIpv6(interfaceAddresses6()).value_or(QString()) != FLastAddr6)
            changed = true;
    }
    if (FSettings.Router || changed || !FPublished) {
        StartAddressQuery();
        ShowAutomat();
        return;
    }
    FMailFailed = false;
    SetActivityState(TActivityState::asActive);
    if (diffAddr.isEmpty()) {
        AddStatusMsg(3, QStringLiteral("+IP-Adresse(n) unverändert"));
    } else {
        SetCurrentData(QStringLiteral("ungültig"), FDateText,
                       timeText(QDateTime::currentDateTime()));
        AddStatusMsg(2, QStringLiteral("+IP-Adresse aufgegeben: ") + diffAddr);
    }
    ScheduleStep(stFinish, FActivityShown ? 250 : 0);
    ShowAutomat();
}

// One check of a chained run, step by step; each step ends by arming the
// timer with the next one, so a new stage replaces whatever was pending:
//   stCountdown  the interval runs out: CountdownExpired. Direct mode looks
//                up this computer's own addresses first and, when they are
//                unchanged and published, goes straight to stFinish.
//   the address stage (AddressStep.cpp): IPv4, then IPv6, each from its
//                sources in turn; stSendQuery sends the request once the
//                connection stands, stNoAddress reports a page without one;
//                an address already published ends with stFinish.
//   stGenerate   GeneratePages (PageStep.cpp)
//   stUpload     UploadPage (UploadStep.cpp): the upload job off this thread,
//                then SendNotification (MailStep.cpp) when a mail is due
//   stFinish     the activity state rests, the countdown starts again.
void TLarkCore::TimerTimer() {
    const int step = Timer->tag();
    if (step != stCountdown)
        Timer->setEnabled(false);

    switch (step) {
    case stCountdown: {
        if (--FCountdown != 0)
            return;
        Timer->setEnabled(false);
        FCountdown = FInterval;
        if (!FAutoMode)
            return;
        RepublishIfSettingsChanged();
        // The computer's own name is looked up off the event loop.
        if (!FSettings.Router && includesIpv4(FSettings.AddrFamily)) {
            const quint64 stage = FStage;
            lookUpLocalAddresses(FOwnLookup, this, [this, stage](const QStringList& own) {
                // Nothing else has started or stopped since.
                if (stage == FStage && !FClosed && FAutoMode && !Timer->enabled())
                    CountdownExpired(own);
            });
            // The check is under way while the resolver works.
            if (FOwnLookup)
                ShowAutomat();
        } else {
            CountdownExpired(std::nullopt);
        }
        return;
    }
    case stGenerate:
        CloseQuerySocket();
        if (FChainRun)
            GeneratePages();
        return;
    case stUpload:
        if (FChainRun)
            UploadPage(true);
        return;
    case stFinish:
        SetActivityState(TActivityState::asPause);
        Timer->setTag(stCountdown);
        FCountdown = FInterval;
        Timer->setInterval(10000);
        Timer->setEnabled(FAutoMode);
        SleepUntilDueOf(*Timer, FCountdown);
        ShowAutomat();
        emit checkEnded(FMailFailed);
        return;
    case stNoAddress:
        SetActivityState(TActivityState::asUncertain);
        // Named only when a query read the page.
        AddFailure(0,
                   FQuery6 ? QStringLiteral("-keine IPv6-Adresse in Abfrageseite enthalten")
                           : QStringLiteral("-keine IP-Adresse in Abfrageseite enthalten"),
                   FNoAddressDetail);
        SourceFailed();
        return;
    case stSendQuery:
        FQuery->sendRequest();
        return;
    default:
        return;
    }
}

void TLarkCore::BtnGetIPClick() {
    FChainRun = false;
    FAutoMode = false;
    FReportErrors = true;
    ShowAutomat();
    StartAddressQuery();
}

void TLarkCore::BtnGenerateClick() {
    FChainRun = false;
    FAutoMode = false;
    FReportErrors = true;
    ShowAutomat();
    GeneratePages();
}

void TLarkCore::BtnUploadClick() {
    FChainRun = false;
    FAutoMode = false;
    FReportErrors = true;
    ShowAutomat();
    UploadPage(true);
}

void TLarkCore::BtnActionClick(TChainKind kind) {
    FChainRun = true;
    FAutoMode = kind != TChainKind::ckOnce;
    FInTray = kind == TChainKind::ckAutomaticHidden;
    FReportErrors = FSettings.ShowErr || kind == TChainKind::ckOnce;
    if (FInTray)
        emit trayRequested();
    StartAddressQuery();
    ShowAutomat();
}

void TLarkCore::PageSetChanging() {
    StopAutomatic();
}

bool TLarkCore::StopAutomatic() {
    Timer->setEnabled(false);
    FChainRun = false;
    FHalted = false;
    const bool wasOn = std::exchange(FAutoMode, false);
    ShowAutomat();
    return wasOn;
}

// With Automat set a chain starts at once, hidden or not; with Hidden alone the program goes to
// the tray and no run begins.
void TLarkCore::SettingsPageLeft() {
    if (FSettingsChanged)
        SaveSettings();
    if (FSettings.Automat) {
        BtnActionClick(FSettings.Hidden ? TChainKind::ckAutomaticHidden : TChainKind::ckAutomatic);
    } else if (FSettings.Hidden) {
        FInTray = true;
        emit trayRequested();
    }
}

void TLarkCore::LeaveTray() {
    FInTray = false;
}

void TLarkCore::SetAutomatic() {
    FChainRun = true;
    FAutoMode = true;
}

void TLarkCore::AssumePublished() {
    FPublished = true;
    // Published with other settings than today's: not published. A file from
    // before the key keeps what it always meant.
    if (!FSettings.OldPublishedWith.isEmpty() &&
        FSettings.OldPublishedWith != publicationKey(FSettings))
        Republish();
}

void TLarkCore::RunWithoutWindow() {
    FInTray = false;
    FReportErrors = false;
    FActivityShown = false;
}

void TLarkCore::KeepPublished() {
    FCurrentAddrs = FPublishedAddrs.addrs;
    FCurrentAddr6 = FPublishedAddrs.addr6;
}

void TLarkCore::MarkSettingsEdited() {
    FSettingsChanged = true;
}

void TLarkCore::WithdrawSettingsEdit() {
    FSettingsChanged = false;
}

void TLarkCore::RepublishIfSettingsChanged() {
    if (FPublished && FPublishedWith && !samePublication(*FPublishedWith, FSettings))
        Republish();
}

void TLarkCore::Republish() {
    FPublished = false;
    AddStatusMsg(2, QStringLiteral("+Einstellungen geändert, wird neu veröffentlicht"));
}

// The thread is made for the first job and kept for later ones. The call returns without waiting:
// the queued connection hands the job to the worker's event loop, which runs jobs one at a time in
// the order posted.
void TLarkCore::RunOnWorker(std::function<void()> job) {
    if (!FWorker) {
        FWorker = new QThread(this);
        FWorker->setObjectName(QStringLiteral("netlark-network"));
        // Created without a parent, because an object that has one cannot be moved to another
        // thread; the destructor deletes it.
        FWorkerContext = new QObject;
        FWorkerContext->moveToThread(FWorker);
        startWithoutSignals(FWorker);
    }
    QMetaObject::invokeMethod(FWorkerContext, std::move(job), Qt::QueuedConnection);
}
