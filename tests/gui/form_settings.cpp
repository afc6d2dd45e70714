// The settings file through the window: what a start loads into the controls,
// and what the controls' edits make the core save.
#include "core/platform/IniFile.h"
#include "core/platform/Win1252.h"
#include "core/settings/Scramble.h"
#include "gui/FormFixture.h"
#include "peers/FolderLock.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The next start of the program in the same folder.
void restart(FormFixture& f) {
    // The form goes first because it was built on a reference to the core. The core is reset
    // before the new one is made, since a plain assignment would build the new core while the old
    // one still existed. FormCreate then does the loading, so the controls hold nothing useful
    // before it.
    f.form.reset();
    f.core.reset();
    f.core = std::make_unique<TTestCore>(ProgramPaths(f.dir.path()));
    f.form = std::make_unique<TFrmLark>(*f.core);
    f.form->FormCreate();
}

} // namespace

// Qt Test runs each private slot as a test. Every test builds its own FormFixture, with its own
// folder, form and core, so none depends on what another left in netlark.ini. Most follow one
// path: settings text or edits go in, SaveSettings, a page change or a close writes the file, and
// then either the file is read back or a second start shows what was loaded.
class FormSettingsTest : public QObject {
    Q_OBJECT
private slots:
    void firstStartDefaults();
    void passwordFromAFileStaysThere();
    void roundTrip();
    void mailTextKeepsLineBreaks();
    void mailSectionOnlyWhileMailIsOn();
    void historyWritesNineAndKeepsTheRest();
    void choosingAUserFillsItsPassword();
    void sizeOfTheLastCloseComesBack();
    void storedSizeBoundedByTheScreen();
    void settingsPageMadeWhenShownFirst();
    // Qt Test pairs a slot named with _data with the one of the same name without it: the first
    // fills the table, the second runs once for each row.
    void closeKeepsTheSizeOfAShownWindowOnly_data();
    void closeKeepsTheSizeOfAShownWindowOnly();
    void garbageAndBadNumbersGiveDefaults();
    void unwritableFileIsLeftAlone();
    void fileModes();
    void untrustedOrUnreadableFileWarned_data();
    void untrustedOrUnreadableFileWarned();
    void readableSettingsFileWarns_data();
    void readableSettingsFileWarns();
};

void FormSettingsTest::firstStartDefaults() {
    FormFixture f;
    TFrmLark& form = *f.form;
    QCOMPARE(form.EdVorl->text(), QStringLiteral("Online.htm"));
    QCOMPARE(form.EdOffl->text(), QStringLiteral("Offline.htm"));
    QCOMPARE(form.EdGen->text(), QStringLiteral("temp.htm"));
    QCOMPARE(form.EdHost->currentText(), QString());
    QCOMPARE(form.EdUser->currentText(), QStringLiteral("?"));
    QCOMPARE(form.EdPass->text(), QString());
    QCOMPARE(form.EdSite->currentText(), QStringLiteral("/myserver.htm"));
    // Only the end is compared, as the part before the path is not fixed by this test.
    QVERIFY(form.EdRout->currentText().endsWith(QStringLiteral("/cgi-bin/test-cgi")));
    // FInterval counts steps of ten seconds: 30 steps are 300 seconds, shown as 5:00. The text is
    // padded on the left to six characters, hence the two blanks.
    QCOMPARE(form.EdLoop->text(), QStringLiteral("  5:00"));
    QCOMPARE(f.core->FInterval, 30);
    QCOMPARE(form.EdLevel->value(), 0);
    QVERIFY(!form.CbRout->isChecked());
    QVERIFY(!form.EdRout->isEnabled());
    QCOMPARE(form.CbAddrFamily->currentText(), QStringLiteral("nur IPv4"));
    QCOMPARE(form.EdRout6->currentText(), QString());
    QVERIFY(!form.EdRout6->isEnabled());
    QVERIFY(!form.CbMail->isChecked());
    QVERIFY(!form.BtnMail->isEnabled());
    QVERIFY(!form.CbPages->isChecked());
    QVERIFY(!form.BtnPages->isEnabled());
    QVERIFY(!form.CbErr->isChecked());
    QVERIFY(form.RbManuell->isChecked());
    QVERIFY(!form.EdLoop->isEnabled());
    QVERIFY(form.RbVisible->isChecked());
    QCOMPARE(form.pos(), QPoint(1, 1));
    QCOMPARE(form.PageSet->currentWidget(), form.Sheet2); // no FTP host yet
    const TMailData& mail = f.core->Settings().Mail;
    QCOMPARE(mail.Sender, QStringLiteral("Netlark"));
    QCOMPARE(mail.Auth, QStringLiteral("no"));
    QCOMPARE(mail.Subject, QStringLiteral("dynamische IP-Adresse ist %IP%"));
    // Two CRLF pairs mean a default text of three lines.
    QCOMPARE(mail.Text.count(QStringLiteral("\r\n")), 2);
    // Filling the controls must not count as an edit, or a mere start would mark the settings for
    // saving.
    QVERIFY(!f.core->FSettingsChanged);
    QCOMPARE(f.listLines(), QStringList{QStringLiteral("Netlark gestartet am ") +
                                        QDate::currentDate().toString(QStringLiteral("dd.MM.yy"))});
}

void FormSettingsTest::roundTrip() {
    // Besides letters it holds a blank, punctuation and two characters beyond ASCII, the last
    // being 0xFF, the highest byte in Win-1252. A scrambler or an encoding step that loses one of
    // these fails the comparison after the restart.
    const QString password = QStringLiteral("gehEim !~äÿ");
    FormFixture f;
    {
        TFrmLark& form = *f.form;
        form.EdVorl->setText(QStringLiteral("/srv/vorlage.htm"));
        form.EdOffl->setText(QStringLiteral("/srv/weg.htm"));
        form.EdGen->setText(QStringLiteral("/tmp/netlark.htm"));
        form.EdHost->setEditText(QStringLiteral("ftp.example.org:2121"));
        // Typed and left: the user joins the history.
        form.EdUser->setEditText(QStringLiteral("anna"));
        // Setting the text alone changes only the current value. The key press followed by the
        // exit is what puts the name into the history, and the password can only be stored beside
        // a user that has a position there.
        form.EdFtpKeyPress(form.EdUser);
        form.EdFtpExit(form.EdUser);
        form.EdPass->setText(password);
        form.EdSite->setEditText(QStringLiteral("/htdocs/ip/index.html"));
        form.CbPassive->setChecked(true);
        form.CbRout->setChecked(true);
        form.EdRout->setEditText(QStringLiteral("router.example.net/ip"));
        form.CbAddrFamily->setCurrentIndex(
            form.CbAddrFamily->findText(QStringLiteral("IPv4 und IPv6")));
        form.EdRout6->setEditText(QStringLiteral("v6.example.net/ip"));
        // The same pair of calls for the IPv6 source, so the file gets both IPSource6, the current
        // value, and IPSource6_1, the first history entry.
        form.EdFtpKeyPress(form.EdRout6);
        form.EdFtpExit(form.EdRout6);
        form.CbPages->setChecked(true);
        // The two dialogs edit these; their own tests cover them.
        TSettings& s = f.core->Settings();
        s.AddPage[0] = QStringLiteral("a.tpl");
        s.AddPage[9] = QStringLiteral("e.htm");
        // Mail has to be on before the save, because the mail section is not written while it is
        // off and the three values below would be lost.
        form.CbMail->setChecked(true);
        s.Mail.Server = QStringLiteral("smtp.example.org");
        s.Mail.AuthPw = QStringLiteral("post!fach");
        s.Mail.Auth = QStringLiteral("Auth");
        form.RbAutomat->setChecked(true);
        form.EdLoop->setText(QStringLiteral("10:30"));
        // Leaving the field is what turns its text into the interval: 10:30 is 630 seconds, so 63
        // steps of ten. The next start formats that back with one leading blank.
        form.EdLoopExit();
        form.EdLevel->setValue(3);
        form.CbLog->setChecked(true);
        form.RbHide->setChecked(true);
        form.CbErr->setChecked(true);
        f.core->SaveSettings();

        const QByteArray text = f.ini();
        // The search uses the file's own encoding. Looking for the UTF-8 bytes would never match
        // the ä and ÿ, and the check would pass even with the password in plain text.
        QVERIFY(!text.contains(toWin1252(password)));
        QVERIFY(!text.contains("post!fach"));
        // The leading line break ties the match to a whole key at the start of a line, so a longer
        // key that ends the same way cannot satisfy it.
        QVERIFY(text.contains("\r\nAddrFamily=both\r\n"));
        QVERIFY(text.contains("\r\nIPSource6=v6.example.net/ip\r\n"));
        QVERIFY(text.contains("\r\nIPSource6_1=v6.example.net/ip\r\n"));
    }
    {
        // With the flag down no change is left pending, so the next start is judged by the
        // explicit save above and not by another one made while the old form and core go away.
        f.core->FSettingsChanged = false;
        restart(f);
        TFrmLark& next = *f.form;
        const TTestCore& core = *f.core;
        QCOMPARE(next.EdVorl->text(), QStringLiteral("/srv/vorlage.htm"));
        QCOMPARE(next.EdOffl->text(), QStringLiteral("/srv/weg.htm"));
        QCOMPARE(next.EdGen->text(), QStringLiteral("/tmp/netlark.htm"));
        QCOMPARE(next.EdHost->currentText(), QStringLiteral("ftp.example.org:2121"));
        QCOMPARE(next.EdUser->currentText(), QStringLiteral("anna"));
        QCOMPARE(next.EdUser->count(), 1);
        QCOMPARE(next.EdUser->itemText(0), QStringLiteral("anna"));
        // Read from the file by user name, apart from the form: the password must sit beside anna
        // in the history as well as in the password field.
        QCOMPARE(HistoryPassword(f.path(QStringLiteral("netlark.ini")), QStringLiteral("anna")),
                 password);
        QCOMPARE(next.EdPass->text(), password);
        QCOMPARE(next.EdSite->currentText(), QStringLiteral("/htdocs/ip/index.html"));
        QVERIFY(next.CbPassive->isChecked());
        QVERIFY(next.CbRout->isChecked());
        QVERIFY(next.EdRout->isEnabled());
        QCOMPARE(next.EdRout->currentText(), QStringLiteral("router.example.net/ip"));
        QCOMPARE(next.CbAddrFamily->currentText(), QStringLiteral("IPv4 und IPv6"));
        QVERIFY(next.EdRout6->isEnabled());
        QCOMPARE(next.EdRout6->currentText(), QStringLiteral("v6.example.net/ip"));
        QCOMPARE(next.EdRout6->count(), 1);
        QVERIFY(next.CbPages->isChecked());
        QVERIFY(next.BtnPages->isEnabled());
        QCOMPARE(core.Settings().AddPage[0], QStringLiteral("a.tpl"));
        QCOMPARE(core.Settings().AddPage[9], QStringLiteral("e.htm"));
        QVERIFY(next.CbMail->isChecked());
        QCOMPARE(core.Settings().Mail.Server, QStringLiteral("smtp.example.org"));
        QCOMPARE(core.Settings().Mail.AuthPw, QStringLiteral("post!fach"));
        QCOMPARE(core.Settings().Mail.Auth, QStringLiteral("Auth"));
        QVERIFY(next.RbAutomat->isChecked());
        QVERIFY(next.EdLoop->isEnabled());
        QCOMPARE(core.FInterval, 63);
        QCOMPARE(next.EdLoop->text(), QStringLiteral(" 10:30"));
        QCOMPARE(next.EdLevel->value(), 3);
        QVERIFY(next.CbLog->isChecked());
        QVERIFY(next.RbHide->isChecked());
        // The choice of a hidden start shows in the core too: it begins in the tray.
        QVERIFY(core.FInTray);
        QVERIFY(next.CbErr->isChecked());
        QVERIFY(core.FReportErrors);
        QVERIFY(core.FAutoMode);
        // With an FTP host known the window opens on the first page. Without one, as in
        // firstStartDefaults, it opens on the settings page.
        QCOMPARE(next.PageSet->currentWidget(), next.Sheet1);
    }
}

void FormSettingsTest::mailTextKeepsLineBreaks() {
    FormFixture f;
    f.form->CbMail->setChecked(true);
    f.core->Settings().Mail.Text = QStringLiteral("Zeile 1\r\nZeile 2\r\nZeile 3");
    f.core->SaveSettings();
    // An INI value has to fit on one line, so each CRLF in the text is stored as two bars and
    // turned back on loading.
    QVERIFY(f.ini().contains("Text=Zeile 1||Zeile 2||Zeile 3\r\n"));
    restart(f);
    QCOMPARE(f.core->Settings().Mail.Text, QStringLiteral("Zeile 1\r\nZeile 2\r\nZeile 3"));
}

void FormSettingsTest::mailSectionOnlyWhileMailIsOn() {
    const QByteArray mail = "[SendMail]\r\nServer=alt.example.org\r\nTo=a@b\r\n";
    FormFixture f("[Settings]\r\nFTPHost=h\r\neMail=1\r\n" + mail);
    QVERIFY(f.form->CbMail->isChecked());
    // Leaving the settings page is what saves here; no test line calls SaveSettings. The page must
    // be current first, since selecting a tab that is already current signals no change.
    f.form->PageSet->setCurrentWidget(f.form->Sheet2);
    f.form->CbMail->click();
    QVERIFY(!f.form->BtnMail->isEnabled());
    // Changed in memory while mail is off. The old section must stay in the file byte for byte,
    // yet this value is kept and appears once mail is switched on again.
    f.core->Settings().Mail.Server = QStringLiteral("neu.example.org");
    f.form->PageSet->setCurrentWidget(f.form->Sheet1);
    const QByteArray text = f.ini();
    QVERIFY(text.contains("eMail=0\r\n"));
    QVERIFY(text.contains(mail));

    // With mail on, the section is rewritten: emptied fields disappear.
    f.form->PageSet->setCurrentWidget(f.form->Sheet2);
    f.form->CbMail->click();
    f.core->Settings().Mail.To.clear();
    f.form->PageSet->setCurrentWidget(f.form->Sheet1);
    const IniFile ini(f.path(QStringLiteral("netlark.ini")));
    QCOMPARE(ini.readString(u"SendMail", u"Server", {}), QStringLiteral("neu.example.org"));
    QVERIFY(!ini.hasKey(u"SendMail", u"To"));
    // Auth was not in the file at first. The rewritten section holds it with its default, while
    // the emptied To loses its key altogether.
    QCOMPARE(ini.readString(u"SendMail", u"Auth", {}), QStringLiteral("no"));
}

void FormSettingsTest::historyWritesNineAndKeepsTheRest() {
    // Twelve entries, more than the nine that a save writes. Loading takes all twelve, and numbers
    // 10 to 12 must survive a save untouched.
    QByteArray hosts = "[Hosts]\r\n";
    for (int n = 1; n <= 12; ++n)
        hosts += "FTPHost" + QByteArray::number(n) + "=host" + QByteArray::number(n) + "\r\n";
    FormFixture f("[Settings]\r\nFTPHost=host5\r\n" + hosts);
    QCOMPARE(f.form->EdHost->count(), 12);
    QCOMPARE(f.form->EdHost->currentText(), QStringLiteral("host5"));
    QCOMPARE(f.form->EdHost->itemText(11), QStringLiteral("host12"));
    QStringList& history = f.core->Settings().FTPHostHistory;
    // Index 0 is FTPHost1, inside the nine, so the new name reaches the file. Index 11 is
    // FTPHost12, outside them, so its change is dropped and the file keeps host12, which the next
    // start shows again.
    history[0] = QStringLiteral("neu1");
    history[11] = QStringLiteral("neu12");
    f.core->SaveSettings();
    const IniFile ini(f.path(QStringLiteral("netlark.ini")));
    QCOMPARE(ini.readString(u"Hosts", u"FTPHost1", {}), QStringLiteral("neu1"));
    QCOMPARE(ini.readString(u"Hosts", u"FTPHost12", {}), QStringLiteral("host12"));
    f.core->FSettingsChanged = false;
    restart(f);
    QCOMPARE(f.form->EdHost->count(), 12);
    QCOMPARE(f.form->EdHost->itemText(0), QStringLiteral("neu1"));
    QCOMPARE(f.form->EdHost->itemText(11), QStringLiteral("host12"));
}

void FormSettingsTest::choosingAUserFillsItsPassword() {
    // The current user bert is second in the history and has no FTPPass2, while anna, the first,
    // has a password. Picking one and then the other shows both the filling and the clearing of
    // the field.
    const QByteArray ini = "[Settings]\r\nFTPHost=h\r\nFTPUser=bert\r\n[Hosts]\r\nFTPUser1=anna\r\n"
                           "FTPPass1=" +
                           toWin1252(ScramblePassword(QStringLiteral("annas wort"))) +
                           "\r\nFTPUser2=bert\r\n";
    FormFixture f(ini);
    QComboBox* user = f.form->EdUser;
    // Through the drop-down list, as a user picks: the list is made when first opened.
    f.form->show();
    f.form->PageSet->setCurrentWidget(f.form->Sheet2);
    QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    user->showPopup();
    QVERIFY(QTest::qWaitForWindowExposed(user->view()->window()));
    QCOMPARE(user->view()->model()->rowCount(), 2);
    // The list opens on bert in row 1, so one step up reaches anna in row 0, and Return picks her
    // and closes the list.
    QTest::keyClick(user->view(), Qt::Key_Up);
    QTest::keyClick(user->view(), Qt::Key_Return);
    QVERIFY(!user->view()->window()->isVisible());
    QCOMPARE(user->currentText(), QStringLiteral("anna"));
    QCOMPARE(f.form->EdPass->text(), QStringLiteral("annas wort"));
    QVERIFY(f.core->FSettingsChanged);
    user->setCurrentIndex(1);
    // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex. The
    // test sends it by hand so that the form's handler runs.
    emit user->activated(1);
    QCOMPARE(f.form->EdPass->text(), QString());

    // Saving stores the password at the position of the current user only.
    f.form->EdPass->setText(QStringLiteral("berts wort"));
    f.core->SaveSettings();
    const IniFile saved(f.path(QStringLiteral("netlark.ini")));
    QCOMPARE(UnscramblePassword(saved.readString(u"Hosts", u"FTPPass2", {})),
             QStringLiteral("berts wort"));
    QCOMPARE(UnscramblePassword(saved.readString(u"Hosts", u"FTPPass1", {})),
             QStringLiteral("annas wort"));
}

void FormSettingsTest::sizeOfTheLastCloseComesBack() {
    // Wider than the window needs, lower than its settings page needs.
    FormFixture f("[Settings]\r\nFTPHost=ftp.example.org\r\nWidth=780\r\nHeight=400\r\n");
    TFrmLark& form = *f.form;
    // The stored size is taken as it is for now, even though 400 is too low for the settings page,
    // because that page has not been made yet.
    QCOMPARE(form.size(), QSize(780, 400));
    // The settings page waits for the first paint; the first page is whole,
    // without the IPv6 field of a program that publishes IPv4 only.
    QVERIFY(!form.EdHost);
    QVERIFY(form.EdIP6->isHidden());
    form.ShowAtStart();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTRY_VERIFY(form.EdHost);
    QCOMPARE(form.EdHost->currentText(), QStringLiteral("ftp.example.org"));
    QCOMPARE(TAddrFamily(form.CbAddrFamily->currentData().toInt()), TAddrFamily::Ipv4);
    QVERIFY(form.EdIP6->isHidden());
    // Making the page late fills its controls from the settings, and that must not look like an
    // edit either.
    QVERIFY(!f.core->FSettingsChanged);
    // The width stays; the height grows to what the settings page needs.
    QTRY_COMPARE(form.height(), form.minimumSizeHint().height());
    QCOMPARE(form.width(), 780);
    QCOMPARE(form.PageSet->currentWidget(), form.Sheet1);
}

// A size from a larger screen, or edited by hand, still fits on this one.
void FormSettingsTest::storedSizeBoundedByTheScreen() {
    FormFixture f("[Settings]\r\nFTPHost=ftp.example.org\r\nWidth=20000\r\nHeight=20000\r\n");
    TFrmLark& form = *f.form;
    const QSize available = form.screen()->availableGeometry().size();
    // On a screen of 20000 pixels or more the bound would not apply and the test would prove
    // nothing, so the real size is checked first and printed if it fails.
    QVERIFY2(available.width() < 20000 && available.height() < 20000,
             qPrintable(u"%1x%2"_qs.arg(available.width()).arg(available.height())));
    QCOMPARE(form.size(), available);
    form.ShowAtStart();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(form.width() <= available.width() && form.height() <= available.height());
}

void FormSettingsTest::settingsPageMadeWhenShownFirst() {
    FormFixture f("[Settings]\r\nFTPHost=ftp.example.org\r\nWidth=780\r\nHeight=590\r\n");
    TFrmLark& form = *f.form;
    QVERIFY(!form.EdHost);
    form.PageSet->setCurrentWidget(form.Sheet2);
    // Selecting the page makes it at once, without any window being shown or painted, and the
    // stored host is already in its control on return.
    QVERIFY(form.EdHost);
    QCOMPARE(form.EdHost->currentText(), QStringLiteral("ftp.example.org"));
    // Typing there edits the settings as ever.
    form.EdHost->setEditText(QStringLiteral("ftp.example.net"));
    QCOMPARE(f.core->Settings().FTPHost, QStringLiteral("ftp.example.net"));
    QVERIFY(f.core->FSettingsChanged);
}

void FormSettingsTest::closeKeepsTheSizeOfAShownWindowOnly_data() {
    QTest::addColumn<bool>("shown");
    QTest::newRow("shown") << true;
    QTest::newRow("never shown") << false;
}

void FormSettingsTest::closeKeepsTheSizeOfAShownWindowOnly() {
    QFETCH(bool, shown);
    FormFixture f("[Settings]\r\nFTPHost=h\r\n");
    if (shown) {
        f.form->ShowAtStart();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        // Changed in both directions, so the size saved at the close cannot be mistaken for the
        // one the window started with.
        f.form->resize(f.form->width() + 30, f.form->height() + 20);
    }
    const QSize size = f.form->size();
    f.form->close();
    const IniFile saved(f.path(QStringLiteral("netlark.ini")));
    // Zero is the reader's fallback for a missing key: a window that was never shown must leave no
    // Width or Height behind, because its size was not chosen by anyone.
    QCOMPARE(saved.readInteger(u"Settings", u"Width", 0), shown ? size.width() : 0);
    QCOMPARE(saved.readInteger(u"Settings", u"Height", 0), shown ? size.height() : 0);
}

void FormSettingsTest::garbageAndBadNumbersGiveDefaults() {
    // The broken header and the lines around it must not stop the reader from finding the real
    // section, which FTPHost=h proves. Values that are not numbers fall back to the defaults, yes
    // does not count as on for Automat, and an empty FTPHost1 makes no history entry.
    FormFixture f("nonsense before any section\r\n[Settings\r\n=no key\r\n[Settings]\r\n"
                  "Intervall=abc\r\nMsgLevel=x\r\nAutomat=yes\r\nFTPHost=h\r\n[Hosts]\r\n"
                  "FTPHost1=\r\n");
    QCOMPARE(f.core->FInterval, 30);
    QCOMPARE(f.form->EdLevel->value(), 0);
    QVERIFY(f.form->RbManuell->isChecked());
    QCOMPARE(f.form->EdHost->count(), 0);
    QCOMPARE(f.form->EdHost->currentText(), QStringLiteral("h"));
    f.core->SaveSettings();
    // A save keeps lines it cannot interpret instead of dropping them.
    QVERIFY(f.ini().startsWith("nonsense before any section\r\n"));

    // An interval that could never expire is not taken.
    FormFixture zero("[Settings]\r\nIntervall=0\r\n");
    QCOMPARE(zero.core->FInterval, 30);
    QCOMPARE(zero.form->EdLoop->text(), QStringLiteral("  5:00"));
}

void FormSettingsTest::unwritableFileIsLeftAlone() {
    const QByteArray old = "; eigene Notiz\r\n[Settings]\r\nFTPHost=h\r\nHTMLTemplate=alt.htm\r\n";
    FormFixture f(old);
    QCOMPARE(f.form->EdVorl->text(), QStringLiteral("alt.htm"));
    f.form->EdVorl->setText(QStringLiteral("neu.htm"));
    {
        // The lock lives only as long as this block, and its end makes the folder writable again
        // for the save that follows. If it did not take hold, the saves inside would succeed and
        // the comparison would be meaningless, hence the skip.
        const peers::FolderLock lock(f.dir.path());
        if (!lock.locked())
            QSKIP("the folder cannot be made unwritable here");
        f.core->SaveSettings();
        f.form->FormCloseQuery(); // the close state goes into the same file
        QCOMPARE(f.ini(), old);
    }
    // The saves were real: with the folder writable again, the change arrives.
    f.core->SaveSettings();
    // The failed saves did not discard the edit: it was still in memory and is written by the
    // first save that can succeed.
    QCOMPARE(
        IniFile(f.path(QStringLiteral("netlark.ini"))).readString(u"Settings", u"HTMLTemplate", {}),
        QStringLiteral("neu.htm"));
}

void FormSettingsTest::fileModes() {
    FormFixture f;
    f.core->SaveSettings();
    const QString path = f.path(QStringLiteral("netlark.ini"));
    QVERIFY(QFile::exists(path));
    // Owner, group and others; Qt's "user" bits repeat the owner's.
    const auto mode = [&path] {
        return QFile::permissions(path) & QFileDevice::Permissions(0x7077);
    };
    // A file made by the program itself is readable and writable by its owner alone, mode 0600.
    QCOMPARE(mode(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const auto shared = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther;
    QVERIFY(QFile::setPermissions(path, shared));
    f.form->EdVorl->setText(QStringLiteral("x.htm"));
    f.core->SaveSettings();
    // An existing file without passwords keeps the mode its owner gave it, here 0644. A file that
    // holds passwords is treated differently; see readableSettingsFileWarns.
    QCOMPARE(mode(), shared);
}

void FormSettingsTest::untrustedOrUnreadableFileWarned_data() {
    // folder MODE, folder nobody, file MODE, file nobody, link, large; empty: as it is
    QTest::addColumn<QString>("setup");
    // The line after the start's; %D the folder, %F the file; empty: none.
    QTest::addColumn<QString>("warning");

    const QString unsafe = QStringLiteral("Warnung: Einstellungsdatei nicht sicher: ");
    QTest::newRow("own folder and file") << QString() << QString();
    QTest::newRow("folder writable by all")
        << "folder 0777"
        << unsafe + "andere dürfen in den Ordner %D schreiben (Modus 0777); beheben mit: chmod "
                    "go-w %D";
    QTest::newRow("sticky folder writable by all")
        << "folder 1777"
        << unsafe + "andere dürfen in den Ordner %D schreiben (Modus 1777); die Einstellungen "
                    "besser in einen eigenen Ordner legen";
    QTest::newRow("another user's folder")
        << "folder nobody"
        << unsafe + "der Ordner %D gehört dem Benutzer nobody; die Einstellungen besser in einen "
                    "eigenen Ordner legen";
    QTest::newRow("another user's file")
        << "file nobody"
        << unsafe + "die Datei %F gehört dem Benutzer nobody; erst prüfen, dann beheben mit: "
                    "chown root %F";
    QTest::newRow("file writable by the group")
        << "file 0660"
        << unsafe + "andere dürfen in die Datei %F schreiben (Modus 0660); beheben mit: chmod "
                    "go-w %F";
    QTest::newRow("a symbolic link")
        << "link"
        << "Einstellungen nicht gelesen: %F: ist ein symbolischer Link, abgelehnt";
    QTest::newRow("larger than 1 MiB")
        << "large"
        << "Einstellungen nicht gelesen: %F: ist zu groß (209715200 Bytes, höchstens 1 MiB), "
           "abgelehnt";
}

void FormSettingsTest::untrustedOrUnreadableFileWarned() {
    QFETCH(QString, setup);
    QFETCH(QString, warning);
    // The rows with nobody need root to change the owner. That is also why the expected advice for
    // the file can name root as the user to give it back to.
    if (setup.contains(QLatin1String("nobody")) && ::geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    FormFixture f("[Settings]\r\nFTPHost=ftp.example.org\r\nFTPPass=" +
                  toWin1252(ScramblePassword(QStringLiteral("geheim"))) + "\r\n");
    const QString file = f.path(QStringLiteral("netlark.ini"));
    // Its close writes the file: the changes come after it.
    f.form.reset();
    f.core.reset();
    // Read after the form and core are gone, so it includes whatever they wrote on their way out
    // and can serve as the reference at the end.
    const QByteArray before = f.ini();
    // An empty setup splits into one empty word, so first() is valid and no branch below applies.
    // The setup "folder 0777" gives two words, and the second is read as octal.
    const QStringList words = setup.split(u' ');
    const QByteArray changed =
        QFile::encodeName(words.first() == QLatin1String("folder") ? f.dir.path() : file);
    if (words.value(1) == QLatin1String("nobody")) {
        QVERIFY(::chown(changed.constData(), 65534, 65534) == 0);
    } else if (words.size() == 2) {
        QVERIFY(::chmod(changed.constData(), mode_t(words[1].toUInt(nullptr, 8))) == 0);
    } else if (setup == QLatin1String("link")) {
        QVERIFY(QFile::rename(file, f.path(QStringLiteral("elsewhere.ini"))));
        QVERIFY(QFile::link(f.path(QStringLiteral("elsewhere.ini")), file));
    } else if (setup == QLatin1String("large")) {
        // Sparse: the test writes none of it either.
        QVERIFY(QFile::resize(file, qint64(200) * 1024 * 1024));
    }

    f.core = std::make_unique<TTestCore>(ProgramPaths(f.dir.path()));
    f.form = std::make_unique<TFrmLark>(*f.core);
    f.form->FormCreate();
    f.form->ShowAtStart();

    // A line, not a box: the window starts all the same.
    QVERIFY(f.form->isVisible());
    QVERIFY(f.boxes.isEmpty());
    const QStringList lines = f.listLines();
    QVERIFY2(lines.size() >= 1 && lines.first().startsWith(QStringLiteral("Netlark gestartet")),
             qPrintable(lines.join(u'\n')));
    const QString expected = QString(warning)
                                 .replace(QStringLiteral("%D"), f.dir.path())
                                 .replace(QStringLiteral("%F"), file);
    // mid takes the second line if there is one and an empty list otherwise, so a start without a
    // warning is compared without reading past the end.
    QCOMPARE(lines.mid(1, 1), warning.isEmpty() ? QStringList() : QStringList{expected});
    // These two files are refused, so the controls show defaults, and the close must not write
    // those over the file. The link has to stay a link with its target unchanged. The large file
    // keeps its 209715200 bytes and its first part. In the other rows the warning does not prevent
    // loading.
    if (setup == QLatin1String("link") || setup == QLatin1String("large")) {
        // Nothing it held is lost to the defaults.
        QCOMPARE(f.form->EdHost->currentText(), QString());
        f.form->close();
        if (setup == QLatin1String("link")) {
            QVERIFY(QFileInfo(file).isSymLink());
            QCOMPARE(f.readFile(QStringLiteral("elsewhere.ini")), before);
        } else {
            QFile big(file);
            QCOMPARE(big.size(), qint64(200) * 1024 * 1024);
            QVERIFY(big.open(QIODevice::ReadOnly));
            QCOMPARE(big.read(before.size()), before);
        }
    } else {
        QCOMPARE(f.form->EdHost->currentText(), QStringLiteral("ftp.example.org"));
    }
}

// The window shows such a password but does not take edits to it, and never
// writes it into the settings file.
void FormSettingsTest::passwordFromAFileStaysThere() {
    FormFixture f("[Settings]\r\nFTPHost=h\r\nFTPUser=anna\r\nFTPPassFile=ftp.pw\r\n");
    f.writeFile(QStringLiteral("ftp.pw"), "aus-der-datei\n");
    QVERIFY(QFile::setPermissions(f.path(QStringLiteral("ftp.pw")),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // Made before the file: start again on it.
    f.form.reset();
    f.core = std::make_unique<TTestCore>(ProgramPaths(f.dir.path()));
    f.form = std::make_unique<TFrmLark>(*f.core);
    f.form->FormCreate();
    QLineEdit* edit = f.form->EdPass;
    QCOMPARE(edit->text(), QStringLiteral("aus-der-datei"));
    QVERIFY(edit->isReadOnly());
    QCOMPARE(edit->toolTip(), QStringLiteral("Passwort aus FTPPassFile in [Settings] (") +
                                  f.path(QStringLiteral("ftp.pw")) + u')');
    // Forces the close to save although nothing was edited; otherwise the missing password key
    // would prove nothing. The template line, which was not in the file before, shows that the
    // save took place.
    f.core->FSettingsChanged = true;
    f.form->close();
    // The equals sign matters: without it the search would also find FTPPassFile, which has to
    // stay.
    QVERIFY2(!f.ini().contains("FTPPass="), f.ini().constData());
    QVERIFY(f.ini().contains("FTPPassFile=ftp.pw"));
    QVERIFY2(f.ini().contains("HTMLTemplate=Online.htm"), f.ini().constData()); // saved
}

void FormSettingsTest::readableSettingsFileWarns_data() {
    QTest::addColumn<QByteArray>("passwords");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("warned");
    const QByteArray ftp =
        "FTPPass=" + ScramblePassword(QStringLiteral("geheim")).toLatin1() + "\r\n";
    const QByteArray mail =
        "eMail=1\r\n[SendMail]\r\nAuthPw=" + ScramblePassword(QStringLiteral("geheim")).toLatin1() +
        "\r\n";
    QTest::newRow("FTP password, 0644") << ftp << 0644 << true;
    QTest::newRow("mail password, 0640") << mail << 0640 << true;
    QTest::newRow("FTP password, 0600") << ftp << 0600 << false;
    QTest::newRow("no password, 0644") << QByteArray() << 0644 << false;
}

// Said once at the start, and the close makes it the owner's alone.
void FormSettingsTest::readableSettingsFileWarns() {
    QFETCH(QByteArray, passwords);
    QFETCH(int, mode);
    QFETCH(bool, warned);
    // The fixture writes the file and starts the program in one go, so the mode must be right at
    // creation; a chmod afterwards would come too late for the warning. For 0644 the mask is 0133,
    // and a file created with 0666 ends up as 0644. The old mask is put back directly afterwards.
    const mode_t mask = ::umask(0777 & ~mode);
    std::optional<FormFixture> f(std::in_place, "[Settings]\r\nFTPHost=h\r\n" + passwords);
    ::umask(mask);
    const QString path = f->path(QStringLiteral("netlark.ini"));
    const QString warning = QStringLiteral("Warnung: andere Benutzer dürfen die Einstellungsdatei "
                                           "%1 mit ihren Passwörtern lesen; Netlark macht sie "
                                           "beim Speichern nur für Sie lesbar (Modus 0600)")
                                .arg(path);
    QCOMPARE(f->listLines().contains(warning), warned);
    f->form->close();
    // Only a file with passwords is checked for 0600 after the close. The row without any has no
    // such demand, in line with fileModes.
    if (!passwords.isEmpty())
        QCOMPARE(QFile::permissions(path) & QFileDevice::Permissions(0x7077),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Supplies main with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(FormSettingsTest)
#include "form_settings.moc"
