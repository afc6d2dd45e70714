#pragma once

// The channel between a program and netlark-ftp, the helper that runs the
// session layer over libcurl for it: frames of a length (4 bytes, big-endian)
// and a QDataStream payload that starts with the frame's kind. The program
// sends one request at a time and reads until the reply; meanwhile the helper
// may send status reports, host-key questions and log lines.

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QString>

namespace inetwire {

enum class Kind : quint8 {
    // Requests, with their fields in this order. Every one is answered by a
    // Reply; its value and text carry what the comment says.
    Open = 1,     // agent, accessType, proxy, proxyBypass -> value: session id
    SetOption,    // id, option, value
    QueryOption,  // id, option -> value
    SetCaFile,    // id, path
    Connect,      // session id, host, port (quint16), user, password, flags, context (bool) -> id
    SetDirectory, // id, dir
    GetDirectory, // id -> text
    PutFile,      // id, localFile, remoteFile, transferType, context (bool)
    RenameFile,   // id, from, to
    DeleteFile,   // id, name
    FileSize,     // id, name -> text: the size in bytes, empty when the server cannot tell
    Close,        // id
    // Before a request, when the program's rule for the dialogue's debug log
    // changed: on (bool). Not answered.
    DebugLog,
    // From the helper during a request.
    Status,  // status, info (the byte count for RequestSent and ResponseReceived, else 0)
    HostKey, // host, port (quint16), key blob; the program answers with HostKeyAnswer
    Log,     // type (int), category (QByteArray), message
    // ok (bool), value, text, lastError, response present (bool), response text, lastTimeout
    Reply,
    HostKeyAnswer, // trusted (bool)
};

// Far above any request or reply (a server's reply text is cut at 64 KiB);
// files go by path, never through the channel.
inline constexpr qint64 MaxFrame = 1 << 20;

// Both false when the channel is closed or broken; a frame over MaxFrame is
// refused like a broken channel.
bool writeFrame(int fd, const QByteArray& payload);
bool readFrame(int fd, QByteArray& payload);

template <class... Fields> QByteArray frame(Kind kind, const Fields&... fields) {
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << quint8(kind);
    (out << ... << fields);
    return payload;
}

// The fields of one received frame.
class Reader {
public:
    explicit Reader(const QByteArray& payload);
    Kind kind() const { return m_kind; }
    // False when a field is missing or malformed.
    template <class... Fields> bool read(Fields&... fields) {
        (m_in >> ... >> fields);
        return m_in.status() == QDataStream::Ok;
    }

private:
    QDataStream m_in;
    Kind m_kind{};
};

} // namespace inetwire
