/*
 * Holds an INI file as a list of text lines and answers each read and write by searching that
 * list, so comments, blank lines and order survive a save. The constructor loads and decodes the
 * lines; findSection() gives the range in which findKey() looks, and the read, write and erase
 * methods build on these two. Positions are looked up afresh in each call, because inserting and
 * removing lines shifts them. Changes set m_dirty, without which save() does nothing.
 */
#include "core/platform/IniFile.h"

#include "core/platform/IntText.h"
#include "core/platform/TextLines.h"
#include "core/platform/Win1252.h"

#include <QDebug>
#include <QStringDecoder>

#include <cerrno>

namespace {

constexpr qsizetype MaxValueLength = 1023;

// A header without its closing bracket is no section, as with the system's own reader.
bool isSectionLine(QStringView trimmed) {
    return trimmed.startsWith(u'[') && trimmed.contains(u']');
}

QStringView sectionName(QStringView trimmed) {
    return trimmed.mid(1, trimmed.indexOf(u']') - 1).trimmed();
}

QStringView keyOf(QStringView line) {
    const qsizetype eq = line.indexOf(u'=');
    return eq < 0 ? QStringView() : line.left(eq).trimmed();
}

// The first "=" ends the key, so a value may hold more of them: a=b=c gives b=c. Only one pair of
// quotes comes off, and blanks inside it stay. The size check keeps a lone quote from counting as
// a pair.
QString valueOf(QStringView line) {
    QStringView value = line.mid(line.indexOf(u'=') + 1).trimmed();
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value.left(MaxValueLength).toString();
}

// The value as it stands in the file: quoted when reading would otherwise
// trim its blanks or take off a pair of quotes of its own.
QString storedValue(const QString& value) {
    const QStringView trimmed = QStringView(value).trimmed();
    const bool quotedAlready = trimmed.size() >= 2 &&
                               (trimmed.front() == u'"' || trimmed.front() == u'\'') &&
                               trimmed.back() == trimmed.front();
    if (trimmed.size() == value.size() && !quotedAlready)
        return value;
    // valueOf() takes off just this outer pair: a value "x" with its own quotes is stored as ""x""
    // and read back as "x".
    return u'"' + value + u'"';
}

const QByteArray Utf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");

bool isUtf8(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end of the bytes an error instead of a wait for
    // more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works only when its result is converted to a string; without that, hasError()
    // would have nothing to report.
    static_cast<void>(QString(decoder(bytes)));
    return !decoder.hasError();
}

bool sameName(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

IniFile::IniFile(QString path)
    : m_path(std::move(path)) {
    safefile::FileError error;
    std::optional<QList<QByteArray>> lines = readOwnLines(m_path, &error, MaxSize);
    if (!lines) {
        // A missing file is a normal start with no lines. Any other failure is kept, so that
        // save() does not replace contents that were never seen.
        if (error.code != ENOENT)
            m_readError = error;
        return;
    }
    if (!lines->isEmpty() && lines->first().startsWith(Utf8Bom)) {
        // The mark has to go before parsing, or it would stick to the first line and hide a
        // section header there. One line that is not valid UTF-8 turns the whole file back to
        // Windows-1252.
        lines->first().remove(0, Utf8Bom.size());
        m_utf8 = true;
        for (const QByteArray& line : *lines)
            m_utf8 = m_utf8 && isUtf8(line);
    }
    for (const QByteArray& line : *lines)
        m_lines.append(m_utf8 ? QString::fromUtf8(line) : fromWin1252(line));
}

// Finds the first section of that name; a later one with the same name is not looked at. The next
// header of whatever name ends the range, else the end of the file does.
IniFile::Range IniFile::findSection(QStringView section) const {
    Range range;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const QStringView trimmed = QStringView(m_lines[i]).trimmed();
        if (!isSectionLine(trimmed))
            continue;
        if (range.header >= 0) {
            range.end = i;
            return range;
        }
        if (sameName(sectionName(trimmed), section))
            range.header = i;
    }
    range.end = m_lines.size();
    return range;
}

qsizetype IniFile::findKey(const Range& range, QStringView key) const {
    if (range.header < 0)
        return -1;
    for (qsizetype i = range.header + 1; i < range.end; ++i) {
        // Lines without "=" have an empty key and never match. A commented-out ;Key=1 has the key
        // ;Key and so does not match Key. Of duplicates the first counts.
        const QStringView k = keyOf(m_lines[i]);
        if (!k.isEmpty() && sameName(k, key))
            return i;
    }
    return -1;
}

bool IniFile::hasKey(QStringView section, QStringView key) const {
    return findKey(findSection(section), key) >= 0;
}

QString IniFile::readString(QStringView section, QStringView key, const QString& fallback) const {
    const qsizetype line = findKey(findSection(section), key);
    return line < 0 ? fallback : valueOf(m_lines[line]);
}

int IniFile::readInteger(QStringView section, QStringView key, int fallback) const {
    const qsizetype line = findKey(findSection(section), key);
    if (line < 0)
        return fallback;
    return parseInt32(valueOf(m_lines[line])).value_or(fallback);
}

bool IniFile::readBool(QStringView section, QStringView key, bool fallback) const {
    // The fallback travels as 1 or 0, so text that is not a number gives the fallback and not
    // false.
    return readInteger(section, key, fallback ? 1 : 0) != 0;
}

void IniFile::writeString(QStringView section, QStringView key, const QString& value) {
    // A line break would end the value and start a key or section of its own:
    // the stored value stays as it was.
    if (value.contains(u'\r') || value.contains(u'\n')) {
        // Values can be secrets, so the message leaves this one out.
        qWarning().noquote() << QStringLiteral(
                                    "%1: value of %2 in [%3] holds a line break, not written")
                                    .arg(m_path, key, section);
        return;
    }
    m_dirty = true;
    Range range = findSection(section);
    if (range.header < 0) {
        // The new section holds just its header, so the key search below finds nothing and the
        // line goes right after it.
        m_lines.append(u'[' + section.toString() + u']');
        range.header = m_lines.size() - 1;
        range.end = m_lines.size();
    }
    const QString line = key.toString() + u'=' + storedValue(value);
    const qsizetype existing = findKey(range, key);
    if (existing >= 0) {
        // The whole line is replaced, so the key takes the caller's spelling and blanks around "="
        // go.
        m_lines[existing] = line;
        return;
    }
    // After the section's last non-blank line, so blank separators stay between sections.
    qsizetype at = range.end;
    // With the header at 0, a key at 1, a blank line at 2 and the next header at 3, at goes from 3
    // to 2 and the blank line stays in front of the next header. The bound keeps the new line
    // below its own header.
    while (at > range.header + 1 && m_lines[at - 1].trimmed().isEmpty())
        --at;
    m_lines.insert(at, line);
}

void IniFile::writeInteger(QStringView section, QStringView key, int value) {
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(QStringView section, QStringView key, bool value) {
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::eraseSection(QStringView section) {
    const Range range = findSection(section);
    if (range.header < 0)
        return;
    m_dirty = true;
    // Comments and blank lines up to the next header go too. A later section of the same name is
    // then the one that is found.
    m_lines.remove(range.header, range.end - range.header);
}

void IniFile::eraseKey(QStringView section, QStringView key) {
    const qsizetype line = findKey(findSection(section), key);
    if (line < 0)
        return;
    m_dirty = true;
    m_lines.removeAt(line);
}

void IniFile::setPrivate(bool secret) {
    // A change of this setting alone must make save() write, since the file's mode is set only
    // there.
    m_dirty = m_dirty || secret != m_private;
    m_private = secret;
}

bool IniFile::save(safefile::FileError* error) {
    if (!m_dirty)
        return true;
    // Checked after m_dirty: a file that could not be read fails to save only when something was
    // changed.
    if (m_readError) {
        if (error)
            *error = *m_readError;
        return false;
    }
    QList<QByteArray> lines;
    lines.reserve(m_lines.size());
    for (const QString& line : m_lines)
        lines.append(m_utf8 ? line.toUtf8() : toWin1252(line));
    if (m_utf8 && !lines.isEmpty())
        lines.first().prepend(Utf8Bom);
    if (!writeLines(m_path, lines, error,
                    m_private ? safefile::Access::Private : safefile::Access::KeepOrPrivate))
        return false;
    // Cleared only after a successful write, so a failed save can be tried again with the changes
    // still in memory.
    m_dirty = false;
    return true;
}
