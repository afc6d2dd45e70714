// One program per settings file, with the real programs: a second start on the
// same file, window or netlarkd, and a lock left by a killed program.
#include "core/platform/IniFile.h"
#include "core/platform/InstanceLock.h"
#include "peers/PeerProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Also the type of the data columns, so each row says which program plays which part.
enum class Kind { Window, Service };

// netlarkd without a display, the window on the offscreen platform.
class Program {
public:
    // The three variables are removed for both kinds, so nothing of the desktop the test runs on
    // reaches the programs.
    explicit Program(Kind kind)
        : m_kind(kind) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        if (kind == Kind::Window)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(env);
    }
    // A check that fails returns early from its case. The program is then ended here, and waited
    // for, so none is left running into the next case.
    ~Program() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // True means that the process runs, not that it has its lock yet; waitUntilHolding() waits for
    // that.
    bool start(const QString& settingsFile) {
        m_process.start(m_kind == Kind::Window ? QStringLiteral(NETLARK_EXE)
                                               : QStringLiteral(NETLARKD_EXE),
                        {QStringLiteral("--config"), settingsFile});
        return m_process.waitForStarted(5000);
    }
    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }
    // Never to pid 0, which would signal the test's whole process group.
    void signal(int sig) {
        if (const qint64 pid = m_process.processId(); pid > 0)
            ::kill(pid_t(pid), sig);
    }
    // False has more than one meaning: the time is up, a signal killed the program, or QProcess
    // had already seen it end. Callers that expect a kill therefore check running() as well.
    bool waitForExit(int timeoutMs) {
        return m_process.waitForFinished(timeoutMs) &&
               m_process.exitStatus() == QProcess::NormalExit;
    }
    int exitCode() const { return m_process.exitCode(); }
    // Reading empties the process's buffer, so the bytes are collected and a text seen once is
    // found again later. Decoding the whole each time keeps a character that was split between two
    // reads intact.
    QString err() {
        m_err += m_process.readAllStandardError();
        return QString::fromLocal8Bit(m_err);
    }
    // Runs the event loop while it waits, which is how new output of the process gets in.
    bool waitForErr(const QString& text, int timeoutMs) {
        return QTest::qWaitFor([&] { return err().contains(text); }, timeoutMs);
    }

private:
    Kind m_kind;
    QProcess m_process;
    QByteArray m_err;
};

// The PID the lock file names, 0 without one.
qint64 lockHolder(const QString& settingsFile) {
    QFile lock(InstanceLock::lockFileFor(settingsFile));
    if (!lock.open(QIODevice::ReadOnly))
        return 0;
    // The first line of the lock file is the PID: "999999999\nnetlark\nsomewhere\n" gives
    // 999999999. A line that is no number gives 0.
    return lock.readLine().trimmed().toLongLong();
}

// Holds the lock and, for the window, answers on its channel.
bool waitUntilHolding(Program& program, Kind kind, const QString& settingsFile) {
    // On Unix a QLocalServer with a plain name puts its socket into the temporary folder, so the
    // file shows that the window listens.
    const QString socket = QDir::tempPath() + u'/' + InstanceChannel(settingsFile).serverName();
    return QTest::qWaitFor(
        [&] {
            // The lock alone is too early for a window: a second window wants to reach the first
            // over the channel, so the socket has to be there too.
            return lockHolder(settingsFile) == program.pid() &&
                   (kind == Kind::Service || QFileInfo::exists(socket));
        },
        10000);
}

QString nameOf(Kind kind) {
    return kind == Kind::Window ? QStringLiteral("netlark") : QStringLiteral("netlarkd");
}

} // namespace

// Needed for addColumn<Kind>() and QFETCH, and placed outside the unnamed namespace because the
// macro specialises a Qt template.
Q_DECLARE_METATYPE(Kind)

class SingleInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void secondStartOnTheSameFile_data();
    void secondStartOnTheSameFile();
    void otherFileIsFree();
    void lockOfAKilledProgram_data();
    void lockOfAKilledProgram();
    void linkAtTheLockFile_data();
    void linkAtTheLockFile();

private:
    // A settings file netlarkd accepts; nothing listens on its FTP port, and
    // the long interval keeps both programs quiet.
    QString writeSettings(const peers::TestDir& dir, const QString& name = u"netlark.ini"_qs);
    // Set in initTestCase(), before any case writes settings.
    quint16 m_closedPort = 0;
};

void SingleInstanceTest::initTestCase() {
    // The system picks a free port. The probe gives it back when the function ends, so a
    // connection to it finds nobody listening.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    m_closedPort = probe.serverPort();
}

QString SingleInstanceTest::writeSettings(const peers::TestDir& dir, const QString& name) {
    const QString file = dir.filePath(name);
    IniFile ini(file);
    ini.writeString(u"Settings"_qs, u"FTPHost", QStringLiteral("127.0.0.1:%1").arg(m_closedPort));
    ini.writeInteger(u"Settings"_qs, u"Intervall", 10);
    // What a closing program writes back, so a start that must not save shows.
    ini.writeInteger(u"Settings"_qs, u"Left", 40);
    ini.writeInteger(u"Settings"_qs, u"Top", 30);
    ini.writeString(u"OldAdr"_qs, u"Adr1", QStringLiteral("203.0.113.7"));
    // Saved before the permissions are set, since they need a file to apply to. Only the owner may
    // read and write it.
    ini.save();
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file;
}

void SingleInstanceTest::secondStartOnTheSameFile_data() {
    QTest::addColumn<Kind>("first");
    QTest::addColumn<Kind>("second");
    // The outcome depends on the pair: a second window yields to the first, a second netlarkd ends
    // with an error, and a window that meets netlarkd shows a box.
    QTest::newRow("netlarkd, then netlarkd") << Kind::Service << Kind::Service;
    QTest::newRow("window, then netlarkd") << Kind::Window << Kind::Service;
    QTest::newRow("netlarkd, then window") << Kind::Service << Kind::Window;
    QTest::newRow("window, then window") << Kind::Window << Kind::Window;
}

void SingleInstanceTest::secondStartOnTheSameFile() {
    QFETCH(Kind, first);
    QFETCH(Kind, second);
    peers::TestDir dir;
    const QString file = writeSettings(dir);
    Program running(first);
    QVERIFY(running.start(file));
    // Without this wait the second program could get the lock first, and the roles would be
    // swapped.
    QVERIFY2(waitUntilHolding(running, first, file), qPrintable(running.err()));
    const auto contents = [&file] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // Taken once the first program holds its lock and before the second starts, so a difference at
    // the end points to what happened after that.
    const QByteArray settings = contents();

    Program later(second);
    QVERIFY(later.start(file));
    // Here the second start counts as a success: exit code 0 and no complaint that the file is in
    // use.
    if (first == Kind::Window && second == Kind::Window) {
        // It brought the running window to the front and ended.
        QVERIFY2(later.waitForExit(10000), qPrintable(later.err()));
        QCOMPARE(later.exitCode(), 0);
        QVERIFY2(!later.err().contains(u"benutzt"_qs), qPrintable(later.err()));
    } else if (second == Kind::Service) {
        QVERIFY2(later.waitForExit(10000), qPrintable(later.err()));
        QCOMPARE(later.exitCode(), 2);
        // For a running window with PID 4321 this is "netlark (PID 4321)".
        const QString expected =
            QStringLiteral("%1 (PID %2)").arg(nameOf(first)).arg(running.pid());
        QVERIFY2(later.err().contains(expected), qPrintable(later.err()));
        QVERIFY2(later.err().contains(InstanceLock::lockFileFor(file)), qPrintable(later.err()));
    } else {
        // The window names the holder, on stderr and in its box, and ends
        // when the box is closed or the session ends.
        const QString expected = QStringLiteral("netlarkd (Prozess %1)").arg(running.pid());
        // The text has to appear before the signal is sent; otherwise SIGTERM could end the
        // program before it has named the holder.
        QVERIFY2(later.waitForErr(expected, 10000), qPrintable(later.err()));
        later.signal(SIGTERM);
        QVERIFY(later.waitForExit(10000));
        // It ends by itself on SIGTERM, with the same code 2 that netlarkd returns, so
        // waitForExit() sees a normal end.
        QCOMPARE(later.exitCode(), 2);
    }
    // The later start left the first one alone: it still runs, and the lock still names it.
    QVERIFY(running.running());
    QCOMPARE(lockHolder(file), running.pid());
    // The later start read its settings at most: it saved nothing over them.
    QCOMPARE(contents(), settings);
}

// Both files lie in the same folder, so this also shows that the lock belongs to the file and not
// to its folder.
void SingleInstanceTest::otherFileIsFree() {
    peers::TestDir dir;
    Program one(Kind::Service);
    QVERIFY(one.start(writeSettings(dir, u"one.ini"_qs)));
    Program two(Kind::Service);
    const QString other = writeSettings(dir, u"two.ini"_qs);
    QVERIFY(two.start(other));
    QVERIFY2(waitUntilHolding(two, Kind::Service, other), qPrintable(two.err()));
    // The second program got its lock while the first was still running, not because the first had
    // ended.
    QVERIFY(one.running());
}

void SingleInstanceTest::lockOfAKilledProgram_data() {
    QTest::addColumn<Kind>("killed");
    QTest::newRow("netlarkd killed") << Kind::Service;
    QTest::newRow("window killed") << Kind::Window;
}

void SingleInstanceTest::lockOfAKilledProgram() {
    QFETCH(Kind, killed);
    peers::TestDir dir;
    const QString file = writeSettings(dir);
    {
        Program crashed(killed);
        QVERIFY(crashed.start(file));
        QVERIFY2(waitUntilHolding(crashed, killed, file), qPrintable(crashed.err()));
        // SIGKILL cannot be handled, so the program has no chance to remove its lock file.
        crashed.signal(SIGKILL);
        QVERIFY(!crashed.waitForExit(10000) && !crashed.running()); // killed, not ended
    }
    // Makes sure that there is a stale lock: if it were gone, the starts below would only show
    // that a free lock can be taken.
    QVERIFY(QFileInfo::exists(InstanceLock::lockFileFor(file)));

    // Each start takes over the lock of the one killed before it.
    for (const Kind next : {Kind::Service, Kind::Window, Kind::Service}) {
        // Each round leaves the next stale lock behind. In the first row the holders are netlarkd,
        // netlarkd, window, netlarkd, so the lock passes between the two kinds in both directions.
        Program fresh(next);
        QVERIFY(fresh.start(file));
        // The lock must name the new PID: it was taken over, not just ignored.
        QVERIFY2(waitUntilHolding(fresh, next, file), qPrintable(fresh.err()));
        fresh.signal(SIGKILL);
        QVERIFY(!fresh.waitForExit(10000) && !fresh.running());
    }
}

void SingleInstanceTest::linkAtTheLockFile_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("targetExists"); // a lock file of a program that ended
    QTest::newRow("window, link to nothing") << Kind::Window << false;
    QTest::newRow("window, link to an old lock") << Kind::Window << true;
    QTest::newRow("netlarkd, link to nothing") << Kind::Service << false;
    QTest::newRow("netlarkd, link to an old lock") << Kind::Service << true;
}

void SingleInstanceTest::linkAtTheLockFile() {
    QFETCH(Kind, kind);
    QFETCH(bool, targetExists);
    peers::TestDir dir;
    const QString file = writeSettings(dir);
    const QString target = dir.filePath(u"elsewhere"_qs);
    // Has the layout of a real lock file, with a PID above the highest that Linux gives out, so it
    // cannot belong to a running process.
    const QByteArray old = "999999999\nnetlark\nsomewhere\n";
    if (targetExists)
        dir.writeFile(u"elsewhere"_qs, old);
    const QString lock = InstanceLock::lockFileFor(file);
    // The link is there before the program starts. In the rows without a target it points to a
    // file that does not exist.
    QVERIFY(QFile::link(target, lock));

    Program program(kind);
    QVERIFY(program.start(file));
    const QString line = lock + u": ist ein symbolischer Link, abgelehnt"_qs;
    QVERIFY2(program.waitForErr(line, 10000), qPrintable(program.err()));
    if (kind == Kind::Window) {
        // Its box waits; the session's end ends it.
        QVERIFY2(program.err().contains(u"netlark: Sperrdatei "_qs + line),
                 qPrintable(program.err()));
        program.signal(SIGTERM);
    }
    // Asks for the state instead of using waitForExit(): netlarkd ends by itself, perhaps already
    // while waitForErr() ran the event loop, and waitForFinished() returns false for a process
    // that has ended.
    QVERIFY(QTest::qWaitFor([&] { return !program.running(); }, 10000));
    QCOMPARE(program.exitCode(), 2);
    // The program may neither replace the link with a file of its own nor write through it. A
    // missing target must stay missing, and an existing one must keep its old content.
    QVERIFY(QFileInfo(lock).isSymLink());
    QCOMPARE(QFileInfo::exists(target), targetExists);
    if (targetExists)
        QCOMPARE(peers::readFile(target), old);
}

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
