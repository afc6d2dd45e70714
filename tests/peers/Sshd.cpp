/*
 * Sets up and runs one sshd that serves SFTP to a throwaway account. start() makes the keys, the
 * home folder and the account, then PeerProcess chooses a port, for which the configuration is
 * written. host_key is the key the server presents; other_key is left out of its configuration and
 * supplies a known_hosts line that does not match. Those lines contain m_port, so they are of use
 * once start() has succeeded.
 */
#include "peers/Sshd.h"

#include <QDir>
#include <QFile>

namespace peers {

bool Sshd::makeKey(const QString& name, const QString& type, QString* fingerprint) {
    const QString key = m_dir.filePath(name);
    // Kept apart from m_error because runProgram() appends: the fields are counted from the start
    // of this output.
    QByteArray listed;
    if (!runProgram(QStringLiteral("ssh-keygen"),
                    {QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"),
                     QString(), QStringLiteral("-f"), key},
                    m_error))
        return false;
    if (!fingerprint)
        return true;
    // "256 SHA256:... comment (ED25519)"
    if (!runProgram(QStringLiteral("ssh-keygen"),
                    {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"),
                     QStringLiteral("-f"), key + QStringLiteral(".pub")},
                    listed))
        return false;
    const QList<QByteArray> fields = listed.split(' ');
    *fingerprint = fields.size() > 1 ? QString::fromLatin1(fields[1]) : QString();
    return !fingerprint->isEmpty();
}

QByteArray Sshd::lineFor(const QString& keyName) const {
    // "ssh-ed25519 AAAA... comment"
    const QList<QByteArray> fields = m_dir.readFile(keyName + QStringLiteral(".pub")).split(' ');
    if (fields.size() < 2)
        return {};
    return "[127.0.0.1]:" + QByteArray::number(m_port) + ' ' + fields[0] + ' ' + fields[1] + '\n';
}

QByteArray Sshd::knownHostsLine() const {
    return lineFor(QStringLiteral("host_key"));
}

QByteArray Sshd::otherKeyLine() const {
    return lineFor(QStringLiteral("other_key"));
}

bool Sshd::start(const QString& password, const QString& hostKeyType) {
    // home must exist before the account is made, because make() hands the folder over to it.
    // mkdir() fails if the folder is already there, so one object serves for one start(). sshd
    // needs /run/sshd for its privilege separation.
    if (!runningAsRoot() || !m_dir.isValid() || !QDir(m_dir.path()).mkdir("home") ||
        !QDir().mkpath(QStringLiteral("/run/sshd")) ||
        !makeKey(QStringLiteral("host_key"), hostKeyType, &m_fingerprint) ||
        !makeKey(QStringLiteral("other_key"), QStringLiteral("ed25519")) ||
        !m_user.make(QStringLiteral("nlssh"), home(), password, m_error))
        return false;
    const QString config = m_dir.filePath(QStringLiteral("sshd_config"));
    // Called again with another port if the first is taken; opening with WriteOnly truncates the
    // file, so no old lines remain. ForceCommand runs sshd's built-in SFTP server whatever the
    // client asks for, so the account can do without a login shell.
    m_port = m_process.startListening([&](quint16 port) {
        const QStringList lines{
            QStringLiteral("Port %1").arg(port),
            "ListenAddress 127.0.0.1",
            "HostKey " + m_dir.filePath(QStringLiteral("host_key")),
            "PidFile " + m_dir.filePath(QStringLiteral("sshd.pid")),
            "UsePAM no",
            "PasswordAuthentication yes",
            "KbdInteractiveAuthentication no",
            "PubkeyAuthentication no",
            "AllowUsers " + m_user.name(),
            "StrictModes no",
            "UseDNS no",
            "LogLevel VERBOSE",
            "Subsystem sftp internal-sftp -d " + home(),
            "ForceCommand internal-sftp -d " + home(),
        };
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly) || !file.write(lines.join('\n').toUtf8() + '\n'))
            return false;
        // Flushes the text to disk before sshd reads the file.
        file.close();
        // The -t run checks configuration and keys first, so that a mistake is reported in
        // m_error. -D keeps sshd in the foreground and -e sends its log to stderr, where
        // PeerProcess collects it.
        return runProgram(QStringLiteral("/usr/sbin/sshd"),
                          {QStringLiteral("-t"), QStringLiteral("-f"), config}, m_error) &&
               m_process.start(
                   QStringLiteral("/usr/sbin/sshd"),
                   {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), config});
    });
    // The greeting shows that sshd answers connections and does not merely hold the port.
    return m_port != 0 && m_process.waitForGreeting(m_port, QByteArrayLiteral("SSH-2.0-"));
}

void Sshd::stop() {
    // The server ends first, so that no new login can begin while the account is being deleted.
    m_process.stop();
    m_user.remove();
}

} // namespace peers
