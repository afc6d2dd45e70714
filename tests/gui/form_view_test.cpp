// The window as a view over the core: clicks become commands, the core's
// signals move the controls. The workflow itself is tested on the bare core.
#include "core/platform/IniFile.h"
#include "core/platform/LarkTimer.h"
#include "gui/FormFixture.h"
#include "gui/TBProcs.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

namespace {

// Every stage fails at once here: no FTP host to query or upload to.
const QByteArray NoHosts = QByteArrayLiteral("[Settings]\r\nFTPHost=\r\nFTPSite=\r\n");

// Counts the Show events a widget receives.
class ShowCounter : public QObject {
public:
    // Counts up only, nothing resets it, so a window that was shown and then hidden again still
    // leaves a trace here.
    int shows = 0;

protected:
    // Qt calls this before the watched widget gets the event. Handing on to the base class, which
    // returns false, lets the event go through, so the count does not change how the window
    // behaves.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            ++shows;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// Each test builds its own FormFixture, so no settings or run state pass from one test to the
// next. Most tests use one direction of the link between window and core: a click or page change
// is followed by checks on the core's fields, or a core call by checks on the controls.
class FormViewTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test and every data row. A test that needs a notification area switches it
    // on itself, before it builds the form.
    void init() { TraySetAvailableForTests(false); }
    // Also runs after a failed check, which leaves the test function early, so the override never
    // reaches the next test.
    void cleanup() { TraySetAvailableForTests(std::nullopt); }

    void buttonsSetRunFlags_data();
    void buttonsSetRunFlags();
    void openingSettingsStopsAutomaticMode();
    void leavingSettings_data();
    void leavingSettings();
    void startHiddenNeverShowsTheWindow();
    void windowIconComesWithTheFirstPaint();
    void uploadButtonFollowsTheCore();
    void currentDataFollowsTheCore();
    void exitButtonWritesEndLineAndPosition();
    void hostKeyQuestionAsksTheUser();
};

// One row per button, with the state expected after the click. "BtnAutomat" stands twice because
// its error reporting follows CbErr: off without the tick, on with it.
void FormViewTest::buttonsSetRunFlags_data() {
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
}

// The flags are read straight after the click. NoHosts makes the stages fail at once, so no
// network answer can come between click and check.
void FormViewTest::buttonsSetRunFlags() {
    QFETCH(QString, button);
    QFETCH(bool, cbErr);
    QFETCH(bool, chain);
    QFETCH(bool, autoMode);
    QFETCH(bool, inTray);
    QFETCH(bool, reportErrors);
    FormFixture f(NoHosts);
    TTestCore& core = *f.core;
    f.form->CbErr->setChecked(cbErr);
    // Start from the opposite of what the button must set.
    core.FChainRun = !chain;
    core.FAutoMode = !autoMode;
    core.FReportErrors = !reportErrors;
    // True for every button but BtnHide. So BtnAction and BtnAutomat must clear it, BtnHide must
    // set it, and the single actions must leave it alone.
    core.FInTray = button != QStringLiteral("BtnHide");
    auto* b = f.form->Sheet1->findChild<QPushButton*>(button);
    QVERIFY(b);
    // click() does nothing on a disabled button, and BtnUpload starts disabled as long as nothing
    // has been generated.
    b->setEnabled(true);
    b->click();
    QCOMPARE(core.FChainRun, chain);
    QCOMPARE(core.FAutoMode, autoMode);
    QCOMPARE(core.FInTray, inTray);
    QCOMPARE(core.FReportErrors, reportErrors);
}

void FormViewTest::openingSettingsStopsAutomaticMode() {
    FormFixture f("[Settings]\r\nFTPHost=127.0.0.1\r\n");
    // With an FTP host entered the window starts on the work page. Were Sheet2 already current,
    // the switch below would be no change and would send no signal.
    QCOMPARE(f.form->PageSet->currentWidget(), f.form->Sheet1);
    f.core->FAutoMode = true;
    f.core->FChainRun = true;
    // Long enough not to run out during the test, so a stopped timer afterwards comes from the
    // page change and not from the step itself.
    f.core->ScheduleStep(stCountdown, 10000);
    f.form->PageSet->setCurrentWidget(f.form->Sheet2);
    QVERIFY(!f.core->Timer->enabled());
    QVERIFY(!f.core->FAutoMode);
    QVERIFY(!f.core->FChainRun);
}

void FormViewTest::leavingSettings_data() {
    QTest::addColumn<bool>("automat");
    QTest::addColumn<bool>("hide");
    QTest::newRow("Zeitautomatik, als Taskbar-Icon") << true << true;
    QTest::newRow("manuell, als Taskbar-Icon") << false << true;
    QTest::newRow("manuell, sichtbar") << false << false;
}

// Walks the way of a first start: empty settings, choices made on the settings page, then the
// change of page that saves them and acts on them.
void FormViewTest::leavingSettings() {
    QFETCH(bool, automat);
    QFETCH(bool, hide);
    // Overrides init() before the form exists. With a notification area, hiding really takes the
    // window off the screen.
    TraySetAvailableForTests(true);
    FormFixture f;
    QCOMPARE(f.form->PageSet->currentWidget(), f.form->Sheet2); // no FTP host yet
    f.form->show();
    (automat ? f.form->RbAutomat : f.form->RbManuell)->click();
    (hide ? f.form->RbHide : f.form->RbVisible)->click();

    // The page change is the only trigger. What follows checks its three effects: the saved file,
    // the run state and the window.
    f.form->PageSet->setCurrentWidget(f.form->Sheet1);

    const IniFile ini(f.path(QStringLiteral("netlark.ini")));
    // The default is the opposite of the expected value, so a key that was never written fails:
    // for automat = true a missing key would read as false.
    QCOMPARE(ini.readBool(u"Settings", u"Automat", !automat), automat);
    QCOMPARE(ini.readBool(u"Settings", u"Hidden", !hide), hide);
    QCOMPARE(f.core->FAutoMode, automat);
    QCOMPARE(f.core->FChainRun, automat);
    QCOMPARE(f.core->FInTray, hide);
    // The chain's first stage ran: its query found no host.
    QCOMPARE(f.listLines().contains(QStringLiteral("Verbindungsfehler, FTP-Host unauffindbar")),
             automat);
    QCOMPARE(f.form->isVisible(), !hide);
    QCOMPARE(TrayIconFind(f.form.get(), 0) != nullptr, hide);
}

void FormViewTest::startHiddenNeverShowsTheWindow() {
    TraySetAvailableForTests(true);
    FormFixture f("[Settings]\r\nFTPHost=127.0.0.1\r\nAutomat=1\r\nHidden=1\r\n");
    // A fixed time makes the tool tip below predictable; with the real clock its text would change
    // from run to run.
    const QDateTime noon(QDate(2027, 1, 4), QTime(12, 0));
    f.core->Clock = [&noon] {
        return noon.toMSecsSinceEpoch();
    };
    ShowCounter counter;
    // Installed before the start, so that even a brief flash is counted. isVisible() alone would
    // miss a window shown and hidden again at once.
    f.form->installEventFilter(&counter);
    f.form->ShowAtStart();
    QCOMPARE(counter.shows, 0);
    QVERIFY(!f.form->isVisible());
    QSystemTrayIcon* icon = TrayIconFind(f.form.get(), 0);
    QVERIFY(icon);
    // The start reached the core: the first check is two ticks away.
    QCOMPARE(icon->toolTip(),
             QStringLiteral("Netlark (Pause)\nZeitautomatik: nächste Prüfung um 12:00"));
    QVERIFY(f.core->Timer->enabled());
    QCOMPARE(f.core->FCountdown, 2);
}

void FormViewTest::windowIconComesWithTheFirstPaint() {
    FormFixture f(NoHosts);
    QVERIFY(f.form->windowIcon().isNull());
    f.form->ShowAtStart();
    QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    // Polls with the event loop running, because the icon may arrive a little after the window is
    // exposed.
    QTRY_VERIFY(!f.form->windowIcon().isNull());
    QVERIFY(f.form->windowIcon().availableSizes().contains(QSize(256, 256)));
}

// Follows one upload from not ready to ready and back, comparing the core's state with the button
// at each change.
void FormViewTest::uploadButtonFollowsTheCore() {
    FormFixture f(NoHosts);
    QVERIFY(!f.form->BtnUpload->isEnabled());
    f.form->BtnGenerate->click();
    QVERIFY(f.core->UploadReady());
    QVERIFY(f.form->BtnUpload->isEnabled());
    // Without a host the upload halts at once; the page no longer waits for it.
    f.form->BtnUpload->click();
    QVERIFY(!f.core->UploadReady());
    QVERIFY(!f.form->BtnUpload->isEnabled());
    // Waits, since the message box need not be there yet when click() returns.
    QTRY_COMPARE(f.boxes.size(), 1);
    QVERIFY(f.boxes.at(0).text.endsWith(QStringLiteral("kein FTP-Host eingetragen")));
}

void FormViewTest::currentDataFollowsTheCore() {
    FormFixture f("[Settings]\r\nFTPHost=h\r\n");
    f.form->show();
    const QString date = QStringLiteral("01.02.24 (Donnerstag)");
    // All three values arrive in one call, so the fields change one after another while the core
    // already holds the complete new set.
    f.core->SetCurrentData(QStringLiteral("192.0.2.9"), date, QStringLiteral("12:34"));
    QCOMPARE(f.form->EdIP->text(), QStringLiteral("192.0.2.9"));
    QCOMPARE(f.form->EdDat->text(), date);
    QCOMPARE(f.form->EdUhr->text(), QStringLiteral("12:34"));
    // Filling the fields one by one did not write half-old data back.
    QCOMPARE(f.core->DateText(), date);
    QCOMPARE(f.core->TimeText(), QStringLiteral("12:34"));

    // With everything selected, the first key replaces the old address. Each further key is a
    // change of its own that the core has to follow.
    f.form->EdIP->selectAll();
    QTest::keyClicks(f.form->EdIP, QStringLiteral("203.0.113.5"));
    QCOMPARE(f.core->AddressText(), QStringLiteral("203.0.113.5"));
    QCOMPARE(f.core->DateText(), date);
    // Typing in the middle stays in the middle.
    f.form->EdIP->setCursorPosition(3);
    QTest::keyClicks(f.form->EdIP, QStringLiteral("1"));
    QCOMPARE(f.form->EdIP->text(), QStringLiteral("2031.0.113.5"));
    QCOMPARE(f.form->EdIP->cursorPosition(), 4);
}

void FormViewTest::exitButtonWritesEndLineAndPosition() {
    FormFixture f("[Settings]\r\nFTPHost=h\r\nLeft=1\r\nTop=1\r\n");
    f.form->show();
    // Away from the stored 1/1, so that the old values left in the file cannot pass for a saved
    // position.
    f.form->move(30, 40);
    // The place of the inside is kept: given back before the window has a
    // frame, it puts the frame where it was.
    const QPoint inside = f.form->geometry().topLeft();
    QSignalSpy closed(f.form.get(), &TFrmLark::closed);
    f.form->BtnExit->click();
    QCOMPARE(closed.count(), 1);
    QVERIFY(!f.form->isVisible());
    QCOMPARE(f.listLines().constLast(),
             QStringLiteral("Netlark beendet") +
                 QDate::currentDate().toString(QStringLiteral("dd.MM.")));
    const IniFile ini(f.path(QStringLiteral("netlark.ini")));
    // geometry() leaves out the window frame while pos() includes it; the saved values must match
    // the former.
    QCOMPARE(ini.readInteger(u"Settings", u"Left", 0), inside.x());
    QCOMPARE(ini.readInteger(u"Settings", u"Top", 0), inside.y());
}

// Creates the QApplication that widgets need. The moc include below has to come after the class,
// because Q_OBJECT stands in a .cpp file.
QTEST_MAIN(FormViewTest)
#include "form_view_test.moc"

void FormViewTest::hostKeyQuestionAsksTheUser() {
    // The signal is emitted by hand, so no connection to a server is needed to raise the question.
    FormFixture f("[Settings]\r\nFTPHost=sftp://h\r\n");
    const QString print = QStringLiteral("SHA256:tXz8zV2BqmLRTAPacUWcUdvUMqp2SpmAl/UqVP02MOE");
    emit f.core->hostKeyQuestion(QStringLiteral("h:22"), print);
    // Not inside the core's signal: the box comes from the event loop.
    QVERIFY(f.boxes.isEmpty());
    // Runs the event loop until the box is there. Exactly one is expected, so a question asked
    // twice fails too.
    QTRY_COMPARE(f.boxes.size(), 1);
    QCOMPARE(f.boxes[0].kind, MessageBox::Kind::Question);
    QCOMPARE(f.boxes[0].caption, QStringLiteral("Unbekannter SSH-Schlüssel"));
    // The user decides by these two, so the text has to carry both the host with its port and the
    // fingerprint.
    QVERIFY(f.boxes[0].text.contains(QStringLiteral("h:22")));
    QVERIFY(f.boxes[0].text.contains(print));
}
