/*
 * Runs the blocking connection under the POP3 and SMTP dialogues. ConnectMailServer resolves the
 * host, connects a raw descriptor, hands it to a QSslSocket and wraps that in a MailSocket,
 * encrypted at once when a TLS configuration is given. Both reply readers collect their parts
 * through receive(), which applies the time bounds and records why a wait failed. A failed wait,
 * an oversized reply or a failed handshake sets m_broken, and it is never cleared, so a new
 * attempt needs a new MailSocket.
 */
#include "core/mail/MailLine.h"

#include "core/platform/HostPort.h"
#include "core/platform/TcpConnect.h"

#include "core/platform/TlsProbe.h"
#include "core/platform/TlsTrust.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSslSocket>

#include <algorithm>

// MailSocket copies the waits it is given, so a change made through this reference does not reach
// a connection that already exists.
MailWaits& mailWaits() {
    static MailWaits waits;
    return waits;
}

// The dialogue clock starts here, so a later TLS handshake uses up part of dialogueMs too. The
// descriptor is noted now because QSslSocket no longer reports it once the connection is closed.
MailSocket::MailSocket(std::unique_ptr<QSslSocket> socket, const MailWaits& waits)
    : m_socket(std::move(socket))
    , m_waits(waits)
    , m_dialogue(waits.dialogueMs)
    , m_descriptor(m_socket->socketDescriptor()) {}

// The token must forget the descriptor before it is closed: the system may give the same number to
// a new connection, which the token would then still list.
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
    // One deadline covers all the bytes, however many partial writes they take. The dialogue bound
    // is not consulted here.
    const QDeadlineTimer deadline(m_waits.readMs);
    while (m_socket->bytesToWrite() > 0) {
        if (!m_socket->waitForBytesWritten(int(deadline.remainingTime()))) {
            if (m_socket->error() == QAbstractSocket::SocketTimeoutError)
                breakOff(MailFault::ReplyTimeout, m_waits.readMs);
            else
                breakOff(MailFault::Closed);
            return -1;
        }
    }
    return written;
}

void MailSocket::breakOff(MailFault fault, int waitMs) {
    m_broken = true;
    // The first fault is the cause; later calls only fail after it.
    if (m_fault != MailFault::None)
        return;
    m_fault = fault;
    m_faultWaitMs = waitMs;
}

// Only the first line is kept, so a multi-line reply is represented by its opening line. An empty
// reply leaves both notes as they were, and a later positive reply does not erase the last
// refusal.
const QByteArray& MailSocket::noted(const QByteArray& reply) {
    if (reply.isEmpty())
        return reply;
    const qsizetype end = reply.indexOf('\n');
    m_lastReply = (end < 0 ? reply : reply.left(end)).trimmed();
    if (reply.startsWith('4') || reply.startsWith('5') || reply.startsWith('-'))
        m_lastRefusal = m_lastReply;
    return reply;
}

QByteArray MailSocket::receive(qint64 maxBytes, int waitMs) {
    // Bytes already read past an SMTP reply come before anything on the socket, or the order would
    // be lost. They are handed out even on a broken connection; only a new wait is refused there.
    if (!m_pending.isEmpty()) {
        QByteArray part = m_pending.left(maxBytes);
        m_pending.remove(0, part.size());
        return part;
    }
    if (m_socket->bytesAvailable() == 0) {
        if (m_broken)
            return {};
        // The shorter of the two bounds decides. With waitMs at 30000 and 20000 ms of the dialogue
        // left, the wait is 20000 and a timeout is reported with dialogueMs, the full bound that
        // ran out, not with the remainder.
        const bool dialogueBound = m_dialogue.remainingTime() < waitMs;
        const int wait = int(std::min<qint64>(waitMs, m_dialogue.remainingTime()));
        if (wait <= 0 || !m_socket->waitForReadyRead(wait)) {
            // When no time was left, no wait took place and error() may still describe an earlier
            // operation, so that case is tested first.
            if (wait <= 0 || m_socket->error() == QAbstractSocket::SocketTimeoutError) {
                // A server that never greets may be waiting for a TLS hello.
                if (!m_heard && !m_socket->isEncrypted() && silentForTls(m_waits.readMs))
                    m_tlsMismatch = MailTlsMismatch::TlsServer;
                breakOff(MailFault::ReplyTimeout,
                         dialogueBound ? m_waits.dialogueMs : m_waits.readMs);
            } else {
                breakOff(MailFault::Closed);
            }
            return {};
        }
    }
    const QByteArray part = m_socket->read(maxBytes);
    if (!m_heard && !m_socket->isEncrypted() && !part.isEmpty()) {
        m_heard = true;
        if (looksLikeTls(part))
            m_tlsMismatch = MailTlsMismatch::TlsServer;
    }
    return part;
}

// Reads from the socket directly, since receive() is the caller. The hello spoils any plain text
// dialogue, so the probe is for a connection that is being given up; receive() breaks it off
// whatever the answer.
bool MailSocket::silentForTls(int waitMs) {
    const QDeadlineTimer deadline(std::min(waitMs, TlsProbeMaxMs));
    if (m_socket->write(tlsHello()) < 0)
        return false;
    while (m_socket->bytesToWrite() > 0)
        if (!m_socket->waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    while (m_socket->bytesAvailable() < 3)
        if (!m_socket->waitForReadyRead(int(deadline.remainingTime())))
            return false;
    return looksLikeTls(m_socket->read(3));
}

bool MailSocket::startTls(const QString& host, const QSslConfiguration& config) {
    if (m_broken)
        return false;
    m_socket->setSslConfiguration(config);
    // The socket took over a connected descriptor and was never told a host name, so the name to
    // check the certificate against has to be set here.
    m_socket->setPeerVerifyName(host);
    m_socket->startClientEncryption();
    if (m_socket->waitForEncrypted(m_waits.connectMs))
        return true;
    const QList<QSslError> errors = m_socket->sslHandshakeErrors();
    // On a connection that heard nothing before, the server greeted in plain text.
    if (!m_heard && plainReplyToHandshake(m_socket->errorString().toUtf8()))
        m_tlsMismatch = MailTlsMismatch::PlainServer;
    m_tlsFailure = errors.isEmpty()
                       ? QStringLiteral("TLS-Verbindung gescheitert: ") + m_socket->errorString()
                       : QStringLiteral("Zertifikat ungültig: ") + certificateProblem(errors);
    // Set without breakOff(), so fault() stays as it was; the reason for a failed handshake is
    // found in tlsFailure().
    m_broken = true;
    return false;
}

bool MailSocket::isEncrypted() const {
    return m_socket->isEncrypted();
}

QHostAddress MailSocket::localAddress() const {
    return m_socket->localAddress();
}

// One deadline covers the whole reply, so a server that trickles bytes cannot extend it. When a
// receive fails or the limit is passed, the part read so far is returned, so a caller must check
// that the mark is there.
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
        // The last mark.size() - 1 bytes are searched again, since a mark may have begun in them.
        // With 100 bytes read and a mark of 5, the next search starts at 96.
        searched = std::max<qsizetype>(0, reply.size() - mark.size() + 1);
        const QByteArray part = receive(maxBytes, int(deadline.remainingTime()));
        if (part.isEmpty())
            break;
        reply += part;
    }
    return noted(reply);
}

QByteArray MailSocket::readSmtpReply() {
    const QDeadlineTimer deadline(m_waits.readMs);
    QByteArray reply;
    qsizetype lineStart = 0;
    for (;;) {
        for (qsizetype end = reply.indexOf('\n', lineStart); end >= 0;
             end = reply.indexOf('\n', lineStart)) {
            // In "250-a\r\n250 b\r\n" the dash at index 3 announces another line and the blank
            // ends the reply. The length test keeps the index within the line; a line too short
            // for it counts as the last.
            const bool more = end - lineStart > 3 && reply[lineStart + 3] == '-';
            lineStart = end + 1;
            if (!more) {
                // receive() may have handed out only the front of m_pending, so the surplus goes
                // before what is still there. It must be copied before truncate() cuts it off.
                m_pending = reply.mid(lineStart) + m_pending;
                reply.truncate(lineStart);
                return noted(reply);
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
                                              const MailWaits& waits, MailFault* fault) {
    MailFault ignored;
    MailFault& why = fault ? *fault : ignored;
    why = MailFault::None;
    // Preset for the two early returns. They differ in the fault: a bad port or empty host leaves
    // None, an unresolved name gives NameUnknown.
    status = mcNoNetwork;
    if (port < 1 || port > 65535 || host.isEmpty())
        return nullptr;
    const QHostAddress address =
        firstAddress(host, QAbstractSocket::IPv4Protocol, waits.cancel.get());
    if (address.isNull()) {
        why = MailFault::NameUnknown;
        return nullptr;
    }

    // Connected by hand so that the cancel token knows the socket while the
    // connect still waits.
    QElapsedTimer connecting;
    connecting.start();
    const qintptr descriptor =
        connectTcp(address, quint16(port), waits.connectMs, waits.cancel.get());
    // A refusal comes at once; only a silent peer uses up the wait.
    why = connecting.elapsed() >= waits.connectMs ? MailFault::ConnectTimeout : MailFault::Refused;
    auto socket = std::make_unique<QSslSocket>();
    if (descriptor < 0 || !socket->setSocketDescriptor(descriptor)) {
        // No socket object has taken over this descriptor, so it has to be unregistered and closed
        // here. After a success it stays registered until the MailSocket is destroyed.
        if (descriptor >= 0) {
            if (waits.cancel)
                waits.cancel->remove(descriptor);
            closeSocket(descriptor);
        }
        status = mcConnectFailed;
        return nullptr;
    }
    status = mcConnected;
    why = MailFault::None;
    return std::make_unique<MailSocket>(std::move(socket), waits);
}

std::unique_ptr<MailSocket> ConnectMailServer(const QString& host, int port, int& status,
                                              const MailWaits& waits, const QSslConfiguration* tls,
                                              QString& tlsFailure, MailFault* fault,
                                              MailTlsMismatch* mismatch) {
    std::unique_ptr<MailSocket> socket = ConnectMailServer(host, port, status, waits, fault);
    if (socket && tls && !socket->startTls(host, *tls)) {
        // The reason is copied out before returning nullptr destroys the socket. The fault remains
        // None, as the TCP connection itself succeeded; status alone marks the failure.
        tlsFailure = socket->tlsFailure();
        if (mismatch)
            *mismatch = socket->tlsMismatch();
        status = mcTlsFailed;
        return nullptr;
    }
    return socket;
}

qint64 SendMailLine(MailSocket& socket, const QByteArray& text) {
    return socket.send(text + "\r\n");
}

bool ReadPositiveReply(MailSocket& socket) {
    // Half a line is no reply, whatever it begins with.
    const QByteArray reply = socket.readToMark("\n", MailReplySize);
    // readToMark() also returns an unfinished line, so "+OK" cut off by a timeout must fail the
    // test for LF.
    return reply.startsWith('+') && reply.contains('\n');
}
