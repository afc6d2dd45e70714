#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>
#include <stdexcept>

class QTcpSocket;

// Kinds of asynchronous socket failure.
// eeTls: the TLS handshake failed, for a refused certificate or otherwise.
enum class TErrorEvent : int {
    eeGeneral,
    eeSend,
    eeReceive,
    eeConnect,
    eeDisconnect,
    eeAccept,
    eeTls
};

// Raised by the error procedure when a socket call fails at once.
class ESocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The non-blocking client socket of the address query, over QTcpSocket, or
// QSslSocket once a connection is Secure (only then is TLS loaded): Open
// resolves the host name at once (blocking, unless the caller has done it)
// and starts connecting; connect, read, disconnect and error notifications
// arrive on the UI thread, never from inside Open.
//
// Open also starts a bounded wait for the answer, which the owner ends with
// EndWait once it has what it asked for. A wait that runs past WaitTimeout, or
// more than MaxReceive bytes arriving during it, is reported as an error:
// eeConnect while still connecting, eeGeneral afterwards. A remote close does
// not end the wait; Close does.
//
// With Secure set the connection is TLS from the first byte, Host being the
// name sent and checked against the certificate; the connect event comes
// once the handshake has succeeded, so nothing is ever sent to a peer whose
// certificate was refused.
class TClientSocket : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultWaitTimeout = 30000;
    static constexpr qint64 DefaultMaxReceive = 1024 * 1024;

    explicit TClientSocket(QObject* parent = nullptr);
    ~TClientSocket() override;

    QString Host;
    quint16 Port = 0;
    int WaitTimeout = DefaultWaitTimeout; // milliseconds
    qint64 MaxReceive = DefaultMaxReceive;
    bool Secure = false;
    QString CAFile;    // further trusted authorities for Secure, as TlsTrust takes them
    bool Ipv6 = false; // over IPv6 only; otherwise over IPv4 only
    // Host's address when the caller has looked it up (null: the name has
    // none of the family); unset, Open looks it up itself.
    std::optional<QHostAddress> Address;
    // The configuration of a Secure connection when the caller has made it;
    // unset, Open makes it from CAFile.
    std::optional<QSslConfiguration> TlsConfig;

    // Resolves Host to its first address of the family and starts connecting; an
    // immediate failure (no host, unknown host, port 0) calls the error
    // procedure with its code, which raises ESocketError.
    void Open();
    // Closes the connection (raising the disconnect event when it was
    // connected) and ends the wait. Harmless when already closed.
    void Close();
    bool Active() const;
    // Everything that has arrived so far.
    QByteArray ReceiveText();
    // Queues the text in one write; a socket that is not connected reports a
    // send error.
    void SendText(const QByteArray& text);
    // Dotted-decimal local address of the connection, empty when unknown.
    QString LocalAddress() const;
    // Something was sent since Open.
    bool Sent() const { return m_sent; }
    // The faults of the certificate refused by the latest handshake.
    QList<QSslError> CertificateErrors() const { return m_certificateErrors; }
    // The socket layer's text for the latest error.
    QString ErrorString() const;

    bool Waiting() const { return m_waiting; }
    void EndWait();

    // The socket layer's error procedure for immediate failures.
    static void SetErrorProc(std::function<void(int errorCode)> proc);
    // What the error code of OnError or of the error procedure means.
    static QAbstractSocket::SocketError ErrorKind(int errorCode);

signals:
    void OnConnect(TClientSocket* socket);
    void OnRead(TClientSocket* socket);
    void OnDisconnect(TClientSocket* socket);
    // A handler that has dealt with the error sets errorCode to 0; otherwise
    // the connection is closed.
    void OnError(TClientSocket* socket, TErrorEvent event, int& errorCode);

private:
    void useSocket(bool secure);
    void deliver(std::function<void()> event);
    void reportError(TErrorEvent event, int errorCode);
    void connected();
    void encrypted();
    void readyRead();
    void disconnected();
    void socketError();
    void waitExpired();

    QTcpSocket* m_socket = nullptr;
    bool m_tlsSocket = false; // m_socket is a QSslSocket
    QTimer m_deadline;
    QString m_localAddress;
    QList<QSslError> m_certificateErrors;
    qint64 m_received = 0;
    quint64 m_generation = 0;
    bool m_inOpen = false;
    bool m_connected = false;
    bool m_waiting = false;
    bool m_sent = false;
};
