// One program per settings file: the lock beside the file and the channel over
// which a second window start reaches the first.
#include "core/platform/InstanceLock.h"
#include "peers/FolderLock.h"
#include "peers/PeerProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

// A program that runs until the test ends.
std::unique_ptr<QProcess> startSleeper() {
    auto sleeper = std::make_unique<QProcess>();
    sleeper->start(QStringLiteral("sleep"), {QStringLiteral("60")});
    // Null tells the caller that sleep did not start within five seconds, so the result has to be
    // checked before its PID is read.
    if (!sleeper->waitForStarted(5000))
        return nullptr;
    // The caller owns the process. QProcess kills a child that still runs when it is destroyed, so
    // a check that ends the test early leaves no sleep behind.
    return sleeper;
}

// The PID of a program that has ended.
qint64 endedPid() {
    QProcess process;
    process.start(QStringLiteral("true"), {});
    if (!process.waitForStarted(5000))
        return 0;
    // Read while the process object still knows it: after the end has been noticed, processId()
    // returns 0. A failed start or wait also gives 0, which the caller rejects.
    const qint64 pid = process.processId();
    return process.waitForFinished(5000) ? pid : 0;
}

// askToRaise() blocks, so it runs on a thread while this one serves.
bool askToRaiseFromThread(const QString& settingsFile) {
    std::atomic<bool> answered{false};
    std::atomic<bool> result{false};
    std::unique_ptr<QThread> thread(QThread::create([&] {
        // The channel is created on the thread that uses it. The result is stored before the flag,
        // so whoever sees answered as true also sees the final result.
        result = InstanceChannel(settingsFile).askToRaise(3000);
        answered = true;
    }));
    thread->start();
    // qWaitFor keeps this thread's event loop turning, which the listening channel needs in order
    // to answer. Its 5000 ms exceed the 3000 ms given to askToRaise().
    const bool ended = QTest::qWaitFor([&] { return answered.load(); }, 5000);
    // The lambda holds references to locals of this function, so the thread must have ended before
    // they go away.
    thread->wait();
    return ended && result;
}

} // namespace

// Each test function with a _data partner runs once per row of it. Every run makes its own
// temporary folder, so no lock or settings file passes from one to the next.
class InstanceLockTest : public QObject {
    Q_OBJECT
private slots:
    void secondLockSeesTheHolder_data();
    void secondLockSeesTheHolder();
    void releasedWhenTheHolderEnds();
    void foreignLockFile_data();
    void foreignLockFile();
    void readOnlyFolder();
    void raiseReachesTheRunningWindow_data();
    void raiseReachesTheRunningWindow();
    void leftSocketDoesNotBlockListening();
};

void InstanceLockTest::secondLockSeesTheHolder_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("held");
    QTest::newRow("same file") << "netlark.ini"
                               << "netlark.ini" << true;
    QTest::newRow("same file, other name") << "netlark.ini"
                                           << "sub/../netlark.ini" << true;
    // The link made in the test points to the folder itself, so link/netlark.ini leads back to the
    // same file although the path text differs.
    QTest::newRow("same file through a link") << "netlark.ini"
                                              << "link/netlark.ini" << true;
    QTest::newRow("other file") << "netlark.ini"
                                << "other.ini" << false;
}

void InstanceLockTest::secondLockSeesTheHolder() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, held);
    peers::TestDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    QVERIFY(QFile::link(dir.path(), dir.filePath(QStringLiteral("link"))));
    // Only this file is written. In the last row other.ini does not exist, and its lock must still
    // be obtained.
    dir.writeFile(QStringLiteral("netlark.ini"), "[Settings]\r\n");

    // Stays alive to the end of the function, so the lock is still in force when the second one
    // asks.
    InstanceLock mine(dir.filePath(first));
    QCOMPARE(mine.acquire(), InstanceLock::State::Ours);
    QCOMPARE(QFileInfo(mine.fileName()).fileName(), QFileInfo(first).fileName() + ".lock");
    QVERIFY(QFileInfo::exists(mine.fileName()));

    InstanceLock other(dir.filePath(second));
    QCOMPARE(other.acquire(), held ? InstanceLock::State::Held : InstanceLock::State::Ours);
    if (held) {
        // Both locks live in this process, so the holder reported is the test program itself: its
        // PID, its file name without the folder, and this computer's name.
        QCOMPARE(other.holder().pid, QCoreApplication::applicationPid());
        QCOMPARE(other.holder().program,
                 QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        QCOMPARE(other.holder().host, QSysInfo::machineHostName());
    }
}

void InstanceLockTest::releasedWhenTheHolderEnds() {
    peers::TestDir dir;
    const QString file = dir.filePath(QStringLiteral("netlark.ini"));
    auto first = std::make_unique<InstanceLock>(file);
    QCOMPARE(first->acquire(), InstanceLock::State::Ours);
    // Destroying the object is what releases the lock; the lock file must go with it.
    first.reset();
    QVERIFY(!QFileInfo::exists(file + ".lock"));
    InstanceLock second(file);
    QCOMPARE(second.acquire(), InstanceLock::State::Ours);
}

void InstanceLockTest::foreignLockFile_data() {
    QTest::addColumn<QString>("holder"); // which process the lock names
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("held");
    const QString here = QSysInfo::machineHostName();
    // The PID belongs to no running process and the host is this one, so the lock counts as left
    // over and is taken.
    QTest::newRow("crashed holder") << "ended"
                                    << "netlarkd" << here << false;
    QTest::newRow("running holder") << "running"
                                    << "sleep" << here << true;
    // The PID is alive but belongs to sleep, while the file names netlarkd. A running PID alone
    // therefore does not make a lock held.
    QTest::newRow("its PID now another program's") << "running"
                                                   << "netlarkd" << here << false;
    // A PID from another computer cannot be checked here, so the lock stays held even though that
    // number has ended locally.
    QTest::newRow("holder on another computer") << "ended"
                                                << "netlarkd"
                                                << "elsewhere.example" << true;
}

void InstanceLockTest::foreignLockFile() {
    QFETCH(QString, holder);
    QFETCH(QString, program);
    QFETCH(QString, host);
    QFETCH(bool, held);
    std::unique_ptr<QProcess> sleeper;
    qint64 pid = 0;
    if (holder == QLatin1String("running")) {
        sleeper = startSleeper();
        QVERIFY(sleeper);
        pid = sleeper->processId();
    } else {
        pid = endedPid();
        QVERIFY(pid > 0);
    }
    peers::TestDir dir;
    // Three lines, each ended by a newline: PID, program, host. For a PID of 4711 the running row
    // gives "4711", "sleep" and this computer's name.
    dir.writeFile(QStringLiteral("netlark.ini.lock"),
                  QByteArray::number(pid) + '\n' + program.toUtf8() + '\n' + host.toUtf8() + '\n');

    InstanceLock lock(dir.filePath(QStringLiteral("netlark.ini")));
    QCOMPARE(lock.acquire(), held ? InstanceLock::State::Held : InstanceLock::State::Ours);
    if (held) {
        QCOMPARE(lock.holder().pid, pid);
        QCOMPARE(lock.holder().program, program);
        QCOMPARE(lock.holder().host, host);
    }
    if (sleeper) {
        sleeper->kill();
        sleeper->waitForFinished(5000);
    }
}

void InstanceLockTest::readOnlyFolder() {
    peers::TestDir dir;
    const QString folder = dir.filePath(QStringLiteral("ro"));
    QVERIFY(QDir().mkdir(folder));
    const peers::FolderLock lock(folder);
    // Some accounts, such as root, can write despite the folder's mode, and then the case cannot
    // be produced.
    if (!lock.locked())
        QSKIP("the folder cannot be made unwritable here");
    InstanceLock instance(folder + QStringLiteral("/netlark.ini"));
    // A lock file that cannot be created is reported apart from Held, as no other program is
    // involved.
    QCOMPARE(instance.acquire(), InstanceLock::State::Unavailable);
}

void InstanceLockTest::raiseReachesTheRunningWindow_data() {
    QTest::addColumn<QString>("asking");
    QTest::addColumn<bool>("raised");
    QTest::newRow("same file") << "netlark.ini" << true;
    QTest::newRow("same file, other name") << "sub/../netlark.ini" << true;
    // Nobody listens for other.ini, so the request must fail and the window of netlark.ini must
    // stay undisturbed.
    QTest::newRow("other file") << "other.ini" << false;
}

void InstanceLockTest::raiseReachesTheRunningWindow() {
    QFETCH(QString, asking);
    QFETCH(bool, raised);
    peers::TestDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    InstanceChannel running(dir.filePath(QStringLiteral("netlark.ini")));
    QVERIFY(running.listen());
    // Set up before the request, since a spy records only signals sent after it was created.
    QSignalSpy raise(&running, &InstanceChannel::raiseRequested);

    QCOMPARE(askToRaiseFromThread(dir.filePath(asking)), raised);
    if (raised)
        QTRY_COMPARE(raise.size(), 1);
    // Another 50 ms of event handling would let a second signal, or an unwanted one in the last
    // row, show up before the final count.
    QTest::qWait(50);
    QCOMPARE(raise.size(), raised ? 1 : 0);
}

void InstanceLockTest::leftSocketDoesNotBlockListening() {
    peers::TestDir dir;
    const QString file = dir.filePath(QStringLiteral("netlark.ini"));
    // A window killed while it listened leaves its socket file behind.
    QProcess crashed;
    // Python binds a socket at the path where the channel's server name lies in the temporary
    // folder, then reports ok and sleeps.
    crashed.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral("-c"),
                   QStringLiteral("import socket,sys; s=socket.socket(socket.AF_UNIX); "
                                  "s.bind(sys.argv[1]); s.listen(); print('ok', flush=True); "
                                  "import time; time.sleep(60)"),
                   QDir::tempPath() + u'/' + InstanceChannel(file).serverName()});
    QVERIFY(crashed.waitForStarted(5000));
    // The output comes only after bind and listen, so the kill cannot arrive before the socket
    // file exists.
    QVERIFY(crashed.waitForReadyRead(5000));
    crashed.kill();
    crashed.waitForFinished(5000);
    // Makes sure the leftover is really there; without it, the listen() below would prove nothing.
    QVERIFY(QFileInfo::exists(QDir::tempPath() + u'/' + InstanceChannel(file).serverName()));

    InstanceChannel running(file);
    QVERIFY(running.listen());
    QSignalSpy raise(&running, &InstanceChannel::raiseRequested);
    // A true result from listen() is not enough: a request must also get through to the new
    // listener at the reused name.
    QVERIFY(askToRaiseFromThread(file));
    QTRY_COMPARE(raise.size(), 1);
}

// Provides a QCoreApplication, so events and local sockets work without a display.
QTEST_GUILESS_MAIN(InstanceLockTest)
#include "instance_lock_test.moc"
