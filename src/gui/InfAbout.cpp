/*
 * Builds a small modal box with an icon, the program's name and version, and an OK button, all in
 * the constructor. The widgets are created without a parent; the layouts give them one, so the
 * dialog deletes them. The size is fixed once the layouts are complete, the position follows from
 * that size, and FormCreate loads the icon picture last.
 */
#include "gui/InfAbout.h"

#include "gui/SizedIcon.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

TAboutBox::TAboutBox(QWidget* owner)
    : QDialog(owner) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("Programminfo"));
    auto* panel = new QFrame;
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameShape(QFrame::StyledPanel);
    auto* bevel = new QFrame;
    bevel->setObjectName(QStringLiteral("Bevel1"));
    bevel->setFrameShape(QFrame::Panel);
    bevel->setFrameShadow(QFrame::Sunken);
    ProgramIcon = new QLabel;
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setFixedSize(32, 32);
    // The picture is scaled to the label's fixed 32 by 32 pixels, whatever its own size.
    ProgramIcon->setScaledContents(true);
    auto* bevelBox = new QHBoxLayout(bevel);
    bevelBox->setContentsMargins(4, 4, 4, 4);
    bevelBox->addWidget(ProgramIcon);

    ProductName = new QLabel(QStringLiteral("Netlark"));
    ProductName->setObjectName(QStringLiteral("ProductName"));
    QFont large = ProductName->font();
    // Relative to the label's font: 9 points become 14.4.
    large.setPointSizeF(large.pointSizeF() * 1.6);
    large.setBold(true);
    ProductName->setFont(large);
    // The palette's colours, so a dark theme keeps the name readable.
    ProductName->setForegroundRole(QPalette::Link);
    Version = new QLabel(QStringLiteral("Version 3.43"));
    Version->setObjectName(QStringLiteral("Version"));

    auto* names = new QVBoxLayout;
    names->addWidget(ProductName);
    names->addWidget(Version);
    names->addStretch(1);
    auto* panelBox = new QHBoxLayout(panel);
    panelBox->addWidget(bevel, 0, Qt::AlignTop);
    panelBox->addSpacing(8);
    panelBox->addLayout(names, 1);

    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setObjectName(QStringLiteral("BitBtn1"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* box = new QVBoxLayout(this);
    box->addWidget(panel, 1);
    box->addWidget(ok, 0, Qt::AlignHCenter);

    // The form's size, larger only where the font needs more room.
    setFixedSize(QSize(258, 168).expandedTo(minimumSizeHint()));
    // Needs the final size, so it follows setFixedSize. With an available area of 1920 by 1040 and
    // a box of 258 by 168 the centres are (959, 519) and (128, 83), so the box goes to (831, 436).
    // With no screen the position is left to the window system.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    FormCreate();
}

// Runs at the end of the constructor, since it needs the ProgramIcon label to exist.
void TAboutBox::FormCreate() {
    ProgramIcon->setPixmap(pngPixmap(QStringLiteral(":/icons/MAINICON.png")));
}
