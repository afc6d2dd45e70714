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

struct FileError {
    QString path;
    int code = 0; // errno, or ErrorReplaced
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

// The whole file; a symbolic link at path, or no regular file, fails.
std::optional<QByteArray> readFile(const QString& path, FileError* error = nullptr);

// The rest of an open file, at most limit bytes (more fails with EFBIG); the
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

// Marks the process not dumpable and turns core dumps off, so passwords in
// memory never reach a crash file. False when the system refused.
bool keepOutOfCoreDumps();

} // namespace safefile
