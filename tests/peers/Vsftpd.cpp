/*
 * Runs a vsftpd server in three stages: the program is unpacked from its Debian package, a system
 * user and a PAM service file are made for it, and a configuration is written and started on a
 * loopback port. A failing stage makes start() return false and leaves what exists so far to
 * stop(), which the destructor also calls. The unpacked program stays in cacheDir, so a later run
 * skips the download.
 */
#include "peers/Vsftpd.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

namespace peers {

bool Vsftpd::unpack(const QString& cacheDir) {
    m_binary = cacheDir + QStringLiteral("/root/usr/sbin/vsftpd");
    // The program file itself marks a finished unpacking, and the same test closes this method.
    if (QFile::exists(m_binary))
        return true;
    // A half-done earlier attempt is started afresh.
    QDir(cacheDir).removeRecursively();
    if (!QDir().mkpath(cacheDir) ||
        !runProgram(QStringLiteral("apt-get"),
                    {QStringLiteral("download"), QStringLiteral("vsftpd")}, m_error, {}, cacheDir))
        return false;
    // The package's file name carries its version, hence the pattern. The folder was emptied
    // before, so only this download can match.
    const QStringList debs = QDir(cacheDir).entryList({QStringLiteral("vsftpd_*.deb")});
    return !debs.isEmpty() &&
           runProgram(QStringLiteral("dpkg-deb"),
                      {QStringLiteral("-x"), cacheDir + '/' + debs.first(), cacheDir + "/root"},
                      m_error) &&
           QFile::exists(m_binary);
}

bool Vsftpd::start(const QString& cacheDir, Mode mode, const QString& password,
                   const QString& certFile, const QString& keyFile) {
    // The order matters: without root nothing is made, and the user comes last because its home
    // folder must exist. mkdir fails on an existing folder, so a second start() of one object
    // returns false.
    if (!runningAsRoot() || !m_dir.isValid() || !QDir(m_dir.path()).mkdir("home") ||
        !QDir(m_dir.path()).mkdir("empty") || !unpack(cacheDir) ||
        !m_user.make(QStringLiteral("nlftp"), home(), password, m_error))
        return false;
    // PAM looks for services only in its own folder.
    m_pamFile = QStringLiteral("/etc/pam.d/%1").arg(m_user.name());
    QFile pam(m_pamFile);
    if (!pam.open(QIODevice::WriteOnly) ||
        !pam.write("auth required pam_unix.so\naccount required pam_unix.so\n"
                   "session required pam_unix.so\n"))
        return false;
    pam.close();

    // The random block starts at 30000 to 59900 in steps of 100. A draw of 7 gives ports 30700 to
    // 30799, so two runs share either a whole block or no port.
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
            "pam_service_name=" + m_user.name(),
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
        // Closing writes out the buffered text before vsftpd reads the file.
        file.close();
        return m_process.start(m_binary, {config});
    });
    // Implicit TLS greets only after the handshake: listening is all there is to wait for.
    return m_port != 0 &&
           (mode == Implicit || m_process.waitForGreeting(m_port, QByteArrayLiteral("220")));
}

void Vsftpd::stop() {
    // The server ends first, while its PAM file and user still exist.
    m_process.stop();
    if (!m_pamFile.isEmpty())
        QFile::remove(m_pamFile);
    m_pamFile.clear();
    m_user.remove();
}

} // namespace peers
