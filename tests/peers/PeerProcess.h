#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

namespace peers {

// Debian's python3-* modules load only under this interpreter.
inline constexpr const char* Python = "/usr/bin/python3";

// A port on 127.0.0.1 that nothing listens on: connections to it are
// refused. It stays bound (without listening) until the test process ends,
// so no server of a parallel test can take it meanwhile.
quint16 freePort();

bool runningAsRoot();

// A file's bytes; empty when it cannot be read.
QByteArray readFile(const QString& path);

// A temporary folder of mode 0755, so that server processes running as
// "nobody" can enter it.
class TestDir {
public:
    TestDir();
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    // A file of the folder, whole; empty when it cannot be read or written.
    void writeFile(const QString& name, const QByteArray& bytes) const;
    QByteArray readFile(const QString& name) const;

private:
    QTemporaryDir m_dir;
};

// One server process in its foreground mode: started, waited for, stopped by
// its PID and reaped. Parallel tests start servers of their own at the same
// time, so a port counts only once this process itself listens on it.
class PeerProcess {
public:
    // The line a peer script prints once it listens on the port it was given
    // (port 0: one the system chose), followed by the port.
    static constexpr const char* ListeningLine = "LISTENING ";

    PeerProcess() = default;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess();

    bool start(const QString& program, const QStringList& args, const QString& workDir = {});
    // For a server that takes its port from a config or the command line:
    // launch(port) writes the config and calls start(). While the port turns
    // out to be taken by another process, the server is started again on a
    // new port, or with a fixed port on that one once it is free again. The
    // port the server itself listens on, or 0.
    quint16 startListening(const std::function<bool(quint16 port)>& launch, quint16 fixedPort = 0);
    // The same for a server with several ports: launch(ports) gets count
    // distinct ones, and the server counts as started once it listens on all.
    QList<quint16> startListening(qsizetype count,
                                  const std::function<bool(const QList<quint16>& ports)>& launch,
                                  const QList<quint16>& fixedPorts = {});
    // For a peer script that prints ListeningLine: the port it listens on,
    // or 0 if it ended or the time ran out first.
    quint16 waitForListeningLine(int timeoutMs = 10000);
    // Connects to 127.0.0.1:port, which this process listens on, until the
    // first line starts with the prefix.
    bool waitForGreeting(quint16 port, const QByteArray& prefix, int timeoutMs = 10000);
    void stop();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // What the process wrote so far (all its starts), for failure messages.
    QByteArray output();

private:
    enum class Listen { Ready, PortTaken, Ended, TimedOut };
    // Until this process or one of its children listens on 127.0.0.1 at
    // every one of the ports.
    Listen waitForListening(const QList<quint16>& ports, int timeoutMs);
    // Whether this process or one of its children holds a listening socket
    // on 127.0.0.1:port.
    bool listensOn(quint16 port) const;

    QProcess m_process;
    QByteArray m_output;
    // Where the output of the latest start begins in m_output.
    qsizetype m_startOffset = 0;
};

} // namespace peers
