#include "PeerProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <unistd.h>

namespace peers {

quint16 freePort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

bool runningAsRoot() {
    return ::geteuid() == 0;
}

TestDir::TestDir() {
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::ExeOther);
}

void TestDir::writeFile(const QString& name, const QByteArray& bytes) const {
    QFile file(filePath(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

QByteArray TestDir::readFile(const QString& name) const {
    QFile file(filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

PeerProcess::~PeerProcess() {
    stop();
}

bool PeerProcess::start(const QString& program, const QStringList& args, const QString& workDir) {
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workDir.isEmpty())
        m_process.setWorkingDirectory(workDir);
    m_process.start(program, args);
    return m_process.waitForStarted(5000);
}

bool PeerProcess::waitForGreeting(quint16 port, const QByteArray& prefix, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && isRunning()) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(500)) {
            while (!socket.canReadLine() && socket.waitForReadyRead(1000)) {
            }
            if (socket.readLine().startsWith(prefix))
                return true;
        }
        QThread::msleep(20);
    }
    return false;
}

bool PeerProcess::waitForPort(quint16 port, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && isRunning()) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(500))
            return true;
        QThread::msleep(20);
    }
    return false;
}

void PeerProcess::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QByteArray PeerProcess::output() {
    m_output += m_process.readAll();
    return m_output;
}

} // namespace peers
