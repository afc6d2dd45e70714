#pragma once

#include "core/platform/SafeFile.h"

#include <QString>
#include <QStringList>

// An INI file in the Windows private-profile manner: sections and keys match
// without regard to case, values are cut at 1023 characters when read, unknown
// lines are kept, bytes are Windows-1252. The file is read once when the object
// is made; writes collect in memory until save() replaces the file atomically.
// A symbolic link at the path is neither read nor written, nor is a file
// larger than MaxSize. A file that begins with a UTF-8 byte-order mark, as
// editors save it, is read as UTF-8 and saved so again.
class IniFile {
public:
    static constexpr qint64 MaxSize = 1024 * 1024;

    explicit IniFile(QString path);

    // Why the file could not be read; nothing when it was, or is missing.
    const std::optional<safefile::FileError>& readError() const { return m_readError; }

    QString readString(QStringView section, QStringView key, const QString& fallback) const;
    // Not a number, or missing: the fallback.
    int readInteger(QStringView section, QStringView key, int fallback) const;
    // True for any non-zero integer.
    bool readBool(QStringView section, QStringView key, bool fallback) const;
    bool hasKey(QStringView section, QStringView key) const;

    void writeString(QStringView section, QStringView key, const QString& value);
    void writeInteger(QStringView section, QStringView key, int value);
    void writeBool(QStringView section, QStringView key, bool value);
    void eraseSection(QStringView section);
    void eraseKey(QStringView section, QStringView key);

    // The file holds secrets: save() leaves it readable by its owner only,
    // also when it was readable by others before.
    void setPrivate(bool secret);

    // Replaces the file (temporary file, written in full, then rename); an
    // existing file keeps its mode unless private, a new one is readable by
    // its owner only. False when the file cannot be written, or could not be
    // read (it holds what would be lost); it is then left as it was and error
    // says why.
    bool save(safefile::FileError* error = nullptr);

    const QString& path() const { return m_path; }

private:
    struct Range {
        qsizetype header = -1; // line of "[section]", -1 when absent
        qsizetype end = 0;     // one past the section's last line
    };
    Range findSection(QStringView section) const;
    qsizetype findKey(const Range& range, QStringView key) const;

    QString m_path;
    QStringList m_lines;
    std::optional<safefile::FileError> m_readError;
    bool m_dirty = false;
    bool m_private = false;
    bool m_utf8 = false;
};
