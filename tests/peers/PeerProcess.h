#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace peers {

// Debian's python3-* modules load only under this interpreter.
inline constexpr const char* Python = "/usr/bin/python3";

// A port on 127.0.0.1 that was free a moment ago.
quint16 freePort();

bool runningAsRoot();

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
// its PID and reaped.
class PeerProcess {
public:
    PeerProcess() = default;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess();

    bool start(const QString& program, const QStringList& args, const QString& workDir = {});
    // Connects to 127.0.0.1:port until the first line starts with the prefix.
    bool waitForGreeting(quint16 port, const QByteArray& prefix, int timeoutMs = 10000);
    // Until 127.0.0.1:port accepts a connection.
    bool waitForPort(quint16 port, int timeoutMs = 10000);
    void stop();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // What the process wrote so far, for failure messages.
    QByteArray output();

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace peers
