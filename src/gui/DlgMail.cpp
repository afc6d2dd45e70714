/*
 * Builds the mail settings dialog entirely in code and records in one flag, FChanged, whether its
 * contents were touched. The constructor creates the widgets, hands them to their parents through
 * the layouts and wires their change signals to EdChange, and the mode buttons to RbAuthClick. The
 * caller fills the public widgets, using SetMailText and SetSecurity where the stored form differs
 * from the shown one, and reads them back with MailText and Security. Filling a field with a new
 * value fires the same signals as typing, so the caller has to clear FChanged after filling and
 * before showing the dialog.
 */
#include "gui/DlgMail.h"

#include "gui/Fields.h"

#include "gui/LineFieldValidator.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Hands back the pointer with its own type, so a widget can be created, named and assigned to a
// member in one expression.
template <typename T> T* named(T* widget, const char* name) {
    widget->setObjectName(QLatin1StringView(name));
    return widget;
}

// The stored values of the security boxes, in the order of their items.
const char* const SecurityValues[] = {"none", "starttls", "tls"};

// What the fields are sized for: host names and addresses of this length.
const QString TypicalAddress = QStringLiteral("vorname.nachname@example.org");

// The items must stay in the order of SecurityValues, since SetSecurity and Security translate by
// index alone; the captions are for display and can change freely. The first item is current from
// the start, so an unfilled box stands for "none".
QComboBox* securityBox(const char* name) {
    auto* box = new QComboBox;
    box->setObjectName(QLatin1StringView(name));
    box->addItems({QStringLiteral("Keine"), QStringLiteral("STARTTLS"), QStringLiteral("SSL/TLS")});
    return box;
}

QLabel* fieldLabel(const QString& text, const char* name, QWidget* buddy) {
    auto* label = named(new QLabel(text), name);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return tieLabel(label, buddy);
}

} // namespace

// The change signals are connected while the dialog is still being set up, so the flag is reset as
// the very last step.
TDlgMailP::TDlgMailP(QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("DlgMailP"));
    setWindowTitle(QStringLiteral("Netlark - e-Mail-Parameter"));
    auto* panel = named(new QFrame(this), "Panel1");
    panel->setFrameShape(QFrame::StyledPanel);

    auto* group =
        named(new QGroupBox(QStringLiteral("Parameter für e-Mail-Versand setzen")), "GrMail");
    auto* grid = new QGridLayout(group);
    grid->setColumnStretch(1, 1);
    const struct {
        // Address of the member that receives the new widget: the loop below creates the edit and
        // stores it through this pointer.
        QLineEdit** edit;
        const char* name;
        const char* labelName;
        QString caption;
        TLineField field;
    } fields[] = {
        {&EdServer, "EdServer", "LabServer", QStringLiteral("SMTP-Server:"),
         TLineField::MailServer},
        {&EdFrom, "EdFrom", "LabFrom", QStringLiteral("Absender-e-Mail:"), TLineField::MailFrom},
        {&EdName, "EdName", "LabName", QStringLiteral("Absender-Name:"), TLineField::MailSender},
        {&EdTo, "EdTo", "LabTo", QStringLiteral("Mail-Empfänger:"), TLineField::MailTo},
        {&EdCC, "EdCC", "LabCC", QStringLiteral("Kopie-Empfänger:"), TLineField::MailCC},
        {&EdBCC, "EdBCC", "LabBCC", QStringLiteral("Blindkopie-Empfänger:"), TLineField::MailBCC},
        {&EdSubject, "EdSubject", "LabSubject", QStringLiteral("Mail-Betreff:"),
         TLineField::MailSubject},
    };
    // The caller fills the fields before showing the dialog; only edits are cleaned.
    const auto filling = [this] {
        return !isVisible();
    };
    int row = 0;
    for (const auto& field : fields) {
        *field.edit = named(new QLineEdit, field.name);
        (*field.edit)->setMinimumWidth(lineEditWidth(*field.edit, TypicalAddress));
        guardLineField(*field.edit, field.field, filling);
        grid->addWidget(fieldLabel(field.caption, field.labelName, *field.edit), row, 0);
        grid->addWidget(*field.edit, row, 1);
        connect(*field.edit, &QLineEdit::textChanged, this, &TDlgMailP::EdChange);
        ++row;
        // The security box belongs directly under its server, so it takes an extra row here. The
        // server gets row 0, the box row 1 and the sender address row 2; after the seven fields
        // row is 8, which the mail text uses.
        if (field.edit == &EdServer) {
            EdSmtpSec = securityBox("EdSmtpSec");
            grid->addWidget(
                fieldLabel(QStringLiteral("Verbindungssicherheit:"), "LabSmtpSec", EdSmtpSec), row,
                0);
            grid->addWidget(EdSmtpSec, row, 1, Qt::AlignLeft);
            connect(EdSmtpSec, &QComboBox::currentIndexChanged, this, &TDlgMailP::EdChange);
            ++row;
        }
    }
    EdText = named(new QPlainTextEdit, "EdText");
    EdText->setLineWrapMode(QPlainTextEdit::NoWrap);
    EdText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    EdText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* textLabel = fieldLabel(QStringLiteral("Mail-Text:"), "LabText", EdText);
    // Overrides the centring from fieldLabel, because the memo is many lines high and its caption
    // belongs beside the first one.
    textLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    grid->addWidget(textLabel, row, 0);
    grid->addWidget(EdText, row, 1);
    // Spare height goes to the memo alone; the single-line rows keep their natural height.
    grid->setRowStretch(row, 1);
    connect(EdText, &QPlainTextEdit::textChanged, this, &TDlgMailP::EdChange);

    GrAuth = named(new QGroupBox(QStringLiteral("Authentifizierung")), "GrAuth");
    // The modes in a row above the fields they enable, so the fields get the
    // group's width and the reading order is the order of use.
    auto* authBox = new QVBoxLayout(GrAuth);
    auto* modes = new QHBoxLayout;
    // Attached before the buttons are added, so that each button becomes a child of GrAuth at
    // once. Radio buttons exclude one another only among siblings.
    authBox->addLayout(modes);
    auto* authGrid = new QGridLayout;
    authGrid->setColumnStretch(1, 1);
    authBox->addLayout(authGrid);
    RbAuth0 = named(new QRadioButton(QStringLiteral("keine")), "RbAuth0");
    RbAuthP = named(new QRadioButton(QStringLiteral("POP3-Check vor Senden")), "RbAuthP");
    RbAuthA = named(new QRadioButton(QStringLiteral("Senden mit AUTH")), "RbAuthA");
    // The tags 0, 1 and 2 follow the order of this list and are what RbAuthClick switches on, so
    // reordering the buttons means changing its cases too.
    int tag = 0;
    for (QRadioButton* button : {RbAuth0, RbAuthP, RbAuthA}) {
        button->setProperty("Tag", tag);
        modes->addWidget(button);
        // Checking a button, by a click or by the caller, sets the enabling.
        connect(button, &QRadioButton::toggled, this, [this, button](bool checked) {
            // A change of mode fires toggled twice, for the button that goes off and the one that
            // goes on; only the latter decides the enabling.
            if (checked)
                RbAuthClick(button);
        });
        ++tag;
    }
    modes->addStretch(1);
    EdPop3 = named(new QLineEdit, "EdPop3");
    EdID = named(new QLineEdit, "EdID");
    EdPw = named(new QLineEdit, "EdPw");
    EdPw->setEchoMode(QLineEdit::Password);
    guardLineField(EdPop3, TLineField::MailPOP3Srv, filling);
    guardLineField(EdID, TLineField::MailAuthID, filling);
    guardLineField(EdPw, TLineField::MailAuthPw, filling);
    EdPw->setStyleSheet(QStringLiteral("lineedit-password-character: 35;")); // "#"
    LabPop3 = fieldLabel(QStringLiteral("POP3-Server:"), "LabPop3", EdPop3);
    LabID = fieldLabel(QStringLiteral("Benutzername:"), "LabID", EdID);
    LabPW = fieldLabel(QStringLiteral("Passwort:"), "LabPW", EdPw);
    EdPop3Sec = securityBox("EdPop3Sec");
    LabPop3Sec = fieldLabel(QStringLiteral("Verbindungssicherheit:"), "LabPop3Sec", EdPop3Sec);
    // Two boxes of one name: the description says which server each is for.
    EdSmtpSec->setAccessibleDescription(QStringLiteral("SMTP-Server"));
    EdPop3Sec->setAccessibleDescription(QStringLiteral("POP3-Server"));
    connect(EdPop3Sec, &QComboBox::currentIndexChanged, this, &TDlgMailP::EdChange);
    row = 0;
    // The first pair spells out its type so that the whole list has one; the combo box then
    // travels as a plain QWidget and is told apart by the cast below, which gives null for it.
    for (auto [label, edit] : {std::pair<QLabel*, QWidget*>{LabPop3, EdPop3},
                               {LabPop3Sec, EdPop3Sec},
                               {LabID, EdID},
                               {LabPW, EdPw}}) {
        authGrid->addWidget(label, row, 0);
        if (auto* line = qobject_cast<QLineEdit*>(edit)) {
            line->setMinimumWidth(lineEditWidth(line, TypicalAddress));
            authGrid->addWidget(edit, row, 1);
            connect(line, &QLineEdit::textChanged, this, &TDlgMailP::EdChange);
        } else {
            authGrid->addWidget(edit, row, 1, Qt::AlignLeft);
        }
        label->setEnabled(false);
        edit->setEnabled(false);
        ++row;
    }
    // Runs RbAuthClick at once through toggled, so all eight widgets it enables or disables must
    // exist by now. It also sets FChanged.
    RbAuth0->setChecked(true);

    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->addWidget(group, 1);
    panelLayout->addWidget(GrAuth);

    BtnOK = named(new QPushButton(QStringLiteral("OK")), "BtnOK");
    BtnOK->setDefault(true);
    // Both buttons merely close the dialog with a result. Edits stay in the fields even after a
    // cancel, so the caller has to check the result before taking them over.
    connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);
    BtnEsc = named(new QPushButton(QStringLiteral("Abbrechen")), "BtnEsc");
    connect(BtnEsc, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BtnOK);
    buttons->addWidget(BtnEsc);
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panel, 1);
    layout->addLayout(buttons);

    // Needed because the creation order differs: EdPop3Sec is made after EdPw but sits above EdID.
    // The chain is set only after the layouts have put all widgets into this window, which
    // setTabOrder requires.
    QWidget* order[] = {EdServer, EdSmtpSec, EdFrom, EdName,  EdTo,    EdCC,
                        EdBCC,    EdSubject, EdText, RbAuth0, RbAuthP, RbAuthA,
                        EdPop3,   EdPop3Sec, EdID,   EdPw,    BtnOK,   BtnEsc};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    EdServer->setFocus();

    // The form's size, larger only where the font needs more room.
    setFixedSize(QSize(483, 615).expandedTo(minimumSizeHint()));
    // Centred on the screen rather than over the main window.
    if (const QScreen* display = screen())
        move(display->availableGeometry().center() - rect().center());
    // Undoes the mark left by the initial mode selection.
    FChanged = false;
}

// Mode 1 needs the POP3 server and the login, mode 2 the login only, mode 0 neither. Disabled
// fields keep their text, so switching back and forth loses nothing. An object without a Tag
// property reads as 0; any other unknown tag changes nothing, not even FChanged.
void TDlgMailP::RbAuthClick(QObject* Sender) {
    bool pop3 = false;
    bool login = false;
    switch (Sender->property("Tag").toInt()) {
    case 0:
        break;
    case 1:
        pop3 = true;
        login = true;
        break;
    case 2:
        login = true;
        break;
    default:
        return;
    }
    for (QWidget* widget : {static_cast<QWidget*>(EdPop3), static_cast<QWidget*>(LabPop3),
                            static_cast<QWidget*>(EdPop3Sec), static_cast<QWidget*>(LabPop3Sec)})
        widget->setEnabled(pop3);
    for (QWidget* widget : {static_cast<QWidget*>(EdID), static_cast<QWidget*>(LabID),
                            static_cast<QWidget*>(EdPw), static_cast<QWidget*>(LabPW)})
        widget->setEnabled(login);
    FChanged = true;
}

// Takes no arguments so that the text and index signals can share it. Contents are not compared:
// typing a letter and deleting it again still counts as a change.
void TDlgMailP::EdChange() {
    FChanged = true;
}

void TDlgMailP::SetMailText(const QString& text) {
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EdText->setPlainText(lines);
}

// The memo separates lines with a bare LF, so each one becomes CR LF: "a\r\nb" is held as "a\nb"
// and comes back unchanged. A text set with bare LF comes back with CR LF.
QString TDlgMailP::MailText() const {
    QString text = EdText->toPlainText();
    text.replace(u'\n', QStringLiteral("\r\n"));
    return text;
}

// The comparison is case-sensitive: "tls" selects index 2, while "TLS" or an empty value falls
// back to 0. Security then returns "none" for it, not the value that was passed in.
void TDlgMailP::SetSecurity(QComboBox* box, const QString& value) {
    int index = 0;
    for (int i = 0; i < int(std::size(SecurityValues)); ++i)
        if (value == QLatin1StringView(SecurityValues[i]))
            index = i;
    box->setCurrentIndex(index);
}

QString TDlgMailP::Security(const QComboBox* box) {
    // A box with no current item reports -1, which is raised to 0 and so reads as "none" instead
    // of indexing before the array.
    return QLatin1StringView(SecurityValues[std::max(0, box->currentIndex())]);
}
