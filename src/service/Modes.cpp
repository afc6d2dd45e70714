/*
 * Runs three command-line modes of netlarkd: checking the settings, storing one password and a
 * question-and-answer setup. Each returns the process's exit code, with refusals and errors going
 * to standard error and results to the terminal. The two modes that write first try the settings
 * file's instance lock, and load the settings only once that has not refused them. The check takes
 * no lock here and reports what it finds in the settings it loads.
 */
#include "service/Modes.h"

#include "core/settings/Settings.h"
#include "core/setup/RunCheck.h"
#include "core/setup/Setup.h"
#include "service/Terminal.h"

#include <QFile>
#include <QStringList>
#include <QSysInfo>

#include <cstdio>

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
// Shared by refuse() and by a check that found problems; a store or save that fails, or a setup
// broken off, gives ExitFailed instead.
constexpr int ExitSettings = 2;

int refuse(const QString& message) {
    std::fprintf(stderr, "netlarkd: %s\n", message.toLocal8Bit().constData());
    return ExitSettings;
}

// A running program would save over what these modes store.
std::optional<int> refuseWhileInUse(const QString& file, InstanceLock& lock) {
    // The caller owns the lock, so it outlives this call and stays in scope while the mode reads
    // and writes.
    if (const auto refusal = lockRefusal(file, lock))
        return refuse(*refusal);
    return std::nullopt;
}

// Why the settings file cannot be used now: the lock's holder.
QString inUseMessage(const QString& file, const InstanceLock& lock) {
    const InstanceLock::Holder& holder = lock.holder();
    QString process = QStringLiteral("another program");
    // A pid of 0 means the holder is not known, and the general wording stays. The host is named
    // only when it differs from this machine: "netlarkd (PID 812 on host beta)".
    if (holder.pid) {
        process = QStringLiteral("%1 (PID %2").arg(holder.program).arg(holder.pid);
        if (!holder.host.isEmpty() && holder.host != QSysInfo::machineHostName())
            process += QStringLiteral(" on host %1").arg(holder.host);
        process += u')';
    }
    return QStringLiteral("%1 is in use by %2; lock file %3").arg(file, process, lock.fileName());
}

} // namespace

// Tries to take the lock and gives the reason not to go on, or nullopt to go on. Unavailable
// counts like Ours, so a lock that cannot be had for that reason does not stop the caller.
std::optional<QString> lockRefusal(const QString& file, InstanceLock& lock) {
    switch (lock.acquire()) {
    case InstanceLock::State::Refused:
        return lock.refusal().text();
    case InstanceLock::State::Held:
        return inUseMessage(file, lock);
    case InstanceLock::State::Ours:
    case InstanceLock::State::Unavailable:
        break;
    }
    return std::nullopt;
}

int runCheck(const ProgramPaths& paths, const std::optional<QString>& settingsProblem) {
    const TSettings settings = LoadSettings(paths.settingsFile());
    TRunCheck check = checkRun(settings, paths);
    // The caller's problem goes first, but not twice when checkRun() found the same text.
    if (settingsProblem && !check.problems.contains(*settingsProblem))
        check.problems.prepend(*settingsProblem);
    QString out = check.lines.join(u'\n') + u'\n';
    if (check.problems.isEmpty()) {
        out += QStringLiteral("Keine Probleme gefunden.\n");
    } else {
        out += QStringLiteral("Probleme:\n");
        for (const QString& problem : check.problems)
            out += QStringLiteral("  - ") + problem + u'\n';
    }
    terminal::write(out);
    return check.problems.isEmpty() ? ExitOk : ExitSettings;
}

int runSetPassword(const ProgramPaths& paths, const QString& name) {
    const QString file = paths.settingsFile();
    InstanceLock lock(file);
    if (const auto refused = refuseWhileInUse(file, lock))
        return *refused;
    TSettings settings = LoadSettings(file);
    QStringList names;
    for (const TPasswordField& field : passwordFields(settings)) {
        const QString fieldName = credentialName(field.section, field.key);
        // Gathered for the message after the loop, which lists every known name only because no
        // field matched.
        names << fieldName;
        if (fieldName.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // Comes before the prompt, so nobody types a password that would not be used from here.
        if (const QString elsewhere = passwordKeptElsewhere(settings, field.section, field.key);
            !elsewhere.isEmpty())
            return refuse(QStringLiteral("the password %1 comes from %2; change it there")
                              .arg(fieldName, elsewhere));
        // Piped input gets no prompt; the password is then simply the line read.
        if (terminal::isTerminal())
            terminal::write(
                QStringLiteral("Passwort für %1 (wird nicht angezeigt): ").arg(fieldName));
        const std::optional<QString> password = terminal::readLine(true);
        // End of input and an empty line are both refused, so this mode cannot clear a stored
        // password.
        if (!password || password->isEmpty())
            return refuse(QStringLiteral("no password on standard input; nothing stored"));
        if (const QString problem = passwordProblem(*password); !problem.isEmpty())
            return refuse(problem + QStringLiteral("; nothing stored"));
        QString error;
        if (!StorePassword(file, field.section, field.key, *password, error)) {
            std::fprintf(stderr, "netlarkd: %s\n", error.toLocal8Bit().constData());
            return ExitFailed;
        }
        terminal::write(QStringLiteral("Passwort für %1 gespeichert %2\n")
                            .arg(fieldName, settings.Keyring ? QStringLiteral("im Schlüsselbund")
                                                             : QStringLiteral("in ") + file));
        return ExitOk;
    }
    return refuse(QStringLiteral("no password key %1 (known: %2)").arg(name, names.join(u", ")));
}

int runSetup(const ProgramPaths& paths) {
    if (!terminal::isTerminal())
        return refuse(QStringLiteral("--setup asks its questions on a terminal, and standard "
                                     "input is none; nothing written"));
    const QString file = paths.settingsFile();
    InstanceLock lock(file);
    if (const auto refused = refuseWhileInUse(file, lock))
        return *refused;
    TSetup setup(LoadSettings(file));
    terminal::write(QStringLiteral("Netlark einrichten: %1 (%2)\n"
                                   "Eine leere Antwort nimmt den Wert in eckigen Klammern.\n")
                        .arg(file, QFile::exists(file) ? QStringLiteral("vorhanden, wird geändert")
                                                       : QStringLiteral("neu")));
    // A refused answer prints its reason and the loop asks question() again; it ends when no
    // question is left.
    while (const std::optional<TSetupQuestion> question = setup.question()) {
        terminal::write(TSetup::prompt(*question));
        const std::optional<QString> answer = terminal::readLine(question->hidden);
        // The answers so far live only in setup, so leaving here keeps the file as it was.
        if (!answer) {
            terminal::write(QStringLiteral("\nAbgebrochen, nichts geschrieben.\n"));
            return ExitFailed;
        }
        if (const QString refused = setup.answer(*answer); !refused.isEmpty())
            terminal::write(QStringLiteral("  ") + refused + u'\n');
    }
    QString error;
    // The permissions follow the save because the file may not exist before it. They leave reading
    // and writing to the owner alone.
    if (!SaveSettings(file, setup.settings(), error) ||
        !QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        // With no error text, as when only setting the permissions failed, the file's path is
        // printed instead.
        std::fprintf(stderr, "netlarkd: %s\n",
                     (error.isEmpty() ? file : error).toLocal8Bit().constData());
        return ExitFailed;
    }
    // The suggested command must read the file just written, so a path given at the start is
    // repeated: "netlarkd --config my.ini --once".
    const QString config = paths.givenSettingsFile().isEmpty()
                               ? QString()
                               : QStringLiteral(" --config ") + paths.givenSettingsFile();
    terminal::write(QStringLiteral("Gespeichert in %1.\nAusprobieren mit: netlarkd%2 --once\n")
                        .arg(file, config));
    return ExitOk;
}
