#pragma once

// The channel between a program and netlark-ftp, the helper that runs one
// upload job for it: frames of a length (4 bytes, big-endian) and a QDataStream
// payload that starts with the frame's kind. The program sends the job; the
// helper answers with progress reports and log lines, and ends with the outcome.

#include "UploadJob.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QString>

namespace inetwire {

enum class Kind : quint8 {
    Job = 1,  // UploadJob, the debug log of the dialogue on (bool)
    Progress, // UploadProgress
    Log,      // type (int), category (QByteArray), message
    Outcome,  // UploadOutcome
};

// Far above any job or outcome (a server's reply text is cut at 64 KiB);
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

QDataStream& operator<<(QDataStream& out, const UploadJob& job);
QDataStream& operator>>(QDataStream& in, UploadJob& job);
QDataStream& operator<<(QDataStream& out, const UploadProgress& progress);
QDataStream& operator>>(QDataStream& in, UploadProgress& progress);
QDataStream& operator<<(QDataStream& out, const UploadOutcome& outcome);
QDataStream& operator>>(QDataStream& in, UploadOutcome& outcome);
