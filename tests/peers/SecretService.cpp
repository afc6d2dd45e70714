/*
 * Runs a D-Bus session bus and a gnome-keyring daemon on it, kept apart from the user's own by the
 * variables that environment() sets. start() launches the bus, reads its address into m_address
 * and then starts the keyring, which needs that address in its environment. lock() and lookup()
 * run command-line tools with the same environment, so they reach this bus too. All waiting is
 * done with blocking calls, so no event loop is needed.
 */
#include "peers/SecretService.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <csignal>

namespace peers {

namespace {

const QByteArray Password = "keyring-test-pw";

// A command with the service's environment; its output when it ended with 0.
std::optional<QByteArray> runTool(const QProcessEnvironment& env, const QString& program,
                                  const QStringList& args) {
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(program, args);
    // waitForFinished() is also false when the program could not be started. On a timeout the
    // QProcess destructor kills the tool, so a call to a service halted by hold() gives nullopt
    // after about ten seconds.
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0)
        return std::nullopt;
    return tool.readAllStandardOutput();
}

// The question goes to the bus itself, so it is answered even while the keyring daemon is still
// starting. A tool that fails counts as "not owned".
bool serviceOwned(const QProcessEnvironment& env) {
    const auto reply = runTool(env, QStringLiteral("dbus-send"),
                               {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                "string:org.freedesktop.secrets"});
    return reply && reply->contains("boolean true");
}

} // namespace

SecretService::~SecretService() {
    stop();
}

QProcessEnvironment SecretService::environment() const {
    // Starting from the system environment keeps PATH, by which the tools are found. The bus
    // address is known once start() has read it, so call this afterwards.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    // gnome-keyring keeps its files below these: never the user's own.
    env.insert(QStringLiteral("HOME"), m_dir.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("run")));
    return env;
}

bool SecretService::start() {
    // The runtime folder gets mode 0700, as the XDG base directory rules demand for
    // XDG_RUNTIME_DIR.
    if (!m_dir.isValid() || !QDir(m_dir.path()).mkpath(QStringLiteral("run")) ||
        !QFile::setPermissions(m_dir.filePath(QStringLiteral("run")), QFileDevice::ReadOwner |
                                                                          QFileDevice::WriteOwner |
                                                                          QFileDevice::ExeOwner))
        return false;
    // --nofork keeps the daemon a direct child that stop() can end; --print-address=1 writes the
    // address to standard output, where it is read below.
    m_bus.start(QStringLiteral("dbus-daemon"),
                {"--session", "--nofork", "--nopidfile", "--print-address=1"});
    if (!m_bus.waitForStarted(5000))
        return false;
    const QDeadlineTimer deadline(10000);
    // One read may bring just part of the line, so this waits in slices of 100 ms for a full one,
    // ten seconds at most.
    while (!m_bus.canReadLine() && !deadline.hasExpired())
        m_bus.waitForReadyRead(100);
    m_address = QString::fromLocal8Bit(m_bus.readLine()).trimmed();
    return !m_address.isEmpty() && startKeyring();
}

bool SecretService::startKeyring() {
    m_keyring.setProcessEnvironment(environment());
    m_keyring.setProcessChannelMode(QProcess::MergedChannels);
    m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                    {"--foreground", "--unlock", "--components=secrets"});
    if (!m_keyring.waitForStarted(5000))
        return false;
    // The password must be out before the channel closes: nothing here runs
    // an event loop that would write it later.
    m_keyring.write(Password);
    m_keyring.waitForBytesWritten(5000);
    // The end of the input marks the end of the password, which has no newline.
    m_keyring.closeWriteChannel();
    const QDeadlineTimer deadline(10000);
    // A started process is not yet a usable service: clients find it by its bus name, so that name
    // is what is polled for.
    while (!serviceOwned(environment())) {
        if (deadline.hasExpired() || m_keyring.state() == QProcess::NotRunning)
            return false;
        QThread::msleep(50);
    }
    return true;
}

void SecretService::stop() {
    // The keyring goes first, as it is a client of the bus. A process halted by hold(true) does
    // not act on SIGTERM, but SIGKILL ends it even then, after the five seconds of waiting.
    for (QProcess* process : {&m_keyring, &m_bus}) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }
}

// True means that the call was answered without an error; the content of the reply is not looked
// at.
bool SecretService::lock() {
    return runTool(environment(), QStringLiteral("dbus-send"),
                   {"--session", "--print-reply", "--dest=org.freedesktop.secrets",
                    "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                    "array:objpath:/org/freedesktop/secrets/collection/login"})
        .has_value();
}

// The state check matters: without a process processId() is 0, and kill(0, ...) would signal the
// whole process group of the test.
bool SecretService::hold(bool held) {
    return m_keyring.state() == QProcess::Running &&
           ::kill(pid_t(m_keyring.processId()), held ? SIGSTOP : SIGCONT) == 0;
}

std::optional<QString> SecretService::lookup(const QString& key) const {
    // secret-tool ends with a non-zero code when nothing matches, which runTool() turns into
    // nullopt, just as it does a timeout.
    const auto value = runTool(environment(), QStringLiteral("secret-tool"),
                               {"lookup", "server", "Netlark", "user", key});
    if (!value)
        return std::nullopt;
    return QString::fromUtf8(*value);
}

QByteArray SecretService::output() {
    // readAll() empties the process's buffer, so the text is gathered in m_output and a later call
    // still returns all of it.
    m_output += m_keyring.readAll();
    return m_output;
}

} // namespace peers
