/*
 * Runs one TCP or TLS connection at a time for its owner and turns the Qt socket's signals into
 * the events of TClientSocket. Open closes whatever was there, finds the address, starts the
 * deadline, lets useSocket pick the socket and begins connecting; the private slots then update
 * the flags and pass their events through deliver. Failures that Open finds before connecting go
 * to the thread's error procedure and throw, later ones go through reportError to OnError. Close
 * advances m_generation, which makes events still queued from an earlier Open fall away.
 */
#include "core/address/ClientSocket.h"

#include "core/platform/HostPort.h"
#include "core/platform/TlsTrust.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QSslSocket>
#include <string>

namespace {

// One procedure per thread: what SetErrorProc stores on one thread is not seen on another, where
// the slot stays empty until set there.
std::function<void(int)>& errorProc() {
    thread_local std::function<void(int)> proc;
    return proc;
}

// Qt numbers its errors from -1, but a code of 0 means "handled": shift them.
constexpr int ErrorBase = 10000;

// HostNotFoundError is 2 and becomes 10002; UnknownSocketError is -1 and becomes 9999, so neither
// can be taken for 0. ErrorKind takes the shift off again.
int errorCode(QAbstractSocket::SocketError error) {
    return ErrorBase + int(error);
}

[[noreturn]] void raiseImmediate(int code) {
    if (errorProc())
        errorProc()(code);
    // Reached when no procedure is set or the procedure returns; Open relies on never getting past
    // this call.
    throw ESocketError("socket error " + std::to_string(code));
}

} // namespace

TClientSocket::TClientSocket(QObject* parent)
    : QObject(parent) {
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &TClientSocket::waitExpired);
    // From here on m_socket is never null, which the other methods rely on without a check.
    useSocket(false);
}

TClientSocket::~TClientSocket() {
    // No events from a socket that is going away.
    disconnect(m_socket, nullptr, this, nullptr);
}

// Constructing a QSslSocket loads the TLS backend and its libraries, so a
// plain query never makes one.
void TClientSocket::useSocket(bool secure) {
    if (m_socket && secure == m_tlsSocket)
        return;
    if (m_socket) {
        // Open may run inside one of the old socket's own signals.
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        m_socket->deleteLater();
    }
    m_tlsSocket = secure;
    if (secure) {
        auto* tls = new QSslSocket(this);
        connect(tls, &QSslSocket::encrypted, this, &TClientSocket::encrypted);
        // Not ignored: a refused certificate ends the handshake with an error.
        connect(tls, &QSslSocket::sslErrors, this,
                [this](const QList<QSslError>& errors) { m_certificateErrors = errors; });
        m_socket = tls;
    } else {
        m_socket = new QTcpSocket(this);
    }
    m_socket->setProxy(QNetworkProxy::NoProxy);
    connect(m_socket, &QTcpSocket::connected, this, &TClientSocket::connected);
    connect(m_socket, &QTcpSocket::readyRead, this, &TClientSocket::readyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &TClientSocket::disconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &TClientSocket::socketError);
}

void TClientSocket::SetErrorProc(std::function<void(int errorCode)> proc) {
    errorProc() = std::move(proc);
}

QAbstractSocket::SocketError TClientSocket::ErrorKind(int errorCode) {
    return QAbstractSocket::SocketError(errorCode - ErrorBase);
}

void TClientSocket::Open() {
    Close();
    m_localAddress.clear();
    m_certificateErrors.clear();
    m_received = 0;
    m_sent = false;
    if (Host.isEmpty() || Port == 0)
        raiseImmediate(errorCode(QAbstractSocket::HostNotFoundError));

    // An Address that is set but null means the lookup found nothing: it fails below instead of
    // starting a second lookup.
    const QHostAddress target = Address ? *Address
                                        : firstAddress(Host, Ipv6 ? QAbstractSocket::IPv6Protocol
                                                                  : QAbstractSocket::IPv4Protocol);
    if (target.isNull())
        raiseImmediate(errorCode(QAbstractSocket::HostNotFoundError));

    // The wait starts after the lookup and its checks, so a blocking lookup does not use up
    // WaitTimeout and a throw above leaves no timer running.
    m_waiting = true;
    m_deadline.start(WaitTimeout);
    // Qt may report a refused or completed connect from inside connectToHost;
    // such events are delivered once Open has returned.
    useSocket(Secure);
    m_inOpen = true;
    if (Secure) {
        auto* tls = static_cast<QSslSocket*>(m_socket);
        tls->setSslConfiguration(TlsConfig ? *TlsConfig : tlsConfiguration(CAFile));
        tls->connectToHostEncrypted(target.toString(), Port, Host);
    } else {
        m_socket->connectToHost(target, Port);
    }
    m_inOpen = false;
}

void TClientSocket::Close() {
    // The counter and flags change before abort, which can raise the disconnect event at once: its
    // handler must find the wait over and the timer stopped.
    ++m_generation;
    m_waiting = false;
    m_connected = false;
    m_deadline.stop();
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
}

bool TClientSocket::Active() const {
    return m_socket->state() != QAbstractSocket::UnconnectedState;
}

QByteArray TClientSocket::ReceiveText() {
    const QByteArray data = m_socket->readAll();
    // Bytes handed out stay counted towards MaxReceive: with 1,000,000 read and 50,000 waiting,
    // readyRead sees 1,050,000 against the default 1,048,576.
    m_received += data.size();
    return data;
}

void TClientSocket::SendText(const QByteArray& text) {
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        reportError(TErrorEvent::eeSend, errorCode(QAbstractSocket::NetworkError));
    else if (m_socket->write(text) < 0)
        reportError(TErrorEvent::eeSend, errorCode(m_socket->error()));
    else
        m_sent = true;
}

QString TClientSocket::LocalAddress() const {
    return m_localAddress;
}

QString TClientSocket::ErrorString() const {
    return m_socket->errorString();
}

void TClientSocket::EndWait() {
    m_waiting = false;
    m_deadline.stop();
}

void TClientSocket::deliver(std::function<void()> event) {
    if (!m_inOpen) {
        event();
        return;
    }
    // Copied now and compared when the event loop runs the event. If Close or another Open came in
    // between, the event belongs to a connection already given up and is dropped.
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation, event] {
            if (generation == m_generation)
                event();
        },
        Qt::QueuedConnection);
}

void TClientSocket::reportError(TErrorEvent event, int errorCode) {
    deliver([this, event, errorCode] {
        // The handler changes this copy through the reference. One that opens the socket again
        // must set it to 0, or the Close below ends the new connection.
        int code = errorCode;
        emit OnError(this, event, code);
        if (code != 0)
            Close();
    });
}

void TClientSocket::connected() {
    bool ok = false;
    const quint32 ip = m_socket->localAddress().toIPv4Address(&ok);
    m_localAddress = ok ? QHostAddress(ip).toString() : QString();
    if (Secure)
        return; // connected once the handshake is done
    m_connected = true;
    deliver([this] { emit OnConnect(this); });
}

void TClientSocket::encrypted() {
    m_connected = true;
    deliver([this] { emit OnConnect(this); });
}

void TClientSocket::readyRead() {
    if (m_waiting && m_received + m_socket->bytesAvailable() > MaxReceive) {
        // Ended first so that the deadline cannot report the same wait again. Exactly MaxReceive
        // bytes still pass, and once the wait is over no limit applies.
        EndWait();
        reportError(TErrorEvent::eeGeneral, errorCode(QAbstractSocket::SocketResourceError));
        return;
    }
    deliver([this] { emit OnRead(this); });
}

void TClientSocket::disconnected() {
    deliver([this] { emit OnDisconnect(this); });
}

void TClientSocket::socketError() {
    const QAbstractSocket::SocketError error = m_socket->error();
    const bool sendPending = m_socket->bytesToWrite() > 0;
    // A close by the peer is the normal end of an HTTP/1.0 reply; the
    // disconnect event follows. It is a failure only when it cut off a send,
    // or the TLS handshake.
    const bool handshaking = Secure && !m_connected;
    if (error == QAbstractSocket::RemoteHostClosedError && !sendPending && !handshaking)
        return;
    // The order of the tests matters: m_connected is still false during a handshake, so the TLS
    // cases come before eeConnect. A refused TCP connect with Secure set matches neither TLS case
    // and becomes eeConnect.
    TErrorEvent event = TErrorEvent::eeReceive;
    if (error == QAbstractSocket::SslHandshakeFailedError ||
        (handshaking && error == QAbstractSocket::RemoteHostClosedError))
        event = TErrorEvent::eeTls;
    else if (!m_connected)
        event = TErrorEvent::eeConnect;
    else if (sendPending)
        event = TErrorEvent::eeSend;
    reportError(event, errorCode(error));
}

void TClientSocket::waitExpired() {
    m_waiting = false;
    // With Secure, m_connected waits for encrypted, so a stalled handshake counts as eeConnect.
    reportError(m_connected ? TErrorEvent::eeGeneral : TErrorEvent::eeConnect,
                errorCode(QAbstractSocket::SocketTimeoutError));
}
