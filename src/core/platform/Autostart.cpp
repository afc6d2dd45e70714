/*
 * Writes, reads back and removes the desktop entry that starts the program at login. Writing takes
 * each argument through two layers, the quoting first and then the string escapes of the value;
 * reading undoes them in reverse order. The two sides must change together, or a path with special
 * characters no longer compares equal when isEnabled() looks for it. The entry is parsed anew on
 * each such call, so no state is kept here between calls.
 */
#include "core/platform/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// Characters that make an argument need double quotes, and those that need a
// backslash inside them.
const QString Reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
// All four are in Reserved too, so a backslash is never added to an argument that stays unquoted,
// where execArguments() would take it literally.
const QString EscapedInQuotes = QStringLiteral("\"`$\\");

// An empty argument is quoted as well, since bare it would vanish between the blanks. Example: a
// b$ becomes "a b\$".
QString quoteArgument(const QString& arg) {
    QString quoted;
    bool needsQuotes = arg.isEmpty();
    for (QChar c : arg) {
        if (Reserved.contains(c))
            needsQuotes = true;
        if (EscapedInQuotes.contains(c))
            quoted += u'\\';
        // "%" starts a field code.
        quoted += c == u'%' ? QStringLiteral("%%") : QString(c);
    }
    return needsQuotes ? u'"' + quoted + u'"' : quoted;
}

// The string escapes of a desktop entry value; applied before the quoting.
QString escapeValue(const QString& value) {
    QString escaped;
    for (QChar c : value) {
        switch (c.unicode()) {
        // The backslashes that quoteArgument() added are doubled here: \$ is stored as \\$.
        case '\\':
            escaped += QStringLiteral("\\\\");
            break;
        case '\n':
            escaped += QStringLiteral("\\n");
            break;
        case '\t':
            escaped += QStringLiteral("\\t");
            break;
        case '\r':
            escaped += QStringLiteral("\\r");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

QString unescapeValue(const QString& value) {
    QString plain;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (value[i] != u'\\' || i + 1 == value.size()) {
            plain += value[i];
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
        case 'n':
            plain += u'\n';
            break;
        case 't':
            plain += u'\t';
            break;
        case 'r':
            plain += u'\r';
            break;
        // escapeValue() never writes this one, but an entry edited by other means may hold it.
        case 's':
            plain += u' ';
            break;
        // Covers the doubled backslash; of an unknown escape only the character after the
        // backslash stays.
        default:
            plain += next;
        }
    }
    return plain;
}

// The keys of group [Desktop Entry], values unescaped.
QHash<QString, QString> readEntry(const QString& path) {
    QHash<QString, QString> keys;
    QFile file(path);
    // No keys at all makes isEnabled() answer false.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    bool inGroup = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'[')) {
            inGroup = line == u"[Desktop Entry]";
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // Blanks are trimmed before the escapes are undone, so one written as \s at either end
        // survives. A line without "=" or with nothing before it is skipped; a key given twice
        // keeps its last value.
        if (inGroup && eq > 0 && !line.startsWith(u'#'))
            keys.insert(line.left(eq).trimmed(), unescapeValue(line.mid(eq + 1).trimmed()));
    }
    return keys;
}

} // namespace

namespace Autostart {

QString entryFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/netlark.desktop");
}

QString execValue(const QString& program, const QString& settingsFile) {
    QStringList args{quoteArgument(program)};
    if (!settingsFile.isEmpty())
        args << QStringLiteral("--config") << quoteArgument(settingsFile);
    return escapeValue(args.join(u' '));
}

// Splits at blanks outside quotes. inArg, not the length of current, tells whether an argument has
// begun, so "" yields an empty argument. A quote left open runs to the end of the text.
QStringList execArguments(const QString& value) {
    const QString text = unescapeValue(value);
    QStringList args;
    QString current;
    bool inArg = false;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Within quotes a backslash makes the next character literal, so \" does not end them;
            // outside it is an ordinary character.
            if (c == u'\\' && i + 1 < text.size())
                current += text[++i];
            else if (c == u'"')
                quoted = false;
            else
                current += c;
        } else if (c == u' ' || c == u'\t') {
            if (inArg)
                args << current;
            current.clear();
            inArg = false;
        } else {
            inArg = true;
            if (c == u'"')
                quoted = true;
            else
                current += c;
        }
    }
    if (inArg)
        args << current;
    // "%%" is a percent sign, in quotes or not.
    for (QString& arg : args)
        arg.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return args;
}

bool isEnabled(const QString& program) {
    const QHash<QString, QString> keys = readEntry(entryFile());
    // A desktop's session settings switch an entry off rather than remove it.
    if (keys.value(QStringLiteral("Hidden")) == u"true" ||
        keys.value(QStringLiteral("X-GNOME-Autostart-enabled")) == u"false")
        return false;
    // A missing Exec value gives an empty list and so false. The paths are compared as absolute
    // text, without resolving links.
    const QStringList args = execArguments(keys.value(QStringLiteral("Exec")));
    return !args.isEmpty() &&
           QFileInfo(args.first()).absoluteFilePath() == QFileInfo(program).absoluteFilePath();
}

bool enable(const QString& program, const QString& settingsFile) {
    const QString path = entryFile();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // The text goes to a temporary file that commit() renames over the entry, so a failure leaves
    // the old one whole. commit() also fails after a failed write, which is why write() is not
    // checked. As the whole entry is replaced, a line that had switched it off goes too.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Netlark\n"
                                         "Comment=Publishes this computer's changing address\n"
                                         "Comment[de]=Dynamische IP-Adresse veröffentlichen\n"
                                         "Exec=%1\n"
                                         "Icon=netlark\n"
                                         "Terminal=false\n")
                              .arg(execValue(program, settingsFile));
    file.write(entry.toUtf8());
    return file.commit();
}

bool disable() {
    const QString path = entryFile();
    // No entry to begin with counts as success.
    return !QFileInfo::exists(path) || QFile::remove(path);
}

} // namespace Autostart
