#pragma once

#include "core/platform/CancelToken.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QString>
#include <memory>

class QSslSocket;

// How a mail connection is protected: not at all, TLS after STARTTLS (POP3:
// STLS), or TLS from the first byte.
enum class TMailSecurity { None, StartTls, Tls };

// Bounds of the blocking mail dialogues. Tests shorten them; the settings
// file never does.
struct MailWaits {
    int connectMs = 30000;
    // For one whole reply, however many receives it takes.
    int readMs = 30000;
    // For the whole dialogue with one server.
    int dialogueMs = 120000;
    // Cancelling it ends every wait of the dialogue at once.
    std::shared_ptr<CancelToken> cancel;
};

// The waits the mail step uses. Tests shorten them; the program keeps the
// defaults.
MailWaits& mailWaits();

// Status values of ConnectMailServer, also result codes of the dialogues.
enum MailConnectStatus : int {
    mcConnected = 0,
    mcConnectFailed = 3,
    mcNoNetwork = 4,
    // Results of the dialogues: the TLS handshake failed (see tlsFailure()),
    // or the server offers no STARTTLS (POP3: STLS).
    mcTlsFailed = 6,
    mcNoStartTls = 7,
    // A reply past its size bound.
    mcReplyTooLong = 8,
};

// Why a connection or a dialogue failed, for the detail of its status line.
enum class MailFault {
    None,
    NameUnknown,
    Refused,
    ConnectTimeout,
    ReplyTimeout, // a reply did not come whole within its bound
    Closed,       // the peer closed or broke the connection
};

// What the server's first bytes showed when they did not fit the security
// chosen: plain text where TLS was to start at once, or TLS (or silence that a
// TLS hello ends) where a plain greeting was due.
enum class MailTlsMismatch { None, PlainServer, TlsServer };

// Receive sizes of the dialogues' reads.
inline constexpr qint64 MailReplySize = 1022;
inline constexpr qint64 Pop3ListSize = 1024;
inline constexpr qint64 Pop3TopSize = 4094;
// Bounds of one whole reply: any reply, and a POP3 list of a full mailbox.
inline constexpr qint64 MailReplyMax = 64 * 1024;
inline constexpr qint64 Pop3ListMax = 1024 * 1024;

// A blocking line connection, for a worker thread. Once a wait has expired or the peer has gone,
// every further send and receive fails at once, so a dead server costs one
// wait, not one per command.
// The socket can switch to TLS at any point of the dialogue (STARTTLS).
class MailSocket {
public:
    MailSocket(std::unique_ptr<QSslSocket> socket, const MailWaits& waits);
    ~MailSocket();
    MailSocket(const MailSocket&) = delete;
    MailSocket& operator=(const MailSocket&) = delete;

    // Sends the bytes as they are; the count written, or -1.
    qint64 send(const QByteArray& bytes);
    // Receives into reply (which may already hold a first part) until it
    // contains the mark or a receive fails. With stopAtErrorLine a reply that
    // begins with "-" ends with its first line: a POP3 refusal carries no mark.
    // A reply that grows past limit breaks the connection (tooLong()).
    QByteArray readToMark(QByteArrayView mark, qint64 maxBytes, QByteArray reply = {},
                          bool stopAtErrorLine = false, qint64 limit = MailReplyMax);
    // One whole SMTP reply: its lines up to the one whose code is followed by
    // a blank (or nothing); empty when it did not come whole. What came after
    // it waits for the next read.
    QByteArray readSmtpReply();
    bool isBroken() const { return m_broken; }
    // A reply grew past its bound and broke the connection.
    bool tooLong() const { return m_tooLong; }
    // TLS from here on, with the certificate and the host name checked;
    // false when the handshake fails, with the reason in tlsFailure().
    bool startTls(const QString& host, const QSslConfiguration& config);
    bool isEncrypted() const;
    // This computer's end of the connection.
    QHostAddress localAddress() const;
    // "Zertifikat ungültig: ..." or the handshake's own failure, in plain words.
    const QString& tlsFailure() const { return m_tlsFailure; }
    MailTlsMismatch tlsMismatch() const { return m_tlsMismatch; }
    // Why the connection broke, and for ReplyTimeout the bound that ran out (ms).
    MailFault fault() const { return m_fault; }
    int faultWaitMs() const { return m_faultWaitMs; }
    // The first line of the latest reply, and of the latest that refused
    // ("4xx", "5xx", "-ERR ...").
    const QByteArray& lastReply() const { return m_lastReply; }
    const QByteArray& lastRefusal() const { return m_lastRefusal; }

private:
    QByteArray receive(qint64 maxBytes, int waitMs);
    void breakOff(MailFault fault, int waitMs = 0);
    const QByteArray& noted(const QByteArray& reply);
    // Whether a server that sent nothing in plain text answers a TLS hello.
    bool silentForTls(int waitMs);

    std::unique_ptr<QSslSocket> m_socket;
    MailWaits m_waits;
    QDeadlineTimer m_dialogue;
    QByteArray m_pending; // read past the end of the last SMTP reply
    bool m_tooLong = false;
    qintptr m_descriptor; // as registered with the cancel token
    bool m_broken = false;
    bool m_heard = false; // a byte came in plain text
    MailTlsMismatch m_tlsMismatch = MailTlsMismatch::None;
    QString m_tlsFailure;
    MailFault m_fault = MailFault::None;
    int m_faultWaitMs = 0;
    QByteArray m_lastReply;
    QByteArray m_lastRefusal;
};

// Resolves the host (blocking) and connects to its first IPv4 address.
// status: 0 connected, 3 connect refused or timed out, 4 no address for the
// host (or a port outside 1 to 65535). fault, when given, tells a refused
// connect from one that timed out and an unknown name from a bad port.
std::unique_ptr<MailSocket> ConnectMailServer(const QString& host, int port, int& status,
                                              const MailWaits& waits = {},
                                              MailFault* fault = nullptr);
// The same, then TLS from the first byte when tls is given: status 6
// (mcTlsFailed) with the reason in tlsFailure when the handshake fails, and in
// mismatch whether the server spoke plain text instead.
std::unique_ptr<MailSocket> ConnectMailServer(const QString& host, int port, int& status,
                                              const MailWaits& waits, const QSslConfiguration* tls,
                                              QString& tlsFailure, MailFault* fault = nullptr,
                                              MailTlsMismatch* mismatch = nullptr);
// The text and CR LF in one send.
qint64 SendMailLine(MailSocket& socket, const QByteArray& text);
// Reads to LF; true when the reply's line came whole and begins with "+".
bool ReadPositiveReply(MailSocket& socket);
