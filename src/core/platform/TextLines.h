#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// Text files as the program sees them: lines split at CR LF, LF or CR, bytes
// untouched; written back with CR LF after every line.
QList<QByteArray> splitLines(const QByteArray& data);
QByteArray joinLines(const QList<QByteArray>& lines);

std::optional<QList<QByteArray>> readLines(const QString& path);
// Replaces the file as a whole (temporary file, then rename), so a failed
// write leaves the previous file intact.
bool writeLines(const QString& path, const QList<QByteArray>& lines);
// Appends one line and its CR LF, creating the file when missing; false when
// it cannot be written.
bool appendLine(const QString& path, const QByteArray& line);
