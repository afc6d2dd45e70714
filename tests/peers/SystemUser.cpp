/*
 * Runs helper programs to their end and, on top of that, creates and deletes temporary system
 * accounts. make() and remove() go through runAccountTool(), which puts a lock shared by the test
 * processes and a retry loop around runProgram(). m_name also records ownership: while it is empty
 * there is no account to delete.
 */
#include "peers/SystemUser.h"

#include <QFile>
#include <QProcess>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

namespace peers {

namespace {

// useradd, chpasswd and userdel each take the system's passwd lock and give up
// at once while another program holds it. Ours take turns through a lock file
// of their own; a program outside them is waited out.
bool runAccountTool(const QString& program, const QStringList& args, QByteArray& output,
                    const QByteArray& input = {}) {
    // The kernel drops the lock when the descriptor is closed or the process dies, so a crashed
    // test does not block the others. O_CLOEXEC keeps the tools from inheriting it. If the file
    // cannot be opened, the tools still run, relying on the retries alone.
    const int lock = ::open("/tmp/netlark-test-accounts.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0)
        ::flock(lock, LOCK_EX);
    bool ok = false;
    for (int attempt = 0; attempt < 40; ++attempt) {
        QByteArray out;
        ok = runProgram(program, args, out, input);
        // Another attempt is made just for a failure whose output mentions a lock. Forty attempts
        // have 39 pauses of 250 ms between them, just under ten seconds, and the output of the
        // last one is what the caller gets.
        if (ok || !out.contains("lock") || attempt == 39) {
            output += out;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    if (lock >= 0)
        ::close(lock);
    return ok;
}

} // namespace

bool runProgram(const QString& program, const QStringList& args, QByteArray& output,
                const QByteArray& input, const QString& workDir) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.start(program, args);
    // Closing the channel gives the program its end of input; chpasswd, for one, reads until then.
    if (!input.isEmpty()) {
        process.write(input);
        process.closeWriteChannel();
    }
    // This wait also moves the input and output along, without an event loop. It is false if the
    // program could not start or is still running after two minutes, in which case the destructor
    // kills it.
    const bool ok = process.waitForFinished(120000) &&
                    process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    output += process.readAll();
    return ok;
}

bool SystemUser::make(const QString& prefix, const QString& home, const QString& password,
                      QByteArray& error) {
    static int count = 0;
    // The second account of process 4711 with the prefix "nlssh" is "nlssh4711x2". The x keeps
    // process 471 with count 12 apart from process 4711 with count 2.
    m_name = QStringLiteral("%1%2x%3").arg(prefix).arg(::getpid()).arg(++count);
    // An account that already has this name is taken over and gets the new password. If useradd
    // fails, the name is cleared so that remove() leaves the system alone; after a later failure
    // it stays, so that the account is still deleted.
    if (!::getpwnam(m_name.toUtf8().constData()) &&
        !runAccountTool(QStringLiteral("useradd"),
                        {QStringLiteral("-M"), QStringLiteral("-d"), home, QStringLiteral("-s"),
                         QStringLiteral("/usr/sbin/nologin"), m_name},
                        error)) {
        m_name.clear();
        return false;
    }
    const passwd* account = ::getpwnam(m_name.toUtf8().constData());
    // The password goes through standard input, which keeps it out of the process list.
    return account &&
           ::chown(QFile::encodeName(home).constData(), account->pw_uid, account->pw_gid) == 0 &&
           runAccountTool(QStringLiteral("chpasswd"), {}, error,
                          (m_name + ':' + password + '\n').toUtf8());
}

void SystemUser::remove() {
    if (m_name.isEmpty())
        return;
    QByteArray ignored;
    // Its last sessions may still be ending.
    runAccountTool(QStringLiteral("userdel"), {QStringLiteral("-f"), m_name}, ignored);
    // Makes a second call do nothing, as when the destructor runs after an explicit remove().
    m_name.clear();
}

} // namespace peers
