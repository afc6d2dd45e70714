/*
 * Sends and receives whole frames on a stream socket, where one call may move only part of the
 * data. Writing and reading share one loop, and a failure partway leaves the stream mid-frame, so
 * the channel cannot be used further.
 */
#include "core/ftp/InetWire.h"

#include <QtEndian>

#include <cerrno>
#include <sys/socket.h>

namespace inetwire {

namespace {

// Moves all of size bytes through one send or recv after the other.
template <class Byte, class Move> bool moveAll(Byte* data, qint64 size, Move move) {
    while (size > 0) {
        const ssize_t moved = move(data, size_t(size));
        if (moved < 0 && errno == EINTR)
            continue;
        // Zero from recv means the peer has closed; looping on it would never end.
        if (moved <= 0)
            return false;
        data += moved;
        size -= moved;
    }
    return true;
}

} // namespace

bool writeFrame(int fd, const QByteArray& payload) {
    if (payload.size() > MaxFrame)
        return false;
    // A closed peer is a failed write, never a SIGPIPE.
    const auto send = [fd](const char* data, size_t size) {
        return ::send(fd, data, size, MSG_NOSIGNAL);
    };
    // A payload of 5 bytes is preceded by 00 00 00 05.
    const quint32 header = qToBigEndian(quint32(payload.size()));
    return moveAll(reinterpret_cast<const char*>(&header), sizeof header, send) &&
           moveAll(payload.constData(), payload.size(), send);
}

bool readFrame(int fd, QByteArray& payload) {
    const auto receive = [fd](char* data, size_t size) {
        return ::recv(fd, data, size, 0);
    };
    quint32 header = 0;
    if (!moveAll(reinterpret_cast<char*>(&header), sizeof header, receive))
        return false;
    const quint32 size = qFromBigEndian(header);
    // Checked before the resize, so a corrupt length cannot demand up to 4 GiB.
    if (size > MaxFrame)
        return false;
    payload.resize(qsizetype(size));
    return moveAll(payload.data(), size, receive);
}

Reader::Reader(const QByteArray& payload)
    : m_in(payload) {
    m_in.setVersion(QDataStream::Qt_6_4);
    quint8 kind = 0;
    // An empty payload leaves 0 here, which matches no Kind.
    m_in >> kind;
    m_kind = Kind(kind);
}

} // namespace inetwire
