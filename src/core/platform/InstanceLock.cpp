#include "core/platform/InstanceLock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>

namespace {

const QByteArray RaiseRequest = "raise\n";
const QByteArray RaiseDone = "ok\n";

} // namespace

QString canonicalSettingsPath(const QString& settingsFile) {
    const QFileInfo info(settingsFile);
    const QString existing = info.canonicalFilePath();
    if (!existing.isEmpty())
        return existing;
    // canonicalFilePath() is empty for a file that does not exist, so only its folder is resolved:
    // with /home/a/cfg linking to /data/cfg, a missing /home/a/cfg/netlark.ini becomes
    // /data/cfg/netlark.ini.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : folder + u'/' + info.fileName();
}

QString InstanceLock::lockFileFor(const QString& settingsFile) {
    return canonicalSettingsPath(settingsFile) + QStringLiteral(".lock");
}

InstanceLock::InstanceLock(const QString& settingsFile)
    : m_fileName(lockFileFor(settingsFile))
    , m_lock(m_fileName) {
    // By default QLockFile takes a lock older than 30 seconds for stale; zero turns the age test
    // off.
    m_lock.setStaleLockTime(0);
}

InstanceLock::State InstanceLock::acquire() {
    // The lock is never made through a link; nor is a link taken for a holder.
    if (QFileInfo(m_fileName).isSymLink()) {
        m_refusal = {m_fileName, ELOOP};
        return State::Refused;
    }
    // A second try covers a holder that ends between the attempt and the reading.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_lock.tryLock(0))
            return State::Ours;
        if (m_lock.error() != QLockFile::LockFailedError)
            return State::Unavailable;
        Holder holder;
        if (m_lock.getLockInfo(&holder.pid, &holder.host, &holder.program)) {
            m_holder = holder;
            return State::Held;
        }
    }
    return State::Held;
}

InstanceChannel::InstanceChannel(const QString& settingsFile, QObject* parent)
    : QObject(parent) {
    // Socket names have a short length limit; a hash fits any path.
    const QByteArray hash = QCryptographicHash::hash(canonicalSettingsPath(settingsFile).toUtf8(),
                                                     QCryptographicHash::Sha256);
    m_name = QStringLiteral("netlark-") + QString::fromLatin1(hash.toHex().left(24));
}

bool InstanceChannel::listen() {
    if (m_server)
        return m_server->isListening();
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &InstanceChannel::serve);
    // The lock is ours, so a socket left under this name is a crashed holder's.
    QLocalServer::removeServer(m_name);
    return m_server->listen(m_name);
}

void InstanceChannel::serve() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const auto answer = [this, socket] {
            if (!socket->canReadLine())
                return;
            const bool raise = socket->readLine() == RaiseRequest;
            if (raise)
                socket->write(RaiseDone);
            // Pending bytes are still sent before the socket closes. Any line but the request is
            // closed without a reply, which makes askToRaise() return false.
            socket->disconnectFromServer();
            if (raise)
                emit raiseRequested();
        };
        connect(socket, &QLocalSocket::readyRead, this, answer);
        answer(); // the request may have come with the connection
    }
}

bool InstanceChannel::askToRaise(int timeoutMs) const {
    QLocalSocket socket;
    socket.connectToServer(m_name);
    // Each wait gets the full timeout, so the whole call can last several times timeoutMs.
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(RaiseRequest);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine() == RaiseDone;
}
