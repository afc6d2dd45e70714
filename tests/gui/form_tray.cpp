// The core's activity as the window shows it, the hidden mode behind the tray
// icon, the icon's menu, the information box and the help file.
#include "core/platform/LarkTimer.h"
#include "gui/FormFixture.h"
#include "gui/InfAbout.h"
#include "gui/TBProcs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>

// Qt calls a URL handler by the name of its slot, so this must be a QObject and its slot must be
// called what setUrlHandler is told. It only notes the URLs, so no browser starts during the test.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

// The tests put the window into hidden mode by setting FInTray and calling EnterTray, then look
// for the icon with TrayIconFind, which finds nothing once the mode is left. The tests of
// automatic mode use either a clock they set themselves or an address that refuses at once, so
// none waits for a real interval.
class FormTrayTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test and each data row, so the results do not depend on whether the desktop
    // running them has a notification area.
    void init() { TraySetAvailableForTests(true); }
    // Runs after a failed test too, so a value forced by one test does not reach the next.
    void cleanup() { TraySetAvailableForTests(std::nullopt); }

    void dotWhileVisible_data();
    void dotWhileVisible();
    void iconWhileHidden_data();
    void iconWhileHidden();
    void hiddenStartShowsOnlyTheIcon();
    void openLeavesTheHiddenMode();
    void iconMouseMessages();
    void endFromTheMenuClosesAndRemovesTheIcon();
    void withoutNotificationAreaTheWindowMinimises();
    void informationBox();
    void countdownFollowsTheClock();
    void countdownSleepsWhileNotSeen();
    void trayMenuRunsAutomaticMode();
    void settingsPageSaysItStopsAutomaticMode_data();
    void settingsPageSaysItStopsAutomaticMode();
    void helpButtonsOpenTheSameFile();
    void helpPageThatCannotBeOpened_data();
    void helpPageThatCannotBeOpened();
};

// The dot starts as the opposite of what the state alone would give, so a call that does nothing
// fails the ordinary rows. In the two rows marked "tray only" the dot must stay as it was.
void FormTrayTest::dotWhileVisible_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("trayOnly");
    QTest::addColumn<bool>("dotBefore");
    QTest::addColumn<bool>("dotAfter");
    QTest::newRow("active") << int(TActivityState::asActive) << false << false << true;
    QTest::newRow("pause") << int(TActivityState::asPause) << false << true << false;
    QTest::newRow("error") << int(TActivityState::asError) << false << true << false;
    QTest::newRow("uncertain") << int(TActivityState::asUncertain) << false << true << false;
    QTest::newRow("error, tray only") << int(TActivityState::asError) << true << true << true;
    QTest::newRow("active, tray only") << int(TActivityState::asActive) << true << false << false;
}

void FormTrayTest::dotWhileVisible() {
    QFETCH(int, state);
    QFETCH(bool, trayOnly);
    QFETCH(bool, dotBefore);
    FormFixture f;
    // isVisible is true only for a widget whose window is shown, so the form has to be up before
    // the dot can be judged.
    f.form->show();
    f.form->ImageDot->setVisible(dotBefore);
    f.core->SetActivityState(static_cast<TActivityState>(state), trayOnly);
    QTEST(f.form->ImageDot->isVisible(), "dotAfter");
    QCOMPARE(f.form->ImageDot->parentWidget(), f.form->StatusBar);
}

// Error and uncertain share a picture and differ only in the tip. The "tray only" row expects the
// same icon as plain error, since that flag holds back the dot and not the icon.
void FormTrayTest::iconWhileHidden_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("trayOnly");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QString>("picture");
    QTest::newRow("active") << int(TActivityState::asActive) << false << "Netlark (aktiv)"
                            << ":/icons/PIC_GN.png";
    QTest::newRow("error") << int(TActivityState::asError) << false << "Netlark (Fehler)"
                           << ":/icons/PIC_RT.png";
    QTest::newRow("error, tray only") << int(TActivityState::asError) << true << "Netlark (Fehler)"
                                      << ":/icons/PIC_RT.png";
    QTest::newRow("uncertain") << int(TActivityState::asUncertain) << false << "Netlark (unsicher)"
                               << ":/icons/PIC_RT.png";
    QTest::newRow("pause") << int(TActivityState::asPause) << false << "Netlark (Pause)"
                           << ":/icons/PIC_SW.png";
}

void FormTrayTest::iconWhileHidden() {
    QFETCH(int, state);
    QFETCH(bool, trayOnly);
    QFETCH(QString, picture);
    FormFixture f;
    f.form->show();
    f.core->FInTray = true;
    f.form->EnterTray();
    QVERIFY(!f.form->isVisible());
    QSystemTrayIcon* icon = TrayIconFind(f.form.get(), 0);
    QVERIFY(icon);
    QCOMPARE(icon->toolTip(), QStringLiteral("Netlark (Pause)"));
    // The dot is hidden first, so the "active" row, which would show it in a visible window, can
    // prove that it is left alone here.
    f.form->ImageDot->hide();
    f.core->SetActivityState(static_cast<TActivityState>(state), trayOnly);
    QTEST(icon->toolTip(), "tip");
    // Icons cannot be compared directly, so both are drawn at the same size and the images
    // compared.
    QCOMPARE(icon->icon().pixmap(16).toImage(), QIcon(picture).pixmap(16).toImage());
    // A picture of its own for every panel height, none scaled up.
    const QList<QSize> sizes = icon->icon().availableSizes();
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
    QVERIFY(f.form->ImageDot->isHidden()); // not updated while hidden
}

// Nothing in the test sets FInTray: the start itself must enter the hidden mode because of
// Hidden=1.
void FormTrayTest::hiddenStartShowsOnlyTheIcon() {
    FormFixture f("[Settings]\r\nFTPHost=h\r\nHidden=1\r\n");
    f.form->ShowAtStart();
    QVERIFY(f.core->FInTray);
    QVERIFY(!f.form->isVisible());
    QSystemTrayIcon* icon = TrayIconFind(f.form.get(), 0);
    QVERIFY(icon);
    QCOMPARE(icon->toolTip(), QStringLiteral("Netlark (Pause)"));
}

void FormTrayTest::openLeavesTheHiddenMode() {
    FormFixture f("[Settings]\r\nFTPHost=h\r\n");
    // Builds automatic mode in the middle of a long wait by hand: 20 ticks to go, and the core's
    // timer set to the next tick in ten seconds.
    f.core->FInTray = true;
    f.core->FAutoMode = true;
    f.core->FCountdown = 20;
    f.core->ScheduleStep(stCountdown, 10000);
    f.form->EnterTray();
    f.form->mOpen->trigger();
    QVERIFY(!f.core->FInTray);
    QVERIFY(f.form->isVisible());
    QVERIFY(!TrayIconFind(f.form.get(), 0));
    QCOMPARE(f.core->FCountdown, 2); // the automatic mode goes on, the check comes sooner
    QVERIFY(f.core->Timer->enabled());
    QVERIFY(f.core->FAutoMode);
}

// The events are sent straight to the form, so no real icon has to be clicked. Each lives on the
// stack in its own block, which is enough because sendEvent delivers before it returns and does
// not take ownership.
void FormTrayTest::iconMouseMessages() {
    FormFixture f("[Settings]\r\nFTPHost=h\r\n");
    f.core->FInTray = true;
    f.form->EnterTray();

    {
        TrayIconEvent event(QSystemTrayIcon::Trigger);
        QCoreApplication::sendEvent(f.form.get(), &event);
    }
    QVERIFY(f.core->FInTray); // a single click does nothing

    {
        TrayIconEvent event(QSystemTrayIcon::Context);
        QCoreApplication::sendEvent(f.form.get(), &event);
    }
    QVERIFY(f.form->PopupTray->isVisible());
    QStringList items;
    for (QAction* action : f.form->PopupTray->actions())
        items.append(action->text());
    // The fourth entry reads "starten" because automatic mode is off. The order of the entries is
    // checked as well.
    QCOMPARE(items, (QStringList{"&Info", "Ö&ffnen", "&Jetzt prüfen", "&Zeitautomatik starten",
                                 "&Beenden"}));
    // The menu is closed first, so that the double click meets the hidden mode alone.
    f.form->PopupTray->hide();

    {
        TrayIconEvent event(QSystemTrayIcon::DoubleClick);
        QCoreApplication::sendEvent(f.form.get(), &event);
    }
    QVERIFY(!f.core->FInTray);
    QVERIFY(f.form->isVisible());
    QVERIFY(!TrayIconFind(f.form.get(), 0));
}

void FormTrayTest::endFromTheMenuClosesAndRemovesTheIcon() {
    FormFixture f("[Settings]\r\nFTPHost=h\r\n");
    f.core->FInTray = true;
    f.form->EnterTray();
    // Two things are still unsaved at this point, the current address and an edited setting.
    // Ending from the menu has to write both.
    f.core->FCurrentAddrs = QStringList{"198.51.100.4"};
    f.form->EdVorl->setText(QStringLiteral("geändert.htm"));
    bool closed = false;
    connect(f.form.get(), &TFrmLark::closed, this, [&closed] { closed = true; });
    f.form->mEnd->trigger();
    QVERIFY(closed);
    QVERIFY(!TrayIconFind(f.form.get(), 0));
    const QByteArray ini = f.ini();
    QVERIFY(ini.contains("Adr1=198.51.100.4\r\n"));
    // The file holds Windows-1252 bytes, so the "ä" is the single byte \xe4. The "n" after it is
    // no hex digit, so the literal needs no break.
    QVERIFY(ini.contains("HTMLTemplate=ge\xe4ndert.htm\r\n"));
    QVERIFY(!f.listLines().constLast().startsWith(QStringLiteral("Netlark beendet")));
}

void FormTrayTest::withoutNotificationAreaTheWindowMinimises() {
    // Overrides the value set by init and must come before EnterTray, which chooses between the
    // icon and minimising.
    TraySetAvailableForTests(false);
    FormFixture f("[Settings]\r\nFTPHost=h\r\n");
    f.form->show();
    f.core->FInTray = true;
    f.form->EnterTray();
    QVERIFY(!TrayIconFind(f.form.get(), 0));
    // Without an icon a hidden window could not be brought back, so it is minimised and stays
    // within reach.
    QVERIFY(f.form->isMinimized());
    f.core->SetActivityState(TActivityState::asError); // nothing to change, nothing breaks
    f.form->showNormal();
    // Restoring the window ends the hidden mode, as opening it from the icon would.
    QVERIFY(!f.core->FInTray);
}

void FormTrayTest::informationBox() {
    FormFixture f("[Settings]\r\nFTPHost=h\r\n");
    f.core->FInTray = true;
    f.form->EnterTray();
    QString title, product, version;
    bool iconShown = false;
    // The menu action does not return until the box is closed, so the check is queued beforehand
    // and runs inside the box's own event loop. It copies the texts out and then clicks the
    // button, which lets trigger return. If the box found is not the expected one, the variables
    // stay empty and the comparisons fail.
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<TAboutBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        title = box->windowTitle();
        product = box->ProductName->text();
        version = box->Version->text();
        iconShown = !box->ProgramIcon->pixmap().isNull();
        box->findChild<QPushButton*>(QStringLiteral("BitBtn1"))->click();
    });
    f.form->mInfo->trigger();
    QCOMPARE(title, QStringLiteral("Programminfo"));
    QCOMPARE(product, QStringLiteral("Netlark"));
    QCOMPARE(version, QStringLiteral("Version 3.43"));
    QVERIFY(iconShown);
    QVERIFY(!f.form->isVisible()); // the window stays hidden
}

void FormTrayTest::helpButtonsOpenTheSameFile() {
    FormFixture f;
    // The file must exist, because a missing help page brings up a message box instead of opening
    // a URL.
    f.writeFile(QStringLiteral("LiesMich.htm"), "<html></html>\n");
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    f.form->BtnHelp1->click();
    f.form->BtnHelp2->click();
    // Removed before the checks, since a failed QCOMPARE returns from the test at once and would
    // leave the handler pointing to a destroyed recorder.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(recorder.urls.size(), 2);
    QCOMPARE(recorder.urls[0], QUrl::fromLocalFile(f.path(QStringLiteral("LiesMich.htm"))));
    QCOMPARE(recorder.urls[1], recorder.urls[0]);
}

namespace {

// Direct mode against a port nobody listens on: a check fails at once and
// automatic mode counts down again.
const QByteArray Refused =
    QByteArrayLiteral("[Settings]\r\nFTPHost=127.0.0.1:1\r\nIntervall=3\r\nMsgLevel=4\r\n");

// Automatic mode counting down from the start, the interval three ticks.
void armCountdown(FormFixture& f) {
    f.core->FAutoMode = true;
    f.core->RestartCountdown();
}

// The form's display timer is found by its object name. It only refreshes the text and is separate
// from the core's own timer, which runs the checks.
QTimer* countdownTick(const FormFixture& f) {
    return f.form->findChild<QTimer*>(QStringLiteral("CountdownTick"));
}

} // namespace

void FormTrayTest::countdownFollowsTheClock() {
    FormFixture f(Refused);
    qint64 now = 1'800'000'000'000;
    // The lambda reads the variable by reference, so adding to it moves the core's clock. It is
    // put in place before the countdown starts, because the due time is worked out from it.
    f.core->Clock = [&now] {
        return now;
    };
    f.form->show();
    QVERIFY(f.form->AutomatText->isHidden());
    armCountdown(f);
    QVERIFY(f.form->AutomatText->isVisible());
    // Intervall=3 means three ticks of ten seconds, hence 0:30.
    QCOMPARE(f.form->AutomatText->text(), QStringLiteral("Zeitautomatik: nächste Prüfung in 0:30"));
    // The steps add up. After 1, 14 and 16 seconds the text shows 29, 16 and 14. At 29.999 seconds
    // one millisecond is left and still shows as 0:01, so part seconds are rounded up. At 30
    // seconds it is 0:00, and it stays there when the check is late.
    for (const auto& [step, text] : {std::pair{1000, "0:29"},
                                     {13000, "0:16"},
                                     {2000, "0:14"},
                                     {13999, "0:01"},
                                     {1, "0:00"},
                                     {5000, "0:00"}}) {
        now += step;
        f.form->CountdownTick();
        QCOMPARE(f.form->AutomatText->text(),
                 QStringLiteral("Zeitautomatik: nächste Prüfung in ") + QLatin1String(text));
    }
    // The core's own tick on the way changes nothing of it.
    now -= 20000;
    // The clock now stands 15 seconds after the start. The core's tick lowers its count from 3 to
    // 2, which would be 20 seconds, but the text says 0:15 because it comes from the due time and
    // not from the count.
    f.core->TimerTimer();
    f.form->CountdownTick();
    QCOMPARE(f.form->AutomatText->text(), QStringLiteral("Zeitautomatik: nächste Prüfung in 0:15"));
    QCOMPARE(f.core->FCountdown, 2);

    // Longer waits in minutes and seconds; a check under way, then off.
    f.core->FInterval = 750;
    // 750 ticks are 7500 seconds. The text has no hours, so this shows as 125 minutes.
    f.core->RestartCountdown();
    QCOMPARE(f.form->AutomatText->text(),
             QStringLiteral("Zeitautomatik: nächste Prüfung in 125:00"));
    f.core->CheckNow();
    QCOMPARE(f.form->AutomatText->text(), QStringLiteral("Zeitautomatik: Prüfung läuft"));
    // Asking for the address by hand ends automatic mode, so the line disappears instead of
    // starting a new countdown.
    f.form->BtnGetIP->click();
    QVERIFY(f.form->AutomatText->isHidden());
}

void FormTrayTest::countdownSleepsWhileNotSeen() {
    FormFixture f(Refused);
    // A fixed local time makes the expected text known: 14:20:05 plus 30 seconds is 14:20:35,
    // which shows as 14:20.
    qint64 now = QDateTime(QDate(2027, 1, 4), QTime(14, 20, 5)).toMSecsSinceEpoch();
    f.core->Clock = [&now] {
        return now;
    };
    f.form->show();
    armCountdown(f);
    // Window state changes can reach the form after the call returns, so the timer is polled for
    // here and after each change below.
    QTRY_VERIFY(countdownTick(f)->isActive());

    f.form->showMinimized();
    QTRY_VERIFY(!countdownTick(f)->isActive());
    f.form->showNormal();
    QTRY_VERIFY(countdownTick(f)->isActive());

    // Hidden behind the icon: the tip names the time of the check, which
    // needs no ticking.
    f.core->FInTray = true;
    f.form->EnterTray();
    QTRY_VERIFY(!countdownTick(f)->isActive());
    QSystemTrayIcon* icon = TrayIconFind(f.form.get(), 0);
    QVERIFY(icon);
    const QString due =
        QDateTime::fromMSecsSinceEpoch(now + 30000).toString(QStringLiteral("hh:mm"));
    QCOMPARE(due, QStringLiteral("14:20"));
    QCOMPARE(icon->toolTip(),
             QStringLiteral("Netlark (Pause)\nZeitautomatik: nächste Prüfung um ") + due);
    // A change of state replaces the first line of the tip and must keep the second, which names
    // the check.
    f.core->SetActivityState(TActivityState::asActive);
    QCOMPARE(icon->toolTip(),
             QStringLiteral("Netlark (aktiv)\nZeitautomatik: nächste Prüfung um ") + due);
    // Stopping automatic mode leaves no check to announce, so the tip goes back to its single
    // line.
    f.core->StopAutomatic();
    QCOMPARE(icon->toolTip(), QStringLiteral("Netlark (aktiv)"));
    f.form->mOpen->trigger();
    // The window is visible again, but with automatic mode off there is nothing to count, so the
    // display timer must stay stopped.
    QVERIFY(!countdownTick(f)->isActive());
}

void FormTrayTest::trayMenuRunsAutomaticMode() {
    FormFixture f(Refused);
    f.core->FInTray = true;
    f.form->EnterTray();
    // An immediate check is offered only while automatic mode runs. The entry below it changes its
    // text between start and stop.
    QVERIFY(!f.form->mCheckNow->isEnabled());
    QCOMPARE(f.form->mAutomat->text(), QStringLiteral("&Zeitautomatik starten"));

    // Started from the icon, automatic mode stays behind it and checks at once.
    f.form->mAutomat->trigger();
    QVERIFY(f.core->FAutoMode);
    QVERIFY(f.core->FInTray);
    QVERIFY(!f.form->isVisible());
    QVERIFY(f.listLines().contains(QStringLiteral("Adressabfrage wird gestartet")));
    QCOMPARE(f.form->mAutomat->text(), QStringLiteral("&Zeitautomatik anhalten"));
    QVERIFY(f.form->mCheckNow->isEnabled());
    // The check fails at once; the countdown starts again.
    QTRY_VERIFY(f.core->Timer->enabled() && f.core->Timer->tag() == stCountdown);

    // "Jetzt prüfen" checks without waiting for the countdown.
    f.form->List->clear();
    // The list was emptied just before, so the line awaited next can only come from this check and
    // not from the first.
    f.form->mCheckNow->trigger();
    QTRY_VERIFY(f.listLines().contains(QStringLiteral("Adressabfrage wird gestartet")));
    QTRY_VERIFY(f.core->Timer->enabled() && f.core->Timer->tag() == stCountdown);

    f.form->mAutomat->trigger();
    QVERIFY(!f.core->FAutoMode);
    QVERIFY(!f.core->Timer->enabled());
    QCOMPARE(f.listLines().constLast(), QStringLiteral("Zeitautomatik angehalten"));
    QCOMPARE(f.form->mAutomat->text(), QStringLiteral("&Zeitautomatik starten"));
    QVERIFY(!f.form->mCheckNow->isEnabled());
    // Stopping from the menu ends automatic mode only: the program stays behind its icon.
    QVERIFY(f.core->FInTray);
}

void FormTrayTest::settingsPageSaysItStopsAutomaticMode_data() {
    QTest::addColumn<bool>("automatic");
    QTest::newRow("automatic mode") << true;
    QTest::newRow("manual") << false;
}

// The line about stopping is due only if something was stopped. The manual row opens the same page
// and expects an empty list.
void FormTrayTest::settingsPageSaysItStopsAutomaticMode() {
    QFETCH(bool, automatic);
    FormFixture f(Refused);
    f.form->show();
    if (automatic)
        armCountdown(f);
    // The start has already written lines, and the comparison below takes the whole list.
    f.form->List->clear();
    f.form->PageSet->setCurrentWidget(f.form->Sheet2);
    QVERIFY(!f.core->FAutoMode);
    QVERIFY(f.form->AutomatText->isHidden());
    QCOMPARE(f.listLines(), automatic ? QStringList{QStringLiteral(
                                            "Zeitautomatik angehalten: Einstellungsseite geöffnet")}
                                      : QStringList{});
    // Leaving the page says nothing more.
    f.form->PageSet->setCurrentWidget(f.form->Sheet1);
    QCOMPARE(f.listLines().size(), automatic ? 1 : 0);
}

// The missing row has a browser at hand, yet no URL may be opened: the file is looked for before
// the browser is called.
void FormTrayTest::helpPageThatCannotBeOpened_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("browser");
    QTest::addColumn<QString>("box");
    QTest::newRow("opened") << true << true << QString();
    QTest::newRow("no browser") << true << false << "Für die Hilfeseite startet kein Browser.";
    QTest::newRow("missing") << false << true << "Die Hilfeseite fehlt.";
}

void FormTrayTest::helpPageThatCannotBeOpened() {
    QFETCH(bool, present);
    QFETCH(bool, browser);
    QFETCH(QString, box);
    FormFixture f;
    const QString help = f.path(QStringLiteral("LiesMich.htm"));
    if (present)
        f.writeFile(QStringLiteral("LiesMich.htm"), "<html></html>\n");
    UrlRecorder recorder;
    // Without a handler the offscreen platform starts no browser.
    if (browser)
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    else
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("openDocument")));
    // In the row without a browser Qt's warning was announced beforehand with ignoreMessage. That
    // also makes it compulsory, as the test fails if the warning does not come.
    f.form->BtnHelp1->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // The recorder is called only when both the file and the handler are there. In the other rows
    // the box is the only sign to the user.
    QCOMPARE(recorder.urls.size(), present && browser ? 1 : 0);
    if (box.isEmpty()) {
        QVERIFY(f.boxes.isEmpty());
        return;
    }
    QCOMPARE(f.boxes.size(), 1);
    QCOMPARE(f.boxes[0].caption, QStringLiteral("Hilfe"));
    // The box names the full path, so that the user can find the file and open it by hand.
    QCOMPARE(f.boxes[0].text, box + QStringLiteral("\n\n") + help +
                                  QStringLiteral("\n\nBitte die Datei von Hand in einem Browser "
                                                 "öffnen."));
}

// Both classes with Q_OBJECT above, the recorder and the test, get their moc code from the include
// after this line.
QTEST_MAIN(FormTrayTest)
#include "form_tray.moc"
