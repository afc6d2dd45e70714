#pragma once

#include "core/platform/SafeFile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// Text files as the program sees them: lines split at CR LF, LF or CR, bytes
// untouched; written back with CR LF after every line.
QList<QByteArray> splitLines(const QByteArray& data);
QByteArray joinLines(const QList<QByteArray>& lines);

std::optional<QList<QByteArray>> readLines(const QString& path);
// A file of the program's own (settings, pages): a symbolic link is refused,
// and so is a file of more than maxSize bytes (-1: any size).
std::optional<QList<QByteArray>>
readOwnLines(const QString& path, safefile::FileError* error = nullptr, qint64 maxSize = -1);
// Replaces the file as a whole (temporary file, then rename), so a failed
// write leaves the previous file intact; a symbolic link there is refused.
// error gets the file and the system's reason; written, which file it became.
bool writeLines(const QString& path, const QList<QByteArray>& lines,
                safefile::FileError* error = nullptr,
                safefile::Access access = safefile::Access::Shared,
                safefile::FileId* written = nullptr);
// Appends one line and its CR LF, creating the file when missing; false when
// it cannot be written in full or is a symbolic link.
bool appendLine(const QString& path, const QByteArray& line);
