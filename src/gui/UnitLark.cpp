// The main window: its controls, start-up, activation and close.
#include "gui/UnitLark.h"

#include "gui/DrawnIcon.h"
#include "gui/Fields.h"
#include "gui/LineFieldValidator.h"
#include "gui/MessageBox.h"
#include "gui/SizedIcon.h"
#include "gui/TBProcs.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Hands back the pointer with its own type, so a widget can be made, named and stored in one
// expression.
template <class T> T* named(T* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QPushButton* button(const char* name, const QString& caption) {
    return named(new QPushButton(caption), name);
}

// The button has no caption, so the hint serves twice: as the tool tip and as the name a screen
// reader reads. A caller that passes an empty hint, as the file buttons of BuildSheet2 do, has to
// set the accessible name after this call.
QPushButton* pictureButton(const char* name, const QIcon& icon, const QString& hint) {
    auto* b = named(new QPushButton, name);
    b->setIcon(icon);
    b->setToolTip(hint);
    b->setAccessibleName(hint);
    return b;
}

QComboBox* historyBox(const char* name) {
    auto* box = named(new QComboBox, name);
    // Editable through a line edit of its own: setEditable() would also make
    // the drop-down list's window at once (the style asks for it while the box
    // is not editable yet), five times before the first paint. This way the
    // list is made when first opened.
    auto* edit = new QLineEdit(box);
    edit->setPalette(box->palette());
    box->setLineEdit(edit);
    // The history follows its own rules (typed, then left); Enter adds nothing.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setProperty("Tag", 0);
    return box;
}

} // namespace

// Only the first page is filled here; Sheet2 is an empty tab until BuildSettingsPage is called.
// The core is kept by reference and not owned. FormCreate, which starts the core and places the
// window, is a separate step that follows construction.
TFrmLark::TFrmLark(TLarkCore& core, QWidget* parent)
    : QMainWindow(parent)
    , FCore(core) {
    setObjectName(QStringLiteral("FrmLark"));
    setWindowTitle(QStringLiteral("Netlark  -  dynamische IP veröffentlichen"));

    PageSet = named(new QTabWidget, "PageSet");
    Sheet1 = named(new QWidget, "Sheet1");
    Sheet2 = named(new QWidget, "Sheet2");
    PageSet->addTab(Sheet1, QStringLiteral("Veröffentlichen"));
    PageSet->addTab(Sheet2, QStringLiteral("Einstellungen"));
    setCentralWidget(PageSet);
    BuildSheet1();

    StatusBar = named(new QStatusBar, "StatusBar");
    StatusText = named(new QLabel, "StatusText");
    // A long line is cut at the window's edge, whole in its tip.
    StatusText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    StatusBar->addWidget(StatusText, 1);
    setStatusBar(StatusBar);
    ImageDot = named(new QLabel, "ImageDot");
    ImageDot->setPixmap(pngPixmap(QStringLiteral(":/icons/DOT.png")));
    ImageDot->setFixedSize(13, 11);
    ImageDot->hide();
    AutomatText = named(new QLabel, "AutomatText");
    AutomatText->hide();
    FCountdownTick = new QTimer(this);
    FCountdownTick->setObjectName(QStringLiteral("CountdownTick"));
    // One tick a second suits a countdown shown in whole seconds. The timer stands still until
    // FollowCountdown finds the window visible and a check awaited.
    FCountdownTick->setInterval(1000);
    connect(FCountdownTick, &QTimer::timeout, this, &TFrmLark::CountdownTick);

    // Needs AutomatText and FCountdownTick from above: BuildTrayMenu ends in ShowAutomat, which
    // writes the label and asks whether the timer is running.
    BuildTrayMenu();

    DlgOpen.title = QStringLiteral("Datei auswählen");
    DlgOpen.defaultExt = QStringLiteral("*.htm");
    DlgOpen.filter = QStringLiteral("HTML-Datei (*.htm; *.html)|*.htm; *.html|Text-Datei "
                                    "(*.txt)|*.txt|beliebige Datei|*.*");
    DlgOpenCA.title = QStringLiteral("CA-Datei auswählen");
    DlgOpenCA.defaultExt = QStringLiteral("*.pem");
    DlgOpenCA.filter =
        QStringLiteral("Zertifikate (*.pem; *.crt)|*.pem; *.crt|beliebige Datei|*.*");

    // currentChanged comes after the switch and names only the new page, so FShownPage remembers
    // the one being left. Going from page 0 to page 1 gives leaving = 0 and index = 1. Equal
    // values mean that no page was left, which FormCreate uses to open the settings without a page
    // change being reported. Connecting after both addTab() calls keeps the tabs' own creation out
    // of this.
    connect(PageSet, &QTabWidget::currentChanged, this, [this](int index) {
        if (PageSet->widget(index) == Sheet2)
            BuildSettingsPage();
        const int leaving = FShownPage;
        FShownPage = index;
        if (leaving != index)
            PageSetChanging(leaving);
    });

    // Comes last because the core's signals lead straight to controls made above, such as
    // BtnUpload and the tray menu's actions.
    FollowCore();
}

// A window destroyed without a close still hands its position to the core here; after a normal
// close FClosed makes FormCloseQuery return at once. The core is called in both cases, so it must
// outlive the window.
TFrmLark::~TFrmLark() {
    FCore.SetHostKeyQuestions(false);
    FormCloseQuery();
    // Hidden while still whole: hiding moves the focus, and the fields'
    // validators ask this window whether it is filling them.
    hide();
}

// The widgets are made without a parent. Adding them to the layouts of their group boxes, and
// those boxes to the page's layout, makes Sheet1 their owner in the end.
void TFrmLark::BuildSheet1() {
    auto* group11 = named(new QGroupBox(QStringLiteral("aktuelle Daten")), "Group11");
    EdIP = named(new QLineEdit(QStringLiteral("0.0.0.0")), "EdIP");
    EdIP6 = named(new QLineEdit, "EdIP6");
    EdDat = named(new QLineEdit, "EdDat");
    EdUhr = named(new QLineEdit, "EdUhr");
    auto* grid11 = new QGridLayout(group11);
    grid11->addWidget(tieLabel(new QLabel(QStringLiteral("IP-Adresse:")), EdIP), 0, 0);
    grid11->addWidget(EdIP, 0, 1);
    LabelIP6 = tieLabel(new QLabel(QStringLiteral("IPv6-Adresse:")), EdIP6);
    grid11->addWidget(LabelIP6, 1, 0);
    grid11->addWidget(EdIP6, 1, 1);
    grid11->addWidget(tieLabel(new QLabel(QStringLiteral("Datum:")), EdDat), 2, 0);
    grid11->addWidget(EdDat, 2, 1);
    grid11->addWidget(tieLabel(new QLabel(QStringLiteral("Uhrzeit:")), EdUhr), 3, 0);
    grid11->addWidget(EdUhr, 3, 1);

    auto* group12 = named(new QGroupBox(QStringLiteral("manuelle Einzelaktionen")), "Group12");
    BtnGetIP = button("BtnGetIP", QStringLiteral("&IP-Adr. ermitteln"));
    BtnGenerate = button("BtnGenerate", QStringLiteral("Seite &generieren"));
    BtnUpload = button("BtnUpload", QStringLiteral("FTP - &Upload"));
    // Stays off until the core's uploadReadyChanged, connected in FollowCore, switches it on.
    BtnUpload->setEnabled(false);
    auto* box12 = new QVBoxLayout(group12);
    box12->addWidget(BtnGetIP);
    box12->addWidget(BtnGenerate);
    box12->addWidget(BtnUpload);

    auto* group13 = named(new QGroupBox(QStringLiteral("Sammel-Aktionen")), "Group13");
    BtnAction =
        button("BtnAction",
               QStringLiteral("IP-&Adr. ermitteln, Seite generieren und per FTP veröffentlichen"));
    BtnAutomat =
        button("BtnAutomat",
               QStringLiteral("&Zeitautomatik starten  ( IP-Adresse wird periodisch überwacht )"));
    BtnHide = button("BtnHide",
                     QStringLiteral("Zeitautomatik starten und Netlark in &Taskleiste verstecken"));
    auto* box13 = new QVBoxLayout(group13);
    box13->addWidget(BtnAction);
    box13->addWidget(BtnAutomat);
    box13->addWidget(BtnHide);

    auto* gr1Stat = named(new QGroupBox(QStringLiteral("Status-Meldungen")), "Gr1Stat");
    List = named(new QTextEdit, "List");
    List->setReadOnly(true);
    // Long lines wrap: the end of a warning is often its point.
    List->setLineWrapMode(QTextEdit::WidgetWidth);
    // With the bar always there, the width at which lines wrap does not jump when the list first
    // overflows.
    List->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    List->setAccessibleName(gr1Stat->title());
    BtnClear = pictureButton("BtnClear", drawnIcon(DrawnPicture::ClearList),
                             QStringLiteral("Liste leeren"));
    auto* boxStat = new QHBoxLayout(gr1Stat);
    boxStat->addWidget(List, 1);
    boxStat->addWidget(BtnClear, 0, Qt::AlignTop);

    BtnInfo = pictureButton("BtnInfo", drawnIcon(DrawnPicture::Information),
                            QStringLiteral("Programminfo"));
    BtnHelp1 = pictureButton("BtnHelp1", drawnIcon(DrawnPicture::Help), QStringLiteral("Hilfe"));
    BtnOffline = button("BtnOffline", QStringLiteral("'bin &offline'-Seite"));
    BtnExit = button("BtnExit", QStringLiteral("Netlark &beenden"));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(BtnInfo);
    bottom->addWidget(BtnHelp1);
    bottom->addStretch(1);
    bottom->addWidget(BtnOffline);
    bottom->addWidget(BtnExit);

    auto* top = new QHBoxLayout;
    top->addWidget(group11, 1);
    top->addWidget(group12);
    // Among the page's rows only the status list has a stretch factor, so it takes the extra
    // height of a taller window.
    auto* page = new QVBoxLayout(Sheet1);
    page->addLayout(top);
    page->addWidget(group13);
    page->addWidget(gr1Stat, 1);
    page->addLayout(bottom);

    connect(BtnGetIP, &QPushButton::clicked, this, &TFrmLark::BtnGetIPClick);
    connect(BtnGenerate, &QPushButton::clicked, this, &TFrmLark::BtnGenerateClick);
    connect(BtnUpload, &QPushButton::clicked, this, &TFrmLark::BtnUploadClick);
    // Each lambda keeps its own copy of the button pointer, and BtnActionClick tells the three
    // apart by comparing it.
    for (QPushButton* b : {BtnAction, BtnAutomat, BtnHide})
        connect(b, &QPushButton::clicked, this, [this, b] { BtnActionClick(b); });
    // The current data are ordinary fields: what the user types there is what
    // the pages get.
    for (QLineEdit* edit : {EdIP, EdDat, EdUhr}) {
        // The address also goes into the mail's subject line.
        guardLineField(edit, false, [this] { return FFilling; });
        // The three texts go to the core together, whichever of them changed. FFilling holds this
        // back while ShowCurrentData writes the fields: it sets EdIP first, and without the test
        // that one change would send the new address along with the date and time still standing
        // in the other two fields.
        connect(edit, &QLineEdit::textChanged, this, [this] {
            if (!FFilling)
                FCore.SetCurrentData(EdIP->text(), EdDat->text(), EdUhr->text());
        });
    }
    guardLineField(EdIP6, false, [this] { return FFilling; });
    connect(EdIP6, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!FFilling)
            FCore.SetAddressText6(text);
    });
    connect(BtnOffline, &QPushButton::clicked, this, &TFrmLark::BtnOfflineClick);
    connect(BtnExit, &QPushButton::clicked, this, &TFrmLark::BtnExitClick);
    connect(BtnClear, &QPushButton::clicked, this, &TFrmLark::BtnClearClick);
    connect(BtnInfo, &QPushButton::clicked, this, &TFrmLark::BtnInfoClick);
    connect(BtnHelp1, &QPushButton::clicked, this, &TFrmLark::BtnHelpClick);
}

// Fills the settings page in four groups: page generation, FTP, router or proxy, and way of
// working. The values set here are only starting states of the controls; no stored setting is
// read. BuildSheet1 must have run, as the second help button borrows the icon of BtnHelp1.
void TFrmLark::BuildSheet2() {
    auto* gr2lokal = named(new QGroupBox(QStringLiteral("Seitengenerierung")), "Gr2lokal");
    EdVorl = named(new QLineEdit, "EdVorl");
    EdOffl = named(new QLineEdit, "EdOffl");
    EdGen = named(new QLineEdit, "EdGen");
    // One icon for the three, and the first page's help picture again.
    const QIcon openIcon = drawnIcon(DrawnPicture::Open);
    BtnOpen1 = pictureButton("BtnOpen1", openIcon, QString());
    BtnOpen2 = pictureButton("BtnOpen2", openIcon, QString());
    BtnOpen3 = pictureButton("BtnOpen3", openIcon, QString());
    // Pictures only: a screen reader names them after their fields.
    BtnOpen1->setAccessibleName(QStringLiteral("Seiten-Vorlage auswählen"));
    BtnOpen2->setAccessibleName(QStringLiteral("Abmelde-Vorlage auswählen"));
    BtnOpen3->setAccessibleName(QStringLiteral("lokale Kopie auswählen"));
    CbPages =
        named(new QCheckBox(QStringLiteral("weitere Seiten mit IP-Adr. aktualisieren")), "CbPages");
    BtnPages = button("BtnPages", QStringLiteral("weitere Seiten"));
    auto* gridLokal = new QGridLayout(gr2lokal);
    gridLokal->addWidget(tieLabel(new QLabel(QStringLiteral("Seiten-Vorlage:")), EdVorl), 0, 0);
    gridLokal->addWidget(EdVorl, 0, 1);
    gridLokal->addWidget(BtnOpen1, 0, 2);
    gridLokal->addWidget(tieLabel(new QLabel(QStringLiteral("Abmelde-Vorlage:")), EdOffl), 1, 0);
    gridLokal->addWidget(EdOffl, 1, 1);
    gridLokal->addWidget(BtnOpen2, 1, 2);
    gridLokal->addWidget(
        tieLabel(new QLabel(QStringLiteral("lokale Kopie der Übergangsseite:")), EdGen), 2, 0);
    gridLokal->addWidget(EdGen, 2, 1);
    gridLokal->addWidget(BtnOpen3, 2, 2);
    auto* pagesRow = new QHBoxLayout;
    pagesRow->addWidget(CbPages);
    pagesRow->addStretch(1);
    pagesRow->addWidget(BtnPages);
    gridLokal->addLayout(pagesRow, 3, 0, 1, 3);

    auto* gr2Ftp = named(new QGroupBox(QStringLiteral("FTP-Einstellungen")), "Gr2Ftp");
    EdHost = historyBox("EdHost");
    CbPassive = named(new QCheckBox(QStringLiteral("Passivmodus")), "CbPassive");
    EdUser = historyBox("EdUser");
    EdPass = named(new QLineEdit, "EdPass");
    EdPass->setEchoMode(QLineEdit::Password);
    // The property takes a character's Unicode number; 35 is '#', shown for each character of the
    // password.
    EdPass->setStyleSheet(QStringLiteral("lineedit-password-character: 35"));
    CbKeyring = named(new QCheckBox(QStringLiteral("Passwörter im Schlüsselbund")), "CbKeyring");
    EdSite = historyBox("EdSite");
    BtnHelp2 = pictureButton("BtnHelp2", BtnHelp1->icon(), QStringLiteral("Hilfe"));
    EdCAFile = named(new QLineEdit, "EdCAFile");
    EdCAFile->setToolTip(QStringLiteral("PEM-Datei eigener Zertifizierungsstellen für jede "
                                        "TLS-Verbindung, neben denen des Systems"));
    BtnCAFile = pictureButton("BtnCAFile", openIcon, QString());
    BtnCAFile->setAccessibleName(QStringLiteral("CA-Datei auswählen"));
    CbMail = named(new QCheckBox(QStringLiteral("e-Mail nach FTP-UpLoad versenden")), "CbMail");
    BtnMail = button("BtnMail", QStringLiteral("e-Mail-Daten"));
    auto* gridFtp = new QGridLayout(gr2Ftp);
    gridFtp->addWidget(tieLabel(new QLabel(QStringLiteral("FTP-Host:")), EdHost), 0, 0);
    gridFtp->addWidget(EdHost, 0, 1);
    gridFtp->addWidget(CbPassive, 0, 2);
    gridFtp->addWidget(tieLabel(new QLabel(QStringLiteral("FTP-User-Name:")), EdUser), 1, 0);
    gridFtp->addWidget(EdUser, 1, 1);
    gridFtp->addWidget(tieLabel(new QLabel(QStringLiteral("FTP-Passwort:")), EdPass), 2, 0);
    gridFtp->addWidget(EdPass, 2, 1);
    gridFtp->addWidget(CbKeyring, 2, 2);
    gridFtp->addWidget(tieLabel(new QLabel(QStringLiteral("UpLoad-Seite: (inclusive Pfad)")),
                                EdSite, QStringLiteral("UpLoad-Seite (inclusive Pfad)")),
                       3, 0);
    gridFtp->addWidget(EdSite, 3, 1);
    gridFtp->addWidget(BtnHelp2, 3, 2, Qt::AlignLeft);
    gridFtp->addWidget(tieLabel(new QLabel(QStringLiteral("CA-Datei:")), EdCAFile), 4, 0);
    gridFtp->addWidget(EdCAFile, 4, 1);
    gridFtp->addWidget(BtnCAFile, 4, 2, Qt::AlignLeft);
    auto* mailRow = new QHBoxLayout;
    mailRow->addWidget(CbMail);
    mailRow->addStretch(1);
    mailRow->addWidget(BtnMail);
    gridFtp->addLayout(mailRow, 5, 0, 1, 3);
    gridFtp->setColumnStretch(1, 1);

    auto* gr2Http =
        named(new QGroupBox(QStringLiteral("Router-Betrieb oder Proxy-Betrieb")), "Gr2Http");
    CbRout = named(new QCheckBox(QStringLiteral("Router/Proxy-Betriebsart verwenden")), "CbRout");
    CbAddrFamily = named(new QComboBox, "CbAddrFamily");
    // In the order of TAddrFamily; the item data is the family.
    for (const auto& [text, family] : {std::pair{QStringLiteral("nur IPv4"), TAddrFamily::Ipv4},
                                       {QStringLiteral("nur IPv6"), TAddrFamily::Ipv6},
                                       {QStringLiteral("IPv4 und IPv6"), TAddrFamily::Both}})
        CbAddrFamily->addItem(text, int(family));
    EdRout = historyBox("EdRout");
    EdRout6 = historyBox("EdRout6");
    auto* gridHttp = new QGridLayout(gr2Http);
    auto* familyRow = new QHBoxLayout;
    familyRow->addWidget(CbRout);
    familyRow->addStretch(1);
    familyRow->addWidget(tieLabel(new QLabel(QStringLiteral("Adressen:")), CbAddrFamily));
    familyRow->addWidget(CbAddrFamily);
    gridHttp->addLayout(familyRow, 0, 0, 1, 2);
    gridHttp->addWidget(tieLabel(new QLabel(QStringLiteral("IP-Quellseite:")), EdRout), 1, 0);
    gridHttp->addWidget(EdRout, 1, 1);
    gridHttp->addWidget(tieLabel(new QLabel(QStringLiteral("IPv6-Quellseite:")), EdRout6), 2, 0);
    gridHttp->addWidget(EdRout6, 2, 1);
    gridHttp->setColumnStretch(1, 1);

    auto* gr2Work = named(new QGroupBox(QStringLiteral("Arbeitsweise")), "Gr2Work");
    // Radio buttons exclude each other among the children of one parent. RbManuell and RbAutomat
    // therefore need this box of their own, apart from RbVisible and RbHide in Group233; in a
    // shared parent only one of the four could be checked.
    auto* group231 = named(new QGroupBox(QStringLiteral("veröffentlichen")), "Group231");
    RbManuell = named(new QRadioButton(QStringLiteral("manuell")), "RbManuell");
    RbAutomat = named(new QRadioButton(QStringLiteral("Zeitautomatik")), "RbAutomat");
    RbManuell->setChecked(true);
    LabelLoop = named(new QLabel(QStringLiteral("alle")), "LabelLoop");
    EdLoop = named(new QLineEdit, "EdLoop");
    // Wide enough for 99999 minutes, whatever the font and the scale.
    EdLoop->setFixedWidth(lineEditWidth(EdLoop, QStringLiteral("00000:00")));
    LabelMinSec = named(new QLabel(QStringLiteral("Min:Sec")), "LabelMinSec");
    // "alle [5:00] Min:Sec" reads as one phrase; both labels belong to the field.
    tieLabel(LabelLoop, EdLoop, QStringLiteral("alle (Min:Sec)"));
    LabelMinSec->setBuddy(EdLoop);
    // The interval belongs to RbAutomat, and RbManuell is the one checked above, so field and
    // labels start disabled. The casts give the braced list a single element type, without which
    // the loop would not compile.
    for (QWidget* w : {static_cast<QWidget*>(LabelLoop), static_cast<QWidget*>(EdLoop),
                       static_cast<QWidget*>(LabelMinSec)})
        w->setEnabled(false);
    auto* box231 = new QVBoxLayout(group231);
    box231->addWidget(RbManuell);
    box231->addWidget(RbAutomat);
    auto* loopRow = new QHBoxLayout;
    loopRow->addWidget(LabelLoop);
    loopRow->addWidget(EdLoop);
    loopRow->addWidget(LabelMinSec);
    loopRow->addStretch(1);
    box231->addLayout(loopRow);

    auto* group232 = named(new QGroupBox(QStringLiteral("Status-Meldungen")), "Group232");
    EdLevel = named(new QSpinBox, "EdLevel");
    EdLevel->setRange(0, 4);
    EdLevel->setToolTip(QStringLiteral("0: niedrig;  4: hoch"));
    CbLog = named(new QCheckBox(QStringLiteral("Log-File schreiben")), "CbLog");
    auto* box232 = new QVBoxLayout(group232);
    auto* levelRow = new QHBoxLayout;
    levelRow->addWidget(tieLabel(new QLabel(QStringLiteral("Meldungsniveau:")), EdLevel));
    levelRow->addWidget(EdLevel);
    levelRow->addStretch(1);
    box232->addLayout(levelRow);
    box232->addWidget(CbLog);
    box232->addStretch(1);

    auto* group233 = named(new QGroupBox(QStringLiteral("Netlark-Fenster")), "Group233");
    RbVisible = named(new QRadioButton(QStringLiteral("sichtbar")), "RbVisible");
    RbHide = named(new QRadioButton(QStringLiteral("als Taskbar-Icon")), "RbHide");
    RbVisible->setChecked(true);
    CbErr = named(new QCheckBox(QStringLiteral("bei Fehlern melden")), "CbErr");
    CbAutostart = named(new QCheckBox(QStringLiteral("Mit der Anmeldung starten")), "CbAutostart");
    auto* box233 = new QVBoxLayout(group233);
    box233->addWidget(RbVisible);
    box233->addWidget(RbHide);
    box233->addWidget(CbErr);
    box233->addWidget(CbAutostart);

    auto* boxWork = new QHBoxLayout(gr2Work);
    boxWork->addWidget(group231);
    boxWork->addWidget(group232);
    boxWork->addWidget(group233);

    auto* page = new QVBoxLayout(Sheet2);
    page->addWidget(gr2lokal);
    page->addWidget(gr2Ftp);
    page->addWidget(gr2Http);
    page->addWidget(gr2Work);
    page->addStretch(1);
}

// The menu belongs to the window and exists from the start, whether or not a tray icon is ever
// shown; WMTrayIcon pops it up at the mouse position.
void TFrmLark::BuildTrayMenu() {
    PopupTray = named(new QMenu(this), "PopupTray");
    mInfo = PopupTray->addAction(QStringLiteral("&Info"));
    mOpen = PopupTray->addAction(QStringLiteral("Ö&ffnen"));
    mCheckNow = PopupTray->addAction(QStringLiteral("&Jetzt prüfen"));
    mAutomat = PopupTray->addAction(QString());
    mEnd = PopupTray->addAction(QStringLiteral("&Beenden"));
    mInfo->setObjectName(QStringLiteral("mInfo"));
    mOpen->setObjectName(QStringLiteral("mOpen"));
    mCheckNow->setObjectName(QStringLiteral("mCheckNow"));
    mAutomat->setObjectName(QStringLiteral("mAutomat"));
    mEnd->setObjectName(QStringLiteral("mEnd"));
    connect(mInfo, &QAction::triggered, this, &TFrmLark::BtnInfoClick);
    connect(mOpen, &QAction::triggered, this, &TFrmLark::mOpenClick);
    connect(mCheckNow, &QAction::triggered, this, &TFrmLark::mCheckNowClick);
    connect(mAutomat, &QAction::triggered, this, &TFrmLark::mAutomatClick);
    connect(mEnd, &QAction::triggered, this, &TFrmLark::mEndClick);
    // mAutomat was added without a text. This direct call gives it the caption for starting and
    // disables mCheckNow, as the core's automatChanged is not connected yet and would not do it.
    ShowAutomat(TAutomat::Off, 0);
}

// Apart from the two queued connections, the slots run inside the core's call when both objects
// live in one thread. They must therefore be quick and must not open a box; ShowStatusMsg queues
// its error boxes for that reason.
void TFrmLark::FollowCore() {
    connect(&FCore, &TLarkCore::statusMessage, this, &TFrmLark::ShowStatusMsg);
    connect(&FCore, &TLarkCore::activityChanged, this, &TFrmLark::ShowActivity);
    connect(&FCore, &TLarkCore::currentDataChanged, this, &TFrmLark::ShowCurrentData);
    connect(&FCore, &TLarkCore::uploadReadyChanged, BtnUpload, &QPushButton::setEnabled);
    connect(&FCore, &TLarkCore::trayRequested, this, &TFrmLark::EnterTray);
    connect(&FCore, &TLarkCore::automatChanged, this, &TFrmLark::ShowAutomat);
    // Asked from the event loop, not inside the core's signal; the upload
    // waits meanwhile.
    connect(&FCore, &TLarkCore::hostKeyQuestion, this, &TFrmLark::AskHostKey, Qt::QueuedConnection);
    // So is the keyring's answer with its box.
    connect(&FCore, &TLarkCore::keyringSet, this, &TFrmLark::KeyringSet, Qt::QueuedConnection);
    connect(&FCore, &TLarkCore::historyPassword, this, &TFrmLark::HistoryPasswordRead);
    // Switched on only once the slot for hostKeyQuestion is connected, and off again as the first
    // act of the destructor, so questions are wanted just as long as there is a window to ask
    // them.
    FCore.SetHostKeyQuestions(true);
}

// The fingerprint goes back with the answer, so a yes names the very key the user was shown. Both
// texts are filled in by one arg() call, which replaces them in a single pass: a "%2" inside the
// peer's name stays as it is.
void TFrmLark::AskHostKey(const QString& peer, const QString& fingerprint) {
    const bool trust = MessageBox::askYesNo(
        this, QStringLiteral("Unbekannter SSH-Schlüssel"),
        QStringLiteral("Der Server %1 zeigt einen SSH-Schlüssel, den Netlark noch nicht "
                       "kennt.\n\nFingerabdruck: %2\n\nVertrauen Sie ihm nur, wenn der "
                       "Fingerabdruck mit dem des Servers übereinstimmt (beim Anbieter "
                       "erfragen, oder auf dem Server: ssh-keygen -l -f "
                       "/etc/ssh/ssh_host_ed25519_key.pub).\n\nSchlüssel vertrauen und "
                       "speichern?")
            .arg(peer, fingerprint));
    FCore.AnswerHostKey(fingerprint, trust);
}

// The order counts: FStarted first, so that a close from here on is saved; then the labels into
// the status bar; then Startup, before the settings are read for the warning, the position, the
// size and the choice of page.
void TFrmLark::FormCreate() {
    FStarted = true;
    StatusBar->addPermanentWidget(AutomatText);
    StatusBar->addPermanentWidget(ImageDot);
    FCore.Startup();
    WarnReadableSettings();
    const TSettings& s = FCore.Settings();
    // The stored place is that of the window's inside: before the window
    // has a frame, move() would place a frame of unknown size there. No
    // size is chosen by this.
    setGeometry(QRect(QPoint(s.Left, s.Top), size()));
    // setGeometry() marks the window as resized by the program, and Qt would then show it with its
    // present size instead of fitting it to the contents. FormCloseQuery reads the same mark to
    // decide whether a size is worth keeping. The resize() below sets it again when a stored size
    // exists.
    setAttribute(Qt::WA_Resized, false);
    UpdateAddressFields();
    // With the size of the last close the window need not measure the
    // settings page before it first shows: that page is made after the first
    // paint.
    const bool sized = s.Width > 0 && s.Height > 0;
    // Width and height are limited one by one: a stored 1600 x 700 on a screen with 1366 x 728
    // free becomes 1366 x 700.
    if (sized)
        resize(QSize(s.Width, s.Height).boundedTo(screen()->availableGeometry().size()));
    // Three cases cannot wait for the first paint: without a stored size the page has a part in
    // the window's measure, without an FTP host it is the page shown first, and in tray mode the
    // window may not be painted for a long time.
    if (!sized || s.FTPHost.isEmpty() || FCore.InTray())
        BuildSettingsPage();
    if (s.FTPHost.isEmpty()) {
        FShownPage = PageSet->indexOf(Sheet2); // not a user's page change
        PageSet->setCurrentWidget(Sheet2);
    }
}

// Comes after Startup because it judges the file together with the settings the core holds. It
// adds a message and leaves the file as it is.
void TFrmLark::WarnReadableSettings() {
    const QString file = Paths().settingsFile();
    if (passwordsReadableByOthers(file, FCore.Settings()))
        FCore.AddStatusMsg(0, QStringLiteral("+Warnung: andere Benutzer dürfen die "
                                             "Einstellungsdatei %1 mit ihren Passwörtern lesen; "
                                             "Netlark macht sie beim Speichern nur für Sie "
                                             "lesbar (Modus 0600)")
                                  .arg(file));
}

// Copies the core's address, date and time texts into the fields. The list holds pointers to the
// core's own strings, so these accessors have to return references; the address of a temporary
// could not be taken.
void TFrmLark::ShowCurrentData() {
    // setText() emits textChanged at once. While this is true the handlers from BuildSheet1 send
    // nothing back to the core, and the rollback restores the former value on return.
    const QScopedValueRollback filling(FFilling, true);
    // The field being typed in keeps its cursor: only a changed text is set.
    for (const auto& [edit, text] :
         {std::pair{EdIP, &FCore.AddressText()}, std::pair{EdIP6, &FCore.AddressText6()},
          std::pair{EdDat, &FCore.DateText()}, std::pair{EdUhr, &FCore.TimeText()}})
        if (edit->text() != *text)
            edit->setText(*text);
}

// In tray mode the window stays hidden, but the core is told of the activation all the same.
void TFrmLark::ShowAtStart() {
    if (!FCore.InTray())
        show();
    FormActivate();
}

void TFrmLark::FormActivate() {
    FCore.FormActivate();
}

// Tells the core that the window is active again after a box. FClosed matters because
// FormCloseQuery shows the boxes still due through ShowErrorBox, which ends here: without the test
// each of them would activate the core again in the middle of the close.
void TFrmLark::AfterModal() {
    if (!FCore.InTray() && isVisible() && !FClosed)
        FormActivate();
}

void TFrmLark::FormCloseQuery() {
    // A window never started has nothing to save.
    if (!FStarted || FClosed)
        return;
    // Set before anything else happens, because this method is reached again: closeEvent calls it
    // and so does the destructor, and the error boxes below run event loops of their own.
    FClosed = true;
    // A window never shown has the toolkit's size, not one to keep.
    const bool sized = FShownOnce || testAttribute(Qt::WA_Resized);
    // Where the inside is: restored there, the frame comes back where it was.
    const TWindowPos pos{geometry().x(), geometry().y(), sized ? width() : 0, sized ? height() : 0};
    // A size of 0 x 0 makes the next FormCreate treat the window as having none stored. A window
    // started in the tray and never opened still passes on its old size, since resize() in
    // FormCreate has set WA_Resized; only one that had no stored size gives 0 x 0.
    FCore.FormCloseQuery(&pos);
    // The program ends with this window: boxes still due, among them those of
    // the close itself, show before.
    while (!FErrorBoxes.isEmpty())
        ShowErrorBox();
    // Emitted last, when the core has been told and the boxes due have been answered.
    emit closed();
}

// Despite its name FormCloseQuery cannot refuse: it returns nothing, and the event is accepted in
// every case.
void TFrmLark::closeEvent(QCloseEvent* event) {
    FormCloseQuery();
    event->accept();
}

bool TFrmLark::event(QEvent* event) {
    // Posted by the tray icon's activated handler in TrayIconAdd. The type number is what makes
    // the cast below right, so no other event may use it.
    if (event->type() == TrayIconEvent::Type) {
        WMTrayIcon(static_cast<TrayIconEvent*>(event)->reason());
        return true;
    }
    if (event->type() == QEvent::Show)
        FShownOnce = true;
    // Queued, so FollowCountdown looks at the window's state once showing or hiding is over, then
    // starts or stops the timer to match.
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
        QMetaObject::invokeMethod(this, &TFrmLark::FollowCountdown, Qt::QueuedConnection);
    if (event->type() == QEvent::Paint && FFirstPaintPending) {
        // Cleared before the work is queued, so later paints do not queue it again. The lambda
        // runs from the event loop after this paint: the first picture does not wait for the
        // settings page or the reading of the icon.
        FFirstPaintPending = false;
        QMetaObject::invokeMethod(
            this,
            [this] {
                KeepFrameOnScreen();
                BuildSettingsPage();
                setWindowIcon(ProgramIcon());
            },
            Qt::QueuedConnection);
    }
    return QMainWindow::event(event);
}

void TFrmLark::KeepFrameOnScreen() {
    // Shown, the window has its frame: all of it, title bar first, goes on
    // the screen's free area.
    const QRect area = screen()->availableGeometry();
    const QRect frame = frameGeometry();
    // Limits one axis. With an area from 0 to 1920, a frame 400 wide at 1800 goes to min(1800,
    // 1520) = 1520, and one at -50 goes to 0. If the frame is larger than the area, say 2000 wide,
    // the upper limit becomes -80 and max() brings it back to 0, so the left or top edge wins and
    // the title bar stays within reach.
    const auto inside = [](int pos, int size, int first, int room) {
        return std::max(first, std::min(pos, first + room - size));
    };
    const QPoint to(inside(frame.x(), frame.width(), area.x(), area.width()),
                    inside(frame.y(), frame.height(), area.y(), area.height()));
    // move() places the frame, not the inside, so the target is compared with the frame's corner.
    // A window that already fits is left alone.
    if (to != frame.topLeft())
        move(to);
}

// Only watches: whatever is done here, the event is passed to the base class and not swallowed. It
// sees just those widgets on which this window is installed as an event filter.
bool TFrmLark::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::FocusOut) {
        // Opening a list or another window is no leaving of the field.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) {
            if (watched == EdLoop)
                EdLoopExit();
            for (const HistoryBox& h : HistoryBoxes())
                if (watched == h.box)
                    EdFtpExit(h.box);
        }
    } else if (type == QEvent::KeyPress) {
        for (const HistoryBox& h : HistoryBoxes())
            if (watched == h.box->lineEdit())
                EdFtpKeyPress(h.box);
    }
    return QMainWindow::eventFilter(watched, event);
}

void TFrmLark::BtnGetIPClick() {
    FCore.BtnGetIPClick();
}

void TFrmLark::BtnGenerateClick() {
    FCore.BtnGenerateClick();
}

void TFrmLark::BtnUploadClick() {
    FCore.BtnUploadClick();
}

// Any sender other than BtnAction and BtnHide counts as BtnAutomat, so a further button connected
// here would start the automatic mode unless it gets a case of its own.
void TFrmLark::BtnActionClick(QObject* Sender) {
    FCore.BtnActionClick(Sender == BtnAction ? TChainKind::ckOnce
                         : Sender == BtnHide ? TChainKind::ckAutomaticHidden
                                             : TChainKind::ckAutomatic);
}

void TFrmLark::BtnOfflineClick() {
    FCore.BtnOfflineClick();
}

// Runs from the currentChanged handler, thus after the new page is already showing; leavingIndex
// is the page before it.
void TFrmLark::PageSetChanging(int leavingIndex) {
    // Read before the core hears of the change, because its PageSetChanging may end the automatic
    // mode. Asked afterwards, AutoMode() could already say no and the message explaining the stop
    // would be missing.
    const bool automatic = FCore.AutoMode();
    FCore.PageSetChanging();
    if (automatic && PageSet->widget(leavingIndex) != Sheet2)
        FCore.AddStatusMsg(0,
                           QStringLiteral("+Zeitautomatik angehalten: Einstellungsseite geöffnet"));
    if (PageSet->widget(leavingIndex) == Sheet2)
        FCore.SettingsPageLeft();
}

// The exit message has to precede close(), which leads through closeEvent to FormCloseQuery and so
// to the core's own closing work. Closing by the title bar or the tray menu does not add it.
void TFrmLark::BtnExitClick() {
    FCore.ExitMessage();
    close();
}
