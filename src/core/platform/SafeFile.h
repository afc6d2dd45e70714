#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/types.h>

// The program's own files (settings, log, generated pages): written whole or
// not at all, and never through a symbolic link at the last component, so a
// link planted there cannot redirect a write or an upload.
namespace safefile {

// Which file a path named when it was opened.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// The file is not the one this process wrote last under that path.
constexpr int ErrorReplaced = -1;
// Larger than a file read whole may be.
constexpr int ErrorTooLarge = -3;

struct FileError {
    QString path;
    int code = 0; // errno, ErrorReplaced or ErrorTooLarge
    // For ErrorTooLarge: the size found and the most allowed.
    qint64 size = 0;
    qint64 limit = 0;
    // The system's reason in the words of the status list.
    QString reason() const;
    // "path: reason"
    QString text() const;
    bool operator==(const FileError&) const = default;
};

enum class Access {
    Shared,        // an existing file keeps its mode; a new one gets the umask's
    KeepOrPrivate, // an existing file keeps its mode; a new one is the owner's only
    Private,       // readable and writable by the owner only, whatever it was
};

// Replaces path by data: a temporary file in the same folder, written in
// full, synced and renamed over path. On failure path stays as it was. A
// symbolic link or anything but a regular file at path is refused.
std::optional<FileError> replaceFile(const QString& path, const QByteArray& data, Access access,
                                     FileId* written = nullptr);

// The whole file; a symbolic link at path, or no regular file, fails, and so
// does a file of more than maxSize bytes (-1: any size), before it is read.
std::optional<QByteArray> readFile(const QString& path, FileError* error = nullptr,
                                   qint64 maxSize = -1);

// The rest of an open file, at most limit bytes (more fails with ErrorTooLarge); the
// caller closes fd. path names it in the error.
std::optional<QByteArray> readAll(int fd, const QString& path, qsizetype limit,
                                  FileError* error = nullptr);

// Opens a regular file without following a link at path; -1 with error set on
// failure. flags as for open(2); O_NOFOLLOW and O_CLOEXEC are added.
int openFile(const QString& path, int flags, mode_t mode, FileError* error);

// Opens the file for reading, refusing a link and any file but the one that
// replaceFile() wrote last under this path in this process (when it wrote
// one). The caller closes the descriptor.
int openWritten(const QString& path, FileError* error);

// A file that lines are appended to, kept open between lines. Each line goes
// to the system at once; a file removed or replaced meanwhile is opened anew.
class AppendFile {
public:
    AppendFile() = default;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile();

    // Appends data to path, opening it (mode 0600 when new) if it is not the
    // open one.
    std::optional<FileError> append(const QString& path, const QByteArray& data);
    void close();

private:
    QString m_path;
    int m_fd = -1;
};

// Why a file taken on trust (the settings, SSH host keys) may hold what
// someone else put there: it or its folder belongs to a user other than this
// process's and root, or others than its owner may write to it (a sticky
// folder included). Links are followed, to the folder of their target too.
struct TrustProblem {
    QString path; // the file or the folder at fault
    bool folder = false;
    uid_t owner = 0;
    mode_t mode = 0; // the permission bits, as in 01777
    bool ownedByOther() const;
    // What mends it: the owner taking away others' write (never on a shared
    // sticky folder such as /tmp), the user taking the file over after a
    // look at it, or a folder of the user's own.
    enum class Fix { ChmodGoW, Chown, OwnFolder };
    Fix fix() const;
    // "the user's name" (or the number when the system knows no name)
    QString ownerName() const;
    // "0777", "1777"
    QString modeText() const;
    // "der Ordner /x gehört dem Benutzer nobody", "andere dürfen in die Datei
    // /x schreiben (Modus 0666)"
    QString reason() const;
};
// Nothing when the file and its folder are the user's or root's and no one
// else may write to them, or when there is no such file and folder.
std::optional<TrustProblem> trustProblem(const QString& file);
// The name of this process's user.
QString userName();

// Marks the process not dumpable and turns core dumps off, so passwords in
// memory never reach a crash file. False when the system refused.
bool keepOutOfCoreDumps();

} // namespace safefile
