/*
 * Drives one FTP control connection on top of the inet layer's session and connection handles. The
 * setters gather transfer, passive and security choices into flag words, which Connect and PutFile
 * hand down. A folder chosen while not connected is kept in FRemoteDir, and Connect applies it
 * after the login. PutFile sets up FProgress, HandleStatus adds the reported bytes to it, and
 * UpdateProgress shows it in the attached widgets.
 */
#include "core/ftp/SimpFTP.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <limits>

// toStdString gives UTF-8, and runUploadJob reads what() back as UTF-8, so umlauts survive.
ESimpleFTPError::ESimpleFTPError(const QString& message)
    : std::runtime_error(message.toStdString()) {}

EFOpenError::EFOpenError(const QString& message)
    : std::runtime_error(message.toStdString()) {}

qint32 FileSizeOf(const QString& FileName) {
    QFile file(FileName);
    if (QFileInfo(FileName).isDir() || !file.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Datei %1 kann nicht geöffnet werden").arg(FileName));
    // Limited while still 64 bits wide: cast directly, a 3 GiB file would come out as -1073741824.
    return qint32(std::min<qint64>(file.size(), std::numeric_limits<qint32>::max()));
}

QString StripTrailingSlash(const QString& S) {
    if (S.size() > 1 && (S.endsWith('/') || S.endsWith('\\')))
        return S.chopped(1);
    return S;
}

TSimpleFTP::TSimpleFTP(QObject* AOwner)
    : TWinInetControl(AOwner) {
    Port = 21;
    QuickProgress = false;
}

TSimpleFTP::~TSimpleFTP() {
    // Must be set before Disconnect, which then takes the status callback off before it closes the
    // connection.
    FDestroying = true;
    TSimpleFTP::Disconnect();
}

bool TSimpleFTP::Connect() {
    const bool result = TWinInetControl::Connect();
    // The handler gets both strings by reference and may change them, so it runs before the login
    // uses them.
    if (OnLogin)
        OnLogin(this, UserName, Password);
    if (FSession && !FConnection)
        FConnection = inet::internetConnectFtp(FSession, HostName, quint16(Port), UserName,
                                               Password, FConnectFlags, this);
    // Read at once, because closing the session below could replace the error that HandleError is
    // to report.
    const quint32 error = inet::lastError();
    if (FConnection) {
        FLoginResponse = GetLastResponseText();
        if (!FRemoteDir.isEmpty())
            SetRemoteDir(FRemoteDir);
        if (OnConnected)
            OnConnected(this);
        return true;
    }
    CloseInetHandle(FSession);
    HandleError(error);
    return result;
}

bool TSimpleFTP::Disconnect() {
    // The destructor comes through here, and an exception leaving a destructor would end the
    // program.
    try {
        // No reports while the object goes away.
        if (FDestroying)
            inet::setStatusCallback(FConnection, nullptr);
        CloseInetHandle(FConnection);
        return TWinInetControl::Disconnect();
    } catch (const std::exception&) {
        return false;
    }
}

bool TSimpleFTP::ChangeDir(const QString& Dir) {
    if (State() != wsConnected) {
        // Only remembered: true here does not mean that the server has such a folder.
        FRemoteDir = Dir;
        return true;
    }
    // The server gets the path without its trailing slash, while FRemoteDir keeps it as given:
    // "/www/" is sent as "/www".
    if (inet::ftpSetCurrentDirectory(FConnection, StripTrailingSlash(Dir))) {
        FRemoteDir = Dir;
        if (OnDirectoryChange)
            OnDirectoryChange(this);
        return true;
    }
    if (!SilentExceptions && FFileSystemType != ftUnknown)
        throw ESimpleFTPError(QStringLiteral("Couldn't change to directory %1").arg(Dir));
    return false;
}

QString TSimpleFTP::RemoteDir() {
    if (State() != wsConnected)
        return FRemoteDir;
    QString dir;
    // The callback is off during the query, so that its traffic is not counted as transfer
    // progress.
    inet::setStatusCallback(FConnection, nullptr);
    const bool ok = inet::ftpGetCurrentDirectory(FConnection, dir);
    inet::setStatusCallback(FConnection, &TWinInetControl::WinInetStatusProc);
    return ok ? dir : FRemoteDir;
}

void TSimpleFTP::SetRemoteDir(const QString& Value) {
    ChangeDir(Value);
}

bool TSimpleFTP::PutFile(const QString& LocalFile, const QString& RemoteFile) {
    if (State() != wsConnected && !SilentExceptions)
        throw ESimpleFTPError(QStringLiteral("Not connected!"));
    if (!QFileInfo::exists(LocalFile) && !SilentExceptions)
        throw ESimpleFTPError(QStringLiteral("Error putting %1 to %2: local file not found")
                                  .arg(LocalFile, RemoteFile));
    // HandleStatus adds to these counters, so they start afresh before the store. FileSizeOf
    // raises EFOpenError for an unreadable file even when SilentExceptions is set.
    FProgress.BytesDone = 0;
    FProgress.BytesTotal = FileSizeOf(LocalFile);
    FProgress.FileName = QFileInfo(LocalFile).fileName();
    const bool ok = inet::ftpPutFile(FConnection, LocalFile, RemoteFile, FTransferFlags, this);
    if (!ok && !SilentExceptions)
        throw ESimpleFTPError(QStringLiteral("Error putting %1 to %2").arg(LocalFile, RemoteFile));
    return ok;
}

// A control connection the server closed is opened again by the layer below.
bool TSimpleFTP::RenameFile(const QString& From, const QString& To) {
    return FConnection && inet::ftpRenameFile(FConnection, From, To);
}

// As in RenameFile, no connection simply gives false, and SilentExceptions plays no part.
bool TSimpleFTP::DeleteFile(const QString& Name) {
    return FConnection && inet::ftpDeleteFile(FConnection, Name);
}

bool TSimpleFTP::GetFileSize(const QString& Name, qint64& Size) {
    return FConnection && inet::ftpGetFileSize(FConnection, Name, Size);
}

void TSimpleFTP::HandleStatus(quint32 Status, const void* Info, quint32 InfoLength) {
    TWinInetControl::HandleStatus(Status, Info, InfoLength);
    if ((Status == inet::StatusRequestSent || Status == inet::StatusResponseReceived) && Info &&
        InfoLength >= sizeof(quint32)) {
        const qint32 old = FProgress.BytesDone;
        // Added in 64 bits, since the sum can pass the qint32 range.
        const qint64 done = qint64(old) + *static_cast<const quint32*>(Info);
        // A report of 0 bytes sets the count to the total, and so does overshooting: 900 of 1000
        // plus 300 gives 1000, not 1200.
        if (done == old || done > FProgress.BytesTotal)
            FProgress.BytesDone = FProgress.BytesTotal;
        else
            FProgress.BytesDone = qint32(done);
        // The name is empty until the first PutFile, so the login's traffic raises no progress
        // event.
        if (OnTransferProgress && !FProgress.FileName.isEmpty())
            OnTransferProgress(this, FProgress);
        if (QuickProgress)
            UpdateProgress();
    }
}

void TSimpleFTP::UpdateProgress() {
    if (QuickProgressMajor) {
        QuickProgressMajor->setMaximum(FProgress.MajorTotal);
        QuickProgressMajor->setValue(FProgress.MajorDone);
    }
    if (QuickProgressMinor) {
        QuickProgressMinor->setMaximum(100);
        // Rounded to nearest, halves to even.
        QuickProgressMinor->setValue(
            FProgress.BytesTotal > 0
                ? int(std::nearbyint(double(FProgress.BytesDone) / FProgress.BytesTotal * 100.0))
                : 0);
    }
    if (QuickLabelMajor && FProgress.MajorTotal > 0)
        QuickLabelMajor->setText(
            QStringLiteral("%1 of %2").arg(FProgress.MajorDone).arg(FProgress.MajorTotal));
    if (QuickLabelMinor && !FProgress.FileName.isEmpty())
        QuickLabelMinor->setText(FProgress.FileName);
}

void TSimpleFTP::SetTransferType(TFTPTransferType Value) {
    switch (Value) {
    case ttBinary:
        FTransferFlags = inet::TransferTypeBinary;
        break;
    case ttAscii:
        FTransferFlags = inet::TransferTypeAscii;
        break;
    case ttUnknown:
        FTransferFlags = inet::TransferTypeUnknown;
        break;
    }
    FTransferType = Value;
}

void TSimpleFTP::SetPassive(bool Value) {
    FPassive = Value;
    // Connect reads the flags when it opens the connection, so a change while connected leaves
    // that connection as it is.
    if (Value)
        FConnectFlags |= inet::FlagPassive;
    else
        FConnectFlags &= ~inet::FlagPassive;
}

void TSimpleFTP::SetSecurity(TFTPSecurity Value) {
    FSecurity = Value;
    // The three modes exclude each other, so all are cleared first; otherwise going from explicit
    // TLS to SSH would leave both set. fsNone sets none, and the passive flag is untouched.
    FConnectFlags &= ~(inet::FlagTlsExplicit | inet::FlagTlsImplicit | inet::FlagSftp);
    if (Value == fsExplicitTls)
        FConnectFlags |= inet::FlagTlsExplicit;
    else if (Value == fsImplicitTls)
        FConnectFlags |= inet::FlagTlsImplicit;
    else if (Value == fsSsh)
        FConnectFlags |= inet::FlagSftp;
}

// ChangeDir uses this type to choose between throwing and returning false, so it is fixed while
// connected. With SilentExceptions a late call is ignored.
void TSimpleFTP::SetFileSystemType(TFTPFileSystemType Value) {
    if (State() != wsConnected) {
        FFileSystemType = Value;
        return;
    }
    if (!SilentExceptions)
        throw ESimpleFTPError(QStringLiteral("Cannot change file system type when connected"));
}
