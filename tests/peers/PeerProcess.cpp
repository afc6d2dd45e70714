/*
 * Runs a server as a child process and establishes that this very child listens on its ports, by
 * reading /proc rather than trusting that a connection succeeds. startListening() picks ports,
 * lets the caller's function launch the program, and has waitForListening() match listening
 * sockets with the descriptors of the child and its descendants; a lost port leads to a stop and
 * another try. Output gathers in m_output over successive runs, and m_startOffset marks where the
 * current run begins, so searches ignore older text.
 */
#include "peers/PeerProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QSet>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace peers {

namespace {

// A socket bound to a port of the system's choice on 127.0.0.1, or -1.
int boundSocket(quint16& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The port stays zero, which asks the kernel to choose one; getsockname() then reads the
    // choice back into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Distinct ports that were free a moment ago; a server of another test may
// take one before ours binds it, hence the retries in startListening().
QList<quint16> unusedPorts(qsizetype count) {
    // All sockets stay open until the last port is chosen. If each were closed at once, the kernel
    // could hand out the same port twice.
    QList<quint16> ports;
    QList<int> fds;
    for (qsizetype i = 0; i < count; ++i) {
        quint16 port = 0;
        const int fd = boundSocket(port);
        if (fd < 0)
            break;
        fds.append(fd);
        ports.append(port);
    }
    for (const int fd : fds)
        ::close(fd);
    // All or nothing: callers index the list by position, so a shorter one would be of no use.
    return ports.size() == count ? ports : QList<quint16>();
}

// A process can end between being listed and being read; its file then simply yields nothing.
QByteArray readProcFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The socket inodes of the listening entries for 127.0.0.1:port (or any
// address) in /proc/net/tcp.
QSet<quint64> listeningInodes(quint16 port) {
    // The kernel prints the address as the network-order word read natively.
    const QByteArray portHex = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const QByteArray loopback = QByteArray::number(qToBigEndian<quint32>(INADDR_LOOPBACK), 16)
                                    .toUpper()
                                    .rightJustified(8, '0') +
                                ':' + portHex;
    const QByteArray any = "00000000:" + portHex;
    QSet<quint64> inodes;
    const QList<QByteArray> lines = readProcFile(QStringLiteral("/proc/net/tcp")).split('\n');
    // Starts at 1 to skip the header line. State "0A" is a listening socket, and the size check
    // drops the empty piece after the last line break. This table holds IPv4 sockets only.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
        if (fields.size() > 9 && (fields[1] == loopback || fields[1] == any) && fields[3] == "0A")
            inodes.insert(fields[9].toULongLong());
    }
    return inodes;
}

// The process and its descendants: servers may listen in a child.
QList<qint64> processTree(qint64 root) {
    // One pass over /proc records each process under its parent, so that the tree can be built
    // without reading the files again for every level.
    QMultiHash<qint64, qint64> children;
    const QStringList entries =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString& entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
        const QByteArray stat = readProcFile(QStringLiteral("/proc/%1/stat").arg(pid));
        // Cutting after the last parenthesis leaves the state first and the parent second: "42 (a)
        // b) S 7" gives "S" and "7", so 42 is filed under 7.
        const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 1).simplified().split(' ');
        if (rest.size() > 1)
            children.insert(rest[1].toLongLong(), pid);
    }
    QList<qint64> tree{root};
    // The list grows while it is walked: with root 10, its child 11 and grandchild 12, it becomes
    // 10, 11, 12. An index is used because appending can invalidate iterators.
    for (qsizetype i = 0; i < tree.size(); ++i)
        tree += children.values(tree[i]);
    return tree;
}

bool holdsSocket(qint64 pid, const QSet<quint64>& inodes) {
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
    const QStringList fds =
        QDir(fdDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString& fd : fds) {
        // readlink() adds no terminating null, so the returned length alone bounds the text.
        char target[64];
        const ssize_t length =
            ::readlink(QFile::encodeName(fdDir + '/' + fd).constData(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        // "socket:[12345]" has 14 characters; skipping 8 and taking 14 - 9 = 5 gives the inode
        // 12345.
        const QByteArray link(target, length);
        if (link.startsWith("socket:[") &&
            inodes.contains(link.mid(8, link.size() - 9).toULongLong()))
            return true;
    }
    return false;
}

} // namespace

quint16 freePort() {
    // Bound without SO_REUSEADDR and never listening: no other socket can
    // bind the port, and a connection to it is refused. The socket stays open
    // until the process ends.
    quint16 port = 0;
    return boundSocket(port) >= 0 ? port : 0;
}

bool runningAsRoot() {
    return ::geteuid() == 0;
}

// Others may list and enter the directory but not write to it, so that a server running as a
// different user can reach its files.
TestDir::TestDir() {
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::ExeOther);
}

// A missing or unreadable file looks the same as an empty one to the caller.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening for writing alone truncates, so an existing file is replaced rather than extended.
void TestDir::writeFile(const QString& name, const QByteArray& bytes) const {
    QFile file(filePath(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

QByteArray TestDir::readFile(const QString& name) const {
    return peers::readFile(filePath(name));
}

PeerProcess::~PeerProcess() {
    stop();
}

bool PeerProcess::start(const QString& program, const QStringList& args, const QString& workDir) {
    // Collects what an earlier run left unread, so that it lands before the offset taken next and
    // is not mistaken for output of the new run.
    output();
    m_startOffset = m_output.size();
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // A test that is killed (a timeout) must not leave its servers behind.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    if (!workDir.isEmpty())
        m_process.setWorkingDirectory(workDir);
    m_process.start(program, args);
    // Tells only that the program was started, not that it listens yet; the wait functions below
    // find that out.
    return m_process.waitForStarted(5000);
}

// The one-port form of the list version. A fixedPort of 0 means that a free one is chosen, and a
// result of 0 means failure.
quint16 PeerProcess::startListening(const std::function<bool(quint16)>& launch, quint16 fixedPort) {
    const QList<quint16> ports = startListening(
        1, [&](const QList<quint16>& chosen) { return launch(chosen[0]); },
        fixedPort ? QList<quint16>{fixedPort} : QList<quint16>());
    return ports.isEmpty() ? 0 : ports[0];
}

QList<quint16> PeerProcess::startListening(qsizetype count,
                                           const std::function<bool(const QList<quint16>&)>& launch,
                                           const QList<quint16>& fixedPorts) {
    const QDeadlineTimer deadline(30000);
    // Some servers (vsftpd) end without a word when they cannot bind; a few
    // silent ends count as lost races too.
    int silentEnds = 0;
    // The limit is checked only between tries, so a try begun just before the 30 seconds are over
    // still gets its full wait.
    while (!deadline.hasExpired()) {
        // Every try draws new ports unless the caller fixed them, so a port lost to another
        // process is not asked for again on purpose.
        const QList<quint16> ports = fixedPorts.isEmpty() ? unusedPorts(count) : fixedPorts;
        if (ports.isEmpty() || !launch(ports))
            return {};
        switch (waitForListening(ports, 10000)) {
        case Listen::Ready:
            return ports;
        case Listen::TimedOut:
            return {};
        case Listen::Ended:
            // Counts over all tries. The first two silent ends go on to the retry below; the third
            // gives up, because the server probably fails for another reason.
            if (++silentEnds == 3)
                return {};
            [[fallthrough]];
        case Listen::PortTaken:
            // The server may still be running and retrying its bind, so it is ended before the
            // next launch. Fixed ports also get a pause, in which their present holder may let go.
            stop();
            if (!fixedPorts.isEmpty())
                QThread::msleep(200);
            break;
        }
    }
    return {};
}

PeerProcess::Listen PeerProcess::waitForListening(const QList<quint16>& ports, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    // Most servers report a failed bind so (and nginx retries for seconds
    // before it ends).
    const auto portTaken = [this] {
        // Searching from the start offset keeps the failed bind of an earlier try from condemning
        // the current one.
        return m_output.indexOf("Address already in use", m_startOffset) >= 0;
    };
    const auto heldElsewhere = [&ports] {
        return std::any_of(ports.begin(), ports.end(),
                           [](quint16 port) { return !listeningInodes(port).isEmpty(); });
    };
    while (!deadline.hasExpired()) {
        // Sampled before the output is read: if the process had already ended, the output() call
        // after it sees the last words, and the checks below still get to judge them.
        const bool running = isRunning();
        output();
        // Tested before the error text, so a server that failed to bind at first but holds all its
        // ports now counts as ready.
        if (std::all_of(ports.begin(), ports.end(),
                        [this](quint16 port) { return listensOn(port); }))
            return Listen::Ready;
        if (portTaken())
            return Listen::PortTaken;
        // An end without a message is still a lost race if someone listens on one of the ports;
        // otherwise it is reported as a silent end.
        if (!running)
            return heldElsewhere() ? Listen::PortTaken : Listen::Ended;
        // Doubles as the pause between polls: at most 20 ms, less when output arrives.
        m_process.waitForReadyRead(20);
    }
    return Listen::TimedOut;
}

// A listener counts only if the child or a descendant holds its socket, so another program on the
// same port is not taken for ours. A server that detaches and is adopted by init drops out of the
// tree and is not found.
bool PeerProcess::listensOn(quint16 port) const {
    const qint64 pid = m_process.processId();
    const QSet<quint64> inodes = listeningInodes(port);
    if (pid <= 0 || inodes.isEmpty())
        return false;
    const QList<qint64> tree = processTree(pid);
    for (const qint64 member : tree) {
        if (holdsSocket(member, inodes))
            return true;
    }
    return false;
}

quint16 PeerProcess::waitForListeningLine(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    // Moves past complete lines only; a line that has arrived in part stays in place until its
    // line break comes.
    qsizetype from = m_startOffset;
    while (!deadline.hasExpired()) {
        const bool running = isRunning();
        output();
        qsizetype end;
        while ((end = m_output.indexOf('\n', from)) >= 0) {
            const QByteArray line = m_output.mid(from, end - from).trimmed();
            from = end + 1;
            if (line.startsWith(ListeningLine)) {
                bool ok = false;
                // The first matching line decides: a number from 1 to 65535 is returned, while
                // anything else gives 0 without waiting for a further line.
                const uint port = line.mid(qstrlen(ListeningLine)).toUInt(&ok);
                return ok && port > 0 && port <= 0xffff ? quint16(port) : 0;
            }
        }
        // Checked only after the lines have been searched, so a line printed just before the
        // process ended still counts.
        if (!running)
            return 0;
        m_process.waitForReadyRead(20);
    }
    return 0;
}

bool PeerProcess::waitForGreeting(quint16 port, const QByteArray& prefix, int timeoutMs) {
    // Started before the wait for the port, so both phases share the one time limit.
    const QDeadlineTimer deadline(timeoutMs);
    if (waitForListening({port}, timeoutMs) != Listen::Ready)
        return false;
    // Nobody else can listen there now: the greeting is this server's.
    while (!deadline.hasExpired() && isRunning()) {
        // Each try uses a new connection, as a server may accept one and drop it before it is
        // ready to greet.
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

// Asks with SIGTERM first and uses SIGKILL only after five seconds. The final read keeps the last
// output available after the end.
void PeerProcess::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    output();
}

// Returns everything since the first start, not just what is new; the check avoids reading from a
// process that was never opened.
QByteArray PeerProcess::output() {
    if (m_process.isOpen())
        m_output += m_process.readAll();
    return m_output;
}

} // namespace peers
