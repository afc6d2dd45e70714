#include "Vsftpd.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <pwd.h>
#include <unistd.h>

namespace peers {

namespace {

bool run(const QString& program, const QStringList& args, QByteArray& output,
         const QByteArray& input = {}, const QString& workDir = {}) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.start(program, args);
    if (!input.isEmpty()) {
        process.write(input);
        process.closeWriteChannel();
    }
    const bool ok = process.waitForFinished(120000) &&
                    process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    output += process.readAll();
    return ok;
}

} // namespace

bool Vsftpd::unpack(const QString& cacheDir) {
    m_binary = cacheDir + QStringLiteral("/root/usr/sbin/vsftpd");
    if (QFile::exists(m_binary))
        return true;
    // A half-done earlier attempt is started afresh.
    QDir(cacheDir).removeRecursively();
    if (!QDir().mkpath(cacheDir) ||
        !run(QStringLiteral("apt-get"), {QStringLiteral("download"), QStringLiteral("vsftpd")},
             m_error, {}, cacheDir))
        return false;
    const QStringList debs = QDir(cacheDir).entryList({QStringLiteral("vsftpd_*.deb")});
    return !debs.isEmpty() &&
           run(QStringLiteral("dpkg-deb"),
               {QStringLiteral("-x"), cacheDir + '/' + debs.first(), cacheDir + "/root"},
               m_error) &&
           QFile::exists(m_binary);
}

bool Vsftpd::makeUser(const QString& password) {
    // One name per server: parallel test programs each have their own.
    static int count = 0;
    m_user = QStringLiteral("nlftp%1x%2").arg(::getpid()).arg(++count);
    if (!::getpwnam(m_user.toUtf8().constData()) &&
        !run(QStringLiteral("useradd"),
             {QStringLiteral("-M"), QStringLiteral("-d"), home(), QStringLiteral("-s"),
              QStringLiteral("/usr/sbin/nologin"), m_user},
             m_error)) {
        m_user.clear();
        return false;
    }
    const passwd* account = ::getpwnam(m_user.toUtf8().constData());
    return account &&
           ::chown(QFile::encodeName(home()).constData(), account->pw_uid, account->pw_gid) == 0 &&
           run(QStringLiteral("chpasswd"), {}, m_error, (m_user + ':' + password + '\n').toUtf8());
}

bool Vsftpd::start(const QString& cacheDir, Mode mode, const QString& password,
                   const QString& certFile, const QString& keyFile) {
    if (!runningAsRoot() || !m_dir.isValid() || !QDir(m_dir.path()).mkdir("home") ||
        !QDir(m_dir.path()).mkdir("empty") || !unpack(cacheDir) || !makeUser(password))
        return false;
    // PAM looks for services only in its own folder.
    m_pamFile = QStringLiteral("/etc/pam.d/%1").arg(m_user);
    QFile pam(m_pamFile);
    if (!pam.open(QIODevice::WriteOnly) ||
        !pam.write("auth required pam_unix.so\naccount required pam_unix.so\n"
                   "session required pam_unix.so\n"))
        return false;
    pam.close();

    const int passiveLow = 30000 + int(QRandomGenerator::global()->bounded(300)) * 100;
    const QString config = m_dir.filePath(QStringLiteral("vsftpd.conf"));
    m_port = m_process.startListening([&](quint16 port) {
        const QStringList lines{
            "listen=YES",
            "listen_ipv6=NO",
            "listen_address=127.0.0.1",
            QStringLiteral("listen_port=%1").arg(port),
            "background=NO",
            "anonymous_enable=NO",
            "local_enable=YES",
            "write_enable=YES",
            "local_umask=022",
            "pam_service_name=" + m_user,
            "secure_chroot_dir=" + m_dir.filePath(QStringLiteral("empty")),
            "nopriv_user=nobody",
            "pasv_enable=YES",
            QStringLiteral("pasv_min_port=%1").arg(passiveLow),
            QStringLiteral("pasv_max_port=%1").arg(passiveLow + 99),
            "connect_from_port_20=NO",
            "seccomp_sandbox=NO",
            "ssl_enable=YES",
            mode == Implicit ? "implicit_ssl=YES" : "implicit_ssl=NO",
            "rsa_cert_file=" + certFile,
            "rsa_private_key_file=" + keyFile,
            // The built-in cipher list fails under OpenSSL 3.
            "ssl_ciphers=HIGH",
            "require_ssl_reuse=NO",
            "force_local_logins_ssl=YES",
            "force_local_data_ssl=YES",
            "xferlog_enable=YES",
            "xferlog_std_format=NO",
            "log_ftp_protocol=YES",
            "vsftpd_log_file=" + m_dir.filePath(QStringLiteral("vsftpd.log")),
        };
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly) || !file.write(lines.join('\n').toUtf8() + '\n'))
            return false;
        file.close();
        return m_process.start(m_binary, {config});
    });
    // Implicit TLS greets only after the handshake: listening is all there is to wait for.
    return m_port != 0 &&
           (mode == Implicit || m_process.waitForGreeting(m_port, QByteArrayLiteral("220")));
}

void Vsftpd::stop() {
    m_process.stop();
    if (!m_pamFile.isEmpty())
        QFile::remove(m_pamFile);
    m_pamFile.clear();
    if (!m_user.isEmpty()) {
        QByteArray ignored;
        // Its last sessions may still be ending.
        run(QStringLiteral("userdel"), {QStringLiteral("-f"), m_user}, ignored);
    }
    m_user.clear();
}

} // namespace peers
