#include "gui/DlgPage.h"

#include "gui/DrawnIcon.h"
#include "gui/Fields.h"
#include "gui/OpenDialog.h"

#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString fieldName(int n) {
    return QStringLiteral("EdP") + QString::number(n);
}

} // namespace

TDlgPages::TDlgPages(QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("DlgPages"));
    setWindowTitle(QStringLiteral("Netlark - zusätzliche Seitengenerierung"));
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameShape(QFrame::StyledPanel);
    auto* group =
        new QGroupBox(QStringLiteral("IP-Adresse auch in folgende Dokumente einsetzen"), panel);
    group->setObjectName(QStringLiteral("Gr"));
    auto* grid = new QGridLayout(group);
    grid->setColumnStretch(1, 1);

    const QIcon openIcon = drawnIcon(DrawnPicture::Open);
    QList<QWidget*> tabOrder;
    for (int n = 0; n < 10; ++n) {
        const int document = n % 5;
        const bool result = n >= 5;
        // Template 1, result 1, a gap, template 2, ...
        const int row = document * 3 + (result ? 1 : 0);

        auto* label = new QLabel(result ? QStringLiteral("Ergebnis%1:").arg(document + 1)
                                        : QStringLiteral("Vorlage %1:").arg(document + 1),
                                 group);
        label->setObjectName(QStringLiteral("Label") + QString::number(n));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

        auto* field = new QLineEdit(group);
        field->setObjectName(fieldName(n));
        tieLabel(label, field);
        connect(field, &QLineEdit::textChanged, this, &TDlgPages::EdPChange);

        // Like the old toolkit's speed buttons: a picture, no caption, no focus.
        auto* button = new QToolButton(group);
        button->setObjectName(QStringLiteral("BtnOpen") + QString::number(n));
        button->setProperty("Tag", n);
        button->setIcon(openIcon);
        button->setToolTip(QStringLiteral("Datei auswählen"));
        button->setAccessibleName(field->accessibleName() + QStringLiteral(" auswählen"));
        button->setFocusPolicy(Qt::NoFocus);
        // No taller than its field: the row is the field's, label and button
        // centred on it.
        button->setMaximumHeight(field->sizeHint().height());
        connect(button, &QToolButton::clicked, this, [this, button] { BtnOpenClick(button); });

        grid->addWidget(label, row, 0);
        grid->addWidget(field, row, 1);
        grid->addWidget(button, row, 2);
        // A third of a line between the pairs: the form keeps its size at the
        // usual fonts and grows only with larger ones.
        if (result && document < 4)
            grid->setRowMinimumHeight(row + 1, fontMetrics().height() / 3);
        tabOrder.append(field);
    }

    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->addWidget(group);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("BtnOK"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancel->setObjectName(QStringLiteral("BtnEsc"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panel, 1);
    layout->addLayout(buttons);

    // All five templates come before the five results.
    tabOrder << ok << cancel;
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    tabOrder.constFirst()->setFocus();

    // The form's size, larger only where the font needs more room.
    setFixedSize(QSize(457, 422).expandedTo(minimumSizeHint()));

    // Centred on the screen rather than over the main window.
    if (const QScreen* display = screen())
        move(display->availableGeometry().center() - rect().center());
}

void TDlgPages::BtnOpenClick(QObject* Sender) {
    auto* field = findChild<QLineEdit*>(fieldName(Sender->property("Tag").toInt()));
    if (!field || !FOpenDialog)
        return;
    FOpenDialog->fileName = field->text();
    if (FOpenDialog->execute(this))
        field->setText(FOpenDialog->fileName);
}

void TDlgPages::EdPChange() {
    FChanged = true;
}
