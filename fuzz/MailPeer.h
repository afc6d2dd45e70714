#pragma once

// A mail server that says the fuzzer's bytes. The input is its replies,
// separated by lines of "~~~": the first is the greeting, each next one goes out
// once a command line has come in. After the last one, or when no command
// comes because the client waits for more of a reply, the server ends its
// side, so no wait of the dialogue runs out.
#include "core/mail/MailLine.h"

#include <QCoreApplication>
#include <QList>
#include <QSslSocket>

#include <cstdint>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

class FuzzMailPeer {
public:
    FuzzMailPeer(const uint8_t* data, size_t size) {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, m_fds) != 0)
            std::abort();
        const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
        m_server =
            std::thread([fd = m_fds[1], replies = splitReplies(input)] { serve(fd, replies); });
    }
    ~FuzzMailPeer() {
        // The client's end is closed by now, so the server's reads end.
        m_server.join();
        close(m_fds[1]);
    }
    FuzzMailPeer(const FuzzMailPeer&) = delete;
    FuzzMailPeer& operator=(const FuzzMailPeer&) = delete;

    // The client's end as the dialogues take it; it owns the descriptor.
    std::unique_ptr<MailSocket> connection() {
        auto socket = std::make_unique<QSslSocket>();
        if (!socket->setSocketDescriptor(m_fds[0]))
            std::abort();
        MailWaits waits;
        waits.connectMs = 1000;
        waits.readMs = 1000;
        waits.dialogueMs = 5000;
        return std::make_unique<MailSocket>(std::move(socket), waits);
    }

private:
    static QList<QByteArray> splitReplies(const QByteArray& input) {
        QList<QByteArray> replies;
        qsizetype from = 0;
        for (qsizetype at = input.indexOf("\n~~~\n"); at >= 0;
             at = input.indexOf("\n~~~\n", from)) {
            replies.append(input.mid(from, at + 1 - from));
            from = at + 5;
        }
        replies.append(input.mid(from));
        return replies;
    }

    static void sendAll(int fd, const QByteArray& bytes) {
        for (qsizetype sent = 0; sent < bytes.size();) {
            const ssize_t n =
                ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += n;
        }
    }

    // Waits for the end of the next command line; false when none comes.
    static bool awaitCommand(int fd, QByteArray& received) {
        for (;;) {
            const qsizetype end = received.indexOf('\n');
            if (end >= 0) {
                received.remove(0, end + 1);
                return true;
            }
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                return false;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            received.append(buffer, n);
        }
    }

    static void serve(int fd, const QList<QByteArray>& replies) {
        QByteArray received;
        for (qsizetype i = 0; i < replies.size(); ++i) {
            if (i > 0 && !awaitCommand(fd, received))
                break;
            sendAll(fd, replies[i]);
        }
        shutdown(fd, SHUT_WR);
        // Reads on until the client has gone.
        char buffer[4096];
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }

    int m_fds[2] = {-1, -1};
    std::thread m_server;
};

// Sockets want an application object; made once for the whole run.
inline void makeFuzzApplication() {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}
