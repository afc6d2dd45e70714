/*
 * Moves the process into new network and mount namespaces, then shapes them by running ip, writing
 * sysctls and bind-mounting temporary files over files in /etc. Control starts in enter(), which
 * demands a single thread, unshares, makes the mounts private and runs setUp(). The functions that
 * change addresses or name files build on that state and refuse to work without it. One shared
 * State object holds the outcome: helpers return false and leave the reason there for failure() to
 * hand out.
 */
#include "peers/NetNs.h"

#include <QMap>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace Qt::StringLiterals;

namespace peers::netns {

namespace {

// The far end of the veth pair. It has to be brought up too, because a veth end has a carrier only
// while both ends are up.
constexpr const char* Peer = "nl0peer";

struct State {
    // Set only once setUp() has succeeded as a whole, so a half-built namespace never counts as
    // entered.
    bool inside = false;
    bool denied = false;
    // The text of the latest failure. Success does not clear it, so it means something only right
    // after a call has returned false.
    QString failure;
    // The namespace's /etc/hosts, written through this descriptor only, so
    // a failed bind mount can never lead to the real file being written.
    int hostsFd = -1;
    // The source from which writeHosts() rebuilds the whole file each time.
    QMap<QString, QList<QHostAddress>> names;
};

State& state() {
    static State s;
    return s;
}

// The constant false lets a caller record the reason and leave in one statement.
bool fail(const QString& what) {
    state().failure = what;
    return false;
}

// Reads errno itself rather than taking it as an argument, which is why mountOwnFile() restores
// the value it saved before its cleanup.
bool failErrno(const char* what) {
    return fail(QStringLiteral("%1: %2").arg(QLatin1String(what),
                                             QString::fromLocal8Bit(std::strerror(errno))));
}

// Tries fixed paths in order instead of PATH, which often lacks the sbin directories for ordinary
// users. An empty result means that none is executable.
QByteArray ipTool() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(path, X_OK) == 0)
            return path;
    }
    return {};
}

// ip(8) run to its end. Without QProcess: enter() runs before the application
// object exists, and posix_spawn is safe while other threads run.
bool ip(const QStringList& args, QByteArray* output = nullptr) {
    const QByteArray tool = ipTool();
    if (tool.isEmpty())
        return fail(QStringLiteral("ip(8) not found (package iproute2)"));
    // Owns the bytes that argv points into, so it is completed before the pointers are taken and
    // has to live until the spawn is done.
    QList<QByteArray> argBytes{tool};
    for (const QString& arg : args)
        argBytes.append(arg.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& arg : argBytes)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Both ends are close-on-exec; the child keeps only the copies that dup2 makes as its stdout
    // and stderr. Sharing one pipe puts error messages into the same text as normal output.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return failErrno("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, tool.constData(), &actions, nullptr, argv.data(), environ);
    // The write end closed next has to go before the read loop: while this process holds it open,
    // read() would never report the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    QByteArray text;
    if (spawned == 0) {
        char buffer[4096];
        // Reads to the end before waiting for the child. The other way round, a child with more
        // output than the pipe can hold would block and never exit.
        for (;;) {
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n > 0)
                text.append(buffer, n);
            else if (n == 0 || errno != EINTR)
                break;
        }
    }
    ::close(fds[0]);
    // posix_spawn() returns its error number instead of setting errno, so failErrno() would not
    // fit here.
    if (spawned != 0)
        return fail(QStringLiteral("cannot run ip: ") +
                    QString::fromLocal8Bit(std::strerror(spawned)));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Handed over before the exit status is checked, so a caller gets the text of a failed command
    // as well.
    if (output)
        *output = text;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail(QStringLiteral("ip ") + args.join(u' ') + QStringLiteral(": ") +
                    QString::fromLocal8Bit(text).trimmed());
    return true;
}

// The key is a path with slashes: "ipv6/conf/nl0/accept_dad" becomes
// /proc/sys/net/ipv6/conf/nl0/accept_dad.
bool writeSysctl(const QString& key, const char* value) {
    const QByteArray path = "/proc/sys/net/" + key.toLatin1();
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return failErrno(path.constData());
    const ssize_t length = ssize_t(std::strlen(value));
    const bool ok = ::write(fd, value, size_t(length)) == length;
    ::close(fd);
    return ok || failErrno(path.constData());
}

// Counts the entries of /proc/self/task, one per thread. The -1 for an unreadable directory makes
// enter() refuse, since it accepts exactly 1.
int threadCount() {
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    return count;
}

// The addresses ip -o prints after "inet6" (or "inet").
QList<QHostAddress> listedAddresses(const QByteArray& output) {
    // From "2: nl0    inet6 fe80::1/64 scope link", the word after "inet6" is "fe80::1/64", and
    // cutting at the slash leaves fe80::1. The loop stops one word early so that words[i + 1]
    // exists.
    QList<QHostAddress> addresses;
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        for (qsizetype i = 0; i + 1 < words.size(); ++i) {
            if (words[i] == "inet6" || words[i] == "inet") {
                const QByteArray address = words[i + 1].left(words[i + 1].indexOf('/'));
                addresses.append(QHostAddress(QString::fromLatin1(address)));
            }
        }
    }
    return addresses;
}

// The selector narrows the listing, for example to "scope link". An empty list stands both for no
// match and for a failed ip run.
QList<QHostAddress> addressesOf(const QStringList& selector) {
    QByteArray output;
    if (!ip(QStringList{u"-6"_s, u"-o"_s, u"addr"_s, u"show"_s, u"dev"_s,
                        QLatin1String(Interface)} +
                selector,
            &output))
        return {};
    return listedAddresses(output);
}

// Until the veth end is up by its operational state (Qt counts an interface
// as up by that) and has its link-local address.
bool waitUntilRunning() {
    // Up to 300 rounds with a pause of 10 ms, so at least three seconds before giving up; a
    // failing ip ends the wait at once.
    for (int i = 0; i < 300; ++i) {
        QByteArray link;
        if (!ip({u"-o"_s, u"link"_s, u"show"_s, u"dev"_s, QLatin1String(Interface)}, &link))
            return false;
        if (link.contains("state UP") && !linkLocalAddress().isNull())
            return true;
        ::usleep(10000);
    }
    return fail(QStringLiteral("%1 did not come up").arg(QLatin1String(Interface)));
}

bool writeHosts() {
    State& s = state();
    if (s.hostsFd < 0)
        return fail(QStringLiteral("no /etc/hosts of the namespace's own"));
    // The file is rebuilt in full, with one line per address: a name with two addresses appears on
    // two lines.
    QByteArray text = "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n";
    for (auto it = s.names.cbegin(); it != s.names.cend(); ++it) {
        for (const QHostAddress& address : it.value())
            text += address.toString().toLatin1() + '\t' + it.key().toLatin1() + '\n';
    }
    // Truncating first keeps the tail of a longer earlier text from surviving behind a shorter
    // one.
    if (::ftruncate(s.hostsFd, 0) != 0 ||
        ::pwrite(s.hostsFd, text.constData(), size_t(text.size()), 0) != text.size())
        return failErrno("writing the namespace's /etc/hosts");
    return true;
}

// A file of its own over target, with text; unlinked at once, the mount
// keeps it. The descriptor stays open for rewriting, -1 on failure.
int mountOwnFile(const char* target, const QByteArray& text) {
    // A writable array, because mkostemp() replaces the X characters with the name it chose.
    char path[] = "/tmp/netlark-etc-XXXXXX";
    const int fd = ::mkostemp(path, O_CLOEXEC);
    if (fd < 0) {
        failErrno("mkostemp");
        return -1;
    }
    ::fchmod(fd, 0644);
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    const bool mounted = written && ::mount(path, target, nullptr, MS_BIND, nullptr) == 0;
    // Saved because unlink() and close() may overwrite errno before the failure is reported.
    const int mountErrno = errno;
    ::unlink(path);
    if (!mounted) {
        ::close(fd);
        errno = mountErrno;
        failErrno(QByteArray("bind mount over ").append(target).constData());
        return -1;
    }
    return fd;
}

// A file of our own over /etc/hosts, seen only in this mount namespace.
bool mountHosts() {
    // Mounted empty first, since writeHosts() needs the descriptor in the state before it can fill
    // in the text.
    state().hostsFd = mountOwnFile("/etc/hosts", {});
    return state().hostsFd >= 0 && writeHosts();
}

// The order matters: the per-interface sysctls exist only after the pair is created, and they must
// be set before the links come up, when the kernel starts configuring IPv6 addresses. The chain
// stops at the first failure and keeps its message.
bool setUp() {
    const QString iface = QLatin1String(Interface);
    const QString peer = QLatin1String(Peer);
    // No dummy interface: not every kernel has the module; veth is needed by
    // every container runtime.
    return ip({u"link"_s, u"set"_s, u"lo"_s, u"up"_s}) &&
           ip({u"link"_s, u"add"_s, iface, u"type"_s, u"veth"_s, u"peer"_s, u"name"_s, peer}) &&
           writeSysctl(u"ipv6/conf/"_s + peer + u"/disable_ipv6"_s, "1") &&
           writeSysctl(u"ipv6/conf/"_s + iface + u"/accept_dad"_s, "0") &&
           writeSysctl(u"ipv6/conf/"_s + iface + u"/accept_ra"_s, "0") &&
           writeSysctl(u"ipv6/conf/"_s + iface + u"/use_tempaddr"_s, "2") &&
           ip({u"link"_s, u"set"_s, peer, u"up"_s}) && ip({u"link"_s, u"set"_s, iface, u"up"_s}) &&
           ip({u"addr"_s, u"add"_s, u"192.0.2.1/24"_s, u"dev"_s, iface}) && waitUntilRunning() &&
           mountHosts();
}

} // namespace

bool enter() {
    State& s = state();
    if (s.inside)
        return true;
    // unshare() moves only the calling thread.
    if (threadCount() != 1)
        return fail(QStringLiteral("netns::enter() must run before any thread starts"));
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        // Only a refused unshare() counts as denied and lets a test skip; a failure in any later
        // step makes it fail instead.
        s.denied = errno == EPERM;
        return failErrno("unshare(CLONE_NEWNET | CLONE_NEWNS)");
    }
    // Else the bind mount below would propagate to the system's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failErrno("mount --make-rprivate /");
    s.inside = setUp();
    return s.inside;
}

bool inside() {
    return state().inside;
}

bool denied() {
    return state().denied;
}

QString failure() {
    return state().failure;
}

bool addAddress(const QString& addressWithPrefix, Kind kind) {
    QStringList args{u"addr"_s, u"add"_s, addressWithPrefix, u"dev"_s, QLatin1String(Interface)};
    // nodad exists only for IPv6, which the colon gives away. Without a pending duplicate check
    // the address is not tentative and can be bound immediately.
    if (addressWithPrefix.contains(u':'))
        args << u"nodad"_s;
    if (kind == Kind::Deprecated)
        args << u"preferred_lft"_s << u"0"_s << u"valid_lft"_s << u"forever"_s;
    if (kind == Kind::ManagesTemporary)
        args << u"mngtmpaddr"_s;
    // Checked before ip runs; otherwise the command would act on the network of the machine
    // itself.
    if (!inside())
        return fail(QStringLiteral("not inside the test's network namespace"));
    if (!ip(args))
        return false;
    if (kind == Kind::ManagesTemporary && temporaryAddresses().isEmpty())
        return fail(QStringLiteral("the kernel derived no temporary address from ") +
                    addressWithPrefix);
    return true;
}

bool removeAddress(const QString& addressWithPrefix) {
    return inside() &&
           ip({u"addr"_s, u"del"_s, addressWithPrefix, u"dev"_s, QLatin1String(Interface)});
}

// "-6" spares the IPv4 address and "scope global" spares the link-local one.
bool clearAddresses() {
    return inside() && ip({u"-6"_s, u"addr"_s, u"flush"_s, u"dev"_s, QLatin1String(Interface),
                           u"scope"_s, u"global"_s});
}

QList<QHostAddress> temporaryAddresses() {
    return addressesOf({u"temporary"_s});
}

QHostAddress linkLocalAddress() {
    const QList<QHostAddress> addresses = addressesOf({u"scope"_s, u"link"_s});
    return addresses.isEmpty() ? QHostAddress() : addresses.first();
}

// The map is updated before the file is written, so a name stays recorded even when writing fails.
bool setHostAddresses(const QString& name, const QList<QHostAddress>& addresses) {
    State& s = state();
    if (addresses.isEmpty())
        s.names.remove(name);
    else
        s.names.insert(name, addresses);
    return writeHosts();
}

// The descriptor can be closed here because the mount keeps the file alive and this text is not
// rewritten in place. A further call mounts a new file over the previous one.
bool setResolvConf(const QByteArray& text) {
    if (!inside())
        return fail(QStringLiteral("not inside the test's network namespace"));
    const int fd = mountOwnFile("/etc/resolv.conf", text);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace peers::netns
