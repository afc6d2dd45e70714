/*
 * Replaces, reads and appends to files by path, accepting only regular files and refusing a
 * symbolic link as the last part of the path. replaceFile() writes a temporary file and renames it
 * over the target, then records the new file's identity, which openWritten() later compares with
 * what it opens. The reading functions and AppendFile share openFile() for the type checks, and
 * failures come back as a FileError holding the path and a code. A separate group of functions
 * reports files and folders that other users own or may write to.
 */
#include "core/platform/SafeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace safefile {

namespace {

// A directory, a pipe, a device: nothing the program writes its state into.
constexpr int ErrorNotRegular = -2;

// Guards writtenFiles, which replaceFile() fills and openWritten() reads.
QMutex writtenLock;
// The file each path named when this process last replaced it.
QHash<QString, FileId> writtenFiles;

// Makes a relative and an absolute name of one file meet at one entry. Links in the path are not
// resolved.
QString key(const QString& path) {
    return QFileInfo(path).absoluteFilePath();
}

// Device and inode together name a file whatever its path, so a different file put at the same
// path can be told apart.
FileId idOf(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

// For files already known not to be regular: anything but a link or a folder gets the program's
// own code instead of an errno value.
int typeError(const struct stat& st) {
    if (S_ISLNK(st.st_mode))
        return ELOOP;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    return ErrorNotRegular;
}

// Writes all of data; 0 or the error.
int writeAll(int fd, const QByteArray& data) {
    const char* at = data.constData();
    qsizetype left = data.size();
    // write() may take only part of the data, so the loop goes on from where it stopped: of 100
    // bytes with 60 taken, the next call offers the remaining 40.
    while (left > 0) {
        const ssize_t n = ::write(fd, at, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        // Nothing written and no error would repeat forever, so it ends as a full disk.
        if (n == 0)
            return ENOSPC;
        at += n;
        left -= n;
    }
    return 0;
}

// The temporary file lies in the target's own folder because rename() cannot move a file across
// file systems. "netlark.ini" gives ".netlark.ini.", a random number in base 36, then ".tmp".
QByteArray tempName(const QString& path) {
    const QFileInfo info(path);
    const QString suffix = QString::number(QRandomGenerator::global()->generate64(), 36);
    return QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + u'.' +
                             suffix + QStringLiteral(".tmp"));
}

} // namespace

// The code is either an errno value or one of the program's own, which qt_error_string() would not
// know.
QString FileError::reason() const {
    switch (code) {
    case ErrorReplaced:
        return QStringLiteral("nicht mehr die zuletzt geschriebene Datei");
    case ErrorNotRegular:
        return QStringLiteral("keine gewöhnliche Datei");
    case ErrorTooLarge: {
        constexpr qint64 MiB = 1024 * 1024;
        // A limit of 8388608 reads "8 MiB", while 1000 is no whole number of MiB and reads "1000
        // Bytes".
        const QString most = limit % MiB == 0 ? QStringLiteral("%1 MiB").arg(limit / MiB)
                                              : QStringLiteral("%1 Bytes").arg(limit);
        return QStringLiteral("ist zu groß (%1 Bytes, höchstens %2), abgelehnt")
            .arg(size)
            .arg(most);
    }
    case ELOOP:
        return QStringLiteral("ist ein symbolischer Link, abgelehnt");
    case ENOSPC:
        return QStringLiteral("kein Platz mehr auf dem Datenträger");
    case EDQUOT:
        return QStringLiteral("Speicherkontingent erschöpft");
    case EACCES:
    case EPERM:
        return QStringLiteral("keine Berechtigung");
    case EROFS:
        return QStringLiteral("Dateisystem nur lesbar");
    case ENOENT:
        return QStringLiteral("Ordner oder Datei fehlt");
    case ENOTDIR:
        return QStringLiteral("ein Teil des Pfads ist kein Ordner");
    case EISDIR:
        return QStringLiteral("ist ein Ordner");
    case EIO:
        return QStringLiteral("Ein-/Ausgabefehler");
    default:
        return qt_error_string(code);
    }
}

QString FileError::text() const {
    return path + QStringLiteral(": ") + reason();
}

// Until the final rename() the target keeps its old content, so a failure on the way loses nothing
// and a reader sees either the old file or the complete new one. Returns nothing on success.
std::optional<FileError> replaceFile(const QString& path, const QByteArray& data, Access access,
                                     FileId* written) {
    const auto failed = [&path](int code) {
        return FileError{path, code};
    };
    const QByteArray target = QFile::encodeName(path);
    struct stat before {};
    // lstat() looks at the link itself, where stat() would follow it and report a regular file. A
    // missing target is fine, but any other error ends here.
    const bool exists = ::lstat(target.constData(), &before) == 0;
    if (!exists && errno != ENOENT)
        return failed(errno);
    if (exists && !S_ISREG(before.st_mode))
        return failed(typeError(before));

    QByteArray temp;
    int fd = -1;
    // Owner only until the mode is set: the data never lie open to others.
    const mode_t createMode = access == Access::Shared && !exists ? 0666 : 0600;
    // O_EXCL makes open() fail if the name is taken, and a new random name is then tried, up to 21
    // in all. A new Shared file starts with 0666 less the umask, so 022 gives 0644.
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = tempName(path);
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    createMode);
        if (fd < 0 && (errno != EEXIST || attempt == 20))
            return failed(errno);
    }
    // Holds the first error. The steps after it are skipped, except close(), which must run in any
    // case.
    int error = 0;
    // Root saving a user's file leaves it the user's.
    if (exists && ::geteuid() == 0 && ::fchown(fd, before.st_uid, before.st_gid) != 0)
        error = errno;
    // Carries the old permissions over, for example 0644, without set-id or sticky bits. A Private
    // file stays at 0600 whatever the old one had.
    if (!error && exists && access != Access::Private && ::fchmod(fd, before.st_mode & 0777) != 0)
        error = errno;
    if (!error)
        error = writeAll(fd, data);
    // Some file systems report a full disk only here.
    if (!error && ::fsync(fd) != 0)
        error = errno;
    // Taken from the temporary file while it is open. rename() keeps device and inode, so this is
    // also the identity of the target afterwards.
    struct stat st {};
    if (!error && ::fstat(fd, &st) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    // A link may have been put there meanwhile; rename would replace it, but
    // it names a file the user did not mean.
    struct stat now {};
    if (!error && ::lstat(target.constData(), &now) == 0 && !S_ISREG(now.st_mode))
        error = typeError(now);
    if (!error && ::rename(temp.constData(), target.constData()) != 0)
        error = errno;
    if (error) {
        ::unlink(temp.constData());
        return failed(error);
    }
    const FileId id = idOf(st);
    {
        const QMutexLocker locker(&writtenLock);
        writtenFiles.insert(key(path), id);
    }
    if (written)
        *written = id;
    return std::nullopt;
}

// Returns a descriptor that the caller must close, or -1 with error filled in if one was passed.
// O_NOFOLLOW concerns the last part of the path only; links among its folders are followed.
int openFile(const QString& path, int flags, mode_t mode, FileError* error) {
    const auto failed = [&](int code) {
        if (error)
            *error = {path, code};
        return -1;
    };
    // Non-blocking, so a pipe put at the path cannot hold the program.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0)
        return failed(errno);
    // The check is made on the open descriptor, not on the path, so the file checked is the very
    // file that is used.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int code = S_ISDIR(st.st_mode) ? EISDIR : ErrorNotRegular;
        ::close(fd);
        return failed(code);
    }
    // Back to blocking mode, unless the caller asked for the other.
    if (!(flags & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Reads from the descriptor's current position to the end and leaves it open for the caller.
std::optional<QByteArray> readAll(int fd, const QString& path, qsizetype limit, FileError* error) {
    struct stat st {};
    const qint64 size = ::fstat(fd, &st) == 0 ? qint64(st.st_size) : 0;
    // Reports the larger of the size at the start and the bytes met so far. With a limit of 20000,
    // a file that grew from 10000 while being read may be reported as 21384.
    const auto tooLarge = [&](qint64 found) {
        if (error)
            *error = {path, ErrorTooLarge, std::max(size, found), limit};
        return std::nullopt;
    };
    if (size > limit)
        return tooLarge(size);
    QByteArray data;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (error)
                *error = {path, errno};
            return std::nullopt;
        }
        if (n == 0)
            return data;
        // A file that grows while it is read, or gives no size, is bounded too.
        if (data.size() + n > limit)
            return tooLarge(data.size() + n);
        // Appended only after the limit check, so data never holds more than limit bytes.
        data.append(buffer, n);
    }
}

// A negative maxSize means no limit.
std::optional<QByteArray> readFile(const QString& path, FileError* error, qint64 maxSize) {
    const int fd = openFile(path, O_RDONLY, 0, error);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> data =
        readAll(fd, path, maxSize < 0 ? std::numeric_limits<qsizetype>::max() : maxSize, error);
    ::close(fd);
    return data;
}

// Opens for reading, but only if the path still names the file this process last put there. A path
// it has not replaced has no record and is opened without that comparison. The caller closes the
// descriptor.
int openWritten(const QString& path, FileError* error) {
    const int fd = openFile(path, O_RDONLY, 0, error);
    if (fd < 0)
        return -1;
    std::optional<FileId> expected;
    {
        const QMutexLocker locker(&writtenLock);
        const auto it = writtenFiles.constFind(key(path));
        if (it != writtenFiles.constEnd())
            expected = *it;
    }
    struct stat st {};
    if (expected && (::fstat(fd, &st) != 0 || idOf(st) != *expected)) {
        ::close(fd);
        if (error)
            *error = {path, ErrorReplaced};
        return -1;
    }
    return fd;
}

AppendFile::~AppendFile() {
    close();
}

void AppendFile::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}

// Keeps the file open between calls and reopens it when the path changes or no longer names the
// open file. Returns nothing on success.
std::optional<FileError> AppendFile::append(const QString& path, const QByteArray& data) {
    if (m_fd >= 0) {
        // Removed, rotated or replaced by a link: the path gets a file of its own again.
        struct stat opened {};
        struct stat named {};
        if (path != m_path || ::fstat(m_fd, &opened) != 0 ||
            ::lstat(QFile::encodeName(path).constData(), &named) != 0 ||
            idOf(opened) != idOf(named))
            close();
    }
    if (m_fd < 0) {
        FileError error;
        m_fd = openFile(path, O_WRONLY | O_APPEND | O_CREAT, 0600, &error);
        if (m_fd < 0)
            return error;
        m_path = path;
    }
    struct stat st {};
    // The size before writing is where a failed write is cut back to: if 20 of 80 bytes reach a
    // file of 500, it returns to 500. If the cut fails the file is closed, and the next call opens
    // it anew.
    const bool sized = ::fstat(m_fd, &st) == 0;
    if (const int error = writeAll(m_fd, data)) {
        // No torn line stays behind.
        if (sized && ::ftruncate(m_fd, st.st_size) != 0)
            close();
        return FileError{path, error};
    }
    return std::nullopt;
}

// Root does not count as another user, since it can change the file anyway.
bool TrustProblem::ownedByOther() const {
    return owner != 0 && owner != ::geteuid();
}

// One's own file or folder needs only its group and other write bits removed. A sticky folder such
// as /tmp with mode 1777 is meant to be shared, so there the answer is a folder of one's own.
// Another user's file can change owner, but another user's folder is left alone.
TrustProblem::Fix TrustProblem::fix() const {
    if (owner == ::geteuid() && !(mode & S_ISVTX))
        return Fix::ChmodGoW;
    if (!folder && ownedByOther())
        return Fix::Chown;
    return Fix::OwnFolder;
}

// A user id without an account entry is shown as its number.
QString TrustProblem::ownerName() const {
    const struct passwd* pw = ::getpwuid(owner);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(owner);
}

// Four octal digits with leading zeros, so 0664 reads "0664" and a sticky folder "1777".
QString TrustProblem::modeText() const {
    return QStringLiteral("%1").arg(uint(mode), 4, 8, QLatin1Char('0'));
}

// A foreign owner is named before the mode, even when both apply.
QString TrustProblem::reason() const {
    const QString what =
        (folder ? QStringLiteral("der Ordner ") : QStringLiteral("die Datei ")) + path;
    if (ownedByOther())
        return what + QStringLiteral(" gehört dem Benutzer ") + ownerName();
    return QStringLiteral("andere dürfen in %1 schreiben (Modus %2)")
        .arg((folder ? QStringLiteral("den Ordner ") : QStringLiteral("die Datei ")) + path,
             modeText());
}

namespace {

// One file or folder, following links.
std::optional<TrustProblem> statProblem(const QString& path, bool folder) {
    // What cannot be examined, such as a file not created yet, yields no problem.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    // The mask 07777 keeps the sticky bit, which fix() needs.
    TrustProblem problem{path, folder, st.st_uid, mode_t(st.st_mode & 07777)};
    if (problem.ownedByOther() || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return problem;
    return std::nullopt;
}

} // namespace

// Folders are checked before the files in them, because whoever may write to a folder can replace
// its files. For a link, the link's own folder comes first, then the target's folder, then the
// target. The first problem found is returned.
std::optional<TrustProblem> trustProblem(const QString& file) {
    const QFileInfo info(file);
    if (auto problem = statProblem(info.absolutePath(), true))
        return problem;
    if (!info.isSymLink())
        return statProblem(info.absoluteFilePath(), false);
    const QString target = info.canonicalFilePath();
    // A link that leads nowhere has no target to check.
    if (target.isEmpty())
        return std::nullopt;
    if (auto problem = statProblem(QFileInfo(target).absolutePath(), true))
        return problem;
    return statProblem(target, false);
}

// The effective user, looked up through a TrustProblem made only for its ownerName().
QString userName() {
    return TrustProblem{{}, false, ::geteuid(), 0}.ownerName();
}

// Both measures are tried even if the first fails, and true means both took effect. The size limit
// alone does not cover a system that pipes core dumps to a program, which the dumpable flag does.
bool keepOutOfCoreDumps() {
    const bool undumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    const struct rlimit none { 0, 0 };
    return ::setrlimit(RLIMIT_CORE, &none) == 0 && undumpable;
}

} // namespace safefile
