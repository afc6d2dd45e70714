/*
 * Keeps one Internet session and the connection state that goes with it. Connect opens the session
 * and hands it the stored settings, but makes no connection itself. Status reports come back
 * through WinInetStatusProc to the virtual HandleStatus, which turns them into states; SetState
 * stores each change and tells the listener and the status text. Timeouts and retries live in the
 * object and are copied to the session whenever one is open, so they can be set before or after
 * Connect.
 */
#include "core/ftp/WinInetControl.h"

#include <QCoreApplication>

namespace {
// FRequestFlags starts with this same bit in the header, matching a cache that is off by default;
// change both together.
constexpr quint32 RequestFlagReload = 0x80000000;
}

EWinInetError::EWinInetError(const QString& message)
    : std::runtime_error(message.toStdString()) {}

TWinInetControl::TWinInetControl(QObject* AOwner)
    : QObject(AOwner) {
    SetResolveNames(rnLocal);
}

// With FDestroying set, Disconnect skips SetState altogether, so no handler is called with a
// half-destroyed Sender.
TWinInetControl::~TWinInetControl() {
    FDestroying = true;
    // The descendant has already closed its handles; this is the base part.
    TWinInetControl::Disconnect();
}

// True means the state was already wsConnected and nothing was done. False means only that the
// session has been prepared, not that an error occurred.
bool TWinInetControl::Connect() {
    if (FState == wsConnected)
        return true;
    // An open session is kept, so access type, proxy, bypass list, Cancel, CAFile and HostKeyCheck
    // are read only on opening. Later changes to them take effect after a Disconnect and a new
    // Connect.
    if (!FSession) {
        QString bypass;
        for (const QString& line : FProxyBypassList)
            bypass += line + "\r\n";
        FSession = inet::internetOpen(QCoreApplication::applicationName(), FAccessType,
                                      FResolveNames == rnProxy ? ProxyName : QString(), bypass);
        if (FSession) {
            FSession->cancel = Cancel;
            FSession->caFile = CAFile;
            FSession->hostKeyCheck = HostKeyCheck;
        }
    }
    InstallStatusCallback();
    // Values set before the session existed were only stored; passing them through their own
    // setters again copies them into it. Without a session the setters just keep them.
    SetConnectRetries(FConnectRetries);
    SetConnectTimeout(FConnectTimeout);
    setTransferTimeout(m_transferTimeout);
    setTlsTimeout(m_tlsTimeout);
    return false;
}

// CloseInetHandle clears FSession before closing the handle, so nothing called during the close
// finds the old pointer. OnDisconnected needs a real change of state, so a repeated call reports
// nothing.
bool TWinInetControl::Disconnect() {
    CloseInetHandle(FSession);
    if (!FDestroying && SetState(wsDisconnected) && OnDisconnected)
        OnDisconnected(this);
    return true;
}

// The state changes before any throw, so it is right for whoever catches. With SilentExceptions,
// the default, this returns normally and the caller must not take the return for success.
void TWinInetControl::HandleError(quint32 ErrorCode) {
    SetState(wsDisconnected);
    if (SilentExceptions)
        return;
    switch (ErrorCode) {
    case inet::ErrorTimeout:
        throw EWinInetError(QStringLiteral("Connection to %1 timed out").arg(HostName));
    case inet::ErrorInternalError:
        throw EWinInetError(QStringLiteral("Internal WININET error"));
    case inet::ErrorNameNotResolved:
        throw EWinInetError(QStringLiteral("Unable to resolve host name '%1'").arg(HostName));
    case inet::ErrorIncorrectUserName:
        throw EWinInetError(
            QStringLiteral("Bad user name: '%1' connecting to %2").arg(UserName, HostName));
    case inet::ErrorIncorrectPassword:
        throw EWinInetError(QStringLiteral("Bad password connecting to %1").arg(HostName));
    case inet::ErrorCertificateDate:
    case inet::ErrorCertificateName:
    case inet::ErrorCertificateAuthority:
    case inet::ErrorTlsRefused:
    case inet::ErrorTlsFailed:
        throw EWinInetError(QStringLiteral("TLS connection to %1 failed").arg(HostName));
    case inet::ErrorLoginFailure:
    case inet::ErrorCannotConnect:
        throw EWinInetError(QStringLiteral("Unable to connect to %1").arg(HostName));
    default:
        throw EWinInetError(QStringLiteral("General Connection Error to %1").arg(HostName));
    }
}

void TWinInetControl::HandleStatus(quint32 Status, const void*, quint32) {
    switch (Status) {
    case inet::StatusResolvingName:
        SetState(wsResolving);
        break;
    case inet::StatusNameResolved:
        SetState(wsResolved);
        break;
    case inet::StatusConnectingToServer:
        SetState(wsConnecting);
        break;
    case inet::StatusConnectedToServer:
        SetState(wsConnected);
        break;
    case inet::StatusClosingConnection:
        SetState(wsDisconnecting);
        break;
    case inet::StatusConnectionClosed:
        SetState(wsDisconnected);
        break;
    default:
        break;
    }
}

// Returns true only for a real change, which callers use to avoid repeated events. FState is
// stored before the handler runs, so State() and GetStateText() already give the new state inside
// it.
bool TWinInetControl::SetState(TWinInetState NewState) {
    if (NewState == FState)
        return false;
    FState = NewState;
    if (OnStateChange)
        OnStateChange(this, NewState);
    if (QuickProgress && QuickStatus)
        QuickStatus->setText(GetStateText());
    return true;
}

QString TWinInetControl::GetStateText() const {
    switch (FState) {
    case wsDisconnecting:
        return QStringLiteral("Disconnecting from %1").arg(HostName);
    case wsDisconnected:
        return QStringLiteral("No connection");
    case wsConnecting:
        return QStringLiteral("Connecting to %1").arg(HostName);
    case wsConnected:
        return QStringLiteral("Connected to %1").arg(HostName);
    case wsResolving:
        return QStringLiteral("Resolving name %1").arg(HostName);
    case wsResolved:
        return QStringLiteral("Resolved name %1").arg(HostName);
    }
    // Reached only by a value outside the enum, since each enumerator returns above.
    return QStringLiteral("Unknown state!  Contact support ...");
}

QString TWinInetControl::GetLastResponseText() const {
    const QString text = inet::lastResponse();
    return text.isEmpty() ? QStringLiteral("No error description available") : text;
}

// The session's value once there is one.
int TWinInetControl::ConnectRetries() const {
    return FSession ? int(FSession->connectRetries) : FConnectRetries;
}

void TWinInetControl::SetConnectRetries(int Value) {
    FConnectRetries = Value;
    if (FSession)
        FSession->connectRetries = quint32(FConnectRetries);
}

int TWinInetControl::ConnectTimeout() const {
    return FSession ? int(FSession->connectTimeout) : FConnectTimeout;
}

void TWinInetControl::SetConnectTimeout(int Value) {
    // Only 0 selects the default here; the result is stored, so ConnectTimeout never reports the 0
    // that was passed.
    FConnectTimeout = Value == 0 ? inet::DefaultConnectTimeout : Value;
    if (FSession)
        FSession->connectTimeout = quint32(FConnectTimeout);
}

void TWinInetControl::setTransferTimeout(int ms) {
    // Negative values also become the default, so the conversion to quint32 below cannot wrap: -1
    // is stored as 60000, not sent as 4294967295.
    m_transferTimeout = ms <= 0 ? inet::DefaultTransferTimeout : ms;
    if (FSession)
        FSession->transferTimeout = quint32(m_transferTimeout);
}

void TWinInetControl::setTlsTimeout(int ms) {
    m_tlsTimeout = ms <= 0 ? inet::DefaultTlsTimeout : ms;
    if (FSession)
        FSession->tlsTimeout = quint32(m_tlsTimeout);
}

// The flag is the inverse of the setting: cache on clears the reload bit, cache off sets it. Other
// bits in FRequestFlags stay as they are.
void TWinInetControl::SetEnableCache(bool Value) {
    FEnableCache = Value;
    if (Value)
        FRequestFlags &= ~RequestFlagReload;
    else
        FRequestFlags |= RequestFlagReload;
}

// Keeps FAccessType in step with FResolveNames. Connect passes ProxyName only for rnProxy.
void TWinInetControl::SetResolveNames(TResolveNames Value) {
    FResolveNames = Value;
    switch (Value) {
    case rnLocal:
        FAccessType = inet::OpenTypeDirect;
        break;
    case rnPreConfig:
        FAccessType = inet::OpenTypePreconfig;
        break;
    case rnProxy:
        FAccessType = inet::OpenTypeProxy;
        break;
    }
}

void TWinInetControl::InstallStatusCallback() {
    inet::setStatusCallback(FSession, &TWinInetControl::WinInetStatusProc);
}

// Context must be the address of a TWinInetControl, converted from that very type, because the
// cast from void* checks nothing. HandleStatus is virtual, so a descendant's override sees each
// report first.
void TWinInetControl::WinInetStatusProc(inet::Handle*, void* Context, quint32 Status,
                                        const void* Info, quint32 InfoLength) {
    static_cast<TWinInetControl*>(Context)->HandleStatus(Status, Info, InfoLength);
}
