#include "core/ftp/InetWire.h"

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
