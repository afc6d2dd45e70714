// The settings page: its controls edit the core's settings; what marks the
// settings as changed, what enables what, the interval field, the history
// lists, the file choice and the two settings dialogs.
#include "gui/UnitLark.h"

#include "core/ftp/UploadPath.h"
#include "core/platform/Autostart.h"
#include "core/settings/Interval.h"
#include "gui/DlgMail.h"
#include "gui/DlgPage.h"
#include "gui/InfAbout.h"
#include "gui/LineFieldValidator.h"
#include "gui/MessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QSpinBox>
#include <QTabWidget>
#include <QUrl>

namespace {

// A password from a file or a credential is changed there, not here.
void showPasswordSource(QLineEdit* edit, const TSettings& s, QStringView section, QStringView key) {
    // An empty answer means the password may be edited here. Both properties are set in either
    // case, so a repeated call also lifts an earlier lock and its tip.
    const QString elsewhere = passwordKeptElsewhere(s, section, key);
    edit->setReadOnly(!elsewhere.isEmpty());
    edit->setToolTip(elsewhere.isEmpty() ? QString() : QStringLiteral("Passwort aus ") + elsewhere);
}

} // namespace

// Ties each editable box to its setting and its history list through member pointers, so that
// connecting, showing and leaving a field can share one loop. The box pointers are copied at the
// call, so the controls must exist by then. A new box also needs its own guardLineField entry in
// ConnectSettings.
std::array<TFrmLark::HistoryBox, 5> TFrmLark::HistoryBoxes() const {
    return {{{EdHost, &TSettings::FTPHost, &TSettings::FTPHostHistory},
             {EdUser, &TSettings::FTPUser, &TSettings::FTPUserHistory},
             {EdSite, &TSettings::FTPSite, &TSettings::FTPSiteHistory},
             {EdRout, &TSettings::IPSource, &TSettings::IPSourceHistory},
             {EdRout6, &TSettings::IPSource6, &TSettings::IPSource6History}}};
}

void TFrmLark::BuildSettingsPage() {
    if (FSettingsPageMade)
        return;
    // Set before the work starts, so a call that comes back in while the page is being built
    // returns at once.
    FSettingsPageMade = true;
    BuildSheet2();
    // Connected before the first filling: ShowSettings raises FFilling meanwhile, so the signals
    // it causes are not taken for edits.
    ConnectSettings();
    ShowSettings();
}

// Wires the controls in two ways. Change signals (textChanged, toggled and the like) write the
// setting and stay quiet while FFilling is set; clicked and activated come from the user and run
// the handlers with further effects. Some connections rely on their order, as Qt calls the slots
// of one signal in the order they were connected.
void TFrmLark::ConnectSettings() {
    ConnectAutostart();
    // Every edit reaches the settings at once; typing marks them changed.
    const auto text = [this](QLineEdit* edit, QString TSettings::*field) {
        // field is captured by value: the outer lambda is gone when the signal arrives.
        connect(edit, &QLineEdit::textChanged, this, [this, field](const QString& value) {
            if (FFilling)
                return;
            FCore.Settings().*field = value;
            SettingsChange();
        });
    };
    text(EdVorl, &TSettings::HTMLTemplate);
    text(EdOffl, &TSettings::OfflTemplate);
    text(EdGen, &TSettings::TempSite);
    text(EdPass, &TSettings::FTPPass);
    text(EdCAFile, &TSettings::CAFile);
    // Asked by the validators at every check, so they see the state of FFilling at that moment and
    // not the one from now.
    const auto filling = [this] {
        return FFilling;
    };
    for (const auto& [edit, field] : {std::pair{EdVorl, TLineField::HTMLTemplate},
                                      {EdOffl, TLineField::OfflTemplate},
                                      {EdGen, TLineField::TempSite},
                                      {EdPass, TLineField::FTPPass},
                                      {EdCAFile, TLineField::CAFile}})
        guardLineField(edit, field, filling);
    for (const auto& [box, field] : {std::pair{EdHost, TLineField::FTPHost},
                                     {EdUser, TLineField::FTPUser},
                                     {EdSite, TLineField::FTPSite},
                                     {EdRout, TLineField::IPSource},
                                     {EdRout6, TLineField::IPSource6}})
        guardLineField(box, field, filling);
    // Half-typed text only marks the settings as changed; the value itself is read and stored in
    // EdLoopExit.
    connect(EdLoop, &QLineEdit::textChanged, this, [this] {
        if (!FFilling)
            SettingsChange();
    });
    for (const HistoryBox& h : HistoryBoxes()) {
        connect(h.box, &QComboBox::editTextChanged, this,
                [this, field = h.text](const QString& value) {
                    if (FFilling)
                        return;
                    FCore.Settings().*field = value;
                    SettingsChange();
                });
        // Keys reach the line edit; the focus belongs to the box.
        h.box->installEventFilter(this);
        h.box->lineEdit()->installEventFilter(this);
    }
    EdLoop->installEventFilter(this);
    connect(CbAddrFamily, &QComboBox::currentIndexChanged, this, [this] {
        if (FFilling)
            return;
        // The item's data holds the enum value, so the order of the list is free. The setting must
        // be written before UpdateSourceEnabling, which reads it from there and not from the box.
        FCore.Settings().AddrFamily = TAddrFamily(CbAddrFamily->currentData().toInt());
        SettingsChange();
        UpdateSourceEnabling();
    });
    connect(EdLevel, &QSpinBox::valueChanged, this, [this](int level) {
        if (FFilling)
            return;
        FCore.Settings().MsgLevel = level;
        SettingsChange();
    });

    // Ticking a box edits its setting; only a click marks the settings changed.
    const auto toggle = [this](QAbstractButton* button, bool TSettings::*field) {
        // toggled also fires when code calls setChecked, and it comes before clicked. The click
        // handlers therefore find the setting already written, and CbRoutClick can take a tick
        // back by unticking the box.
        connect(button, &QAbstractButton::toggled, this, [this, field](bool on) {
            if (!FFilling)
                FCore.Settings().*field = on;
        });
    };
    toggle(CbPassive, &TSettings::FTPPassive);
    toggle(CbLog, &TSettings::LogFile);
    toggle(CbPages, &TSettings::AddPages);
    toggle(CbMail, &TSettings::eMail);
    toggle(CbRout, &TSettings::Router);
    toggle(CbErr, &TSettings::ShowErr);
    // Of RbManuell and RbAutomat one is wired, and likewise of RbVisible and RbHide. This relies
    // on the two excluding each other: choosing RbManuell switches RbAutomat off, which stores
    // false.
    toggle(RbAutomat, &TSettings::Automat);
    toggle(RbHide, &TSettings::Hidden);
    // These four have no click handler of their own. The remaining boxes mark the settings in
    // theirs, except CbErr and CbKeyring, which hand their state straight to the core.
    for (QAbstractButton* b :
         std::initializer_list<QAbstractButton*>{CbPassive, CbLog, RbVisible, RbHide})
        connect(b, &QAbstractButton::clicked, this, &TFrmLark::SettingsChange);

    // activated comes from a choice by the user, so filling the list does not ask for a password.
    connect(EdUser, &QComboBox::activated, this, &TFrmLark::EdUserClick);
    connect(CbPages, &QCheckBox::clicked, this, &TFrmLark::CbPagesClick);
    connect(CbMail, &QCheckBox::clicked, this, &TFrmLark::CbMailClick);
    connect(CbRout, &QCheckBox::clicked, this, &TFrmLark::CbRoutClick);
    connect(CbErr, &QCheckBox::clicked, this, &TFrmLark::CbErrClick);
    connect(CbKeyring, &QCheckBox::clicked, this, &TFrmLark::CbKeyringClick);
    for (QRadioButton* rb : {RbManuell, RbAutomat})
        connect(rb, &QRadioButton::clicked, this, [this, rb] { RbAutoClick(rb); });
    for (QPushButton* b : {BtnOpen1, BtnOpen2, BtnOpen3})
        connect(b, &QPushButton::clicked, this, [this, b] { BtnOpenClick(b); });
    connect(BtnCAFile, &QPushButton::clicked, this, &TFrmLark::BtnCAFileClick);
    // Connected after the history loop above, so FTPHost already holds the new text when
    // UpdatePassive reads it.
    connect(EdHost, &QComboBox::editTextChanged, this, &TFrmLark::UpdatePassive);
    connect(BtnPages, &QPushButton::clicked, this, &TFrmLark::BtnPagesClick);
    connect(BtnMail, &QPushButton::clicked, this, &TFrmLark::BtnMailClick);
    connect(BtnHelp2, &QPushButton::clicked, this, &TFrmLark::BtnHelpClick);
}

// Copies the settings into the controls. FFilling stays set until the method is left, so nothing
// is written back or marked as changed, and the validators let even bad text through.
void TFrmLark::ShowSettings() {
    const QScopedValueRollback filling(FFilling, true);
    const TSettings& s = FCore.Settings();
    EdVorl->setText(s.HTMLTemplate);
    EdOffl->setText(s.OfflTemplate);
    EdGen->setText(s.TempSite);
    EdPass->setText(s.FTPPass);
    showPasswordSource(EdPass, s, u"Settings", u"FTPPass");
    EdCAFile->setText(s.CAFile);
    for (const HistoryBox& h : HistoryBoxes()) {
        h.box->clear();
        h.box->addItems(s.*h.history);
        // Filling a list selects its first item; the setting wins.
        h.box->setEditText(s.*h.text);
    }
    CbPages->setChecked(s.AddPages);
    CbMail->setChecked(s.eMail);
    CbPassive->setChecked(s.FTPPassive);
    CbRout->setChecked(s.Router);
    // findData gives -1 for a value the list lacks, which leaves the box without a selection.
    CbAddrFamily->setCurrentIndex(CbAddrFamily->findData(int(s.AddrFamily)));
    (s.Automat ? RbAutomat : RbManuell)->setChecked(true);
    // The interval comes from the core, not from the settings structure; EdLoopExit sends it back
    // the same way.
    EdLoop->setText(FormatInterval(FCore.Interval()));
    EdLevel->setValue(s.MsgLevel);
    CbLog->setChecked(s.LogFile);
    (s.Hidden ? RbHide : RbVisible)->setChecked(true);
    CbErr->setChecked(s.ShowErr);
    CbKeyring->setChecked(s.Keyring);
    // setChecked sends no clicked, so the handlers that enable the dependent fields have not run.
    UpdateDependentEnabling();
}

// Sets every dependent state at once from the ticks now shown. The click handlers repeat single
// parts of it, so a new dependency belongs in both places.
void TFrmLark::UpdateDependentEnabling() {
    const bool automat = RbAutomat->isChecked();
    EdLoop->setEnabled(automat);
    LabelLoop->setEnabled(automat);
    LabelMinSec->setEnabled(automat);
    BtnPages->setEnabled(CbPages->isChecked());
    BtnMail->setEnabled(CbMail->isChecked());
    UpdateSourceEnabling();
    UpdatePassive();
}

void TFrmLark::UpdatePassive() {
    const std::optional<FtpHostField> host = splitFtpHost(FCore.Settings().FTPHost);
    const bool forced = host && passiveRequired(host->security);
    // Without this the setChecked below would store the forced tick as the user's own choice. When
    // called from ShowSettings, the rollback returns FFilling to true, not to false.
    const QScopedValueRollback filling(FFilling, true);
    CbPassive->setChecked(forced || FCore.Settings().FTPPassive);
    CbPassive->setEnabled(!forced);
    CbPassive->setToolTip(forced ? QStringLiteral("ftpes:// und ftps:// laden immer im Passivmodus")
                                 : QString());
}

// The IPv6 source only matters in router mode with IPv6 published.
void TFrmLark::UpdateSourceEnabling() {
    EdRout->setEnabled(CbRout->isChecked());
    EdRout6->setEnabled(CbRout->isChecked() && includesIpv6(FCore.Settings().AddrFamily));
    // Each change of the address family passes through here, so the address row follows it too.
    UpdateAddressFields();
}

// Depends on the address family alone: the IPv6 row is shown with or without router mode.
void TFrmLark::UpdateAddressFields() {
    const bool ipv6 = includesIpv6(FCore.Settings().AddrFamily);
    LabelIP6->setVisible(ipv6);
    EdIP6->setVisible(ipv6);
}

void TFrmLark::SettingsChange() {
    FCore.MarkSettingsEdited();
}

void TFrmLark::CbPagesClick() {
    SettingsChange();
    BtnPages->setEnabled(CbPages->isChecked());
}

void TFrmLark::CbMailClick() {
    SettingsChange();
    BtnMail->setEnabled(CbMail->isChecked());
}

// Sender is the button clicked. RbAutomat enables the interval field, and both labels copy the
// field's state.
void TFrmLark::RbAutoClick(QObject* Sender) {
    SettingsChange();
    EdLoop->setEnabled(Sender != RbManuell);
    LabelLoop->setEnabled(EdLoop->isEnabled());
    LabelMinSec->setEnabled(EdLoop->isEnabled());
}

// Asks back when the box is ticked; unticking goes through without a question. While the question
// is open, Router is already true and the settings count as edited, so a "no" has to undo both.
void TFrmLark::CbRoutClick() {
    SettingsChange();
    if (CbRout->isChecked()) {
        const bool yes =
            MessageBox::askYesNo(this, QStringLiteral("Bestätigen"),
                                 QStringLiteral("Benötigen Sie wirklich die Routerbetriebsart?"));
        AfterModal();
        if (!yes) {
            // Sends toggled, which stores Router as false, but no clicked, so the question does
            // not come up again.
            CbRout->setChecked(false);
            FCore.WithdrawSettingsEdit();
        }
    }
    // Runs for all outcomes, after the tick has its final state.
    UpdateSourceEnabling();
}

void TFrmLark::CbErrClick() {
    // ShowErr has already been written by the toggled connection; this call tells the core as
    // well. The settings are not marked as changed here.
    FCore.SetReportErrors(CbErr->isChecked());
}

void TFrmLark::CbKeyringClick() {
    // The keyring may wait for the user to unlock it: the box waits, the window does not.
    CbKeyring->setEnabled(false);
    // The box is locked before the call, so that KeyringSet can unlock it even if the answer
    // arrives during the call. Keyring has no toggled connection: until the answer the setting may
    // differ from the box.
    FCore.SetKeyring(CbKeyring->isChecked());
}

// Ends the wait begun in CbKeyringClick. An empty text means success; otherwise it holds the
// reason shown to the user.
void TFrmLark::KeyringSet(const QString& failed) {
    CbKeyring->setEnabled(true);
    if (failed.isEmpty())
        return;
    // Back to what the settings say. Set by code, this sends no clicked and so starts no second
    // attempt.
    CbKeyring->setChecked(FCore.Settings().Keyring);
    MessageBox::showError(this, QStringLiteral("Netlark"),
                          QStringLiteral("Der Schlüsselbund ist nicht erreichbar oder gesperrt "
                                         "(%1). Die Passwörter bleiben, wo sie waren.")
                              .arg(failed));
}

void TFrmLark::EdLoopExit() {
    // Text and ticks come from the same result, so the field shows the interval that is handed to
    // the core.
    const NormalisedInterval interval = NormaliseInterval(EdLoop->text());
    EdLoop->setText(interval.text);
    FCore.SetInterval(interval.ticks);
}

// Tag 1 means that keys were pressed in this box since it was last left.
void TFrmLark::EdFtpKeyPress(QComboBox* box) {
    box->setProperty("Tag", 1);
}

void TFrmLark::EdFtpExit(QComboBox* box) {
    // A property never set reads as 0, so a box the user merely passed through adds nothing to its
    // history.
    if (box->property("Tag").toInt() == 0)
        return;
    box->setProperty("Tag", 0);
    const QString text = box->currentText();
    // An empty entry would only be dropped at the next start.
    if (!text.isEmpty() && box->findText(text, Qt::MatchFixedString) < 0) {
        // Reached for new entries only. The comparison ignores case, so "Host" is not added next
        // to "host". The box and the list in the settings both get the entry and stay in step.
        box->addItem(text);
        box->setEditText(text);
        for (const HistoryBox& h : HistoryBoxes())
            if (h.box == box)
                (FCore.Settings().*h.history).append(text);
    }
}

// Asks for the password kept for the chosen user; the answer comes to HistoryPasswordRead, perhaps
// later.
void TFrmLark::EdUserClick() {
    FCore.ReadHistoryPassword(EdUser->currentText());
}

// The new text passes through the EdPass connection, which stores it as FTPPass and marks the
// settings as changed.
void TFrmLark::HistoryPasswordRead(const QString& user, const QString& password) {
    // The keyring may have answered after the user picked another.
    if (EdUser->currentText() == user)
        EdPass->setText(password);
}

// One dialog object serves three buttons and the pages dialog, so the proposed name is set anew
// before each use. A chosen path goes in through setText, whose change signal stores it like typed
// text; a cancel leaves the field alone.
void TFrmLark::BtnOpenClick(QObject* Sender) {
    QLineEdit* edit = Sender == BtnOpen1 ? EdVorl : Sender == BtnOpen2 ? EdOffl : EdGen;
    DlgOpen.fileName = edit->text();
    const bool chosen = DlgOpen.execute(this);
    AfterModal();
    if (chosen)
        edit->setText(DlgOpen.fileName);
}

void TFrmLark::BtnCAFileClick() {
    DlgOpenCA.fileName = EdCAFile->text();
    const bool chosen = DlgOpenCA.execute(this);
    AfterModal();
    if (chosen)
        EdCAFile->setText(DlgOpenCA.fileName);
}

void TFrmLark::BtnPagesClick() {
    // A reference into the live settings: nothing is written to it until the dialog has been
    // accepted, so a cancel needs no undoing.
    std::array<QString, 10>& pages = FCore.Settings().AddPage;
    // The ten fields are reached by object name. The dialog must contain line edits named EdP0 to
    // EdP9, as the results of findChild are used without a check.
    auto* DlgPages = new TDlgPages(this);
    for (int n = 0; n < 10; ++n)
        DlgPages->findChild<QLineEdit*>(QStringLiteral("EdP") + QString::number(n))
            ->setText(pages[n]);
    // After the filling: a bad value from the file stays visible until edited.
    for (int n = 0; n < 10; ++n)
        guardLineField(DlgPages->findChild<QLineEdit*>(QStringLiteral("EdP") + QString::number(n)),
                       addPageField(n));
    // Lent to the dialog for its file buttons; DlgOpen stays with this window and must outlive the
    // dialog.
    DlgPages->FOpenDialog = &DlgOpen;
    // After the filling, whose change events set it.
    DlgPages->FChanged = false;
    // OK without an edit leaves the settings unmarked.
    if (DlgPages->exec() == QDialog::Accepted && DlgPages->FChanged) {
        SettingsChange();
        for (int n = 0; n < 10; ++n)
            pages[n] =
                DlgPages->findChild<QLineEdit*>(QStringLiteral("EdP") + QString::number(n))->text();
    }
    // Freed once control is back in the event loop, after the fields have been read.
    DlgPages->deleteLater();
    AfterModal();
}

// Works like BtnPagesClick: fill the fields, clear FChanged, run the dialog, and copy everything
// back if it was accepted with an edit. A new mail setting needs a line in both halves, or it is
// shown but never stored.
void TFrmLark::BtnMailClick() {
    TMailData& mail = FCore.Settings().Mail;
    TDlgMailP dialog(this);
    dialog.EdServer->setText(mail.Server);
    TDlgMailP::SetSecurity(dialog.EdSmtpSec, mail.SMTPSecurity);
    dialog.EdName->setText(mail.Sender);
    dialog.EdFrom->setText(mail.From);
    dialog.EdTo->setText(mail.To);
    dialog.EdCC->setText(mail.CC);
    dialog.EdBCC->setText(mail.BCC);
    dialog.EdSubject->setText(mail.Subject);
    dialog.SetMailText(mail.Text);
    // Other values select neither button here. If neither is chosen on the way back, "no" is
    // stored, whatever stood there before.
    if (mail.Auth == u"Pop3")
        dialog.RbAuthP->setChecked(true);
    else if (mail.Auth == u"Auth")
        dialog.RbAuthA->setChecked(true);
    dialog.EdPop3->setText(mail.POP3Srv);
    TDlgMailP::SetSecurity(dialog.EdPop3Sec, mail.POP3Security);
    dialog.EdID->setText(mail.AuthID);
    dialog.EdPw->setText(mail.AuthPw);
    showPasswordSource(dialog.EdPw, FCore.Settings(), u"SendMail", u"AuthPw");
    // Must follow the last setText, so that just the edits made in the open dialog count.
    dialog.FChanged = false;

    const bool accepted = dialog.exec() == QDialog::Accepted;
    AfterModal();
    if (!accepted || !dialog.FChanged)
        return;
    SettingsChange();
    mail.Server = dialog.EdServer->text();
    mail.SMTPSecurity = TDlgMailP::Security(dialog.EdSmtpSec);
    mail.Sender = dialog.EdName->text();
    mail.From = dialog.EdFrom->text();
    mail.To = dialog.EdTo->text();
    mail.CC = dialog.EdCC->text();
    mail.BCC = dialog.EdBCC->text();
    mail.Subject = dialog.EdSubject->text();
    mail.Text = dialog.MailText();
    if (dialog.RbAuthP->isChecked())
        mail.Auth = QStringLiteral("Pop3");
    else if (dialog.RbAuthA->isChecked())
        mail.Auth = QStringLiteral("Auth");
    else
        mail.Auth = QStringLiteral("no");
    mail.POP3Srv = dialog.EdPop3->text();
    mail.POP3Security = TDlgMailP::Security(dialog.EdPop3Sec);
    mail.AuthID = dialog.EdID->text();
    // For a password kept elsewhere the field was read-only, so the text put in above comes back
    // as it was.
    mail.AuthPw = dialog.EdPw->text();
}

void TFrmLark::BtnInfoClick() {
    TAboutBox box(this);
    box.exec();
    AfterModal();
}

// Autostart is no part of the settings: the tick is read from the system, now and whenever the
// page is opened.
void TFrmLark::ConnectAutostart() {
    const auto show = [this] {
        CbAutostart->setChecked(Autostart::isEnabled(QCoreApplication::applicationFilePath()));
    };
    show();
    // The desktop's own settings may have changed the entry meanwhile.
    connect(PageSet, &QTabWidget::currentChanged, this, [this, show](int index) {
        // Compares the page itself, so the position of the tab does not matter.
        if (PageSet->widget(index) == Sheet2)
            show();
    });
    connect(CbAutostart, &QCheckBox::clicked, this, &TFrmLark::CbAutostartClick);
}

void TFrmLark::CbAutostartClick() {
    const QString program = QCoreApplication::applicationFilePath();
    const bool wanted = CbAutostart->isChecked();
    if (wanted)
        Autostart::enable(program, Paths().givenSettingsFile());
    else
        Autostart::disable();
    // Read back rather than assumed: if enabling fails, wanted is true and enabled false, the tick
    // goes away again and a status line names the entry.
    const bool enabled = Autostart::isEnabled(program);
    CbAutostart->setChecked(enabled);
    if (enabled != wanted)
        FCore.AddStatusMsg(0, QStringLiteral("-Autostart-Eintrag '") + Autostart::entryFile() +
                                  QStringLiteral("' nicht zu ändern"));
}

void TFrmLark::BtnHelpClick() {
    const QString file = Paths().helpFile();
    const bool found = QFileInfo::exists(file);
    // A missing file is not passed to the browser. Both failures end in the box below, with their
    // own first sentence and the path, so the user can open the page by hand.
    if (found && QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
        return;
    MessageBox::showError(this, QStringLiteral("Hilfe"),
                          (found ? QStringLiteral("Für die Hilfeseite startet kein Browser.")
                                 : QStringLiteral("Die Hilfeseite fehlt.")) +
                              QStringLiteral("\n\n%1\n\nBitte die Datei von Hand in einem "
                                             "Browser öffnen.")
                                  .arg(file));
    AfterModal();
}
