// The upload job of the programs on Unix: netlark-ftp, a helper program
// started for each job, runs it over libcurl (UploadJob.cpp). The programs
// themselves load no libcurl, nor the many libraries it brings, and its memory
// goes when the upload ends.
#include "core/ftp/InetWire.h"
#include "core/ftp/UploadJob.h"
#include "core/platform/SafeFile.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <csignal>
#include <optional>

#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using inetwire::frame;
using inetwire::Kind;

namespace {

// The helper logs the dialogue under this category; whether it does follows
// this process's rules when the job starts.
Q_LOGGING_CATEGORY(lcDialogue, "netlark.ftp", QtWarningMsg)

const QString HelperName = QStringLiteral("netlark-ftp");
// What a cancelled helper may take to report beyond its tidy-up's own bound.
constexpr int ReportGrace = 1000;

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

// One helper process, its channel (its fd 0) and its cancel line (its fd 3);
// killed and reaped when this goes.
class Helper {
public:
    Helper() = default;
    ~Helper() { stop(); }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // False with the reason, in the words of the status list.
    bool start(const QString& program, const std::shared_ptr<CancelToken>& cancel,
               QString& failure);
    // The job's outcome; false when the helper ended without one, or did
    // not end within the bound after a cancel.
    bool run(const UploadJob& job, const UploadProgressReport& progress, UploadOutcome& outcome);
    // Whether the helper closed the channel by ending on its own, without a
    // word: then it was no helper at all.
    bool endedUnasked();

private:
    void stop();

    pid_t m_pid = -1;
    int m_fd = -1;
    int m_cancelFd = -1;
    bool m_closed = false; // by the helper
    std::shared_ptr<CancelToken> m_cancel;
};

// The helper dies with the thread that starts it, killed or not: the thread
// waits for its outcome.
bool Helper::start(const QString& program, const std::shared_ptr<CancelToken>& cancel,
                   QString& failure) {
    int ends[2];
    int cancelEnds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        failure = QStringLiteral("Hilfsprogramm %1: %2").arg(HelperName, qt_error_string(errno));
        return false;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, cancelEnds) != 0) {
        failure = QStringLiteral("Hilfsprogramm %1: %2").arg(HelperName, qt_error_string(errno));
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's ends become its fds 0 and 3, without close-on-exec; nothing
    // else of this process's descriptors reaches it.
    posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
    posix_spawn_file_actions_adddup2(&actions, cancelEnds[1], 3);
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
    ::close(cancelEnds[1]);
    if (error != 0) {
        ::close(ends[0]);
        ::close(cancelEnds[0]);
        failure = QStringLiteral("Hilfsprogramm ") + safefile::FileError{program, error}.text();
        return false;
    }
    m_pid = pid;
    m_fd = ends[0];
    m_cancelFd = cancelEnds[0];
    m_cancel = cancel;
    // Cancelled before: the line goes down as if the cancel came now.
    if (!m_cancel->add(m_cancelFd))
        ::shutdown(m_cancelFd, SHUT_RDWR);
    return true;
}

bool Helper::run(const UploadJob& job, const UploadProgressReport& progress,
                 UploadOutcome& outcome) {
    // A helper that ended at once may have read nothing.
    inetwire::writeFrame(m_fd, frame(Kind::Job, job, lcDialogue().isDebugEnabled()));
    // Once cancelled, the helper aborts its connections at once and tidies up
    // within the job's bound; a helper that takes longer goes.
    std::optional<QDeadlineTimer> bound;
    QByteArray payload;
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_cancelFd, POLLIN, 0}};
        const int ready = ::poll(fds, bound ? 1 : 2, bound ? int(bound->remainingTime()) : -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        if (!bound && fds[1].revents) {
            bound = QDeadlineTimer(job.limits.cleanupTimeout + ReportGrace);
            continue;
        }
        if (!inetwire::readFrame(m_fd, payload)) {
            m_closed = true;
            return false;
        }
        inetwire::Reader in(payload);
        switch (in.kind()) {
        case Kind::Progress: {
            UploadProgress report;
            if (!in.read(report))
                return false;
            progress(report);
            break;
        }
        case Kind::Log: {
            int type = QtDebugMsg;
            QByteArray category;
            QString message;
            if (!in.read(type, category, message))
                return false;
            // Filtered by the helper already; a fatal message there ends only it.
            const QMessageLogContext where(nullptr, 0, nullptr, category.constData());
            qt_message_output(type == QtFatalMsg ? QtCriticalMsg : QtMsgType(type), where, message);
            break;
        }
        case Kind::Outcome:
            return in.read(outcome);
        default:
            return false;
        }
    }
}

bool Helper::endedUnasked() {
    if (!m_closed)
        return false;
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    return WIFEXITED(status);
}

void Helper::stop() {
    // Off the token first: it must never shut down a reused descriptor.
    if (m_cancelFd >= 0) {
        m_cancel->remove(m_cancelFd);
        ::close(m_cancelFd);
    }
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

} // namespace

UploadOutcome runUploadInHelper(const UploadJob& job, const std::shared_ptr<CancelToken>& cancel,
                                const UploadProgressReport& progress) {
    UploadOutcome outcome;
    Helper helper;
    bool reported = false;
    const auto report = [&](const UploadProgress& step) {
        reported = reported || step.kind == UploadProgress::LoggedIn;
        progress(step);
    };
    QString failure;
    const QString program = findHelper(failure);
    if (!program.isEmpty() && helper.start(program, cancel, failure) &&
        helper.run(job, report, outcome)) {
        // Its own words for a session that could not be opened.
        if (!outcome.login.noSession.isEmpty())
            outcome.login.noSession =
                QStringLiteral("Hilfsprogramm %1: ").arg(program) + outcome.login.noSession;
        return outcome;
    }
    // Gone without an outcome: before the login's result, a helper that
    // could not start or ended on its own was none; else the connection
    // broke with it.
    outcome = UploadOutcome();
    if (!reported) {
        if (failure.isEmpty() && helper.endedUnasked())
            failure = QStringLiteral("Hilfsprogramm %1 endet sofort").arg(program);
        outcome.login = {failure.isEmpty() ? inet::ErrorConnectionAborted
                                           : inet::ErrorInternalError,
                         {},
                         0,
                         job.peer,
                         failure};
        report({UploadProgress::LoggedIn, false, outcome.login, 0});
        return outcome;
    }
    outcome.loggedIn = true;
    outcome.fault = {inet::ErrorConnectionAborted, {}, 0, job.peer, {}};
    return outcome;
}
