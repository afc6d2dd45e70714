/*
 * Plays a fixed list of chunks to a client over a plain TCP socket. accept() takes each pending
 * connection and gathers its bytes until a blank line ends the request head; sendFrom() then walks
 * the list, one timer per chunk, calling itself with the next index. The request buffer is shared
 * by all connections and emptied by each new one, so scripts suit one client at a time.
 */
#include "peers/FaultPeer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace peers {

FaultPeer::FaultPeer(QList<Chunk> chunks, bool closeAtEnd)
    : m_chunks(std::move(chunks))
    , m_closeAtEnd(closeAtEnd) {
    connect(&m_server, &QTcpServer::newConnection, this, &FaultPeer::accept);
}

void FaultPeer::accept() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        m_received.clear();
        connect(socket, &QTcpSocket::disconnected, this, [this] { ++m_closedConnections; });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            // Looked up before the new bytes are added, so the script starts once, even when the
            // blank line arrives split over two reads.
            const bool hadRequest = m_received.contains("\r\n\r\n");
            m_received += socket->readAll();
            if (!hadRequest && m_received.contains("\r\n\r\n"))
                sendFrom(socket, 0);
        });
    }
}

void FaultPeer::sendFrom(QTcpSocket* socket, qsizetype index) {
    if (index == m_chunks.size()) {
        if (m_closeAtEnd)
            socket->disconnectFromHost();
        return;
    }
    // The timer fires after this call has returned, when the socket may be deleted or closed;
    // either ends the script quietly.
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(m_chunks[index].delayMs, this, [this, guard, index] {
        if (!guard || guard->state() != QAbstractSocket::ConnectedState)
            return;
        guard->write(m_chunks[index].data);
        sendFrom(guard, index + 1);
    });
}

} // namespace peers
