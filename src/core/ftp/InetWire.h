#pragma once

// The channel between a program and netlark-ftp, the helper that runs one
// upload job for it: frames of a length (4 bytes, big-endian) and a QDataStream
// payload that starts with the frame's kind. The program sends the job; the
// helper answers with progress reports and log lines, and ends with the outcome.

#include "core/ftp/UploadJob.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QString>
#include <optional>
#include <tuple>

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

// Each value's fields, in the order they go over the channel.
namespace inetwire {

inline auto fields(UploadJob& j) {
    UploadLimits& l = j.limits;
    return std::tie(j.host.security, j.host.host, j.host.port, j.peer, j.user, j.password,
                    j.passive, j.path.dir, j.path.file, j.localFile, j.caFile, j.knownHosts,
                    l.connectTimeout, l.transferTimeout, l.tlsTimeout, l.cleanupTimeout);
}
inline auto fields(TUploadFault& f) {
    return std::tie(f.error, f.reply, f.timeoutMs, f.peer, f.noSession, f.tlsMismatch);
}
inline auto fields(TLeftover& l) {
    return std::tie(l.text, l.refusal);
}
inline auto fields(knownhosts::HostKey& k) {
    return std::tie(k.host, k.port, k.blob);
}
inline auto fields(UploadProgress& p) {
    return std::tie(p.kind, p.loggedIn, p.login, p.bytes);
}
inline auto fields(UploadOutcome& o) {
    return std::tie(o.fault, o.renameRefused, o.tempRefused, o.error, o.leftovers, o.loggedIn,
                    o.login, o.hostKey, o.keyVerdict, o.stored, o.remoteName);
}

} // namespace inetwire

template <class T> QDataStream& operator<<(QDataStream& out, const std::optional<T>& value) {
    out << value.has_value();
    return value ? out << *value : out;
}
template <class T> QDataStream& operator>>(QDataStream& in, std::optional<T>& value) {
    bool has = false;
    in >> has;
    value.reset();
    if (has)
        in >> value.emplace();
    return in;
}
template <class T>
QDataStream& operator<<(QDataStream& out, const T& value) requires requires(T& v) {
    inetwire::fields(v);
}
{
    std::apply([&out](const auto&... field) { (out << ... << field); },
               inetwire::fields(const_cast<T&>(value)));
    return out;
}
template <class T> QDataStream& operator>>(QDataStream& in, T& value) requires requires(T& v) {
    inetwire::fields(v);
}
{
    std::apply([&in](auto&... field) { (in >> ... >> field); }, inetwire::fields(value));
    return in;
}
