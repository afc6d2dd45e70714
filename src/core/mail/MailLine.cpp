#include "MailLine.h"

#include "HostPort.h"
#include "TcpConnect.h"

#include "TlsTrust.h"

#include <QDeadlineTimer>
#include <QSslSocket>

#include <algorithm>

MailWaits& mailWaits() {
    static MailWaits waits;
    return waits;
}

MailSocket::MailSocket(std::unique_ptr<QSslSocket> socket, const MailWaits& waits)
    : m_socket(std::move(socket))
    , m_waits(waits)
    , m_dialogue(waits.dialogueMs)
    , m_descriptor(m_socket->socketDescriptor()) {}

MailSocket::~MailSocket() {
    if (m_waits.cancel)
        m_waits.cancel->remove(m_descriptor);
    // send() waited for its bytes to go out, so nothing is lost here.
    m_socket->disconnectFromHost();
    m_socket->abort();
}

qint64 MailSocket::send(const QByteArray& bytes) {
    if (m_broken || m_socket->state() != QAbstractSocket::ConnectedState)
        return -1;
    const qint64 written = m_socket->write(bytes);
    if (written < 0)
        return -1;
    const QDeadlineTimer deadline(m_waits.readMs);
    while (m_socket->bytesToWrite() > 0) {
        if (!m_socket->waitForBytesWritten(int(deadline.remainingTime()))) {
            m_broken = true;
            return -1;
        }
    }
    return written;
}

QByteArray MailSocket::receive(qint64 maxBytes, int waitMs) {
    if (!m_pending.isEmpty()) {
        QByteArray part = m_pending.left(maxBytes);
        m_pending.remove(0, part.size());
        return part;
    }
    if (m_socket->bytesAvailable() == 0) {
        const int wait = int(std::min<qint64>(waitMs, m_dialogue.remainingTime()));
        if (m_broken || wait <= 0 || !m_socket->waitForReadyRead(wait)) {
            m_broken = true;
            return {};
        }
    }
    return m_socket->read(maxBytes);
}

bool MailSocket::startTls(const QString& host, const QSslConfiguration& config) {
    if (m_broken)
        return false;
    m_socket->setSslConfiguration(config);
    m_socket->setPeerVerifyName(host);
    m_socket->startClientEncryption();
    if (m_socket->waitForEncrypted(m_waits.connectMs))
        return true;
    const QList<QSslError> errors = m_socket->sslHandshakeErrors();
    m_tlsFailure = errors.isEmpty()
                       ? QStringLiteral("TLS-Verbindung gescheitert: ") + m_socket->errorString()
                       : QStringLiteral("Zertifikat ungültig: ") + certificateProblem(errors);
    m_broken = true;
    return false;
}

bool MailSocket::isEncrypted() const {
    return m_socket->isEncrypted();
}

QByteArray MailSocket::readToMark(QByteArrayView mark, qint64 maxBytes, QByteArray reply,
                                  bool stopAtErrorLine, qint64 limit) {
    const QDeadlineTimer deadline(m_waits.readMs);
    // Only the new bytes (and a mark that straddles them) are searched.
    qsizetype searched = 0;
    while (reply.indexOf(mark, searched) < 0) {
        if (stopAtErrorLine && reply.startsWith('-') && reply.contains('\n'))
            break;
        if (reply.size() > limit) {
            m_tooLong = true;
            m_broken = true;
            break;
        }
        searched = std::max<qsizetype>(0, reply.size() - mark.size() + 1);
        const QByteArray part = receive(maxBytes, int(deadline.remainingTime()));
        if (part.isEmpty())
            break;
        reply += part;
    }
    return reply;
}

QByteArray MailSocket::readSmtpReply() {
    const QDeadlineTimer deadline(m_waits.readMs);
    QByteArray reply;
    qsizetype lineStart = 0;
    for (;;) {
        for (qsizetype end = reply.indexOf('\n', lineStart); end >= 0;
             end = reply.indexOf('\n', lineStart)) {
            const bool more = end - lineStart > 3 && reply[lineStart + 3] == '-';
            lineStart = end + 1;
            if (!more) {
                m_pending = reply.mid(lineStart) + m_pending;
                reply.truncate(lineStart);
                return reply;
            }
        }
        if (reply.size() > MailReplyMax) {
            m_tooLong = true;
            m_broken = true;
            return {};
        }
        const QByteArray part = receive(MailReplySize, int(deadline.remainingTime()));
        // Half a reply is no answer: its code may promise what never came.
        if (part.isEmpty())
            return {};
        reply += part;
    }
}

std::unique_ptr<MailSocket> ConnectMailServer(const QString& host, int port, int& status,
                                              const MailWaits& waits) {
    status = mcNoNetwork;
    if (port < 1 || port > 65535 || host.isEmpty())
        return nullptr;
    const QHostAddress address = firstIPv4Address(host);
    if (address.isNull())
        return nullptr;

    // Connected by hand so that the cancel token knows the socket while the
    // connect still waits.
    const qintptr descriptor =
        connectTcp(address, quint16(port), waits.connectMs, waits.cancel.get());
    auto socket = std::make_unique<QSslSocket>();
    if (descriptor < 0 || !socket->setSocketDescriptor(descriptor)) {
        if (descriptor >= 0) {
            if (waits.cancel)
                waits.cancel->remove(descriptor);
            closeSocket(descriptor);
        }
        status = mcConnectFailed;
        return nullptr;
    }
    status = mcConnected;
    return std::make_unique<MailSocket>(std::move(socket), waits);
}

std::unique_ptr<MailSocket> ConnectMailServer(const QString& host, int port, int& status,
                                              const MailWaits& waits, const QSslConfiguration* tls,
                                              QString& tlsFailure) {
    std::unique_ptr<MailSocket> socket = ConnectMailServer(host, port, status, waits);
    if (socket && tls && !socket->startTls(host, *tls)) {
        tlsFailure = socket->tlsFailure();
        status = mcTlsFailed;
        return nullptr;
    }
    return socket;
}

qint64 SendMailLine(MailSocket& socket, const QByteArray& text) {
    return socket.send(text + "\r\n");
}

bool ReadPositiveReply(MailSocket& socket) {
    return socket.readToMark("\n", MailReplySize).startsWith('+');
}
