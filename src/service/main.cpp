// netlarkd: the workflow without a window, for a computer without a desktop.
#include "CommandLine.h"
#include "FieldCheck.h"
#include "InstanceLock.h"
#include "LarkCore.h"
#include "SafeFile.h"
#include "UnixSignals.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSysInfo>

#include <csignal>
#include <cstdio>

namespace {

// 1 stands for a check or publication that failed, 2 for options or settings that refuse the run
// at its start or halt it later.
enum ExitCode { ExitOk = 0, ExitFailed = 1, ExitSettings = 2 };

void printLine(FILE* stream, const QString& line) {
    std::fputs(line.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    // A journal reads a pipe: each line must arrive when it is written.
    std::fflush(stream);
}

// Returns the exit code, so main can print the reason and leave in one statement.
int refuse(const QString& message) {
    printLine(stderr, QStringLiteral("netlarkd: ") + message);
    return ExitSettings;
}

// Why the settings file cannot serve the service, or nothing.
std::optional<QString> settingsProblem(const QString& file, const TSettings& settings) {
    const QFileInfo info(file);
    if (!info.exists())
        return QStringLiteral("no settings file at %1 (make one in the window, netlark, or give "
                              "--config FILE)")
            .arg(file);
    // A folder given as the settings file passes the existence test above and is caught here.
    if (!info.isReadable() || info.isDir())
        return QStringLiteral("the settings file %1 cannot be read").arg(file);
    if (settings.FTPHost.isEmpty())
        return QStringLiteral("no FTP host in %1 (key FTPHost in section [Settings])").arg(file);
    // Either password makes the file's mode matter; a file that holds none may stay readable by
    // others.
    const bool passwords = !settings.FTPPass.isEmpty() || !settings.Mail.AuthPw.isEmpty();
    const auto others = QFileDevice::ReadGroup | QFileDevice::ReadOther;
    // One of the two bits is enough: mode 640 or 604 is refused, 600 passes.
    if (passwords && (info.permissions() & others))
        return QStringLiteral(
                   "%1 holds passwords and others may read it; fix it with: chmod 600 %1")
            .arg(file);
    // A line break there would reach a server as a command or header of its own.
    if (const auto field = refusedLineField(settings, TFieldUse::Run)) {
        const TLineFieldInfo& info = lineFieldInfo(*field);
        return QStringLiteral("control character in field \"%1\" (key %2 in section [%3]) of %4")
            .arg(info.label, info.key, info.section, file);
    }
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
          QStringLiteral("SHA256:...")}});
    // When the parse alone settles the run, the program ends here, before a settings file is
    // looked at.
    if (options.exitCode)
        return *options.exitCode;
    const bool once = options.isSet(QStringLiteral("once"));
    const bool offline = options.isSet(QStringLiteral("offline"));
    const bool verbose = options.isSet(QStringLiteral("verbose"));
    if (options.isSet(QStringLiteral("force")) && !once)
        return refuse(QStringLiteral("--force goes with --once"));
    if (once && offline)
        return refuse(QStringLiteral("--once and --offline exclude each other"));

    const ProgramPaths paths = options.settingsPaths();
    const QString file = paths.settingsFile();
    if (const auto problem = settingsProblem(file, LoadSettings(file)))
        return refuse(*problem);
    // One program per settings file: two would publish and save over each other.
    InstanceLock lock(file);
    // The lock object lives until main returns, so it covers the whole event loop and the close of
    // the core. Of the results of acquire(), Held is the one that stops the run.
    if (lock.acquire() == InstanceLock::State::Held) {
        const InstanceLock::Holder& holder = lock.holder();
        QString process = QStringLiteral("another program");
        // Without a PID the text stays "another program". With one it reads like "netlark (PID
        // 4711)", and the host is added just when it differs from this computer, where the PID
        // would mean nothing.
        if (holder.pid) {
            process = QStringLiteral("%1 (PID %2").arg(holder.program).arg(holder.pid);
            if (!holder.host.isEmpty() && holder.host != QSysInfo::machineHostName())
                process += QStringLiteral(" on host %1").arg(holder.host);
            process += u')';
        }
        return refuse(
            QStringLiteral("%1 is in use by %2; lock file %3").arg(file, process, lock.fileName()));
    }

    TLarkCore core(paths);
    // Connected before Startup(), so status lines that the start itself produces are printed too.
    QObject::connect(&core, &TLarkCore::statusMessage, &app, [verbose](const TStatusMsg& msg) {
        if (msg.listed || verbose)
            printLine(stdout, msg.line);
    });
    core.Startup();
    if (options.isSet(QStringLiteral("trust-host-key")))
        core.TrustHostKey(options.values.value(QStringLiteral("trust-host-key")));
    core.FInTray = false;
    core.FReportErrors = false;
    core.FActivityShown = false;

    bool ending = false;
    int exitCode = ExitOk;
    // Copied before the event loop runs, because a check replaces the core's lists; end() puts
    // these copies back after a --once run that did not succeed.
    const QStringList published = core.FLastAddrs;
    const QString published6 = core.FLastAddr6;
    // The halt, the finished check, the offline page and the termination signal all leave through
    // this lambda. The first caller wins: once ending is set, a later signal or result can neither
    // change the exit code nor close the core a second time.
    const auto end = [&](int code) {
        if (ending)
            return;
        ending = true;
        exitCode = code;
        // A failed or halted run keeps the addresses of the last publication, so
        // the next run tries again.
        if (code != ExitOk && once) {
            core.FCurrentAddrs = published;
            core.FCurrentAddr6 = published6;
        }
        core.FormCloseQuery();
        QCoreApplication::exit(code);
    };
    QObject::connect(&core, &TLarkCore::runHalted, &app, [&] { end(ExitSettings); });

    // The offline page: the upload, then the mail when one follows.
    const auto publishOffline = [&] {
        // A failed upload ends the run with 1, a good one without mail with 0. When a mail
        // follows, this slot does nothing and the result of mailEnded decides.
        QObject::connect(&core, &TLarkCore::uploadEnded, &app, [&](bool ok, bool mailFollows) {
            if (!ok || !mailFollows)
                end(ok ? ExitOk : ExitFailed);
        });
        QObject::connect(&core, &TLarkCore::mailEnded, &app,
                         [&](bool ok) { end(ok ? ExitOk : ExitFailed); });
        core.BtnOfflineClick();
    };

    if (offline) {
        // Queued, so the upload starts from inside app.exec(). QCoreApplication::exit() has no
        // effect before the loop runs, and an early failure that reached end() directly from here
        // would leave the program running.
        QMetaObject::invokeMethod(&app, publishOffline, Qt::QueuedConnection);
    } else {
        core.FChainRun = true;
        core.FAutoMode = true;
        if (once) {
            // What section OldAdr holds was published; only a change needs a new round.
            core.FPublished = true;
            QObject::connect(&core, &TLarkCore::checkEnded, &app,
                             [&](bool failed) { end(failed ? ExitFailed : ExitOk); });
            // Queued for the same reason as the offline page: checkEnded leads to end(), which
            // needs a running event loop. The lambda holds references to locals of main, which
            // outlive the loop.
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
        // Set before the upload starts, so a second signal meanwhile is ignored and the offline
        // page can finish.
        stopping = true;
        // Under --offline the page is already on its way, so a signal then ends the run at once
        // instead of publishing it again.
        if (offlineOnStop && !offline) {
            // The server is to show the offline page: no address counts as
            // published any more, so the next start publishes it again.
            core.FCurrentAddrs.clear();
            core.FCurrentAddr6.clear();
            core.PageSetChanging();
            publishOffline();
        } else {
            end(ExitOk);
        }
    });
#ifdef Q_OS_UNIX
    // Reloading and checking on request belong to the lasting automatic mode; the runs that end by
    // themselves do not bind these two signals.
    if (!once && !offline) {
        onUnixSignal(&app, SIGHUP, [&] { core.ReloadSettings(); });
        onUnixSignal(&app, SIGUSR1, [&] { core.CheckNow(); });
    }
#endif
    app.exec();
    // The code that end() stored; the return value of exec() is not used.
    return exitCode;
}
