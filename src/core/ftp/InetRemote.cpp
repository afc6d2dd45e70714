// The session layer of the programs on Unix: every call goes to netlark-ftp, a
// helper program started for each session, which runs it over libcurl
// (CurlSession.cpp). The programs themselves load no libcurl, nor the many
// libraries it brings, and its memory goes when the session ends.
#include "InetSession.h"

#include "InetCommon.h"
#include "InetWire.h"
#include "SafeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopeGuard>

#include <cerrno>
#include <csignal>
#include <exception>
#include <memory>
#include <utility>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The helper logs the dialogue under this category; whether it does follows
// this process's rules, as they are at each request.
Q_LOGGING_CATEGORY(lcInet, "netlark.ftp", QtWarningMsg)

namespace inet {

using inetwire::frame;
using inetwire::Kind;

namespace {

const QString HelperName = QStringLiteral("netlark-ftp");

struct Reply {
    bool ok = false;
    quint32 value = 0;
    QString text;
};

} // namespace

class RemoteConnection;

// One helper process and the channel to it, shared by a session and the
// connections made on it; the process ends with the last of them.
class Helper {
public:
    Helper() = default;
    ~Helper();
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // False with the reason, in the words of the status list.
    bool start(const QString& program, QString& failure);
    bool alive() const { return m_fd >= 0; }
    bool busy() const { return m_busy; }
    // Runs one request. Status reports go to the reporter's callback with the
    // context; a close of the connection requested meanwhile ends the helper.
    // Fails with ErrorConnectionAborted once the helper is gone.
    bool call(const QByteArray& request, Handle* reporter, void* context,
              const RemoteConnection* connection, Reply& reply);
    // A handle the program let go of while the channel was busy: the helper
    // still holds it, so it is not left to end on its own.
    void orphan() { m_orphans = true; }
    void setCancel(std::shared_ptr<CancelToken> token);
    void setHostKeyCheck(HostKeyCheck check) { m_hostKeyCheck = std::move(check); }

private:
    bool exchange(const QByteArray& request, Handle* reporter, void* context,
                  const RemoteConnection* connection, Reply& reply);
    bool lost(Handle* reporter = nullptr, void* context = nullptr);
    void stop();
    void closeChannel();
    void reap();

    pid_t m_pid = -1;
    int m_fd = -1;
    bool m_busy = false;
    bool m_orphans = false;
    bool m_debugLog = false;
    std::shared_ptr<CancelToken> m_cancel;
    HostKeyCheck m_hostKeyCheck;
};

class RemoteSession : public Handle {
public:
    std::shared_ptr<Helper> helper;
    quint32 id = 0;
};

class RemoteConnection : public Handle {
public:
    RemoteConnection(const RemoteSession& session, void* context)
        : helper(session.helper)
        , context(context)
        , requestContext(context) {
        m_callback = session.statusCallback();
    }

    std::shared_ptr<Helper> helper;
    quint32 id = 0;
    void* context;
    // That of the latest request: the helper's reports on closing use it.
    void* requestContext;
    bool busy = false;
    bool closeRequested = false;
};

Helper::~Helper() {
    if (m_orphans) {
        stop();
        return;
    }
    // An idle helper ends as soon as its channel closes.
    closeChannel();
    if (m_pid > 0)
        reap();
}

// The helper dies with the thread that starts it, killed or not: a session
// lives on the thread that opened it.
bool Helper::start(const QString& program, QString& failure) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        failure = QStringLiteral("Hilfsprogramm %1: %2").arg(HelperName, qt_error_string(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's end becomes its fd 0, without close-on-exec; nothing else
    // of this process's descriptors reaches it.
    posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const QByteArray path = QFile::encodeName(program);
    char name[] = "netlark-ftp";
    char* argv[] = {name, nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (error != 0) {
        ::close(ends[0]);
        failure = QStringLiteral("Hilfsprogramm ") + safefile::FileError{program, error}.text();
        return false;
    }
    m_pid = pid;
    m_fd = ends[0];
    return true;
}

void Helper::setCancel(std::shared_ptr<CancelToken> token) {
    if (m_cancel && m_fd >= 0)
        m_cancel->remove(m_fd);
    m_cancel = std::move(token);
    // Cancelled before: the channel goes down as if the cancel came now.
    if (m_cancel && m_fd >= 0 && !m_cancel->add(m_fd))
        ::shutdown(m_fd, SHUT_RDWR);
}

void Helper::closeChannel() {
    if (m_fd < 0)
        return;
    // Off the token first: it must never shut down a reused descriptor.
    if (m_cancel)
        m_cancel->remove(m_fd);
    ::close(m_fd);
    m_fd = -1;
}

void Helper::reap() {
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

void Helper::stop() {
    closeChannel();
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        reap();
    }
}

// The helper died or the channel broke (or was cancelled): its connections
// are gone, and the reporter hears so as from a closed connection.
bool Helper::lost(Handle* reporter, void* context) {
    stop();
    lastCall().error = ErrorConnectionAborted;
    const StatusCallback callback = reporter ? reporter->statusCallback() : nullptr;
    if (callback && context && dynamic_cast<RemoteConnection*>(reporter)) {
        callback(reporter, context, StatusClosingConnection, nullptr, 0);
        callback(reporter, context, StatusConnectionClosed, nullptr, 0);
    }
    return false;
}

bool Helper::call(const QByteArray& request, Handle* reporter, void* context,
                  const RemoteConnection* connection, Reply& reply) {
    if (!alive()) {
        lastCall().error = ErrorConnectionAborted;
        return false;
    }
    // One request at a time on the channel: a handler's nested call waits for
    // nothing, it is refused.
    if (m_busy) {
        lastCall().error = ErrorTransferInProgress;
        return false;
    }
    m_busy = true;
    const auto idle = qScopeGuard([this] { m_busy = false; });
    return exchange(request, reporter, context, connection, reply);
}

bool Helper::exchange(const QByteArray& request, Handle* reporter, void* context,
                      const RemoteConnection* connection, Reply& reply) {
    if (lcInet().isDebugEnabled() != m_debugLog) {
        m_debugLog = !m_debugLog;
        if (!inetwire::writeFrame(m_fd, frame(Kind::DebugLog, m_debugLog)))
            return lost(reporter, context);
    }
    if (!inetwire::writeFrame(m_fd, request))
        return lost(reporter, context);
    std::exception_ptr thrown;
    QByteArray payload;
    for (;;) {
        if (!inetwire::readFrame(m_fd, payload))
            return lost(reporter, context);
        inetwire::Reader in(payload);
        switch (in.kind()) {
        case Kind::Status: {
            quint32 status = 0;
            quint32 count = 0;
            if (!in.read(status, count))
                return lost();
            const StatusCallback callback = reporter->statusCallback();
            if (!callback || !context)
                break;
            try {
                reportStatus(callback, reporter, context, status, count);
            } catch (...) {
                thrown = std::current_exception();
            }
            // The helper cannot be stopped mid-request otherwise: it goes, and
            // with it the session's other handles.
            if (thrown || (connection && connection->closeRequested)) {
                lost();
                if (thrown)
                    std::rethrow_exception(thrown);
                return false;
            }
            break;
        }
        case Kind::HostKey: {
            QString host;
            quint16 port = 0;
            QByteArray key;
            if (!in.read(host, port, key))
                return lost();
            bool trusted = false;
            try {
                trusted = m_hostKeyCheck && m_hostKeyCheck(host, port, key);
            } catch (...) {
                // Refused, and rethrown once the request has ended.
                thrown = std::current_exception();
            }
            if (!inetwire::writeFrame(m_fd, frame(Kind::HostKeyAnswer, trusted)))
                return lost();
            break;
        }
        case Kind::Log: {
            int type = QtDebugMsg;
            QByteArray category;
            QString message;
            if (!in.read(type, category, message))
                return lost();
            // Filtered by the helper already; a fatal message there ends only it.
            const QMessageLogContext where(nullptr, 0, nullptr, category.constData());
            qt_message_output(type == QtFatalMsg ? QtCriticalMsg : QtMsgType(type), where, message);
            break;
        }
        case Kind::Reply: {
            quint32 error = 0;
            bool hasResponse = false;
            QString response;
            quint32 timeout = 0;
            if (!in.read(reply.ok, reply.value, reply.text, error, hasResponse, response, timeout))
                return lost();
            lastCall().error = error;
            lastCall().response = hasResponse ? response : QString();
            lastCall().timeout = timeout;
            if (thrown)
                std::rethrow_exception(thrown);
            return reply.ok;
        }
        default:
            return lost();
        }
    }
}

namespace {

// NETLARK_FTP_HELPER (tests), else beside the program (a build tree, a
// portable copy), else where the installed layout has it.
QString findHelper(QString& failure) {
    const QString given = qEnvironmentVariable("NETLARK_FTP_HELPER");
    if (!given.isEmpty())
        return given;
    const QString dir = QCoreApplication::applicationDirPath();
    const QString beside = QDir::cleanPath(dir + u'/' + HelperName);
    const QString installed =
        QDir::cleanPath(dir + QStringLiteral("/../lib/netlark/") + HelperName);
    for (const QString& candidate : {beside, installed})
        if (QFileInfo(candidate).isExecutable())
            return candidate;
    failure = QStringLiteral("Hilfsprogramm %1 fehlt (gesucht: %2, %3)")
                  .arg(HelperName, beside, installed);
    return {};
}

// A nested call from an event handler while the connection works is refused.
bool usable(const RemoteConnection* connection) {
    if (!connection) {
        lastCall().error = ErrorInternalError;
        return false;
    }
    if (connection->busy) {
        lastCall().error = ErrorTransferInProgress;
        return false;
    }
    return true;
}

// One request on a connection.
bool run(RemoteConnection* connection, const QByteArray& request, void* context, Reply& reply) {
    connection->requestContext = context;
    connection->busy = true;
    const auto idle = qScopeGuard([connection] { connection->busy = false; });
    return connection->helper->call(request, connection, context, connection, reply);
}

// A close requested by a nested handler takes effect when the call returns.
bool onConnection(Handle* handle, const QByteArray& request, void* context, Reply& reply) {
    auto* connection = dynamic_cast<RemoteConnection*>(handle);
    if (!usable(connection))
        return false;
    const bool ok = run(connection, request, context, reply);
    if (connection->closeRequested) {
        delete connection;
        lastCall().error = ErrorConnectionAborted;
        return false;
    }
    return ok;
}

// The id a request names; 0, which the helper knows as no handle, for a
// handle of another kind.
quint32 idOf(Handle* handle) {
    const auto* connection = dynamic_cast<const RemoteConnection*>(handle);
    return connection ? connection->id : 0;
}

void* contextOf(Handle* handle) {
    const auto* connection = dynamic_cast<const RemoteConnection*>(handle);
    return connection ? connection->context : nullptr;
}

// Requests that only the session answers.
bool onSession(Handle* handle, const QByteArray& request, Reply& reply) {
    auto* session = dynamic_cast<RemoteSession*>(handle);
    return session && session->helper->call(request, session, nullptr, nullptr, reply);
}

// Tells the helper a handle is gone; the thread's last error stays as it was.
void release(Helper& helper, Handle* handle, quint32 id, void* context) {
    if (!helper.alive())
        return;
    if (helper.busy()) {
        helper.orphan();
        return;
    }
    const quint32 error = lastCall().error;
    Reply reply;
    try {
        if (!helper.call(frame(Kind::Close, id), handle, context, nullptr, reply))
            lastCall().error = error;
    } catch (...) {
        // As a handler's exception while a connection closes: dropped.
    }
}

} // namespace

Handle* internetOpen(const QString& agent, quint32 accessType, const QString& proxy,
                     const QString& proxyBypass) {
    lastCall().openFailure.clear();
    auto session = std::make_unique<RemoteSession>();
    session->helper = std::make_shared<Helper>();
    const QString program = findHelper(lastCall().openFailure);
    if (program.isEmpty() || !session->helper->start(program, lastCall().openFailure)) {
        lastCall().error = ErrorInternalError;
        return nullptr;
    }
    Reply reply;
    if (!session->helper->call(frame(Kind::Open, agent, accessType, proxy, proxyBypass),
                               session.get(), nullptr, nullptr, reply)) {
        lastCall().openFailure =
            session->helper->alive()
                ? QStringLiteral("Hilfsprogramm %1: libcurl startet nicht").arg(program)
                : QStringLiteral("Hilfsprogramm %1 endet sofort").arg(program);
        lastCall().error = ErrorInternalError;
        return nullptr;
    }
    session->id = reply.value;
    return session.release();
}

bool setOption(Handle* handle, quint32 option, quint32 value) {
    const auto* session = dynamic_cast<RemoteSession*>(handle);
    Reply reply;
    return session && onSession(handle, frame(Kind::SetOption, session->id, option, value), reply);
}

bool queryOption(Handle* handle, quint32 option, quint32& value) {
    const auto* session = dynamic_cast<RemoteSession*>(handle);
    Reply reply;
    if (!session || !onSession(handle, frame(Kind::QueryOption, session->id, option), reply))
        return false;
    value = reply.value;
    return true;
}

void setCaFile(Handle* handle, const QString& caFile) {
    if (const auto* session = dynamic_cast<RemoteSession*>(handle)) {
        Reply reply;
        onSession(handle, frame(Kind::SetCaFile, session->id, caFile), reply);
    }
}

void setHostKeyCheck(Handle* handle, HostKeyCheck check) {
    if (auto* session = dynamic_cast<RemoteSession*>(handle))
        session->helper->setHostKeyCheck(std::move(check));
}

void setCancelToken(Handle* handle, std::shared_ptr<CancelToken> token) {
    if (auto* session = dynamic_cast<RemoteSession*>(handle))
        session->helper->setCancel(std::move(token));
}

Handle* internetConnectFtp(Handle* sessionHandle, const QString& host, quint16 port,
                           const QString& user, const QString& password, quint32 flags,
                           void* context) {
    auto* session = dynamic_cast<RemoteSession*>(sessionHandle);
    if (!session) {
        lastCall().error = ErrorInternalError;
        return nullptr;
    }
    auto connection = std::make_unique<RemoteConnection>(*session, context);
    // The password goes over the channel only.
    Reply reply;
    const bool ok = run(
        connection.get(),
        frame(Kind::Connect, session->id, host, port, user, password, flags, context != nullptr),
        context, reply);
    if (connection->closeRequested)
        lastCall().error = ErrorConnectionAborted;
    if (!ok || connection->closeRequested)
        return nullptr;
    connection->id = reply.value;
    return connection.release();
}

bool ftpSetCurrentDirectory(Handle* handle, const QString& dir) {
    Reply reply;
    return onConnection(handle, frame(Kind::SetDirectory, idOf(handle), dir), contextOf(handle),
                        reply);
}

bool ftpGetCurrentDirectory(Handle* handle, QString& dir) {
    Reply reply;
    if (!onConnection(handle, frame(Kind::GetDirectory, idOf(handle)), contextOf(handle), reply))
        return false;
    dir = reply.text;
    return true;
}

bool ftpPutFile(Handle* handle, const QString& localFile, const QString& remoteFile,
                quint32 transferType, void* context) {
    // The helper opens the file itself: it runs as the same user.
    Reply reply;
    return onConnection(
        handle,
        frame(Kind::PutFile, idOf(handle), localFile, remoteFile, transferType, context != nullptr),
        context, reply);
}

bool ftpRenameFile(Handle* handle, const QString& from, const QString& to) {
    Reply reply;
    return onConnection(handle, frame(Kind::RenameFile, idOf(handle), from, to), contextOf(handle),
                        reply);
}

bool ftpDeleteFile(Handle* handle, const QString& name) {
    Reply reply;
    return onConnection(handle, frame(Kind::DeleteFile, idOf(handle), name), contextOf(handle),
                        reply);
}

bool ftpGetFileSize(Handle* handle, const QString& name, qint64& size) {
    Reply reply;
    if (!onConnection(handle, frame(Kind::FileSize, idOf(handle), name), contextOf(handle), reply))
        return false;
    bool known = false;
    size = reply.text.toLongLong(&known);
    if (!known)
        size = -1;
    return true;
}

bool internetCloseHandle(Handle* handle) {
    if (!handle)
        return false;
    if (auto* connection = dynamic_cast<RemoteConnection*>(handle)) {
        // Busy in an outer call: aborted and released when that returns.
        if (connection->busy) {
            connection->closeRequested = true;
            return true;
        }
        release(*connection->helper, connection, connection->id, connection->requestContext);
    } else if (auto* session = dynamic_cast<RemoteSession*>(handle)) {
        release(*session->helper, session, session->id, nullptr);
    }
    delete handle;
    return true;
}

} // namespace inet
