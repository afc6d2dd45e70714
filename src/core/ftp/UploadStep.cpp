// The main form's upload step.
#include "HostPort.h"
#include "LarkTimer.h"
#include "PageGen.h"
#include "SimpFTP.h"
#include "UnitLark.h"
#include "UploadPath.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The event loop runs during a transfer; a handler that gets there must not
// start a second upload.
bool g_uploading = false;

// Holds g_uploading for the length of a scope, so early returns and exceptions clear it too.
// Copying is barred because a copy's destructor would clear the flag too soon.
class UploadGuard {
public:
    UploadGuard() { g_uploading = true; }
    ~UploadGuard() { g_uploading = false; }
    UploadGuard(const UploadGuard&) = delete;
    UploadGuard& operator=(const UploadGuard&) = delete;
};

} // namespace

// Checks the form's fields, uploads the generated page and reports each step in the status list. A
// call during a running upload returns without a message. The outcome reaches the rest of the form
// through FPublished, the timer and the activity state.
void TFrmLark::UploadPage(bool online) {
    if (g_uploading)
        return;
    // Lives to the end of the function, so the notification mail is covered as well.
    const UploadGuard guard;
    Timer->setEnabled(false);
    CloseQuerySocket();
    BtnUpload->setEnabled(false);

    // Fewer than three characters count as no entry.
    if (EdHost->currentText().size() < 3) {
        SetActivityState(TActivityState::asError, true);
        AddStatusMsg(0, QStringLiteral("-kein FTP-Host eingetragen"));
        return;
    }
    if (EdSite->currentText().size() < 3) {
        SetActivityState(TActivityState::asError, true);
        AddStatusMsg(0, QStringLiteral("-keine FTP-Seite eingetragen"));
        return;
    }
    UploadPath path = splitUploadPath(EdSite->currentText());
    const HostPort host = splitHostPort(EdHost->currentText(), 21);
    // The same file that page generation wrote.
    const QString localFile = resolvePagePath(Paths().dataDir(), EdGen->text());
    // Declared outside the try block so that the mail step can read it after the connection is
    // gone.
    bool success = false;

    try {
        // Freed before the handler below runs.
        TSimpleFTP ftp;
        // Cleared before the attempt, so a failure at any later point leaves it false.
        FPublished = false;
        ftp.HostName = host.host;
        ftp.Port = host.port;
        ftp.UserName = EdUser->currentText();
        ftp.Password = EdPass->text();
        ftp.SetConnectTimeout(uploadLimits().connectTimeout);
        ftp.setTransferTimeout(uploadLimits().transferTimeout);
        AddStatusMsg(4, QStringLiteral("+FTP-Login gestartet"));
        SetActivityState(TActivityState::asActive);

        // Must come before Connect, which passes the flags to the login.
        ftp.SetPassive(CbPassive->isChecked());
        // A port that is no number from 1 to 65535 fails like an unknown host.
        if (host.port == 0 || !ftp.Connect()) {
            SetActivityState(TActivityState::asError);
            AddStatusMsg(0, QStringLiteral("-FTP-Login gescheitert"));
            RestartCountdown();
        } else {
            AddStatusMsg(4, QStringLiteral("+FTP-Upload gestartet"));
            // An empty directory means the entry had no slash; the file then goes to the login
            // directory. Otherwise path.dir is adjusted to show where the file really went:
            // "/htdocs/ip" becomes "/htdocs/ip/", while "/" already ends in a slash.
            if (!path.dir.isEmpty()) {
                // A refused directory leaves the file in the login directory.
                if (!ftp.ChangeDir(path.dir))
                    path.dir.clear();
                else if (path.dir != QLatin1String("/"))
                    path.dir += '/';
            }
            // Only the file name is passed, because the directory was changed beforehand.
            if (ftp.PutFile(localFile, path.file)) {
                success = true;
                FPublished = true;
                AddStatusMsg(0, QStringLiteral("+FTP-Upload OK mit ") + EdIP->text() +
                                    QStringLiteral(" als ") + path.dir + path.file);
                // In automatic mode the timer goes on with the finishing step instead of a new
                // countdown.
                if (FAutoMode) {
                    Timer->setTag(stFinish);
                    Timer->setEnabled(true);
                }
            } else {
                SetActivityState(TActivityState::asError);
                AddStatusMsg(0, QStringLiteral("-FTP-Upload gescheitert"));
                RestartCountdown();
            }
            ftp.Disconnect();
            SetActivityState(TActivityState::asPause);
        }
    } catch (const std::exception& e) {
        // A local file that cannot be opened ends up here, since PutFile raises that error even
        // while SilentExceptions keeps its default of true.
        SetActivityState(TActivityState::asError);
        AddStatusMsg(0, QStringLiteral("-FTP-Fehler: ") + QString::fromUtf8(e.what()));
        RestartCountdown();
    }

    // Outside the try block, so an exception from the mail step is not reported as an FTP error.
    if (success && CbMail->isChecked())
        SendNotification(online);
}
