#pragma once

#include "core/ftp/WinInetControl.h"

#include <QString>
#include <functional>
#include <stdexcept>

enum TFTPTransferType : quint8 { ttBinary, ttAscii, ttUnknown };
enum TFTPFileSystemType : quint8 { ftUnix, ftUnknown };

struct TFTPProgressInfo {
    qint32 BytesDone = 0;
    qint32 BytesTotal = 0;
    qint32 MajorDone = 0;
    qint32 MajorTotal = 0;
    QString FileName;
};

using TLoginEvent = std::function<void(QObject* Sender, QString& UserName, QString& Password)>;
using TTransferProgressEvent = std::function<void(QObject* Sender, TFTPProgressInfo ProgressInfo)>;

class ESimpleFTPError : public std::runtime_error {
public:
    explicit ESimpleFTPError(const QString& message);
};

// The file layer's error for a file that cannot be opened.
class EFOpenError : public std::runtime_error {
public:
    explicit EFOpenError(const QString& message);
};

// Size in bytes; raises EFOpenError when the file cannot be opened. Sizes past
// the 32-bit range read as its maximum.
qint32 FileSizeOf(const QString& FileName);
// Removes one trailing "/" or "\", unless that is all there is.
QString StripTrailingSlash(const QString& S);

// FTP on one control connection: log in, change and read the directory, store
// files, with progress reports. Its calls block: run it on a worker thread.
class TSimpleFTP : public TWinInetControl {
    Q_OBJECT
public:
    explicit TSimpleFTP(QObject* AOwner = nullptr);
    ~TSimpleFTP() override;

    bool Connect() override;
    bool Disconnect() override;
    bool ChangeDir(const QString& Dir);
    bool PutFile(const QString& LocalFile, const QString& RemoteFile);
    // In the current directory.
    bool RenameFile(const QString& From, const QString& To);
    bool DeleteFile(const QString& Name);
    // Size of a file in the current directory; -1 when the server cannot tell.
    bool GetFileSize(const QString& Name, qint64& Size);
    void UpdateProgress() override;
    void HandleStatus(quint32 Status, const void* Info, quint32 InfoLength) override;

    QString RemoteDir();
    void SetRemoteDir(const QString& Value);
    TFTPTransferType TransferType() const { return FTransferType; }
    void SetTransferType(TFTPTransferType Value);
    bool Passive() const { return FPassive; }
    void SetPassive(bool Value);
    TFTPSecurity Security() const { return FSecurity; }
    void SetSecurity(TFTPSecurity Value);
    TFTPFileSystemType FileSystemType() const { return FFileSystemType; }
    void SetFileSystemType(TFTPFileSystemType Value);

    const TFTPProgressInfo& ProgressInfo() const { return FProgress; }
    // The server's reply to the login of the last successful Connect.
    const QString& LoginResponse() const { return FLoginResponse; }
    quint32 TransferFlags() const { return FTransferFlags; }
    quint32 ConnectFlags() const { return FConnectFlags; }

    TNotifyEvent OnDirectoryChange;
    TLoginEvent OnLogin;
    TTransferProgressEvent OnTransferProgress;

private:
    QString FLoginResponse;
    QString FRemoteDir;
    TFTPTransferType FTransferType = ttBinary;
    quint32 FTransferFlags = inet::TransferTypeBinary;
    inet::Connection* FConnection = nullptr;
    TFTPProgressInfo FProgress;
    bool FPassive = false;
    TFTPSecurity FSecurity = fsNone;
    TFTPFileSystemType FFileSystemType = ftUnix;
};
