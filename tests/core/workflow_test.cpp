// The workflow spine: the step table, the countdown, the buttons' run flags,
// page changes and the close sequence.
#include "FormFixture.h"
#include "IniFile.h"
#include "LarkTimer.h"
#include "TBProcs.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

class FormWorkflowTest : public QObject {
    Q_OBJECT
private slots:
    void init() { TraySetAvailableForTests(false); }
    void cleanup() { TraySetAvailableForTests(std::nullopt); }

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
    void restartCountdownOnlyInAutoMode();
    void activationBringsTheCheckForward();
    void startInAutomaticMode();
    void buttonsSetRunFlags_data();
    void buttonsSetRunFlags();
    void openingSettingsStopsAutomaticMode();
    void leavingSettings_data();
    void leavingSettings();
    void closeSavesOnlyChangedSettings_data();
    void closeSavesOnlyChangedSettings();
    void closeRewritesLastAddressesAndPosition();
    void exitButtonWritesEndMessage();
};

void FormWorkflowTest::scheduleStepArmsTheTimer() {
    FormFixture f;
    f.form->ScheduleStep(stUpload, 750);
    QCOMPARE(f.form->Timer->tag(), int(stUpload));
    QCOMPARE(f.form->Timer->interval(), 750);
    QVERIFY(f.form->Timer->enabled());
}

void FormWorkflowTest::finishStep_data() {
    QTest::addColumn<bool>("autoMode");
    QTest::newRow("automatic") << true;
    QTest::newRow("manual") << false;
}

void FormWorkflowTest::finishStep() {
    QFETCH(bool, autoMode);
    FormFixture f;
    f.form->FAutoMode = autoMode;
    f.form->FInterval = 42;
    f.form->ImageDot->show();
    f.form->ScheduleStep(stFinish, 750);
    f.form->TimerTimer();
    QCOMPARE(f.form->Timer->tag(), int(stCountdown));
    QCOMPARE(f.form->Timer->interval(), 10000);
    QCOMPARE(f.form->FCountdown, 42);
    QCOMPARE(f.form->Timer->enabled(), autoMode);
    QVERIFY(f.form->ImageDot->isHidden()); // pause
}

void FormWorkflowTest::noAddressStep_data() {
    QTest::addColumn<bool>("autoMode");
    QTest::newRow("automatic") << true;
    QTest::newRow("manual") << false;
}

void FormWorkflowTest::noAddressStep() {
    QFETCH(bool, autoMode);
    FormFixture f;
    f.form->FAutoMode = autoMode;
    f.form->FInterval = 12;
    f.form->ScheduleStep(stNoAddress, 500);
    f.form->TimerTimer();
    QCOMPARE(f.listLines().constLast(),
             QStringLiteral("keine IP-Adresse in Abfrageseite enthalten"));
    QCOMPARE(f.form->Timer->enabled(), autoMode);
    if (autoMode) {
        QCOMPARE(f.form->Timer->tag(), int(stCountdown));
        QCOMPARE(f.form->Timer->interval(), 10000);
        QCOMPARE(f.form->FCountdown, 12);
    } else {
        QCOMPARE(f.form->Timer->tag(), int(stNoAddress)); // the run simply ends
    }
}

void FormWorkflowTest::stagesDoNothingOutsideAChain_data() {
    QTest::addColumn<int>("step");
    QTest::newRow("stGenerate") << int(stGenerate);
    QTest::newRow("stUpload") << int(stUpload);
}

void FormWorkflowTest::stagesDoNothingOutsideAChain() {
    QFETCH(int, step);
    FormFixture f;
    f.form->FChainRun = false;
    const QStringList before = f.listLines();
    f.form->ScheduleStep(static_cast<TWorkStep>(step), 500);
    f.form->TimerTimer();
    QVERIFY(!f.form->Timer->enabled());
    QCOMPARE(f.form->Timer->tag(), step);
    QCOMPARE(f.listLines(), before);
    QVERIFY(!f.form->BtnUpload->isEnabled()); // nothing was generated
}

void FormWorkflowTest::unknownStepOnlyStopsTheTimer() {
    FormFixture f;
    f.form->FAutoMode = true;
    f.form->ScheduleStep(static_cast<TWorkStep>(5), 300);
    f.form->TimerTimer();
    QVERIFY(!f.form->Timer->enabled());
    QCOMPARE(f.form->Timer->tag(), 5);
}

void FormWorkflowTest::countdownTicksUntilZero() {
    FormFixture f;
    f.form->FAutoMode = true;
    f.form->FCountdown = 3;
    f.form->ScheduleStep(stCountdown, 10000);
    f.form->TimerTimer();
    QCOMPARE(f.form->FCountdown, 2);
    QVERIFY(f.form->Timer->enabled()); // one tick per interval, the timer runs on
    f.form->TimerTimer();
    QCOMPARE(f.form->FCountdown, 1);
    QVERIFY(f.form->Timer->enabled());
}

void FormWorkflowTest::countdownAtZeroWithoutAutoModeStops() {
    FormFixture f;
    f.form->FAutoMode = false;
    f.form->FInterval = 9;
    f.form->FCountdown = 1;
    f.form->ScheduleStep(stCountdown, 10000);
    const QStringList before = f.listLines();
    f.form->TimerTimer();
    QVERIFY(!f.form->Timer->enabled());
    QCOMPARE(f.form->FCountdown, 9);
    QCOMPARE(f.listLines(), before);
}

void FormWorkflowTest::restartCountdownOnlyInAutoMode() {
    FormFixture f;
    f.form->FInterval = 7;
    f.form->ScheduleStep(stUpload, 750);
    f.form->Timer->setEnabled(false);
    f.form->FAutoMode = false;
    f.form->RestartCountdown();
    QVERIFY(!f.form->Timer->enabled());
    QCOMPARE(f.form->Timer->tag(), int(stUpload));

    f.form->FAutoMode = true;
    f.form->RestartCountdown();
    QVERIFY(f.form->Timer->enabled());
    QCOMPARE(f.form->Timer->tag(), int(stCountdown));
    QCOMPARE(f.form->Timer->interval(), 10000);
    QCOMPARE(f.form->FCountdown, 7);
}

void FormWorkflowTest::activationBringsTheCheckForward() {
    FormFixture f;
    f.form->FAutoMode = true;
    f.form->FCountdown = 25;
    f.form->ScheduleStep(stCountdown, 10000);
    f.form->FormActivate();
    QCOMPARE(f.form->FCountdown, 2);
    QCOMPARE(f.form->Timer->interval(), 10000);

    // A run halted by a configuration error: activation retries its step.
    f.form->ScheduleStep(stUpload, 750);
    f.form->Timer->setEnabled(false);
    f.form->FormActivate();
    QVERIFY(f.form->Timer->enabled());
    QCOMPARE(f.form->Timer->tag(), int(stUpload));
    QCOMPARE(f.form->Timer->interval(), 750);

    f.form->FAutoMode = false;
    f.form->Timer->setEnabled(false);
    f.form->FormActivate();
    QVERIFY(!f.form->Timer->enabled());
}

void FormWorkflowTest::startInAutomaticMode() {
    TraySetAvailableForTests(true);
    FormFixture f("[Settings]\r\nFTPHost=127.0.0.1\r\nAutomat=1\r\nHidden=1\r\n");
    QVERIFY(f.form->FAutoMode);
    QVERIFY(f.form->FChainRun);
    QVERIFY(f.form->FInTray);
    f.form->ShowAtStart();
    QVERIFY(!f.form->isVisible());
    QSystemTrayIcon* icon = TrayIconFind(f.form.get(), 0);
    QVERIFY(icon);
    QCOMPARE(icon->toolTip(), QStringLiteral("Netlark (Pause)"));
    // The first check comes two ticks of the default interval after the start.
    QVERIFY(f.form->Timer->enabled());
    QCOMPARE(f.form->Timer->tag(), int(stCountdown));
    QCOMPARE(f.form->Timer->interval(), 1000);
    QCOMPARE(f.form->FCountdown, 2);
    QCOMPARE(f.form->PageSet->currentWidget(), f.form->Sheet1);
}

void FormWorkflowTest::buttonsSetRunFlags_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("cbErr");
    QTest::addColumn<bool>("chain");
    QTest::addColumn<bool>("autoMode");
    QTest::addColumn<bool>("inTray");
    QTest::addColumn<bool>("reportErrors");
    // Single actions leave FInTray as it was (true here).
    QTest::newRow("BtnGetIP") << "BtnGetIP" << false << false << false << true << true;
    QTest::newRow("BtnGenerate") << "BtnGenerate" << false << false << false << true << true;
    QTest::newRow("BtnUpload") << "BtnUpload" << false << false << false << true << true;
    QTest::newRow("BtnAction") << "BtnAction" << false << true << false << false << true;
    QTest::newRow("BtnAutomat") << "BtnAutomat" << false << true << true << false << false;
    QTest::newRow("BtnAutomat, CbErr") << "BtnAutomat" << true << true << true << false << true;
    QTest::newRow("BtnHide") << "BtnHide" << false << true << true << true << false;
    QTest::newRow("BtnHide, CbErr") << "BtnHide" << true << true << true << true << true;
}

void FormWorkflowTest::buttonsSetRunFlags() {
    QFETCH(QString, button);
    QFETCH(bool, cbErr);
    QFETCH(bool, chain);
    QFETCH(bool, autoMode);
    QFETCH(bool, reportErrors);
    FormFixture f("[Settings]\r\nFTPHost=\r\nFTPSite=\r\n");
    f.form->CbErr->setChecked(cbErr);
    // Start from the opposite of what the button must set.
    f.form->FChainRun = !chain;
    f.form->FAutoMode = !autoMode;
    f.form->FReportErrors = !reportErrors;
    f.form->FInTray = button != QStringLiteral("BtnHide");
    auto* b = f.form->findChild<QPushButton*>(button);
    QVERIFY(b);
    b->setEnabled(true);
    b->click();
    QCOMPARE(f.form->FChainRun, chain);
    QCOMPARE(f.form->FAutoMode, autoMode);
    QTEST(f.form->FInTray, "inTray");
    QCOMPARE(f.form->FReportErrors, reportErrors);
}

void FormWorkflowTest::openingSettingsStopsAutomaticMode() {
    FormFixture f("[Settings]\r\nFTPHost=127.0.0.1\r\n");
    f.form->FAutoMode = true;
    f.form->FChainRun = true;
    f.form->ScheduleStep(stCountdown, 10000);
    f.form->PageSet->setCurrentWidget(f.form->Sheet2);
    QVERIFY(!f.form->Timer->enabled());
    QVERIFY(!f.form->FAutoMode);
    QVERIFY(!f.form->FChainRun);
    QVERIFY(!f.form->FInTray);
}

void FormWorkflowTest::leavingSettings_data() {
    QTest::addColumn<bool>("automat");
    QTest::addColumn<bool>("hide");
    QTest::newRow("manual, visible") << false << false;
    QTest::newRow("manual, tray") << false << true;
    QTest::newRow("automatic, visible") << true << false;
    QTest::newRow("automatic, tray") << true << true;
}

void FormWorkflowTest::leavingSettings() {
    QFETCH(bool, automat);
    QFETCH(bool, hide);
    TraySetAvailableForTests(true);
    FormFixture f;
    QCOMPARE(f.form->PageSet->currentWidget(), f.form->Sheet2); // no FTP host yet
    f.form->show();
    (automat ? f.form->RbAutomat : f.form->RbManuell)->click();
    (hide ? f.form->RbHide : f.form->RbVisible)->click();
    QVERIFY(f.form->FSettingsChanged);

    f.form->PageSet->setCurrentWidget(f.form->Sheet1);

    // Changed settings are saved on leaving the page.
    const IniFile ini(f.path(QStringLiteral("netlark.ini")));
    QCOMPARE(ini.readBool(u"Settings", u"Automat", !automat), automat);
    QCOMPARE(ini.readBool(u"Settings", u"Hidden", !hide), hide);

    QCOMPARE(f.form->FAutoMode, automat);
    QCOMPARE(f.form->FChainRun, automat);
    QCOMPARE(f.form->FInTray, hide);
    QCOMPARE(f.form->isVisible(), !hide);
    QCOMPARE(TrayIconFind(f.form.get(), 0) != nullptr, hide);
}

void FormWorkflowTest::closeSavesOnlyChangedSettings_data() {
    QTest::addColumn<bool>("changed");
    QTest::newRow("changed") << true;
    QTest::newRow("unchanged") << false;
}

void FormWorkflowTest::closeSavesOnlyChangedSettings() {
    QFETCH(bool, changed);
    FormFixture f("[Settings]\r\nFTPHost=ftp.example.org\r\n");
    f.form->EdVorl->setText(QStringLiteral("Vorlage.htm"));
    f.form->FSettingsChanged = changed;
    f.form->close();
    const IniFile ini(f.path(QStringLiteral("netlark.ini")));
    QCOMPARE(ini.hasKey(u"Settings", u"HTMLTemplate"), changed);
}

void FormWorkflowTest::closeRewritesLastAddressesAndPosition() {
    FormFixture f("[Settings]\r\nFTPHost=h\r\nLeft=0001\r\nTop=1\r\n"
                  "[OldAdr]\r\nAdr1=10.0.0.1\r\nAdr2=10.0.0.2\r\nAdr3=10.0.0.3\r\n");
    QCOMPARE(f.form->FLastAddrs, (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    f.form->FCurrentAddrs = QStringList{"192.0.2.7"};
    f.form->move(1, 80);
    f.form->close();
    const QByteArray text = f.ini();
    // Left is unchanged and keeps its stored spelling; Top is rewritten.
    QVERIFY(text.contains("Left=0001\r\n"));
    QVERIFY(text.contains("Top=80\r\n"));
    const IniFile ini(f.path(QStringLiteral("netlark.ini")));
    QCOMPARE(ini.readString(u"OldAdr", u"Adr1", {}), QStringLiteral("192.0.2.7"));
    QVERIFY(!ini.hasKey(u"OldAdr", u"Adr2"));
    QVERIFY(!ini.hasKey(u"OldAdr", u"Adr3"));
}

void FormWorkflowTest::exitButtonWritesEndMessage() {
    FormFixture f("[Settings]\r\nFTPHost=h\r\n[OldAdr]\r\nAdr1=10.0.0.1\r\n");
    bool closed = false;
    connect(f.form.get(), &TFrmLark::closed, this, [&closed] { closed = true; });
    f.form->BtnExit->click();
    QVERIFY(closed);
    QCOMPARE(f.listLines().constLast(),
             QStringLiteral("Netlark beendet") +
                 QDate::currentDate().toString(QStringLiteral("dd.MM.")));
    // No check filled the current addresses: the section stays empty.
    const IniFile ini(f.path(QStringLiteral("netlark.ini")));
    QVERIFY(!ini.hasKey(u"OldAdr", u"Adr1"));
}

QTEST_MAIN(FormWorkflowTest)
#include "form_workflow.moc"
