// netlarkd: the workflow without a window, for a computer without a desktop.
#include "core/platform/InstanceLock.h"
#include "core/platform/SafeFile.h"
#include "core/platform/UnixSignals.h"
#include "core/settings/CommandLine.h"
#include "core/settings/FieldCheck.h"
#include "core/workflow/LarkCore.h"
#include "service/Modes.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>

namespace {

enum ExitCode { ExitOk = 0, ExitFailed = 1, ExitSettings = 2 };

void printLine(FILE* stream, const QString& line) {
    std::fputs(line.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    // A journal reads a pipe: each line must arrive when it is written.
    std::fflush(stream);
}

int refuse(const QString& message) {
    printLine(stderr, QStringLiteral("netlarkd: ") + message);
    return ExitSettings;
}

// Why the settings file may hold what someone else put there, and the fix.
QString untrustedSettings(const safefile::TrustProblem& problem) {
    const QString what =
        problem.folder ? QStringLiteral("settings folder") : QStringLiteral("settings file");
    QString line = problem.ownedByOther()
                       ? QStringLiteral("the %1 %2 belongs to user %3")
                             .arg(what, problem.path, problem.ownerName())
                       : QStringLiteral("others may write to the %1 %2 (mode %3)")
                             .arg(what, problem.path, problem.modeText());
    switch (problem.fix()) {
    case safefile::TrustProblem::Fix::ChmodGoW:
        return line + QStringLiteral("; fix it with: chmod go-w ") + problem.path;
    case safefile::TrustProblem::Fix::Chown:
        return line + QStringLiteral("; check it, then fix it with: chown %1 %2")
                          .arg(safefile::userName(), problem.path);
    case safefile::TrustProblem::Fix::OwnFolder:
        break;
    }
    return line + QStringLiteral("; move the settings file into a folder of your own");
}

// Why the settings file cannot serve the service, or nothing.
std::optional<QString> settingsProblem(const QString& file) {
    const QFileInfo info(file);
    if (!info.exists() && !info.isSymLink())
        return QStringLiteral("no settings file at %1 (make one with netlarkd --setup or in the "
                              "window, netlark, or give --config FILE)")
            .arg(file);
    // A link, a file too large to be settings: in the words of the window.
    if (const auto error = SettingsReadError(file))
        return error->code == ELOOP || error->code == safefile::ErrorTooLarge
                   ? error->text()
                   : QStringLiteral("the settings file %1 cannot be read (%2)")
                         .arg(file, error->reason());
    // Passwords must not go where someone else chose, nor be read from there.
    if (const auto problem = safefile::trustProblem(file))
        return untrustedSettings(*problem);
    const TSettings settings = LoadSettings(file);
    if (settings.FTPHost.isEmpty())
        return QStringLiteral("no FTP host in %1 (key FTPHost in section [Settings])").arg(file);
    if (passwordsReadableByOthers(file, settings))
        return QStringLiteral(
                   "%1 holds passwords and others may read it; fix it with: chmod 600 %1")
            .arg(file);
    // A line break there would reach a server as a command or header of its own.
    if (const auto field = refusedLineField(settings, TFieldUse::Run)) {
        const TLineFieldInfo& info = lineFieldInfo(*field);
        return QStringLiteral("control character in field \"%1\" (key %2 in section [%3]) of %4")
            .arg(info.label, info.key, info.section, file);
    }
    if (const auto problem = secretProblem(settings, TFieldUse::Run))
        return *problem;
    return std::nullopt;
}

} // namespace

int main(int argc, char* argv[]) {
    // Passwords stay out of crash files.
    safefile::keepOutOfCoreDumps();
    QCoreApplication app(argc, argv);
    // The window's name, so both find the same settings.
    QCoreApplication::setApplicationName(QStringLiteral("netlark"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NETLARK_VERSION));

    const CommandLine options = parseCommandLine(
        app.arguments(),
        QStringLiteral("Netlark without a window: checks this computer's address and publishes "
                       "it when it changed.\nWithout an option it runs in automatic mode until "
                       "stopped."),
        {{QStringLiteral("once"),
          QStringLiteral("One check, publishing only when needed; then exit.")},
         {QStringLiteral("force"),
          QStringLiteral("With --once: publish even an unchanged address.")},
         {QStringLiteral("offline"), QStringLiteral("Publish the offline page, then exit.")},
         {QStringLiteral("offline-on-stop"),
          QStringLiteral("When stopped by a signal, publish the offline page first.")},
         {QStringLiteral("verbose"),
          QStringLiteral("Also print the status lines that the message level hides.")},
         {QStringLiteral("trust-host-key"),
          QStringLiteral("Trust an unknown SSH host key with this fingerprint (as the refusal "
                         "names it) and store it in the known_hosts file beside the settings."),
          QStringLiteral("SHA256:...")},
         {QStringLiteral("setup"),
          QStringLiteral("Ask on the terminal for what a first publication needs and write the "
                         "settings file.")},
         {QStringLiteral("check"),
          QStringLiteral("Print what a run would do with the settings, and every problem found; "
                         "exit 0 without one, else 2.")},
         {QStringLiteral("set-password"),
          QStringLiteral("Read one password from standard input (not echoed on a terminal) and "
                         "store it for KEY: FTPPass or AuthPw."),
          QStringLiteral("KEY")}});
    if (options.exitCode)
        return *options.exitCode;
    const bool once = options.isSet(QStringLiteral("once"));
    const bool offline = options.isSet(QStringLiteral("offline"));
    const bool verbose = options.isSet(QStringLiteral("verbose"));
    if (options.isSet(QStringLiteral("force")) && !once)
        return refuse(QStringLiteral("--force goes with --once"));
    if (once && offline)
        return refuse(QStringLiteral("--once and --offline exclude each other"));

    const QStringList modes = {QStringLiteral("setup"), QStringLiteral("check"),
                               QStringLiteral("set-password")};
    const auto mode = std::find_if(modes.begin(), modes.end(),
                                   [&](const QString& name) { return options.isSet(name); });
    if (mode != modes.end() && options.flags.size() > 1)
        return refuse(QStringLiteral("--%1 goes alone (or with --config FILE)").arg(*mode));

    const ProgramPaths paths = options.settingsPaths();
    const QString file = paths.settingsFile();
    if (options.isSet(QStringLiteral("check")))
        return runCheck(paths, settingsProblem(file));
    if (options.isSet(QStringLiteral("setup")))
        return runSetup(paths);
    if (options.isSet(QStringLiteral("set-password")))
        return runSetPassword(paths, options.values.value(QStringLiteral("set-password")));
    if (const auto problem = settingsProblem(file))
        return refuse(*problem);
    // One program per settings file: two would publish and save over each other.
    InstanceLock lock(file);
    if (const auto refusal = lockRefusal(file, lock))
        return refuse(*refusal);

    TLarkCore core(paths);
    QObject::connect(&core, &TLarkCore::statusMessage, &app, [verbose](const TStatusMsg& msg) {
        if (msg.listed || verbose)
            printLine(stdout, msg.line);
    });
    core.Startup();
    if (options.isSet(QStringLiteral("trust-host-key")))
        core.TrustHostKey(options.values.value(QStringLiteral("trust-host-key")));
    core.RunWithoutWindow();

    bool ending = false;
    int exitCode = ExitOk;
    // The close keeps what the server shows rather than what was found: for a
    // single check until it has ended well (a failed, halted or stopped one is
    // tried again by the next run), and after the offline page.
    bool keepPublished = once;
    const auto end = [&](int code) {
        if (ending)
            return;
        ending = true;
        exitCode = code;
        if (keepPublished)
            core.KeepPublished();
        core.FormCloseQuery();
        QCoreApplication::exit(code);
    };
    QObject::connect(&core, &TLarkCore::runHalted, &app, [&] { end(ExitSettings); });

    // The offline page: the upload, then the mail when one follows.
    const auto publishOffline = [&] {
        keepPublished = true;
        QObject::connect(&core, &TLarkCore::uploadEnded, &app, [&](bool ok, bool mailFollows) {
            if (!ok || !mailFollows)
                end(ok ? ExitOk : ExitFailed);
        });
        QObject::connect(&core, &TLarkCore::mailEnded, &app,
                         [&](bool ok) { end(ok ? ExitOk : ExitFailed); });
        core.BtnOfflineClick();
    };

    // A publication under way ends before the next one starts: the offline
    // page would otherwise replace its page file while it is sent, and its
    // success line would name "offline" for the address it sent.
    const auto afterPublication = [&](const std::function<void()>& next) {
        if (!core.Busy()) {
            next();
            return;
        }
        auto* waiter = new QObject(&app);
        const auto done = [&core, waiter, next] {
            core.disconnect(waiter);
            waiter->deleteLater();
            next();
        };
        QObject::connect(&core, &TLarkCore::uploadEnded, waiter, [done](bool ok, bool mailFollows) {
            if (!ok || !mailFollows)
                done();
        });
        QObject::connect(&core, &TLarkCore::mailEnded, waiter, [done](bool) { done(); });
    };

    if (offline) {
        QMetaObject::invokeMethod(&app, publishOffline, Qt::QueuedConnection);
    } else {
        core.SetAutomatic();
        if (once) {
            // What section OldAdr holds was published; only a change needs a new round.
            core.AssumePublished();
            QObject::connect(&core, &TLarkCore::checkEnded, &app, [&](bool failed) {
                keepPublished = failed;
                end(failed ? ExitFailed : ExitOk);
            });
            QMetaObject::invokeMethod(
                &app, [&] { core.CheckNow(options.isSet(QStringLiteral("force"))); },
                Qt::QueuedConnection);
        } else {
            core.FormActivate();
        }
    }

    const bool offlineOnStop = options.isSet(QStringLiteral("offline-on-stop"));
    bool stopping = false;
    onTerminationRequest(&app, [&] {
        if (stopping || ending)
            return;
        stopping = true;
        if (offlineOnStop && !offline) {
            core.PageSetChanging();
            afterPublication(publishOffline);
        } else {
            end(ExitOk);
        }
    });
#ifdef Q_OS_UNIX
    if (!once && !offline) {
        onUnixSignal(&app, SIGHUP, [&] { core.ReloadSettings(); });
        onUnixSignal(&app, SIGUSR1, [&] { core.CheckNow(); });
    }
#endif
    app.exec();
    return exitCode;
}
