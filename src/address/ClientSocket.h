#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <stdexcept>

class QTcpSocket;

// Kinds of asynchronous socket failure.
enum class TErrorEvent : int { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept };

// Raised by the error procedure when a socket call fails at once.
class ESocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The non-blocking client socket of the address query, over QTcpSocket: Open
// resolves the host name at once (blocking) and starts connecting; connect,
// read, disconnect and error notifications arrive on the UI thread.
class TClientSocket : public QObject {
    Q_OBJECT
public:
    explicit TClientSocket(QObject* parent = nullptr);
    ~TClientSocket() override;

    QString Host;
    quint16 Port = 0;

    // Resolves Host and starts connecting; an immediate failure calls the error
    // procedure with its code (which raises ESocketError).
    void Open();
    void Close();
    bool Active() const;
    // Everything that has arrived so far.
    QByteArray ReceiveText();
    void SendText(const QByteArray& text);
    // Dotted-decimal local address of the connection, empty when unknown.
    QString LocalAddress() const;

    // The socket layer's error procedure for immediate failures.
    static void SetErrorProc(std::function<void(int errorCode)> proc);

signals:
    void OnConnect(TClientSocket* socket);
    void OnRead(TClientSocket* socket);
    void OnDisconnect(TClientSocket* socket);
    // The handler may set errorCode to 0.
    void OnError(TClientSocket* socket, TErrorEvent event, int& errorCode);

private:
    QTcpSocket* m_socket;
};
