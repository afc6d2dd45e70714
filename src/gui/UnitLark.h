#pragma once

#include "core/workflow/LarkCore.h"
#include "gui/OpenDialog.h"

#include <QHash>
#include <QIcon>
#include <QMainWindow>
#include <QStringList>
#include <array>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStatusBar;
class QTabWidget;
class QTextEdit;
class QTimer;

// The main window, a view over the workflow: every click becomes a command of
// the core, every signal of the core updates the controls. It keeps no run
// state; the settings controls edit the core's settings.
class TFrmLark : public QMainWindow {
    Q_OBJECT

public:
    // Makes the controls only: nothing is read or written until FormCreate().
    explicit TFrmLark(TLarkCore& core, QWidget* parent = nullptr);
    ~TFrmLark() override;

    TLarkCore& Core() const { return FCore; }

    // Shows the window unless it starts hidden, then activates it.
    void ShowAtStart();
    void EnterTray();
    // Another start of the program on the same settings: this window comes to
    // the front, out of the tray or out of the task bar.
    void BringToFront();
    // A modal box or dialog of ours has closed: the visible window is active again.
    void AfterModal();
    // The program icon in every size it comes in.
    static QIcon ProgramIcon();

    // Controls, named as the program's documentation names them.
    QTabWidget* PageSet = nullptr;
    QWidget* Sheet1 = nullptr;
    QWidget* Sheet2 = nullptr;
    QLineEdit* EdIP = nullptr;
    QLineEdit* EdDat = nullptr;
    QLineEdit* EdUhr = nullptr;
    QPushButton* BtnGetIP = nullptr;
    QPushButton* BtnGenerate = nullptr;
    QPushButton* BtnUpload = nullptr;
    QPushButton* BtnAction = nullptr;
    QPushButton* BtnAutomat = nullptr;
    QPushButton* BtnHide = nullptr;
    QPushButton* BtnOffline = nullptr;
    QPushButton* BtnExit = nullptr;
    QPushButton* BtnInfo = nullptr;
    QPushButton* BtnHelp1 = nullptr;
    QTextEdit* List = nullptr;
    QPushButton* BtnClear = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* StatusText = nullptr; // the status bar's simple text
    QLabel* ImageDot = nullptr;
    // Automatic mode and the time to its next check; hidden while it is off.
    QLabel* AutomatText = nullptr;

    // The settings page's controls, null until BuildSettingsPage() made them:
    // at the start, or right after the first paint when the window's size is
    // known from its last close.
    QLineEdit* EdVorl = nullptr;
    QLineEdit* EdOffl = nullptr;
    QLineEdit* EdGen = nullptr;
    QPushButton* BtnOpen1 = nullptr;
    QPushButton* BtnOpen2 = nullptr;
    QPushButton* BtnOpen3 = nullptr;
    QCheckBox* CbPages = nullptr;
    QPushButton* BtnPages = nullptr;
    QComboBox* EdHost = nullptr;
    QCheckBox* CbPassive = nullptr;
    QComboBox* EdUser = nullptr;
    QLineEdit* EdPass = nullptr;
    QComboBox* EdSite = nullptr;
    QPushButton* BtnHelp2 = nullptr;
    QLineEdit* EdCAFile = nullptr; // authorities trusted besides the system's
    QPushButton* BtnCAFile = nullptr;
    QCheckBox* CbMail = nullptr;
    QPushButton* BtnMail = nullptr;
    QCheckBox* CbRout = nullptr;
    QComboBox* EdRout = nullptr;
    QComboBox* CbAddrFamily = nullptr; // "Adressen:", the families published
    QComboBox* EdRout6 = nullptr;      // the IPv6 address source
    QLabel* LabelIP6 = nullptr;        // EdIP6 and its label show only when IPv6 is published
    QLineEdit* EdIP6 = nullptr;
    QRadioButton* RbManuell = nullptr;
    QRadioButton* RbAutomat = nullptr;
    QLineEdit* EdLoop = nullptr;
    QLabel* LabelLoop = nullptr;   // "alle"
    QLabel* LabelMinSec = nullptr; // "Min:Sec"
    QSpinBox* EdLevel = nullptr;
    QCheckBox* CbLog = nullptr;
    QRadioButton* RbVisible = nullptr;
    QRadioButton* RbHide = nullptr;
    QCheckBox* CbErr = nullptr;
    // Not a setting: the desktop's autostart entry is the state.
    QCheckBox* CbAutostart = nullptr;
    QCheckBox* CbKeyring = nullptr;

    QMenu* PopupTray = nullptr;
    QAction* mInfo = nullptr;
    QAction* mOpen = nullptr;
    QAction* mCheckNow = nullptr;
    QAction* mAutomat = nullptr; // stops or starts automatic mode
    QAction* mEnd = nullptr;

    OpenDialog DlgOpen;
    OpenDialog DlgOpenCA;

    const ProgramPaths& Paths() const { return FCore.Paths(); }

    // Handlers.
    // Starts the core and shows its settings; once, before ShowAtStart().
    void FormCreate();
    void FormActivate();
    void FormCloseQuery();
    void PageSetChanging(int leavingIndex);
    void BtnGetIPClick();
    void BtnGenerateClick();
    void BtnUploadClick();
    void BtnActionClick(QObject* Sender);
    void BtnOfflineClick();
    void BtnExitClick();
    void BtnClearClick();
    void CbErrClick();
    void BtnInfoClick();
    void BtnHelpClick();
    void mOpenClick();
    void mEndClick();
    void mCheckNowClick();
    void mAutomatClick();
    // Once a second while the countdown can be seen.
    void CountdownTick();
    void WMTrayIcon(int reason); // a QSystemTrayIcon::ActivationReason

    // Settings page
    void SettingsChange();
    void CbPagesClick();
    void CbMailClick();
    void RbAutoClick(QObject* Sender);
    void CbRoutClick();
    void EdLoopExit();
    void EdFtpKeyPress(QComboBox* box);
    void EdFtpExit(QComboBox* box);
    void EdUserClick();
    void HistoryPasswordRead(const QString& user, const QString& password);
    void BtnOpenClick(QObject* Sender);
    void BtnCAFileClick();

    void BtnPagesClick();
    void BtnMailClick();
    void CbAutostartClick();
    void CbKeyringClick();
    void KeyringSet(const QString& failed);

signals:
    // The close sequence has run; the program ends.
    void closed();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildSheet1();
    void BuildSheet2();
    void BuildSettingsPage();
    void BuildTrayMenu();
    void ConnectSettings();
    void ConnectAutostart();
    void FollowCore();
    void ShowSettings();
    void UpdateDependentEnabling();
    void UpdateSourceEnabling();
    // A TLS scheme in the FTP host uploads in passive mode, whatever the setting.
    void UpdatePassive();
    // The first page's IPv6 field shows only when IPv6 is published.
    void UpdateAddressFields();
    void ShowStatusMsg(const TStatusMsg& msg);
    // The error box of the oldest failure still waiting for it.
    void ShowErrorBox();
    // The core's question for an unknown SSH host key, answered back to it.
    void AskHostKey(const QString& peer, const QString& fingerprint);
    void ShowActivity(TActivityState state, bool TrayOnly);
    QIcon TrayIconOf(TActivityState state);
    // The tray icon's tip: the activity's, then what automatic mode does.
    QString TrayTip(const QString& activityTip) const;
    void ShowAutomat(TAutomat state, qint64 due);
    // The countdown ticks only while the window is seen.
    void FollowCountdown();
    void ShowCurrentData();
    // A line when others may read the passwords of the settings file.
    void WarnReadableSettings();
    // Moves the shown window so that its whole frame is on the screen.
    void KeepFrameOnScreen();
    // The combo boxes with a history, and the setting each edits.
    struct HistoryBox {
        QComboBox* box;
        QString TSettings::*text;
        QStringList TSettings::*history;
    };
    std::array<HistoryBox, 5> HistoryBoxes() const;

    TLarkCore& FCore;
    int FShownPage = 0;
    bool FStarted = false;
    bool FClosed = false;
    bool FSettingsPageMade = false;
    bool FShownOnce = false;
    // What waits for the first paint: the settings page when the window's
    // size is known, and the window's icon, whose every size rendered and
    // sent to the window system would hold the first picture up.
    bool FFirstPaintPending = true;
    // Set while the controls show the core's values, which then are no edits.
    bool FFilling = false;
    // A reported failure whose detail line comes next: the box shows both.
    QString FPendingError;
    // Reported failures whose boxes are still to show, oldest first.
    QStringList FErrorBoxes;
    // What the core last said of automatic mode, for the countdown's text.
    TAutomat FAutomat = TAutomat::Off;
    qint64 FAutomatDue = 0;
    QTimer* FCountdownTick = nullptr;
    // The tray icon's looks, by picture name, made when first shown.
    QHash<QString, QIcon> FTrayIcons;
};
