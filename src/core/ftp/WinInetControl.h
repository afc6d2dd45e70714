#pragma once

#include "core/ftp/InetSession.h"
#include "core/platform/CancelToken.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

enum TWinInetState : quint8 {
    wsDisconnecting = 0,
    wsDisconnected = 1,
    wsConnecting = 2,
    wsConnected = 3,
    wsResolving = 4,
    wsResolved = 5,
};

enum TResolveNames : quint8 { rnLocal, rnPreConfig, rnProxy };

// What the component's linked progress controls need of a display; the window
// adapts its widgets to these, so the component itself needs none.
class TQuickProgressBar {
public:
    virtual ~TQuickProgressBar() = default;
    virtual void setMaximum(int maximum) = 0;
    virtual void setValue(int value) = 0;
};
class TQuickText {
public:
    virtual ~TQuickText() = default;
    virtual void setText(const QString& text) = 0;
};

using TNotifyEvent = std::function<void(QObject* Sender)>;
using TStateChangeEvent = std::function<void(QObject* Sender, TWinInetState NewState)>;

// Messages are UTF-8 in what().
class EWinInetError : public std::runtime_error {
public:
    explicit EWinInetError(const QString& message);
};

// One Internet session with its connection state; the protocol comes from a
// descendant. Owned and freed like any QObject.
class TWinInetControl : public QObject {
    Q_OBJECT
public:
    explicit TWinInetControl(QObject* AOwner = nullptr);
    ~TWinInetControl() override;

    virtual bool Connect();
    virtual bool Disconnect();
    virtual void UpdateProgress() = 0;
    virtual void HandleError(quint32 ErrorCode);
    virtual void HandleStatus(quint32 Status, const void* Info, quint32 InfoLength);

    bool SetState(TWinInetState NewState);
    QString GetStateText() const;
    QString GetLastResponseText() const;
    TWinInetState State() const { return FState; }

    int ConnectRetries() const;
    void SetConnectRetries(int Value);
    int ConnectTimeout() const;
    void SetConnectTimeout(int Value);
    // How long a transfer or a wait for a reply may go without progress
    // before it fails (ms). 0 is stored as the default, 60000.
    int transferTimeout() const { return m_transferTimeout; }
    void setTransferTimeout(int ms);
    // How long a TLS handshake, with the wait for the reply to AUTH TLS, may
    // take (ms); the TCP connect before it keeps ConnectTimeout. 0 is stored
    // as the default, 30000.
    int tlsTimeout() const { return m_tlsTimeout; }
    void setTlsTimeout(int ms);
    bool EnableCache() const { return FEnableCache; }
    void SetEnableCache(bool Value);
    TResolveNames ResolveNames() const { return FResolveNames; }
    void SetResolveNames(TResolveNames Value);
    const QStringList& ProxyBypassList() const { return FProxyBypassList; }
    void SetProxyBypassList(const QStringList& Value) { FProxyBypassList = Value; }
    quint32 AccessType() const { return FAccessType; }
    quint32 RequestFlags() const { return FRequestFlags; }

    // Read and written directly.
    QString HostName;
    QString UserName;
    QString Password;
    int Port = 0;
    QString ProxyName;
    bool QuickProgress = false;
    TQuickProgressBar* QuickProgressMajor = nullptr;
    TQuickProgressBar* QuickProgressMinor = nullptr;
    TQuickText* QuickLabelMajor = nullptr;
    TQuickText* QuickLabelMinor = nullptr;
    TQuickText* QuickStatus = nullptr; // a status bar's text
    // Cancelling it abandons a connection or transfer at once, from any thread.
    std::shared_ptr<CancelToken> Cancel;
    // A PEM file of authorities trusted for TLS besides the system's.
    QString CAFile;
    // Decides on an SSH server's host key; without one, every key is refused.
    inet::HostKeyCheck HostKeyCheck;
    bool SilentExceptions = true;

    TNotifyEvent OnConnected;
    TNotifyEvent OnDisconnected;
    TStateChangeEvent OnStateChange;

protected:
    template <class H> void CloseInetHandle(H*& Handle) {
        inet::internetCloseHandle(std::exchange(Handle, nullptr));
    }
    void InstallStatusCallback();
    static void WinInetStatusProc(inet::Handle* hInternet, void* Context, quint32 Status,
                                  const void* Info, quint32 InfoLength);

    inet::Session* FSession = nullptr;
    quint32 FConnectFlags = 0;
    // Set while the destructor runs: no events, no reports.
    bool FDestroying = false;

private:
    int FConnectRetries = inet::DefaultConnectRetries;
    quint32 FAccessType = inet::OpenTypeDirect;
    TResolveNames FResolveNames = rnLocal;
    int FConnectTimeout = inet::DefaultConnectTimeout;
    int m_transferTimeout = inet::DefaultTransferTimeout;
    int m_tlsTimeout = inet::DefaultTlsTimeout;
    TWinInetState FState = wsDisconnected;
    QStringList FProxyBypassList;
    bool FEnableCache = false;
    quint32 FRequestFlags = 0x80000000;
};
