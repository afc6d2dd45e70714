/*
 * Turns bytes into lines and back, and reads and writes files in that form. Since splitting
 * accepts three line endings and joining writes one, a file read and written back comes out with
 * CR LF throughout, its last line included. Files of the program's own go through safefile;
 * readLines() opens any other path with plain QFile and follows links.
 */
#include "core/platform/TextLines.h"

#include <QFile>

QList<QByteArray> splitLines(const QByteArray& data) {
    QList<QByteArray> lines;
    qsizetype start = 0;
    const qsizetype n = data.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n')
            continue;
        lines.append(data.mid(start, i - start));
        // CR LF counts as one ending: "a\r\nb\n\nc" gives "a", "b", "" and "c".
        if (c == '\r' && i + 1 < n && data[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    // Only text after the last ending makes a further line, so "a\n" is one line and empty data is
    // none.
    if (start < n)
        lines.append(data.mid(start));
    return lines;
}

QByteArray joinLines(const QList<QByteArray>& lines) {
    QByteArray out;
    qsizetype size = 0;
    // Two bytes more for each line's CR LF, so the buffer is allocated once.
    for (const QByteArray& line : lines)
        size += line.size() + 2;
    out.reserve(size);
    for (const QByteArray& line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

std::optional<QList<QByteArray>> readLines(const QString& path) {
    // No name is no file; Qt would also warn about it.
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return splitLines(file.readAll());
}

std::optional<QList<QByteArray>> readOwnLines(const QString& path, safefile::FileError* error,
                                              qint64 maxSize) {
    const std::optional<QByteArray> data = safefile::readFile(path, error, maxSize);
    if (!data)
        return std::nullopt;
    return splitLines(*data);
}

bool writeLines(const QString& path, const QList<QByteArray>& lines, safefile::FileError* error,
                safefile::Access access, safefile::FileId* written) {
    const std::optional<safefile::FileError> failed =
        safefile::replaceFile(path, joinLines(lines), access, written);
    // error is written only on failure; on success it keeps what the caller had in it.
    if (failed && error)
        *error = *failed;
    return !failed;
}

bool appendLine(const QString& path, const QByteArray& line) {
    safefile::AppendFile file;
    return !file.append(path, line + "\r\n");
}
