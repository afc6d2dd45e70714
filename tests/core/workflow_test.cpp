// The workflow spine on the bare core: the step table, the countdown, the
// commands' run flags, the settings page's effects and the close sequence.
#include "core/CoreFixture.h"
#include "core/platform/IniFile.h"
#include "core/platform/LarkTimer.h"
#include "core/settings/Settings.h"
#include "peers/FtpServer.h"
#include "peers/MailPeers.h"

#include <QSignalSpy>
#include <QSize>
#include <QTest>

namespace {

// Every stage fails at once here: no FTP host to query or upload to.
const QByteArray NoHosts = QByteArrayLiteral("[Settings]\r\nFTPHost=\r\nFTPSite=\r\n");

// The first three values are single actions with a click handler each; the last three share
// BtnActionClick and differ only in the chain kind passed to it.
enum class Command { GetIP, Generate, Upload, Once, Automatic, AutomaticHidden };

// Maps a data row to the real click handler, so that one test body can drive all six commands. A
// new enumerator needs a case here, otherwise its row would call nothing and only the preset flags
// would be compared.
void run(TLarkCore& core, Command command) {
    switch (command) {
    case Command::GetIP:
        core.BtnGetIPClick();
        break;
    case Command::Generate:
        core.BtnGenerateClick();
        break;
    case Command::Upload:
        core.BtnUploadClick();
        break;
    case Command::Once:
        core.BtnActionClick(TChainKind::ckOnce);
        break;
    case Command::Automatic:
        core.BtnActionClick(TChainKind::ckAutomatic);
        break;
    case Command::AutomaticHidden:
        core.BtnActionClick(TChainKind::ckAutomaticHidden);
        break;
    }
}

// Reduces the recorded messages to their texts, in order. Comparing the result with an empty
// QStringList is how several tests prove that no stage ran, which is why they call clearMessages()
// just before the step.
QStringList texts(const CoreFixture& f) {
    QStringList result;
    for (const TStatusMsg& msg : f.messages)
        result.append(msg.text);
    return result;
}

} // namespace

// Makes the enum usable in addColumn<Command>() and QFETCH. The macro specialises a Qt template,
// so it has to stand at global scope and before the first use as a column.
Q_DECLARE_METATYPE(Command)

class WorkflowTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs these slots in the order declared. A slot ending in _data is not a test itself:
    // it fills the rows for the slot of the same name, which then runs once per row. Each test
    // builds its own CoreFixture, so none depends on an earlier one.
    void scheduleStepArmsTheTimer();
    void finishStep_data();
    void finishStep();
    void noAddressStep_data();
    void noAddressStep();
    void stagesDoNothingOutsideAChain_data();
    void stagesDoNothingOutsideAChain();
    void unknownStepOnlyStopsTheTimer();
    void countdownTicksUntilZero();
    void countdownAtZeroWithoutAutoModeStops();
    void checkNow_data();
    void checkNow();
    void restartCountdownOnlyInAutoMode();
    void activationBringsTheCheckForward();
    void startInAutomaticMode();
    void commandsSetRunFlags_data();
    void commandsSetRunFlags();
    void openingSettingsStopsAutomaticMode();
    void leavingSettings_data();
    void leavingSettings();
    void closeSavesOnlyChangedSettings_data();
    void closeSavesOnlyChangedSettings();
    void closeRewritesLastAddressesAndPosition_data();
    void closeRewritesLastAddressesAndPosition();
    void closeKeepsWhatWasPublished_data();
    void closeKeepsWhatWasPublished();
    void exitMessage();
};

// The pending step lives in the timer itself: the step number is its tag, the delay its interval.
// The tests below rely on this, placing the core in a step with ScheduleStep and then calling
// TimerTimer() by hand instead of waiting for the delay.
void WorkflowTest::scheduleStepArmsTheTimer() {
    CoreFixture f;
    f.core->ScheduleStep(stUpload, 750);
    QCOMPARE(f.core->Timer->tag(), int(stUpload));
    QCOMPARE(f.core->Timer->interval(), 750);
    QVERIFY(f.core->Timer->enabled());
}

void WorkflowTest::finishStep_data() {
    QTest::addColumn<bool>("autoMode");
    QTest::newRow("automatic") << true;
    QTest::newRow("manual") << false;
}

void WorkflowTest::finishStep() {
    QFETCH(bool, autoMode);
    CoreFixture f;
    QList<TActivityState> states;
    // Connected after the fixture is built, so state changes made during construction are not in
    // the list and the final comparison can demand exactly one entry.
    QObject::connect(f.core.get(), &TLarkCore::activityChanged,
                     [&states](TActivityState state, bool) { states.append(state); });
    f.core->FAutoMode = autoMode;
    // A value unlike the others in this test, so that finding it in FCountdown proves the
    // countdown was loaded from FInterval.
    f.core->FInterval = 42;
    f.core->ScheduleStep(stFinish, 750);
    f.core->TimerTimer();
    // Both modes prepare the countdown; the mode decides only whether the timer runs. With 42
    // ticks of 10000 ms the next check would be due after 420 s, that is 7 minutes.
    QCOMPARE(f.core->Timer->tag(), int(stCountdown));
    QCOMPARE(f.core->Timer->interval(), 10000);
    QCOMPARE(f.core->FCountdown, 42);
    QCOMPARE(f.core->Timer->enabled(), autoMode);
    QCOMPARE(states, QList<TActivityState>{TActivityState::asPause});
}

void WorkflowTest::noAddressStep_data() {
    QTest::addColumn<bool>("autoMode");
    QTest::newRow("automatic") << true;
    QTest::newRow("manual") << false;
}

// Differs from the finish step in manual mode: there the finish step still switches the tag to the
// countdown, while this one leaves the tag and merely stops the timer. The message appears in both
// modes.
void WorkflowTest::noAddressStep() {
    QFETCH(bool, autoMode);
    CoreFixture f;
    f.core->FAutoMode = autoMode;
    f.core->FInterval = 12;
    // The delay of 500 ms differs from the countdown's 10000 ms, so the interval check below can
    // only pass if the step has armed the timer anew.
    f.core->ScheduleStep(stNoAddress, 500);
    f.core->TimerTimer();
    QCOMPARE(f.listLines().constLast(),
             QStringLiteral("keine IP-Adresse in Abfrageseite enthalten"));
    QCOMPARE(f.core->Timer->enabled(), autoMode);
    if (autoMode) {
        QCOMPARE(f.core->Timer->tag(), int(stCountdown));
        QCOMPARE(f.core->Timer->interval(), 10000);
        QCOMPARE(f.core->FCountdown, 12);
    } else {
        QCOMPARE(f.core->Timer->tag(), int(stNoAddress)); // the run simply ends
    }
}

void WorkflowTest::stagesDoNothingOutsideAChain_data() {
    QTest::addColumn<int>("step");
    QTest::newRow("stGenerate") << int(stGenerate);
    QTest::newRow("stUpload") << int(stUpload);
}

// A stage whose timer fires after the chain flag was cleared must have no effect. The tag still
// names the step afterwards, which shows that no following step was scheduled either.
void WorkflowTest::stagesDoNothingOutsideAChain() {
    QFETCH(int, step);
    // Either stage would leave a trace here: a page on disk, or a halt for the missing host.
    CoreFixture f(NoHosts);
    f.core->FChainRun = false;
    // Drops what construction may have reported, so that the empty list expected below speaks for
    // the step alone.
    f.clearMessages();
    f.core->ScheduleStep(static_cast<TWorkStep>(step), 500);
    f.core->TimerTimer();
    QVERIFY(!f.core->Timer->enabled());
    QCOMPARE(f.core->Timer->tag(), step);
    QCOMPARE(texts(f), QStringList());
    QVERIFY(!f.core->UploadReady());
    QVERIFY(!QFile::exists(f.path(f.settings().TempSite)));
}

// A tag that the step table does not handle must end the run quietly. The timer is stopped
// although automatic mode is on, so there is no fallback to the countdown.
void WorkflowTest::unknownStepOnlyStopsTheTimer() {
    CoreFixture f;
    f.core->FAutoMode = true;
    f.clearMessages();
    f.core->ScheduleStep(static_cast<TWorkStep>(5), 300);
    f.core->TimerTimer();
    QVERIFY(!f.core->Timer->enabled());
    QCOMPARE(f.core->Timer->tag(), 5);
    QCOMPARE(texts(f), QStringList());
}

// Counts 3, 2, 1 and stops short of zero on purpose: in automatic mode the next tick would be the
// one that ends the countdown, and this test is only about the ticks before it.
void WorkflowTest::countdownTicksUntilZero() {
    CoreFixture f;
    f.core->FAutoMode = true;
    f.core->FCountdown = 3;
    f.core->ScheduleStep(stCountdown, 10000);
    f.core->TimerTimer();
    QCOMPARE(f.core->FCountdown, 2);
    QVERIFY(f.core->Timer->enabled()); // one tick per interval, the timer runs on
    f.core->TimerTimer();
    QCOMPARE(f.core->FCountdown, 1);
    QVERIFY(f.core->Timer->enabled());
}

// The tick takes FCountdown from 1 to zero. Without automatic mode no check follows: the counter
// is reloaded from FInterval, here 9, and the timer stops without a message.
void WorkflowTest::countdownAtZeroWithoutAutoModeStops() {
    CoreFixture f;
    f.core->FAutoMode = false;
    f.core->FInterval = 9;
    f.core->FCountdown = 1;
    f.core->ScheduleStep(stCountdown, 10000);
    f.clearMessages();
    f.core->TimerTimer();
    QVERIFY(!f.core->Timer->enabled());
    QCOMPARE(f.core->FCountdown, 9);
    QCOMPARE(texts(f), QStringList());
}

// A check on demand starts at once from the countdown or a halted run, and
// leaves a check under way alone.
void WorkflowTest::checkNow_data() {
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("starts");
    // The pending step and the timer together decide. A running countdown or finish step counts as
    // idle, and so does a stage whose timer is stopped; a stage with a running timer is a check
    // under way.
    QTest::newRow("counting down") << int(stCountdown) << true << true;
    QTest::newRow("halted before the upload") << int(stUpload) << false << true;
    QTest::newRow("finishing") << int(stFinish) << true << true;
    QTest::newRow("generation pending") << int(stGenerate) << true << false;
}

void WorkflowTest::checkNow() {
    QFETCH(int, step);
    QFETCH(bool, running);
    QFETCH(bool, starts);
    // Router mode without a source: a started check halts at once, with its line.
    CoreFixture f("[Settings]\r\nFTPHost=127.0.0.1\r\nRouter=1\r\nIPSource=x\r\n");
    f.core->FAutoMode = true;
    f.core->FCountdown = 5;
    f.core->ScheduleStep(static_cast<TWorkStep>(step), 750);
    // Must follow ScheduleStep, which enables the timer. Switching it off afterwards leaves the
    // tag in place and so imitates a run halted at that step.
    f.core->Timer->setEnabled(running);
    f.clearMessages();
    f.core->CheckNow();
    QCOMPARE(texts(f).contains(u"-keine IP-Adressquelle für Routerbetrieb eingetragen"), starts);
    // For a check under way, the pending step has to survive the call: same tag, timer still
    // running.
    if (!starts) {
        QCOMPARE(f.core->Timer->tag(), step);
        QVERIFY(f.core->Timer->enabled());
    }
}

// The same halted run is tried twice on one core. Without automatic mode the call changes nothing
// and emits nothing; with it the countdown is reloaded from FInterval and checkEnded is sent once.
void WorkflowTest::restartCountdownOnlyInAutoMode() {
    CoreFixture f;
    QSignalSpy ended(f.core.get(), &TLarkCore::checkEnded);
    f.core->FInterval = 7;
    f.core->ScheduleStep(stUpload, 750);
    // A stopped timer with the upload step as its tag is the halted state from which
    // RestartCountdown has to recover.
    f.core->Timer->setEnabled(false);
    f.core->FAutoMode = false;
    f.core->RestartCountdown();
    QVERIFY(!f.core->Timer->enabled());
    QCOMPARE(f.core->Timer->tag(), int(stUpload));
    QCOMPARE(ended.count(), 0);

    f.core->FAutoMode = true;
    f.core->RestartCountdown();
    QVERIFY(f.core->Timer->enabled());
    QCOMPARE(f.core->Timer->tag(), int(stCountdown));
    QCOMPARE(f.core->Timer->interval(), 10000);
    QCOMPARE(f.core->FCountdown, 7);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended.at(0).at(0).toBool(), true); // a failed check
}

// Goes through four activations on one core, each building on the state left by the one before:
// counting down, halted, manual, and finally in the tray.
void WorkflowTest::activationBringsTheCheckForward() {
    CoreFixture f;
    QSignalSpy tray(f.core.get(), &TLarkCore::trayRequested);
    f.core->FAutoMode = true;
    f.core->FCountdown = 25;
    f.core->ScheduleStep(stCountdown, 10000);
    f.core->FormActivate();
    // The countdown is cut from 25 ticks to 2 while the tick length stays at 10000 ms, so the
    // check is due within 20 s instead of 250 s.
    QCOMPARE(f.core->FCountdown, 2);
    QCOMPARE(f.core->Timer->interval(), 10000);
    QCOMPARE(tray.count(), 0);

    // A run halted by a configuration error: activation retries its step.
    f.core->ScheduleStep(stUpload, 750);
    f.core->Timer->setEnabled(false);
    f.core->FormActivate();
    // Tag and interval are those given to ScheduleStep; activation only switches the timer on
    // again, so the halted stage itself is repeated and not the whole chain.
    QVERIFY(f.core->Timer->enabled());
    QCOMPARE(f.core->Timer->tag(), int(stUpload));
    QCOMPARE(f.core->Timer->interval(), 750);

    // The same stopped upload step as before, but in manual mode: activation must not revive it.
    f.core->FAutoMode = false;
    f.core->Timer->setEnabled(false);
    f.core->FormActivate();
    QVERIFY(!f.core->Timer->enabled());

    // A face in the notification area goes back there.
    f.core->FInTray = true;
    f.core->FormActivate();
    // The spy counts over the whole test, so a total of 1 also shows that none of the earlier
    // activations asked for the tray.
    QCOMPARE(tray.count(), 1);
}

// The constructor already turns the stored Automat and Hidden into run flags. The tray request
// comes later, with the first FormActivate.
void WorkflowTest::startInAutomaticMode() {
    CoreFixture f("[Settings]\r\nFTPHost=127.0.0.1\r\nAutomat=1\r\nHidden=1\r\n");
    QVERIFY(f.core->FAutoMode);
    QVERIFY(f.core->FChainRun);
    QVERIFY(f.core->FInTray);
    // Hidden automatic runs do not report errors unless ShowErr is set, and this settings file
    // leaves it out.
    QVERIFY(!f.core->FReportErrors);
    QCOMPARE(f.core->FInterval, TSettings::DefaultInterval);
    QSignalSpy tray(f.core.get(), &TLarkCore::trayRequested);
    f.core->FormActivate();
    QCOMPARE(tray.count(), 1);
    // The first check comes two ticks of the default interval after the start.
    QVERIFY(f.core->Timer->enabled());
    QCOMPARE(f.core->Timer->tag(), int(stCountdown));
    // The start uses ticks of 1000 ms where the regular countdown uses 10000, so two of them make
    // 2 s and not 20.
    QCOMPARE(f.core->Timer->interval(), 1000);
    QCOMPARE(f.core->FCountdown, 2);
}

void WorkflowTest::commandsSetRunFlags_data() {
    QTest::addColumn<Command>("command");
    QTest::addColumn<bool>("showErr");
    QTest::addColumn<bool>("chain");
    QTest::addColumn<bool>("autoMode");
    QTest::addColumn<bool>("inTray");
    QTest::addColumn<bool>("reportErrors");
    // Single actions leave FInTray as it was (true here) and always report.
    QTest::newRow("BtnGetIP") << Command::GetIP << false << false << false << true << true;
    QTest::newRow("BtnGenerate") << Command::Generate << false << false << false << true << true;
    QTest::newRow("BtnUpload") << Command::Upload << false << false << false << true << true;
    // A single chain run sets FChainRun like the automatic kinds but leaves FAutoMode off, clears
    // FInTray and reports errors whatever ShowErr says.
    QTest::newRow("ckOnce") << Command::Once << false << true << false << false << true;
    // For both automatic kinds the last column follows ShowErr, so each kind has one row with the
    // setting off and one with it on.
    QTest::newRow("ckAutomatic") << Command::Automatic << false << true << true << false << false;
    QTest::newRow("ckAutomatic, ShowErr")
        << Command::Automatic << true << true << true << false << true;
    QTest::newRow("ckAutomaticHidden")
        << Command::AutomaticHidden << false << true << true << true << false;
    QTest::newRow("ckAutomaticHidden, ShowErr")
        << Command::AutomaticHidden << true << true << true << true << true;
}

void WorkflowTest::commandsSetRunFlags() {
    QFETCH(Command, command);
    QFETCH(bool, showErr);
    QFETCH(bool, chain);
    QFETCH(bool, autoMode);
    QFETCH(bool, inTray);
    QFETCH(bool, reportErrors);
    // With no FTP host the stages fail immediately. The comparisons below therefore also show that
    // the flags are still set after such a failure.
    CoreFixture f(NoHosts);
    f.settings().ShowErr = showErr;
    // Start from the opposite of what the command must set.
    f.core->FChainRun = !chain;
    f.core->FAutoMode = !autoMode;
    f.core->FReportErrors = !reportErrors;
    // Only the hidden kind has to turn this flag on, so only there does it start as false. For the
    // once and visible automatic kinds it goes from true to false, and for single actions it must
    // stay true.
    f.core->FInTray = command != Command::AutomaticHidden;
    QSignalSpy tray(f.core.get(), &TLarkCore::trayRequested);
    run(*f.core, command);
    QCOMPARE(f.core->FChainRun, chain);
    QCOMPARE(f.core->FAutoMode, autoMode);
    QCOMPARE(f.core->FInTray, inTray);
    QCOMPARE(f.core->FReportErrors, reportErrors);
    // The hidden kind has to ask for the tray as well as set the flag; the single actions keep
    // FInTray true without sending a new request.
    QCOMPARE(tray.count(), command == Command::AutomaticHidden ? 1 : 0);
}

// Opening the page ends the whole automatic run, not just the pending tick. Both flags are cleared
// along with the timer, so nothing is left from which a later activation could resume it.
void WorkflowTest::openingSettingsStopsAutomaticMode() {
    CoreFixture f("[Settings]\r\nFTPHost=127.0.0.1\r\n");
    f.core->FAutoMode = true;
    f.core->FChainRun = true;
    f.core->ScheduleStep(stCountdown, 10000);
    f.core->PageSetChanging();
    QVERIFY(!f.core->Timer->enabled());
    QVERIFY(!f.core->FAutoMode);
    QVERIFY(!f.core->FChainRun);
}

void WorkflowTest::leavingSettings_data() {
    QTest::addColumn<bool>("automat");
    QTest::addColumn<bool>("hide");
    QTest::addColumn<bool>("changed");
    QTest::newRow("manual, visible") << false << false << true;
    QTest::newRow("manual, tray") << false << true << true;
    QTest::newRow("automatic, visible") << true << false << true;
    QTest::newRow("automatic, tray") << true << true << true;
    QTest::newRow("automatic, tray, not marked changed") << true << true << false;
}

// The settings are changed in memory and FSettingsChanged is set by hand, as the page would leave
// them. The run flags must follow the settings in memory even in the row where nothing is saved.
void WorkflowTest::leavingSettings() {
    QFETCH(bool, automat);
    QFETCH(bool, hide);
    QFETCH(bool, changed);
    CoreFixture f;
    QSignalSpy tray(f.core.get(), &TLarkCore::trayRequested);
    f.settings().Automat = automat;
    f.settings().Hidden = hide;
    f.core->FSettingsChanged = changed;
    f.clearMessages();

    f.core->SettingsPageLeft();

    // Changed settings are saved on leaving the page.
    const IniFile ini(f.path(QStringLiteral("netlark.ini")));
    if (changed) {
        // The default is the opposite of the expected value, so a missing key fails the comparison
        // instead of passing by chance.
        QCOMPARE(ini.readBool(u"Settings", u"Automat", !automat), automat);
        QCOMPARE(ini.readBool(u"Settings", u"Hidden", !hide), hide);
    } else {
        // The fixture was built without a settings file, so its absence proves that nothing was
        // saved.
        QVERIFY(!QFile::exists(ini.path()));
    }

    QCOMPARE(f.core->FAutoMode, automat);
    QCOMPARE(f.core->FChainRun, automat);
    QCOMPARE(f.core->FInTray, hide);
    QCOMPARE(tray.count(), hide ? 1 : 0);
    // Automatic mode starts its chain with an address query.
    QCOMPARE(texts(f).contains(QStringLiteral("+Adressabfrage wird gestartet")), automat);
}

void WorkflowTest::closeSavesOnlyChangedSettings_data() {
    QTest::addColumn<bool>("changed");
    QTest::newRow("changed") << true;
    QTest::newRow("unchanged") << false;
}

// The flag alone decides about the full save. The template is changed in memory in both rows, but
// without the flag the change does not reach the file.
void WorkflowTest::closeSavesOnlyChangedSettings() {
    QFETCH(bool, changed);
    CoreFixture f("[Settings]\r\nFTPHost=ftp.example.org\r\n");
    f.settings().HTMLTemplate = QStringLiteral("Vorlage.htm");
    f.core->FSettingsChanged = changed;
    f.core->FormCloseQuery();
    const IniFile ini(f.path(QStringLiteral("netlark.ini")));
    // The key is not in the initial file, so its presence afterwards can only come from saving the
    // settings.
    QCOMPARE(ini.hasKey(u"Settings", u"HTMLTemplate"), changed);
    if (changed)
        QCOMPARE(ini.readString(u"Settings", u"HTMLTemplate", {}), QStringLiteral("Vorlage.htm"));
}

void WorkflowTest::closeRewritesLastAddressesAndPosition_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("withWindow");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("top");
    QTest::addColumn<QSize>("size"); // empty: a window never shown
    // The lines expected afterwards; empty: the key stays absent.
    QTest::addColumn<QByteArray>("leftLine");
    QTest::addColumn<QByteArray>("topLine");
    QTest::addColumn<QByteArray>("sizeLines");
    // The leading zeros reveal whether a line was rewritten: a fresh write gives 1, an untouched
    // line still reads 0001.
    const QByteArray place = "Left=0001\r\nTop=1\r\n";
    // Left is unchanged and keeps its stored spelling; Top is rewritten.
    QTest::newRow("window moved") << place << true << 1 << 80 << QSize()
                                  << QByteArray("Left=0001\r\n") << QByteArray("Top=80\r\n")
                                  << QByteArray();
    // No position is passed here, so the zeros in the row are never used and both stored lines
    // have to stay.
    QTest::newRow("no window") << place << false << 0 << 0 << QSize() << QByteArray("Left=0001\r\n")
                               << QByteArray("Top=1\r\n") << QByteArray();
    // A missing value counts as 0.
    QTest::newRow("window at 0,0, nothing stored") << QByteArray() << true << 0 << 0 << QSize()
                                                   << QByteArray() << QByteArray() << QByteArray();
    // Left changes from the assumed 0 to 5 and is written; Top equals the assumed 0 and its key is
    // not created.
    QTest::newRow("window elsewhere, nothing stored")
        << QByteArray() << true << 5 << 0 << QSize() << QByteArray("Left=5\r\n") << QByteArray()
        << QByteArray();
    // The size goes as a pair, whichever of the two changed.
    QTest::newRow("window shown, no size stored")
        << place << true << 1 << 1 << QSize(606, 717) << QByteArray("Left=0001\r\n")
        << QByteArray("Top=1\r\n") << QByteArray("Width=606\r\nHeight=717\r\n");
    // Stored 0700 is 700 and differs from 717, so both lines are written anew although the width
    // is the same.
    QTest::newRow("window made higher")
        << place + "Width=606\r\nHeight=0700\r\n"
        << true << 1 << 1 << QSize(606, 717) << QByteArray("Left=0001\r\n")
        << QByteArray("Top=1\r\n") << QByteArray("Width=606\r\nHeight=717\r\n");
    // Values are compared as numbers: 0606 equals 606 and 717 equals 717, so neither line is
    // touched and the leading zero survives.
    QTest::newRow("same size kept as written")
        << place + "Width=0606\r\nHeight=717\r\n"
        << true << 1 << 1 << QSize(606, 717) << QByteArray("Left=0001\r\n")
        << QByteArray("Top=1\r\n") << QByteArray("Width=0606\r\nHeight=717\r\n");
}

// The position and size are written only where they differ, while the address section is replaced
// on every close, even though FSettingsChanged is not set here.
void WorkflowTest::closeRewritesLastAddressesAndPosition() {
    QFETCH(QByteArray, stored);
    QFETCH(bool, withWindow);
    QFETCH(int, left);
    QFETCH(int, top);
    QFETCH(QSize, size);
    QFETCH(QByteArray, leftLine);
    QFETCH(QByteArray, topLine);
    QFETCH(QByteArray, sizeLines);
    // The stored lines have to come before the [OldAdr] header, as they belong to the [Settings]
    // section.
    CoreFixture f("[Settings]\r\nFTPHost=h\r\n" + stored +
                  "[OldAdr]\r\nAdr1=10.0.0.1\r\nAdr2=10.0.0.2\r\nAdr3=10.0.0.3\r\n");
    QCOMPARE(f.core->FLastAddrs, (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    // One address replaces three, which shows that the surplus keys Adr2 and Adr3 are removed and
    // not just Adr1 overwritten.
    f.core->FCurrentAddrs = QStringList{"192.0.2.7"};
    // A default QSize is -1 by -1; it becomes 0 by 0 here, the form in which a window without a
    // size is passed on.
    const TWindowPos pos{left, top, qMax(size.width(), 0), qMax(size.height(), 0)};
    f.core->FormCloseQuery(withWindow ? &pos : nullptr);

    // The raw bytes are checked because IniFile would read 0001 and 1 as the same number and hide
    // a rewrite.
    const QByteArray text = f.ini();
    if (leftLine.isEmpty())
        QVERIFY2(!text.contains("Left="), text.constData());
    else
        QVERIFY2(text.contains(leftLine), text.constData());
    if (topLine.isEmpty())
        QVERIFY2(!text.contains("Top="), text.constData());
    else
        QVERIFY2(text.contains(topLine), text.constData());
    if (sizeLines.isEmpty())
        QVERIFY2(!text.contains("Width=") && !text.contains("Height="), text.constData());
    else
        QVERIFY2(text.contains(sizeLines), text.constData());
    const IniFile ini(f.path(QStringLiteral("netlark.ini")));
    QCOMPARE(ini.readString(u"OldAdr", u"Adr1", {}), QStringLiteral("192.0.2.7"));
    QVERIFY(!ini.hasKey(u"OldAdr", u"Adr2"));
    QVERIFY(!ini.hasKey(u"OldAdr", u"Adr3"));
}

void WorkflowTest::closeKeepsWhatWasPublished_data() {
    QTest::addColumn<QString>("ftpMode");
    QTest::addColumn<bool>("mail");          // a mail follows, to a server that never confirms it
    QTest::addColumn<QByteArray>("closeAt"); // "STALLED", ".", "end" (of the upload), "page"
    QTest::addColumn<bool>("published");     // else what was published before stays

    // The fourth column tells which addresses the file holds after closing: true for the new ones,
    // false for the ones already stored. Only a publication still unfinished at that moment keeps
    // the old ones.
    QTest::newRow("during the upload") << "stall-reply" << false << QByteArray("STALLED") << false;
    QTest::newRow("during the rename")
        << "stall-at-RNTO" << false << QByteArray("STALLED") << false;
    // The upload itself has succeeded in this row, yet the publication is not complete while the
    // mail server owes its answer.
    QTest::newRow("during the mail") << "ok" << true << QByteArray(".") << false;
    QTest::newRow("between the page and its upload")
        << "ok" << false << QByteArray("page") << false;
    QTest::newRow("after the upload") << "ok" << false << QByteArray("end") << true;
    // Nothing under way: the addresses found, as always.
    QTest::newRow("after a failed upload") << "refuse-stor" << false << QByteArray("end") << true;
}

// The window closes while a publication of new addresses is under way: the
// settings file keeps those published before, so the next start publishes.
void WorkflowTest::closeKeepsWhatWasPublished() {
    QFETCH(QString, ftpMode);
    QFETCH(bool, mail);
    QFETCH(QByteArray, closeAt);
    QFETCH(bool, published);
    const QString user = QStringLiteral("lark");
    const QString password = QStringLiteral("Pw-4711");
    peers::FaultFtpPeer ftp;
    QVERIFY2(ftp.start(ftpMode, user, password), ftp.output().constData());
    peers::MailFaultPeer silentMail;
    if (mail)
        QVERIFY(silentMail.start(peers::MailFaultPeer::silentAfterMessage()));

    // Both address families start with a stored address that differs from the current one, so each
    // of them can show which set was written on closing.
    CoreFixture f("[Settings]\r\nAddrFamily=both\r\n[OldAdr]\r\nAdr1=198.51.100.1\r\n"
                  "Adr6=2001:db8::1\r\n");
    TSettings& s = f.settings();
    s.FTPHost = QStringLiteral("127.0.0.1:%1").arg(ftp.port());
    s.FTPUser = user;
    s.FTPPass = password;
    s.FTPSite = QStringLiteral("/index.html");
    s.FTPPassive = true;
    s.eMail = mail;
    s.Mail.Server = silentMail.server();
    s.Mail.From = QStringLiteral("lark@example.org");
    s.Mail.To = QStringLiteral("leser@example.org");
    s.Mail.Auth = QStringLiteral("no");
    TTestCore& core = *f.core;
    // Stands in for a finished address check: the lists are what closing saves, and the texts are
    // set along with them before the pages are generated.
    core.FCurrentAddrs = QStringList{QStringLiteral("203.0.113.5")};
    core.FCurrentAddr6 = QStringLiteral("2001:db8::5");
    core.SetAddressText(QStringLiteral("203.0.113.5"));
    core.SetAddressText6(QStringLiteral("2001:db8::5"));
    core.FChainRun = true;
    QSignalSpy uploaded(&core, &TLarkCore::uploadEnded);
    core.GeneratePages();
    // In the "page" row the upload is never started: the page exists, and the window closes before
    // it goes out.
    if (closeAt != "page") {
        core.UploadPage(true);
        // Each branch waits until the peer or the core confirms the intended moment, so the close
        // below hits that phase regardless of how fast the machine is.
        if (closeAt == "end") {
            QVERIFY(uploaded.wait(30000));
            // The refused upload also ends with this signal, carrying false; only the mode "ok"
            // may report success.
            QCOMPARE(uploaded.first().first().toBool(), ftpMode == u"ok");
        } else if (closeAt == ".")
            QTRY_VERIFY_WITH_TIMEOUT(silentMail.received().contains("\n.\r\n"), 20000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(ftp.output().contains(closeAt), 20000);
    }
    // A position is passed so that the last check can prove the rest of the closing work is done
    // even when the old addresses are kept.
    const TWindowPos pos{10, 20, 0, 0};
    core.FormCloseQuery(&pos);

    // Read back through LoadSettings, the way the next start would see the file, and not from the
    // settings still in memory.
    const TSettings stored = LoadSettings(f.path(QStringLiteral("netlark.ini")));
    QCOMPARE(stored.OldAdr, QStringList{published ? QStringLiteral("203.0.113.5")
                                                  : QStringLiteral("198.51.100.1")});
    QCOMPARE(stored.OldAdr6,
             published ? QStringLiteral("2001:db8::5") : QStringLiteral("2001:db8::1"));
    QCOMPARE(IniFile(f.path(QStringLiteral("netlark.ini"))).readInteger(u"Settings", u"Top", 0),
             20);
}

// The farewell line ends with day and month, for example 05.03. for the fifth of March. The close
// afterwards shows what happens to stored addresses when no current ones are known.
void WorkflowTest::exitMessage() {
    CoreFixture f("[Settings]\r\nFTPHost=h\r\n[OldAdr]\r\nAdr1=10.0.0.1\r\n");
    f.core->ExitMessage();
    QCOMPARE(f.listLines().constLast(),
             QStringLiteral("Netlark beendet") +
                 QDate::currentDate().toString(QStringLiteral("dd.MM.")));
    f.core->FormCloseQuery();
    // No check filled the current addresses: the section stays empty.
    const IniFile ini(f.path(QStringLiteral("netlark.ini")));
    QVERIFY(!ini.hasKey(u"OldAdr", u"Adr1"));
}

// A core application without a GUI is enough here; it still supplies the event loop that the
// signal waits above need.
QTEST_GUILESS_MAIN(WorkflowTest)
#include "workflow_test.moc"
