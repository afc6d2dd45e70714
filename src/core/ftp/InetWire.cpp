#include "InetWire.h"

#include <cerrno>
#include <optional>
#include <sys/socket.h>
#include <tuple>

namespace inetwire {

namespace {

bool sendAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        // A closed peer is a failed write, never a SIGPIPE.
        const ssize_t sent = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= sent;
    }
    return true;
}

bool receiveAll(int fd, char* data, qint64 size) {
    while (size > 0) {
        const ssize_t got = ::recv(fd, data, size_t(size), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= got;
    }
    return true;
}

} // namespace

bool writeFrame(int fd, const QByteArray& payload) {
    if (payload.size() > MaxFrame)
        return false;
    const quint32 size = quint32(payload.size());
    const char header[4] = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    return sendAll(fd, header, sizeof header) && sendAll(fd, payload.constData(), payload.size());
}

bool readFrame(int fd, QByteArray& payload) {
    unsigned char header[4];
    if (!receiveAll(fd, reinterpret_cast<char*>(header), sizeof header))
        return false;
    const quint32 size = quint32(header[0]) << 24 | quint32(header[1]) << 16 |
                         quint32(header[2]) << 8 | quint32(header[3]);
    if (size > MaxFrame)
        return false;
    payload.resize(qsizetype(size));
    return receiveAll(fd, payload.data(), size);
}

Reader::Reader(const QByteArray& payload)
    : m_in(payload) {
    m_in.setVersion(QDataStream::Qt_6_4);
    quint8 kind = 0;
    m_in >> kind;
    m_kind = Kind(kind);
}

} // namespace inetwire

// Optional values and the parts of the job's values, for the fields below.
template <class T> static QDataStream& operator<<(QDataStream& out, const std::optional<T>& value) {
    out << value.has_value();
    return value ? out << *value : out;
}
template <class T> static QDataStream& operator>>(QDataStream& in, std::optional<T>& value) {
    bool has = false;
    in >> has;
    value.reset();
    if (has)
        in >> value.emplace();
    return in;
}
static QDataStream& operator<<(QDataStream& out, const TUploadFault& fault);
static QDataStream& operator>>(QDataStream& in, TUploadFault& fault);
static QDataStream& operator<<(QDataStream& out, const TLeftover& leftover);
static QDataStream& operator>>(QDataStream& in, TLeftover& leftover);
namespace knownhosts {
static QDataStream& operator<<(QDataStream& out, const HostKey& key);
static QDataStream& operator>>(QDataStream& in, HostKey& key);
} // namespace knownhosts

// Each value's fields, in the order they go over the channel.
namespace {

auto fields(UploadJob& j) {
    UploadLimits& l = j.limits;
    return std::tie(j.host.security, j.host.host, j.host.port, j.peer, j.user, j.password,
                    j.passive, j.path.dir, j.path.file, j.localFile, j.caFile, j.knownHosts,
                    l.connectTimeout, l.transferTimeout, l.tlsTimeout, l.cleanupTimeout);
}
auto fields(TUploadFault& f) {
    return std::tie(f.error, f.reply, f.timeoutMs, f.peer, f.noSession);
}
auto fields(TLeftover& l) {
    return std::tie(l.text, l.refusal);
}
auto fields(knownhosts::HostKey& k) {
    return std::tie(k.host, k.port, k.blob);
}
auto fields(UploadProgress& p) {
    return std::tie(p.kind, p.loggedIn, p.login, p.bytes);
}
auto fields(UploadOutcome& o) {
    return std::tie(o.fault, o.renameRefused, o.tempRefused, o.error, o.leftovers, o.loggedIn,
                    o.login, o.hostKey, o.keyVerdict, o.stored, o.remoteName);
}

template <class T> QDataStream& put(QDataStream& out, const T& value) {
    std::apply([&out](const auto&... field) { (out << ... << field); },
               fields(const_cast<T&>(value)));
    return out;
}
template <class T> QDataStream& get(QDataStream& in, T& value) {
    std::apply([&in](auto&... field) { (in >> ... >> field); }, fields(value));
    return in;
}

} // namespace

static QDataStream& operator<<(QDataStream& out, const TUploadFault& fault) {
    return put(out, fault);
}
static QDataStream& operator>>(QDataStream& in, TUploadFault& fault) {
    return get(in, fault);
}
static QDataStream& operator<<(QDataStream& out, const TLeftover& leftover) {
    return put(out, leftover);
}
static QDataStream& operator>>(QDataStream& in, TLeftover& leftover) {
    return get(in, leftover);
}
namespace knownhosts {
static QDataStream& operator<<(QDataStream& out, const HostKey& key) {
    return put(out, key);
}
static QDataStream& operator>>(QDataStream& in, HostKey& key) {
    return get(in, key);
}
} // namespace knownhosts

QDataStream& operator<<(QDataStream& out, const UploadJob& job) {
    return put(out, job);
}
QDataStream& operator>>(QDataStream& in, UploadJob& job) {
    return get(in, job);
}
QDataStream& operator<<(QDataStream& out, const UploadProgress& progress) {
    return put(out, progress);
}
QDataStream& operator>>(QDataStream& in, UploadProgress& progress) {
    return get(in, progress);
}
QDataStream& operator<<(QDataStream& out, const UploadOutcome& outcome) {
    return put(out, outcome);
}
QDataStream& operator>>(QDataStream& in, UploadOutcome& outcome) {
    return get(in, outcome);
}
