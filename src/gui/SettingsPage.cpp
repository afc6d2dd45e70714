// The settings page: what marks the settings as changed, what enables what,
// the interval field, the history lists and the file choice.
#include "UnitLark.h"

#include "InfAbout.h"
#include "Interval.h"
#include "MessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>

void TFrmLark::SettingsChange() {
    FSettingsChanged = true;
}

void TFrmLark::CbPagesClick() {
    FSettingsChanged = true;
    BtnPages->setEnabled(CbPages->isChecked());
}

void TFrmLark::CbMailClick() {
    FSettingsChanged = true;
    BtnMail->setEnabled(CbMail->isChecked());
}

void TFrmLark::RbAutoClick(QObject* Sender) {
    FSettingsChanged = true;
    EdLoop->setEnabled(Sender != RbManuell);
    LabelLoop->setEnabled(EdLoop->isEnabled());
    LabelMinSec->setEnabled(EdLoop->isEnabled());
}

void TFrmLark::CbRoutClick() {
    FSettingsChanged = true;
    if (CbRout->isChecked()) {
        const bool yes =
            MessageBox::askYesNo(this, QStringLiteral("Bestätigen"),
                                 QStringLiteral("Benötigen Sie wirklich die Routerbetriebsart?"));
        AfterModal();
        if (!yes) {
            CbRout->setChecked(false);
            FSettingsChanged = false;
        }
    }
    EdRout->setEnabled(CbRout->isChecked());
}

void TFrmLark::EdLoopExit() {
    const NormalisedInterval interval = NormaliseInterval(EdLoop->text());
    EdLoop->setText(interval.text);
    FInterval = interval.ticks;
}

void TFrmLark::EdFtpKeyPress(QComboBox* box) {
    box->setProperty("Tag", 1);
}

void TFrmLark::EdFtpExit(QComboBox* box) {
    if (box->property("Tag").toInt() == 0)
        return;
    box->setProperty("Tag", 0);
    const QString text = box->currentText();
    // An empty entry would only be dropped at the next start.
    if (!text.isEmpty() && box->findText(text, Qt::MatchFixedString) < 0) {
        box->addItem(text);
        box->setEditText(text);
    }
}

void TFrmLark::BtnOpenClick(QObject* Sender) {
    QLineEdit* edit = Sender == BtnOpen1 ? EdVorl : Sender == BtnOpen2 ? EdOffl : EdGen;
    DlgOpen.fileName = edit->text();
    const bool chosen = DlgOpen.execute(this);
    AfterModal();
    if (chosen)
        edit->setText(DlgOpen.fileName);
}

void TFrmLark::BtnInfoClick() {
    TAboutBox box(this);
    box.exec();
    AfterModal();
}

void TFrmLark::BtnHelpClick() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(FPaths.helpFile()));
}
