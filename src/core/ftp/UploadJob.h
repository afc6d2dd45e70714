#pragma once

// One upload as a job: everything it needs in, one outcome out. The whole FTP
// dialogue of a publication runs inside (connect, login, folder, the page under
// a temporary name, its size, the rename, the tidy-up), on the calling thread.

#include "core/ftp/InetCodes.h"
#include "core/ftp/KnownHosts.h"
#include "core/ftp/UploadPath.h"
#include "core/platform/CancelToken.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

struct UploadJob {
    FtpHostField host;
    // The host as the status lines name it ("host:port"); empty for a port
    // that is no port.
    QString peer;
    QString user;
    QString password;
    bool passive = false;
    UploadPath path;
    QString localFile;
    QString caFile;
    // Files to look an SSH server's key up in.
    QStringList knownHosts;
    UploadLimits limits;
};

// What the session layer knew of a failed call, taken before the next call
// overwrites it.
struct TUploadFault {
    quint32 error = 0;
    QString reply;     // the server's last reply
    int timeoutMs = 0; // for ErrorTimeout and ErrorDataTimeout
    QString peer;      // "host:port"; empty for a port that is no port
    QString noSession; // why no session could be opened
    TTlsMismatch tlsMismatch = tmNone;
};

// A file that stays on the server against the plan, and why.
struct TLeftover {
    QString text;
    TUploadFault refusal;
};

struct UploadOutcome {
    TUploadFault fault; // why the folder or the page was refused
    // The server renames nothing: the page went straight to its name.
    bool renameRefused = false;
    // The server refused this temporary name: the page went straight to its name.
    QString tempRefused;
    std::optional<QString> error;
    QList<TLeftover> leftovers;
    bool loggedIn = false;
    TUploadFault login; // why the login failed
    // SSH: the server's key when the check refused it, and why.
    std::optional<knownhosts::HostKey> hostKey;
    knownhosts::Verdict keyVerdict = knownhosts::Verdict::Trusted;
    bool stored = false;
    QString remoteName; // directory and file as the success line shows them
};

// Reports while the job runs: the login's result as soon as it is known, then
// the bytes of the page sent so far.
struct UploadProgress {
    enum Kind : quint8 { LoggedIn, Sent };
    Kind kind = LoggedIn;
    bool loggedIn = false;
    TUploadFault login;
    qint64 bytes = 0;
};
using UploadProgressReport = std::function<void(const UploadProgress&)>;

// In this process, over libcurl. Progress comes on the calling thread; a
// cancel aborts the connections at once, and what it left half done on the
// server is tidied up within the job's clean-up bound.
UploadOutcome runUploadJob(UploadJob job, const std::shared_ptr<CancelToken>& cancel,
                           const UploadProgressReport& progress);
// The same in netlark-ftp, a process started for the job, so that the calling
// program loads no libcurl.
UploadOutcome runUploadInHelper(const UploadJob& job, const std::shared_ptr<CancelToken>& cancel,
                                const UploadProgressReport& progress);

// How the programs upload: in the helper program on Unix, in the process on
// Windows.
inline UploadOutcome runUpload(const UploadJob& job, const std::shared_ptr<CancelToken>& cancel,
                               const UploadProgressReport& progress) {
#ifdef NETLARK_UPLOAD_IN_PROCESS
    return runUploadJob(job, cancel, progress);
#else
    return runUploadInHelper(job, cancel, progress);
#endif
}
