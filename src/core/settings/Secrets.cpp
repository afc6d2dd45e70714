/*
 * Finds where a password comes from and reads it, or records why that failed. readSecret first
 * collects every place that offers the password and reads a value only when there is exactly one.
 * A failure leaves the value empty and puts a German text into the secret's problem, which names
 * places and never the password.
 */
#include "core/settings/Secrets.h"

#include "core/platform/IniFile.h"
#include "core/platform/SafeFile.h"
#include "core/settings/Scramble.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A password file is a line, not a document.
constexpr qsizetype MaxSecretFile = 64 * 1024;

TSecret sourced(const TSecret& base, TSecretSource source, const QString& path = {}) {
    TSecret secret = base;
    secret.source = source;
    secret.path = path;
    return secret;
}

} // namespace

QString secretFileKey(const QString& key) {
    return key + QStringLiteral("File");
}

QString credentialName(const QString& section, const QString& key) {
    // The section goes in front because a credential's name carries no other hint of its target;
    // the prefix is matched in any case.
    if (section.startsWith(QLatin1String("Target"), Qt::CaseInsensitive))
        return section + u'.' + key;
    return key;
}

std::optional<QString> readSecretLine(const QString& path, bool owned, QString& problem) {
    safefile::FileError error;
    const int fd = safefile::openFile(path, O_RDONLY, 0, &error);
    if (fd < 0) {
        problem = error.reason();
        return std::nullopt;
    }
    struct stat st {};
    std::optional<QByteArray> data;
    // The checks ask the open descriptor, not the path, so they hold for the very file that is
    // read. The first one that fails sets the problem and skips the rest, which leaves data unset;
    // the descriptor is closed either way.
    if (::fstat(fd, &st) != 0)
        problem = safefile::FileError{path, errno}.reason();
    else if (owned && st.st_uid != ::geteuid())
        problem = QStringLiteral("gehört nicht dem Benutzer, der Netlark startet");
    else if (owned && (st.st_mode & (S_IRWXG | S_IRWXO)))
        problem =
            QStringLiteral("andere dürfen die Datei lesen oder ändern; ändern mit: chmod 600 ") +
            path;
    else if (!(data = safefile::readAll(fd, path, MaxSecretFile, &error)))
        problem = error.reason();
    ::close(fd);
    if (!data)
        return std::nullopt;
    // Without a line feed the whole content is the line. "abc", CR, LF, "def" gives "abc"; blanks
    // at either end stay part of the password.
    const qsizetype end = data->indexOf('\n');
    QByteArray line = end < 0 ? *data : data->left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    // The system's files are UTF-8; the settings file alone is Windows-1252.
    return QString::fromUtf8(line);
}

TSecretRead readSecret(const IniFile& ini, const QString& section, const QString& key,
                       const QString& dir, const QString& credentialsDir, bool keyring) {
    TSecret base;
    base.section = section;
    base.key = key;
    base.given = ini.readString(section, secretFileKey(key), QString());

    QList<TSecret> given;
    // An empty key counts as not given, so it does not clash with another source.
    const QString stored = ini.readString(section, key, QString());
    if (!stored.isEmpty())
        given << sourced(base, TSecretSource::SettingsFile);
    // A relative path is taken from dir; an absolute one stays as it is.
    if (!base.given.isEmpty())
        given << sourced(base, TSecretSource::File, QDir(dir).absoluteFilePath(base.given));
    // A credential counts only when its file exists, whereas a named password file counts even if
    // missing, so that its absence is reported.
    if (!credentialsDir.isEmpty()) {
        const QString credential = QDir(credentialsDir).filePath(credentialName(section, key));
        if (QFileInfo::exists(credential))
            given << sourced(base, TSecretSource::Credential, credential);
    }
    // The keyring takes the place of the settings file's form: it holds the
    // passwords that come from nowhere else.
    const bool elsewhere = std::any_of(given.begin(), given.end(), [](const TSecret& secret) {
        return secret.source != TSecretSource::SettingsFile;
    });
    // A password still in the settings file does not count as elsewhere, so with the keyring on it
    // is reported as given twice: "FTPPass in [Settings] und Schlüsselbund".
    if (keyring && !elsewhere)
        given << sourced(base, TSecretSource::Keyring);

    TSecretRead read;
    // No source at all is not a problem here: the source stays None and the value empty.
    if (given.isEmpty()) {
        read.secret = base;
        return read;
    }
    read.secret = given.first();
    // No place takes precedence over another. The first stays as the source, but nothing is read
    // from it.
    if (given.size() > 1) {
        QStringList places;
        for (const TSecret& secret : given)
            places << secretSourceText(secret);
        read.secret.problem = QStringLiteral("Passwort %1 in [%2] mehrfach angegeben: %3")
                                  .arg(key, section, places.join(QStringLiteral(" und ")));
        return read;
    }
    switch (read.secret.source) {
    case TSecretSource::SettingsFile:
        read.value = UnscramblePassword(stored);
        break;
    case TSecretSource::File:
    case TSecretSource::Credential: {
        QString problem;
        // systemd makes the credentials readable by the service alone.
        const bool owned = read.secret.source == TSecretSource::File;
        if (const auto line = readSecretLine(read.secret.path, owned, problem))
            read.value = *line;
        else
            read.secret.problem = secretSourceText(read.secret) + QStringLiteral(": ") + problem;
        break;
    }
    // The value stays empty for the keyring, with no problem set; only the source tells the caller
    // to look there.
    case TSecretSource::Keyring:
    case TSecretSource::None:
        break;
    }
    return read;
}

QString secretSourceText(const TSecret& secret) {
    switch (secret.source) {
    case TSecretSource::SettingsFile:
        return QStringLiteral("%1 in [%2]").arg(secret.key, secret.section);
    case TSecretSource::File:
        return QStringLiteral("%1 in [%2] (%3)")
            .arg(secretFileKey(secret.key), secret.section, secret.path);
    case TSecretSource::Credential:
        return QStringLiteral("systemd-Credential %1 (%2)")
            .arg(credentialName(secret.section, secret.key), secret.path);
    case TSecretSource::Keyring:
        return QStringLiteral("Schlüsselbund");
    case TSecretSource::None:
        break;
    }
    return QStringLiteral("nirgends");
}
