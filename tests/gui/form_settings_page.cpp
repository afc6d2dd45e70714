// The settings page: its controls edit the core's settings and mark them
// changed; enabling, the address families, the interval field, the router
// question, the history lists and the file choice.
#include "gui/FormFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

// Focus moves only inside an active window.
static bool showActive(TFrmLark& form) {
    form.show();
    form.activateWindow();
    // The wait gives false when the window is not activated before Qt's timeout. Callers wrap the
    // result in QVERIFY, because setFocus in an inactive window sends no focus events and the
    // later checks would fail for a misleading reason.
    return QTest::qWaitForWindowActive(&form);
}

// Each test builds its own FormFixture from literal ini text, so no settings pass from one test to
// the next. Qt Test pairs a slot ending in _data with the test of the same name and runs the test
// once per row. The column names there must match the names in QFETCH and QTEST. Edits are made on
// the widgets, and the results are read from the core's fields, the recorded message boxes and the
// written ini file.
class FormSettingsPageTest : public QObject {
    Q_OBJECT
private slots:
    void everyControlMarksAChange_data();
    void everyControlMarksAChange();
    void enablingFollowsClicks();
    void enablingOnLoad();
    void addressFamilyOnLoad_data();
    void addressFamilyOnLoad();
    void addressFamilyChoice();
    void intervalFieldOnExit();
    void routerQuestion_data();
    void routerQuestion();
    void historyAddsTypedTextOnce_data();
    void historyAddsTypedTextOnce();
    void fileChoice_data();
    void fileChoice();
    void caFileField();
    void passiveFollowsTheScheme_data();
    void passiveFollowsTheScheme();
};

// The rows are object names that the test looks up with findChild. A control renamed in the form
// fails its row at the lookup, and a new control is covered only once its name is added here.
void FormSettingsPageTest::everyControlMarksAChange_data() {
    QTest::addColumn<QString>("control");
    for (const char* name :
         {"EdVorl",    "EdOffl",    "EdGen",     "EdPass",  "EdLoop",       "EdHost",
          "EdUser",    "EdSite",    "EdRout",    "EdRout6", "CbAddrFamily", "EdLevel",
          "CbPassive", "CbLog",     "RbVisible", "RbHide",  "CbPages",      "CbMail",
          "RbManuell", "RbAutomat", "CbErr",     "EdCAFile"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// Makes one edit, of a kind that suits the widget's class, and expects the core's change flag to
// follow. Each row has a fresh form, so one control cannot hide the failure of another.
void FormSettingsPageTest::everyControlMarksAChange() {
    QFETCH(QString, control);
    FormFixture f("[Settings]\r\nFTPHost=h\r\nAutomat=1\r\nHidden=0\r\n");
    f.form->show();
    f.form->PageSet->setCurrentWidget(f.form->Sheet2);
    // Loading, showing the form and turning to the page must leave the flag false. Otherwise the
    // last check would pass without the edit.
    QVERIFY(!f.core->FSettingsChanged);
    QWidget* w = f.form->findChild<QWidget*>(control);
    QVERIFY(w);
    w->setEnabled(true); // the address source is enabled by router mode only
    // The order of the branches matters. The variable box stays in scope for the branches after
    // it, so the plain "else if (box)" means a combo box that is not editable. For other widgets
    // box is null and the chain goes on to the spin box and the buttons. Keys for an editable box
    // go to its inner line edit, which holds the text.
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        QTest::keyClicks(edit, QStringLiteral("1"));
    else if (auto* box = qobject_cast<QComboBox*>(w); box && box->isEditable())
        QTest::keyClicks(box->lineEdit(), QStringLiteral("x"));
    else if (box)
        QTest::keyClick(box, Qt::Key_Down);
    else if (auto* spin = qobject_cast<QSpinBox*>(w))
        spin->stepUp();
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->click();
    // A widget of a class that no branch above handles gets no edit, so its row fails here instead
    // of passing unnoticed.
    QVERIFY(f.core->FSettingsChanged);
}

// The ini text names none of the options, so each first click switches its option on and the
// second switches it off. Both directions are checked, since a handler that only enables would
// pass the first half.
void FormSettingsPageTest::enablingFollowsClicks() {
    FormFixture f("[Settings]\r\nFTPHost=h\r\n");
    TFrmLark& form = *f.form;
    form.show();
    form.PageSet->setCurrentWidget(form.Sheet2);
    form.CbPages->click();
    QVERIFY(form.BtnPages->isEnabled());
    form.CbPages->click();
    QVERIFY(!form.BtnPages->isEnabled());
    form.CbMail->click();
    QVERIFY(form.BtnMail->isEnabled());
    form.CbMail->click();
    QVERIFY(!form.BtnMail->isEnabled());
    // The interval field and its two labels are checked together, because they must change state
    // as one group.
    form.RbAutomat->click();
    QVERIFY(form.EdLoop->isEnabled());
    QVERIFY(form.LabelLoop->isEnabled());
    QVERIFY(form.LabelMinSec->isEnabled());
    form.RbManuell->click();
    QVERIFY(!form.EdLoop->isEnabled());
    QVERIFY(!form.LabelLoop->isEnabled());
    QVERIFY(!form.LabelMinSec->isEnabled());
}

// Reaches the same enabled states from the ini file alone, without a click. The form is never
// shown, which is enough because isEnabled does not depend on visibility.
void FormSettingsPageTest::enablingOnLoad() {
    FormFixture f("[Settings]\r\nFTPHost=h\r\nAddPages=1\r\neMail=1\r\nRouter=1\r\nAutomat=1\r\n");
    QVERIFY(f.form->BtnPages->isEnabled());
    QVERIFY(f.form->BtnMail->isEnabled());
    QVERIFY(f.form->EdRout->isEnabled());
    QVERIFY(f.form->EdLoop->isEnabled());
    QVERIFY(f.form->LabelMinSec->isEnabled());
    QVERIFY(f.boxes.isEmpty()); // loading asks no router question
    // Filling the controls from the file fires their change signals too, and that must not count
    // as an edit by the user.
    QVERIFY(!f.core->FSettingsChanged);
}

// The last two columns follow different rules. The IPv6 source field needs router mode and a
// family with IPv6, while the IPv6 address on the first page needs only the family. The row "both,
// direct" tells them apart: without Router=1 it expects false for the source and true for the
// address.
void FormSettingsPageTest::addressFamilyOnLoad_data() {
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("source6");
    QTest::addColumn<bool>("current6"); // the first page shows the IPv6 address

    QTest::newRow("no key") << QByteArray("Router=1\r\n") << "nur IPv4" << false << false;
    QTest::newRow("4, router") << QByteArray("Router=1\r\nAddrFamily=4\r\n") << "nur IPv4" << false
                               << false;
    QTest::newRow("6, router") << QByteArray("Router=1\r\nAddrFamily=6\r\n") << "nur IPv6" << true
                               << true;
    QTest::newRow("both, router") << QByteArray("Router=1\r\nAddrFamily=both\r\n")
                                  << "IPv4 und IPv6" << true << true;
    QTest::newRow("both, direct") << QByteArray("AddrFamily=both\r\n") << "IPv4 und IPv6" << false
                                  << true;
    // A value that is none of the known words falls back to IPv4, just as a missing key does, even
    // though this one contains a 6.
    QTest::newRow("junk") << QByteArray("Router=1\r\nAddrFamily=v6\r\n") << "nur IPv4" << false
                          << false;
}

void FormSettingsPageTest::addressFamilyOnLoad() {
    QFETCH(QByteArray, lines);
    // The row's lines are appended to the open [Settings] section, so they must be plain key
    // lines, each with its own CR LF.
    FormFixture f("[Settings]\r\nFTPHost=h\r\nIPSource6=v6.example.net/ip\r\n" + lines);
    QTEST(f.form->CbAddrFamily->currentText(), "shown");
    QTEST(f.form->EdRout6->isEnabled(), "source6");
    // The form is not shown here, so isVisible would be false for every widget. isVisibleTo asks
    // whether the field would show if the form did.
    QTEST(f.form->EdIP6->isVisibleTo(f.form.get()), "current6");
    QTEST(f.form->LabelIP6->isVisibleTo(f.form.get()), "current6");
    // The IPv6 source is loaded in every row, also where its field is disabled, so that choosing
    // another family later does not lose it.
    QCOMPARE(f.form->EdRout6->currentText(), QStringLiteral("v6.example.net/ip"));
    QVERIFY(f.form->CbAddrFamily->isEnabled()); // direct mode has IPv6 too
    QVERIFY(!f.core->FSettingsChanged);
}

void FormSettingsPageTest::addressFamilyChoice() {
    FormFixture f("[Settings]\r\nFTPHost=h\r\nRouter=1\r\n");
    TFrmLark& form = *f.form;
    form.show();
    form.PageSet->setCurrentWidget(form.Sheet2);
    QCOMPARE(form.CbAddrFamily->count(), 3);
    // The order avoids a step without effect. The form starts with IPv4, since the ini has no
    // AddrFamily, and setCurrentIndex signals only a real change. Starting with Both makes each of
    // the three steps a change, and the last one returns to IPv4.
    const std::pair<const char*, TAddrFamily> choices[] = {
        {"IPv4 und IPv6", TAddrFamily::Both},
        {"nur IPv6", TAddrFamily::Ipv6},
        {"nur IPv4", TAddrFamily::Ipv4},
    };
    for (const auto& [text, family] : choices) {
        form.CbAddrFamily->setCurrentIndex(form.CbAddrFamily->findText(QLatin1String(text)));
        QCOMPARE(f.core->Settings().AddrFamily, family);
        QCOMPARE(form.EdRout6->isEnabled(), includesIpv6(family));
        // The address field is on the first page while the settings page is in front, so isVisible
        // would be false in any case. isHidden tells whether the field itself was hidden.
        QCOMPARE(!form.EdIP6->isHidden(), includesIpv6(family));
        // The IPv4 source stays enabled in router mode for all three families, also for "nur
        // IPv6".
        QVERIFY(form.EdRout->isEnabled());
    }
    QVERIFY(f.core->FSettingsChanged);

    // Router mode off takes both sources with it, and back on returns the IPv6 one.
    form.CbAddrFamily->setCurrentIndex(form.CbAddrFamily->findText(QStringLiteral("nur IPv6")));
    // The family is still "nur IPv6" at this point, so this click must disable the IPv6 field
    // because of the router mode and not because of the family.
    form.CbRout->click();
    QVERIFY(!form.EdRout->isEnabled());
    QVERIFY(!form.EdRout6->isEnabled());
    form.CbRout->click(); // "Ja" to the question
    QVERIFY(form.EdRout6->isEnabled());
    // The keys are inserted into whatever the field holds. The exact comparison below works
    // because the ini gives no IPSource6 and the field starts empty.
    QTest::keyClicks(form.EdRout6->lineEdit(), QStringLiteral("[2001:db8::1]/ip"));
    QCOMPARE(f.core->Settings().IPSource6, QStringLiteral("[2001:db8::1]/ip"));
    // The two source fields write separate settings: typing into the IPv6 one leaves the IPv4
    // source at its default.
    QCOMPARE(f.core->Settings().IPSource, TSettings::DefaultIPSource);
}

// The interval is kept in ticks of ten seconds but typed as minutes and seconds. "1:5" is 65
// seconds, which becomes 7 ticks, and the field then shows those 70 seconds as 1:10.
void FormSettingsPageTest::intervalFieldOnExit() {
    FormFixture f("[Settings]\r\nFTPHost=h\r\nAutomat=1\r\n");
    TFrmLark& form = *f.form;
    QVERIFY(showActive(form));
    form.PageSet->setCurrentWidget(form.Sheet2);
    // An arbitrary count under way, unlike both the old and the new interval, so that a restart of
    // the countdown would show.
    f.core->FCountdown = 17;
    form.EdLoop->setFocus();
    form.EdLoop->setText(QStringLiteral("1:5"));
    form.EdLevel->setFocus(); // leaving the field
    // The minutes are padded with blanks to three places, hence the two blanks before the 1.
    QCOMPARE(form.EdLoop->text(), QStringLiteral("  1:10"));
    QCOMPARE(f.core->FInterval, 7);
    QCOMPARE(f.core->Settings().Intervall, 7);
    QCOMPARE(f.core->FCountdown, 17); // counts from the next reload

    // Leaving the page with the field still focused takes the typed value too.
    form.EdLoop->setFocus();
    form.EdLoop->setText(QStringLiteral("x:30"));
    form.RbManuell->setChecked(true);
    form.PageSet->setCurrentWidget(form.Sheet1);
    // Minutes that are not a number count as ten here, not as the earlier 1: 10:30 is 630 seconds,
    // or 63 ticks.
    QCOMPARE(f.core->FInterval, 63);
    // Leaving the page writes the ini file, and the interval is saved although manual mode was
    // chosen last.
    QVERIFY(f.ini().contains("Intervall=63\r\n"));
}

void FormSettingsPageTest::routerQuestion_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("Ja") << true;
    QTest::newRow("Nein") << false;
}

// The fixture answers the question with f.answer and records the box in f.boxes, so the answer has
// to be set before the click that opens the box.
void FormSettingsPageTest::routerQuestion() {
    QFETCH(bool, yes);
    FormFixture f("[Settings]\r\nFTPHost=h\r\n");
    f.form->show();
    f.form->PageSet->setCurrentWidget(f.form->Sheet2);
    // This makes an unrelated change before the question, so that the "Nein" row can show what
    // happens to it.
    f.form->EdVorl->setText(QStringLiteral("vorher geändert.htm"));
    f.answer = yes;
    f.form->CbRout->click();
    QCOMPARE(f.boxes.size(), 1);
    QCOMPARE(f.boxes[0].kind, MessageBox::Kind::Question);
    QCOMPARE(f.boxes[0].caption, QStringLiteral("Bestätigen"));
    QCOMPARE(f.boxes[0].text, QStringLiteral("Benötigen Sie wirklich die Routerbetriebsart?"));
    // With "Nein" the tick is taken back, so check box, source field and setting agree in both
    // rows.
    QCOMPARE(f.form->CbRout->isChecked(), yes);
    QCOMPARE(f.form->EdRout->isEnabled(), yes);
    QCOMPARE(f.core->Settings().Router, yes);
    // "Nein" also forgets the earlier change.
    QCOMPARE(f.core->FSettingsChanged, yes);

    // Unticking asks nothing.
    if (yes) {
        // Done only in the "Ja" row. After "Nein" the box is already unticked, and another click
        // would tick it and ask again. The count of one box is still the one from the first
        // question.
        f.form->CbRout->click();
        QCOMPARE(f.boxes.size(), 1);
        QVERIFY(!f.form->EdRout->isEnabled());
        QVERIFY(!f.core->Settings().Router);
    }
}

// The second row types the known host in capitals. Entries are compared without regard to case,
// and the list keeps the spelling it already has.
void FormSettingsPageTest::historyAddsTypedTextOnce_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("new host") << "ftp.neu.de" << QStringList{"ftp.alt.de", "ftp.neu.de"};
    QTest::newRow("same host in other capitals") << "FTP.ALT.DE" << QStringList{"ftp.alt.de"};
}

// The typed host joins the list when the focus leaves the box, not at each key. Otherwise every
// partial name would become an entry.
void FormSettingsPageTest::historyAddsTypedTextOnce() {
    QFETCH(QString, typed);
    FormFixture f("[Settings]\r\nFTPHost=ftp.alt.de\r\n[Hosts]\r\nFTPHost1=ftp.alt.de\r\n");
    QVERIFY(showActive(*f.form));
    f.form->PageSet->setCurrentWidget(f.form->Sheet2);
    QComboBox* host = f.form->EdHost;
    host->setFocus();
    // The whole text is selected so that the typed keys replace the old host instead of being
    // inserted into it.
    host->lineEdit()->selectAll();
    QTest::keyClicks(host->lineEdit(), typed);
    // The box's Tag property is 1 while there is typed text that has not been taken into the list,
    // and it goes back to 0 when the focus leaves.
    QCOMPARE(host->property("Tag").toInt(), 1);
    f.form->EdPass->setFocus();
    QCOMPARE(host->property("Tag").toInt(), 0);
    QStringList items;
    for (int i = 0; i < host->count(); ++i)
        items.append(host->itemText(i));
    QTEST(items, "items");
    // The box's completion may take the list's spelling.
    QCOMPARE(host->currentText().toLower(), typed.toLower());

    // Picking an entry from the list adds nothing.
    host->setFocus();
    host->setCurrentIndex(0);
    f.form->EdPass->setFocus();
    // The count is compared with the one taken before the pick, so the check holds for both rows:
    // two entries in the first, one in the second.
    QCOMPARE(host->count(), items.size());
}

// Each row pairs a button with the field it must fill, which would catch a button wired to the
// wrong field. The cancelled row uses the first pair again and expects no effect.
void FormSettingsPageTest::fileChoice_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<bool>("chosen");
    QTest::newRow("template") << "BtnOpen1"
                              << "EdVorl" << true;
    QTest::newRow("offline template") << "BtnOpen2"
                                      << "EdOffl" << true;
    QTest::newRow("local copy") << "BtnOpen3"
                                << "EdGen" << true;
    QTest::newRow("cancelled") << "BtnOpen1"
                               << "EdVorl" << false;
}

void FormSettingsPageTest::fileChoice() {
    QFETCH(QString, button);
    QFETCH(QString, edit);
    QFETCH(bool, chosen);
    FormFixture f("[Settings]\r\nFTPHost=h\r\n");
    auto* field = f.form->findChild<QLineEdit*>(edit);
    const QString before = field->text();
    const QString picked = f.path(QStringLiteral("gewählt.htm"));
    // The answer must be set before the click, because the dialog is answered while the click is
    // being handled. An empty optional stands for cancelling.
    OpenDialog::setNextAnswer(chosen ? std::optional<QString>(picked) : std::nullopt);
    f.form->findChild<QPushButton*>(button)->click();
    QCOMPARE(field->text(), chosen ? picked : before);
    // A cancelled dialog must leave the flag alone as well as the text, or the settings would
    // count as changed for nothing.
    QCOMPARE(f.core->FSettingsChanged, chosen);
    // One dialog object serves all three buttons, and its title is set whether or not a file is
    // chosen.
    QCOMPARE(f.form->DlgOpen.title, QStringLiteral("Datei auswählen"));
}

void FormSettingsPageTest::caFileField() {
    FormFixture f("[Settings]\r\nFTPHost=h\r\nCAFile=/etc/eigene-ca.pem\r\n");
    QCOMPARE(f.form->EdCAFile->text(), QStringLiteral("/etc/eigene-ca.pem"));
    f.form->show();
    f.form->PageSet->setCurrentWidget(f.form->Sheet2);

    // The chooser proposes the field's file, cancelled it leaves the field.
    OpenDialog::setNextAnswer(std::nullopt);
    f.form->BtnCAFile->click();
    // The dialog's fileName still holds the proposal after cancelling, which shows that it was
    // filled from the field before the dialog opened.
    QCOMPARE(f.form->DlgOpenCA.fileName, QStringLiteral("/etc/eigene-ca.pem"));
    QCOMPARE(f.form->DlgOpenCA.title, QStringLiteral("CA-Datei auswählen"));
    // Only the start of the filter is compared, so further filters can be added after the
    // certificate entry without touching this test.
    QVERIFY(f.form->DlgOpenCA.filter.startsWith(QStringLiteral("Zertifikate (*.pem; *.crt)|")));
    QVERIFY(!f.core->FSettingsChanged);

    const QString picked = f.path(QStringLiteral("Test-CA.pem"));
    OpenDialog::setNextAnswer(picked);
    f.form->BtnCAFile->click();
    QCOMPARE(f.form->EdCAFile->text(), picked);
    // The setting follows the field at once. The ini file is written only later, when the page is
    // left.
    QCOMPARE(f.core->Settings().CAFile, picked);
    QVERIFY(f.core->FSettingsChanged);
    // Leaving the page saves it.
    f.form->PageSet->setCurrentWidget(f.form->Sheet1);
    QVERIFY(f.ini().contains("CAFile=" + picked.toLocal8Bit() + "\r\n"));
}

// Five kinds of host text times two settings give ten rows. Only ftpes and ftps force passive
// mode; sftp does not, although it is an encrypted scheme too. The ftps row is in capitals and has
// a port, so the scheme must be recognised without regard to case.
void FormSettingsPageTest::passiveFollowsTheScheme_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("setting");
    QTest::addColumn<bool>("forced");
    for (bool setting : {false, true}) {
        const char* mode = setting ? "passive" : "active";
        QTest::addRow("no scheme, %s", mode) << "ftp.example.org" << setting << false;
        QTest::addRow("ftp, %s", mode) << "ftp://ftp.example.org" << setting << false;
        QTest::addRow("ftpes, %s", mode) << "ftpes://ftp.example.org" << setting << true;
        QTest::addRow("ftps, %s", mode) << "FTPS://ftp.example.org:990" << setting << true;
        QTest::addRow("sftp, %s", mode) << "sftp://ftp.example.org" << setting << false;
    }
}

// A TLS scheme shows passive mode ticked and fixed; the setting stays what
// it was and shows again with another scheme.
void FormSettingsPageTest::passiveFollowsTheScheme() {
    QFETCH(QString, host);
    QFETCH(bool, setting);
    QFETCH(bool, forced);
    FormFixture f(QStringLiteral("[Settings]\r\nFTPHost=h\r\nFTPPassive=%1\r\n")
                      .arg(setting ? 1 : 0)
                      .toLatin1());
    f.form->show();
    f.form->PageSet->setCurrentWidget(f.form->Sheet2);
    // Only the text changes and the focus does not move, so the check box must react to the text
    // itself and not to leaving the field.
    f.form->EdHost->setEditText(host);
    QCOMPARE(f.form->CbPassive->isChecked(), setting || forced);
    QCOMPARE(f.form->CbPassive->isEnabled(), !forced);
    // This is the rule that is easiest to break: the forced tick must not be written to the
    // setting. With an active setting and ftpes the box shows ticked while FTPPassive stays false.
    // If the tick were stored, the user's choice would be lost on returning to plain ftp.
    QCOMPARE(f.core->Settings().FTPPassive, setting);
    f.form->EdHost->setEditText(QStringLiteral("ftp.example.org"));
    // Without a TLS scheme the box shows the stored setting again, so in the "active" rows the
    // forced tick has to disappear.
    QCOMPARE(f.form->CbPassive->isChecked(), setting);
    QVERIFY(f.form->CbPassive->isEnabled());
    QCOMPARE(f.core->Settings().FTPPassive, setting);

    // Loaded with the scheme, it shows the same.
    FormFixture loaded(QStringLiteral("[Settings]\r\nFTPHost=%1\r\nFTPPassive=%2\r\n")
                           .arg(host)
                           .arg(setting ? 1 : 0)
                           .toLatin1());
    // Here the scheme comes from the ini file and no text is edited, so the form must apply the
    // rule while loading too.
    QCOMPARE(loaded.form->CbPassive->isChecked(), setting || forced);
    QCOMPARE(loaded.form->CbPassive->isEnabled(), !forced);
}

// The class with Q_OBJECT is defined in this .cpp file, so the generated moc code has to be
// included after it, or the test would not link.
QTEST_MAIN(FormSettingsPageTest)
#include "form_settings_page.moc"
