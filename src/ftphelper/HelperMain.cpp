// netlark-ftp: runs one upload job over libcurl for netlark or netlarkd, which
// start it and talk to it over fd 0 (InetWire.h). The program shuts fd 3 down
// to cancel the job. It ends with the job, and at once when the program dies.
#include "core/ftp/InetWire.h"
#include "core/ftp/UploadJob.h"
#include "core/platform/SafeFile.h"

#include <QLoggingCategory>

#include <cerrno>
#include <csignal>
#include <memory>
#include <thread>

#include <poll.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

using inetwire::frame;
using inetwire::Kind;

namespace {

constexpr int Channel = 0;
constexpr int CancelLine = 3;

// The program is gone: nothing is left to do for it.
void send(const QByteArray& payload) {
    if (!inetwire::writeFrame(Channel, payload))
        ::_exit(1);
}

void forwardLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    inetwire::writeFrame(Channel,
                         frame(Kind::Log, int(type), QByteArray(context.category), message));
}

// A killed program must not leave it behind in a transfer, holding the
// connections and the password until a time-out ends it.
void endWithTheProgram() {
#ifdef __linux__
    // Sent when the thread that started it ends; it waits for the job's outcome.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    // Gone before that: its end of the channel is closed already.
    pollfd channel{Channel, 0, 0};
    if (::poll(&channel, 1, 0) > 0 && (channel.revents & (POLLHUP | POLLERR | POLLNVAL)))
        ::_exit(1);
}

// The cancel comes as the end of the cancel line.
void watchCancelLine(std::shared_ptr<CancelToken> cancel) {
    std::thread([cancel = std::move(cancel)] {
        pollfd line{CancelLine, POLLIN, 0};
        while (::poll(&line, 1, -1) < 0 && errno == EINTR) {
        }
        cancel->cancel();
    }).detach();
}

} // namespace

int main() {
    endWithTheProgram();
    // It holds the password in memory.
    safefile::keepOutOfCoreDumps();
    qInstallMessageHandler(&forwardLog);
    QByteArray payload;
    // A channel closed before the job asks nothing.
    if (!inetwire::readFrame(Channel, payload))
        return 0;
    inetwire::Reader in(payload);
    UploadJob job;
    bool debugLog = false;
    if (in.kind() != Kind::Job || !in.read(job, debugLog))
        return 1;
    if (debugLog)
        QLoggingCategory::setFilterRules(QStringLiteral("netlark.ftp.debug=true"));
    const auto cancel = std::make_shared<CancelToken>();
    watchCancelLine(cancel);
    const UploadOutcome outcome = runUploadJob(
        job, cancel, [](const UploadProgress& progress) { send(frame(Kind::Progress, progress)); });
    send(frame(Kind::Outcome, outcome));
    return 0;
}
