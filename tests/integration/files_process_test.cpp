// netlarkd as a process: kept out of core dumps, and its settings beside the
// program only in a folder of the user's own.
#include "peers/PeerProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr uid_t Nobody = 65534;

// Root's children run as nobody, so that the owner of /proc/PID shows whether
// the kernel counts them dumpable (a process that is not gets root's).
void runAsUser(QProcess& process) {
    if (!peers::runningAsRoot())
        return;
    process.setChildProcessModifier([] {
        if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
            ::_exit(127);
    });
}

uid_t expectedUser() {
    return peers::runningAsRoot() ? Nobody : ::geteuid();
}

uint procOwner(qint64 pid) {
    return QFileInfo(u"/proc/%1/status"_s.arg(pid)).ownerId();
}

// The soft and hard limit of core files, as /proc/PID/limits shows them.
QByteArrayList coreLimit(qint64 pid) {
    for (const QByteArray& line : peers::readFile(u"/proc/%1/limits"_s.arg(pid)).split('\n')) {
        if (line.startsWith("Max core file size"))
            return line.mid(18).simplified().split(' ').mid(0, 2);
    }
    return {};
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

class FilesProcessTest : public QObject {
    Q_OBJECT

private slots:
    void notDumpable();
    void settingsFolder_data();
    void settingsFolder();
};

void FilesProcessTest::notDumpable() {
    peers::TestDir dir;
    const QString file = dir.filePath(u"netlark.ini"_s);
    dir.writeFile(u"netlark.ini"_s,
                  "[Settings]\r\nFTPHost=127.0.0.1:1\r\nIPSource=127.0.0.1:1\r\n");
    if (peers::runningAsRoot())
        QVERIFY(::chown(QFile::encodeName(dir.path()).constData(), Nobody, Nobody) == 0);

    // The same user's plain process, to show what a dumpable one looks like.
    QProcess plain;
    runAsUser(plain);
    plain.start(u"sleep"_s, {u"30"_s});
    QVERIFY(plain.waitForStarted());
    QTRY_COMPARE(procOwner(plain.processId()), uint(expectedUser()));

    QProcess daemon;
    runAsUser(daemon);
    daemon.setProcessChannelMode(QProcess::MergedChannels);
    daemon.start(QStringLiteral(NETLARKD_EXE), {u"--config"_s, file});
    QVERIFY(daemon.waitForStarted());
    QByteArray output;
    QTRY_VERIFY2_WITH_TIMEOUT((output += daemon.readAll()).contains("Netlark gestartet"),
                              output.constData(), 10000);

    QCOMPARE(procOwner(daemon.processId()), 0u);
    QCOMPARE(coreLimit(daemon.processId()), (QByteArrayList{"0", "0"}));
    QCOMPARE(coreLimit(plain.processId()).size(), 2);

    daemon.terminate();
    QVERIFY(daemon.waitForFinished(10000));
    plain.kill();
    plain.waitForFinished();
}

void FilesProcessTest::settingsFolder_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<bool>("beside");
    QTest::newRow("own folder") << 0755 << false << true;
    QTest::newRow("writable by the group") << 0775 << false << false;
    QTest::newRow("writable by all") << 0757 << false << false;
    QTest::newRow("another user's folder") << 0755 << true << false;
}

// A settings file beside the program names no FTP host, so the refusal shows
// which file the program took; the configuration folder has none at all.
void FilesProcessTest::settingsFolder() {
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    QFETCH(bool, beside);
    if (otherOwner && !peers::runningAsRoot())
        QSKIP("giving a folder to another user needs root");
    peers::TestDir dir;
    const QString bin = dir.filePath(u"bin"_s);
    QVERIFY(QDir().mkdir(bin));
    QVERIFY(QFile::copy(QStringLiteral(NETLARKD_EXE), bin + u"/netlarkd"_s));
    QVERIFY(QFile::setPermissions(bin + u"/netlarkd"_s,
                                  QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                      QFileDevice::ExeGroup | QFileDevice::ExeOther));
    QFile ini(bin + u"/netlark.ini"_s);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Settings]\r\nFTPHost=\r\n");
    ini.close();
    QVERIFY(::chmod(QFile::encodeName(bin).constData(), mode_t(mode)) == 0);
    if (otherOwner)
        QVERIFY(::chown(QFile::encodeName(bin).constData(), Nobody, Nobody) == 0);

    QProcess daemon;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, dir.path());
    env.insert(u"XDG_CONFIG_HOME"_s, dir.filePath(u"config"_s));
    daemon.setProcessEnvironment(env);
    daemon.start(bin + u"/netlarkd"_s, {u"--once"_s});
    QVERIFY(daemon.waitForFinished(20000));
    const QString error = QString::fromLocal8Bit(daemon.readAllStandardError());
    QCOMPARE(daemon.exitCode(), 2);

    const QString configFolder = dir.filePath(u"config/netlark"_s);
    if (beside) {
        QVERIFY2(error.contains(u"no FTP host in "_s + bin + u"/netlark.ini"_s), qPrintable(error));
        return;
    }
    QVERIFY2(error.contains(u"no settings file at "_s + configFolder + u"/netlark.ini"_s),
             qPrintable(error));
    // The folder the program made for its settings is the user's alone.
    QCOMPARE(int(modeOf(configFolder)), 0700);
    QCOMPARE(int(modeOf(dir.filePath(u"config"_s))), 0700);
}

QTEST_GUILESS_MAIN(FilesProcessTest)
#include "files_process_test.moc"
