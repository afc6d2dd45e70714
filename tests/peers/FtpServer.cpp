/*
 * Runs the FTP servers that tests upload to. PureFtpd builds a home folder and a user database
 * once in start(), while launch() turns the stored settings into a command line, so restart() can
 * reuse folder, database and ports. FaultFtpPeer runs a Python script instead and learns its port
 * from it. LocalFtpServer picks between the two by whether it runs as root.
 */
#include "peers/FtpServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <pwd.h>
#include <unistd.h>

namespace peers {

namespace {

// Server sessions of a virtual user run as nobody.
bool giveToNobody(const QString& path) {
    const passwd* nobody = ::getpwnam("nobody");
    return nobody &&
           ::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid) == 0;
}

// An empty result stands for every failure: no start, no end within 30 seconds, or a non-zero exit
// code. Callers need only test for emptiness.
QByteArray run(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput().trimmed();
}

} // namespace

bool PureFtpd::start(const QString& user, const QString& password, const QString& loginDir) {
    // The order matters: home() must exist and belong to nobody before makeDir() builds below it.
    // An empty loginDir has no parts to make and passes.
    if (!runningAsRoot() || !m_dir.isValid() || !QDir(m_dir.path()).mkdir("home") ||
        !giveToNobody(home()) || !makeDir(loginDir))
        return false;
    const passwd* nobody = ::getpwnam("nobody");
    const QByteArray hash = run("openssl", {"passwd", "-6", password});
    if (!nobody || hash.isEmpty())
        return false;
    const QString passwdFile = m_dir.filePath("pureftpd.passwd");
    QFile file(passwdFile);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The "/./" marks where the chroot ends. With loginDir "a/b" the entry holds "<home>/./a/b":
    // the user is confined to home() and starts in a/b.
    file.write(user.toUtf8() + ':' + hash + ':' + QByteArray::number(nobody->pw_uid) + ':' +
               QByteArray::number(nobody->pw_gid) + "::" + QFile::encodeName(home()) + "/./" +
               QFile::encodeName(loginDir) + "::::::::::::\n");
    file.close();
    // pure-ftpd reads the compiled database, not the text file. launch() builds the same path
    // again, so the two names must stay equal.
    const QString pdb = m_dir.filePath("pureftpd.pdb");
    QProcess mkdb;
    mkdb.start("pure-pw", {"mkdb", pdb, "-f", passwdFile});
    if (!mkdb.waitForFinished(30000) || mkdb.exitCode() != 0)
        return false;

    // A passive range of its own, so that servers of parallel tests differ.
    m_passiveLow = 20000 + int(QRandomGenerator::global()->bounded(400)) * 100;
    // With 0 no particular port is asked for; launch() stores the one it gets, and restart()
    // passes that one back in.
    m_port = 0;
    return launch();
}

bool PureFtpd::restart() {
    m_process.stop();
    return launch();
}

bool PureFtpd::launch() {
    const QString pdb = m_dir.filePath("pureftpd.pdb");
    // A restart keeps the port: the program under test knows only that one.
    QStringList options;
    if (!m_certFile.isEmpty())
        options = {"-Y", "2", "-2", m_certFile + ',' + m_keyFile};
    if (m_refuseDotFiles)
        options << "-x";
    m_port = m_process.startListening(
        [&](quint16 port) {
            // The passive range is 100 ports wide: a random 3 gives m_passiveLow 20300 and the
            // range 20300:20399. The highest start is 20000 + 399 * 100 = 59900, so the range ends
            // at 59999 at most.
            return m_process.start(
                "pure-ftpd",
                QStringList{"-S", QStringLiteral("127.0.0.1,%1").arg(port), "-l", "puredb:" + pdb,
                            "-E", "-4", "-H", "-f", "none", "-p",
                            QStringLiteral("%1:%2").arg(m_passiveLow).arg(m_passiveLow + 99), "-g",
                            m_dir.filePath("pureftpd.pid"), "-O",
                            "clf:" + m_dir.filePath("transfer.log")} +
                    options);
        },
        m_port);
    // Success needs the FTP greeting 220 as well as a port.
    return m_port != 0 && m_process.waitForGreeting(m_port, "220");
}

bool PureFtpd::makeDir(const QString& relativePath) const {
    QString path = home();
    // Each missing level is made and handed to nobody in turn, so for "a/b" the server can write
    // in both. Levels that exist already keep their owner.
    for (const QString& part : relativePath.split('/', Qt::SkipEmptyParts)) {
        path += '/' + part;
        if (!QDir().exists(path) && (!QDir().mkdir(path) || !giveToNobody(path)))
            return false;
    }
    return true;
}

bool PureFtpd::writeFile(const QString& relativePath, const QByteArray& bytes) const {
    const QString path = home() + '/' + relativePath;
    QFile file(path);
    // flush() pushes the bytes out while a failure can still be returned; closing the file would
    // not report it.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush() &&
           giveToNobody(path);
}

bool FaultFtpPeer::start(const QString& mode, const QString& user, const QString& password,
                         const QString& certFile, const QString& keyFile) {
    if (!m_dir.isValid())
        return false;
    QStringList args{QStringLiteral(NETLARK_PEERS_DIR "/ftp_fault_peer.py"),
                     "--port",
                     "0",
                     "--home",
                     m_dir.path(),
                     "--user",
                     user,
                     "--password",
                     password,
                     "--mode",
                     mode};
    if (!certFile.isEmpty())
        args << "--cert" << certFile << "--key" << keyFile;
    if (!m_process.start(Python, args))
        return false;
    // The script is started with port 0, so the system picks a free one and the number is known
    // only once the script has reported it.
    m_port = m_process.waitForListeningLine();
    return m_port != 0;
}

bool LocalFtpServer::start(const QString& user, const QString& password) {
    // emplace() destroys a server left from an earlier start and builds a new one. Which optional
    // is filled also decides what port() and name() answer.
    if (runningAsRoot())
        return m_pure.emplace().start(user, password);
    return m_plain.emplace().start(QStringLiteral("ok"), user, password);
}

} // namespace peers
