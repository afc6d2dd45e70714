#pragma once

#include "MailData.h"
#include "OpenDialog.h"
#include "ProgramPaths.h"

#include <QMainWindow>
#include <QStringList>
#include <array>

class LarkTimer;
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
class TClientSocket;
enum class TErrorEvent : int;

// The next step of a run, held in the Tag of Timer.
enum TWorkStep : int {
    stCountdown = 0,
    stGenerate = 1,
    stUpload = 2,
    stFinish = 3,
    stNoAddress = 4,
    stSendQuery = 9,
};

enum class TActivityState { asPause, asActive, asError, asUncertain };

// The main window: the run state, the workflow controller and every control.
// Its operations are defined in the folder of their subsystem.
class TFrmLark : public QMainWindow {
    Q_OBJECT

public:
    explicit TFrmLark(const ProgramPaths& paths, QWidget* parent = nullptr);
    ~TFrmLark() override;

    // Shows the window unless it starts hidden, then activates it.
    void ShowAtStart();

    // Application core (app/)
    void ScheduleStep(TWorkStep step, int interval);
    void RestartCountdown();
    void AddStatusMsg(int level, const QString& text);
    void SetActivityState(TActivityState state, bool TrayOnly = false);
    void EnterTray();
    void SaveSettings();
    // A modal box or dialog of ours has closed: the visible window is active again.
    void AfterModal();

    // Address determination (address/)
    bool CheckLocalAddresses(QString& DiffAddr);
    void StartAddressQuery();

    // Page generation (pages/)
    void GeneratePages();

    // FTP publishing (ftp/)
    void UploadPage(bool online);

    // Mail notification (mail/)
    bool SendNotification(bool online);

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
    LarkTimer* Timer = nullptr;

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
    QCheckBox* CbMail = nullptr;
    QPushButton* BtnMail = nullptr;
    QCheckBox* CbRout = nullptr;
    QComboBox* EdRout = nullptr;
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

    QMenu* PopupTray = nullptr;
    QAction* mInfo = nullptr;
    QAction* mOpen = nullptr;
    QAction* mEnd = nullptr;

    OpenDialog DlgOpen;

    // Run state.
    bool FSettingsChanged = false;
    bool FChainRun = false;
    bool FAutoMode = false;
    bool FInTray = false;
    bool FReportErrors = false;
    bool FPublished = false;
    qint32 FInterval = 0;
    qint32 FCountdown = 0;
    QStringList FCurrentAddrs;
    QStringList FLastAddrs;
    QString FQueryReply;
    std::array<QString, 10> FAddPages;
    TMailData FMailData;
    QString FLogFileName;
    TClientSocket* FQuerySocket = nullptr;

    const ProgramPaths& Paths() const { return FPaths; }

    // Handlers.
    void FormCreate();
    void FormActivate();
    void FormCloseQuery();
    void TimerTimer();
    void PageSetChanging(int leavingIndex);
    void BtnGetIPClick();
    void BtnGenerateClick();
    void BtnUploadClick();
    void BtnActionClick(QObject* Sender);
    void BtnExitClick();
    void BtnClearClick();
    void CbErrClick();
    void BtnInfoClick();
    void BtnHelpClick();
    void mOpenClick();
    void mEndClick();
    void WMTrayIcon(int reason); // a QSystemTrayIcon::ActivationReason

    // Settings page (app/)
    void SettingsChange();
    void CbPagesClick();
    void CbMailClick();
    void RbAutoClick(QObject* Sender);
    void CbRoutClick();
    void EdLoopExit();
    void EdFtpKeyPress(QComboBox* box);
    void EdFtpExit(QComboBox* box);
    void EdUserClick();
    void BtnOpenClick(QObject* Sender);

    // Address determination (address/)
    void CreateQuerySocket();
    void SendAddressRequest();
    void SocketConnect(TClientSocket* Socket);
    void SocketRead(TClientSocket* Socket);
    void SocketDisconnect(TClientSocket* Socket);
    void SocketError(TClientSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode);
    void CloseQuerySocket();

    // Page generation (pages/)
    void BtnOfflineClick();
    void BtnPagesClick();

    // Mail (mail/)
    void BtnMailClick();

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
    void BuildTrayMenu();
    void LoadSettings();
    void UpdateDependentEnabling();
    void WriteCloseState();
    // The four combo boxes with a history, and their keys in section Hosts.
    std::array<std::pair<QComboBox*, const char*>, 4> HistoryBoxes() const;

    ProgramPaths FPaths;
    int FShownPage = 0;
    bool FClosed = false;
};
