#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>

class QTcpSocket;

namespace peers {

// A scripted HTTP peer in the test's own event loop, for what a real server
// will not do on demand. Once a request (up to its blank line) has arrived,
// it sends its chunks, each after its delay, and then closes or keeps the
// connection open as told. With no chunks it accepts and never answers.
class FaultPeer : public QObject {
    Q_OBJECT
public:
    struct Chunk {
        QByteArray data;
        int delayMs = 0;
    };

    explicit FaultPeer(QList<Chunk> chunks = {}, bool closeAtEnd = false);

    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_server.serverPort(); }
    // Everything the client sent on its latest connection.
    QByteArray received() const { return m_received; }
    // How many connections the client has closed.
    int closedConnections() const { return m_closedConnections; }

private:
    void accept();
    void sendFrom(QTcpSocket* socket, qsizetype index);

    QTcpServer m_server;
    QList<Chunk> m_chunks;
    bool m_closeAtEnd;
    QByteArray m_received;
    int m_closedConnections = 0;
};

} // namespace peers
