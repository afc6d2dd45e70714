#pragma once

// The Internet session layer under the FTP component: sessions and FTP
// connections over libcurl's easy interface, used synchronously on the calling
// thread. Status reports, access types and error codes are those of the
// Windows Internet library the component was written for (the error codes in
// InetCodes.h).

#include "core/ftp/InetCodes.h"
#include "core/platform/CancelToken.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <memory>

namespace inet {

// Status reports.
inline constexpr quint32 StatusResolvingName = 10;
inline constexpr quint32 StatusNameResolved = 11;
inline constexpr quint32 StatusConnectingToServer = 20;
inline constexpr quint32 StatusConnectedToServer = 21;
inline constexpr quint32 StatusRequestSent = 31;      // info: quint32 byte count
inline constexpr quint32 StatusResponseReceived = 41; // info: quint32 byte count
inline constexpr quint32 StatusClosingConnection = 50;
inline constexpr quint32 StatusConnectionClosed = 51;

// Access types.
inline constexpr quint32 OpenTypePreconfig = 0;
inline constexpr quint32 OpenTypeDirect = 1;
inline constexpr quint32 OpenTypeProxy = 3;

// Connect flags and transfer types.
inline constexpr quint32 FlagPassive = 0x08000000;
// TLS after AUTH TLS, or from the first byte; data connections are protected too.
inline constexpr quint32 FlagTlsExplicit = 0x00000100;
inline constexpr quint32 FlagTlsImplicit = 0x00000200;
// SFTP over SSH instead of FTP; the paths mean the same as over FTP.
inline constexpr quint32 FlagSftp = 0x00000400;
inline constexpr quint32 TransferTypeUnknown = 0;
inline constexpr quint32 TransferTypeAscii = 1;
inline constexpr quint32 TransferTypeBinary = 2;

inline constexpr int DefaultConnectTimeout = 300000;
inline constexpr int DefaultConnectRetries = 3;
inline constexpr int DefaultTransferTimeout = 60000;
inline constexpr int DefaultTlsTimeout = 30000;

class Handle;

// Called on the calling thread, during the call, for every report of an
// operation whose handle has a non-zero context.
using StatusCallback = void (*)(Handle* handle, void* context, quint32 status, const void* info,
                                quint32 infoLength);

class Handle {
public:
    virtual ~Handle() = default;
    // Connections start with their session's.
    StatusCallback statusCallback = nullptr;
};
inline void setStatusCallback(Handle* handle, StatusCallback callback) {
    if (handle)
        handle->statusCallback = callback;
}

// SSH: decides on the server's host key (its wire-format blob) before the
// password goes out; without one, every key is refused. Called on the
// connecting thread.
using HostKeyCheck = std::function<bool(const QString& host, quint16 port, const QByteArray& key)>;

// What the connections of a session are made with; changes apply to those
// made after them.
class Session : public Handle {
public:
    quint32 accessType = OpenTypeDirect;
    QByteArray proxy;
    QByteArray noProxy;
    quint32 connectTimeout = DefaultConnectTimeout; // ms
    quint32 connectRetries = DefaultConnectRetries;
    // Bound on a wait without progress (no byte moves and no reply arrives), ms.
    quint32 transferTimeout = DefaultTransferTimeout;
    // Bound on a TLS handshake, with the wait for the reply to AUTH TLS, ms; the
    // TCP connect before it keeps the connect time-out.
    quint32 tlsTimeout = DefaultTlsTimeout;
    // Connections give up as soon as it is cancelled (their sockets are
    // registered with it), and then close without waiting for the server.
    std::shared_ptr<CancelToken> cancel;
    // Authorities trusted for TLS besides the system's: a PEM file, or none.
    QString caFile;
    HostKeyCheck hostKeyCheck;
};
// An FTP or SFTP connection, made by internetConnectFtp.
class Connection : public Handle {};

// Opens a session; null when libcurl cannot be initialised.
Session* internetOpen(const QString& agent, quint32 accessType, const QString& proxy,
                      const QString& proxyBypass);

// Connects and logs in on one control connection of a session internetOpen
// gave; null on failure, with the code in lastError(). An empty user name logs
// in anonymously. File and folder names go to the server in UTF-8 (with OPTS
// UTF8 ON where FEAT offers it).
Connection* internetConnectFtp(Session* session, const QString& host, quint16 port,
                               const QString& user, const QString& password, quint32 flags,
                               void* context);
bool ftpSetCurrentDirectory(Connection* connection, const QString& dir);
bool ftpGetCurrentDirectory(Connection* connection, QString& dir);
// Stores the local file under remoteFile, relative to the current directory.
bool ftpPutFile(Connection* connection, const QString& localFile, const QString& remoteFile,
                quint32 transferType, void* context);
// Files of the current directory: renamed (RNFR and RNTO; over SFTP, rename)
// and deleted (DELE; rm).
bool ftpRenameFile(Connection* connection, const QString& from, const QString& to);
bool ftpDeleteFile(Connection* connection, const QString& name);
// The size in bytes of a file of the current directory (FTP SIZE, SFTP stat);
// -1 when the server has no way to tell.
bool ftpGetFileSize(Connection* connection, const QString& name, qint64& size);
// Releases the handle. A connection that is busy in an outer call is aborted
// and released when that call returns.
bool internetCloseHandle(Handle* handle);

// The failure code of the last operation on this thread.
quint32 lastError();
// The last server reply received on this thread (after a login: the reply to
// it); empty when there is none.
QString lastResponse();
// The bound (ms) that ran out when the last operation on this thread failed
// with ErrorTimeout or ErrorDataTimeout: the connect time-out before the
// connection stood, the transfer time-out after, the TLS time-out during a
// handshake.
quint32 lastTimeout();
// Whether the last call's failed connect met the other kind of security.
TTlsMismatch lastTlsMismatch();
// The wait (ms) a connect that timed out really had: the kernel may give up on
// unanswered SYNs (ETIMEDOUT in osErrno) before the bound, after elapsedMs.
quint32 connectWait(quint32 boundMs, qint64 elapsedMs, long osErrno);
// Why the last internetOpen on this thread returned null, in the words of the
// status list; empty after one that succeeded.
QString lastOpenFailure();

} // namespace inet
