#include "core/platform/InstanceLock.h"
#include "core/platform/SafeFile.h"
#include "core/platform/UnixSignals.h"
#include "core/settings/CommandLine.h"
#include "core/workflow/LarkCore.h"
#include "gui/MessageBox.h"
#include "gui/UnitLark.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QSysInfo>
#include <QThreadPool>
#include <QTranslator>

#include <cstdio>
#include <future>
#include <thread>
#include <unistd.h>

#ifdef NETLARK_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace {

// The window does not start: says why on stderr and in a box, and ends.
int refuseStart(const QString& text, const QString& advice) {
    std::fprintf(stderr, "netlark: %s\n", text.toLocal8Bit().constData());
    // The session may end while the box waits; that ends the program too.
    onTerminationRequest(qApp, [] { QCoreApplication::exit(2); });
    MessageBox::showError(nullptr, QStringLiteral("Netlark"),
                          text + QStringLiteral("\n\n") + advice);
    return 2;
}

// Another program works on the settings file: the window says which and ends.
int refuseSecondStart(const InstanceLock& lock, const QString& settingsFile) {
    const InstanceLock::Holder& holder = lock.holder();
    QString process = QStringLiteral("einem anderen Programm");
    if (holder.pid) {
        process = QStringLiteral("%1 (Prozess %2").arg(holder.program).arg(holder.pid);
        if (!holder.host.isEmpty() && holder.host != QSysInfo::machineHostName())
            process += QStringLiteral(" auf Rechner %1").arg(holder.host);
        process += u')';
    }
    return refuseStart(QStringLiteral("Die Einstellungsdatei %1 wird schon von %2 benutzt.")
                           .arg(settingsFile, process),
                       QStringLiteral("Bitte dieses Programm zuerst beenden (Sperrdatei %1).")
                           .arg(lock.fileName()));
}

} // namespace

int main(int argc, char* argv[]) {
    // Passwords stay out of crash files.
    safefile::keepOutOfCoreDumps();
    QApplication::setApplicationName(QStringLiteral("netlark"));
    QApplication::setApplicationVersion(QStringLiteral(NETLARK_VERSION));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Before the window system is asked for: --help needs no display.
    const CommandLine options = parseCommandLine(
        arguments, QStringLiteral("Netlark: publishes this computer's changing address."), {});
    if (options.exitCode)
        return *options.exitCode;

    // On X11, painting through shared memory makes every repaint of a place
    // painted before wait for the server (a round trip): the tray icon's twice
    // a check, the status line at each message. A window this small gains
    // nothing from it. Whoever sets the variable keeps the choice; programs
    // started from here (the help page's browser) make their own.
    const bool shmChosen = qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM");
    if (!shmChosen)
        qputenv("QT_XCB_NO_MITSHM", "1");
#ifdef NETLARK_FONTCONFIG
    // Fontconfig reads its configuration and font caches when the window first
    // measures a text: milliseconds on the way to the first picture. On another
    // core that happens while Qt connects to the window system.
    std::thread fonts([] { FcInit(); });
#endif
    QApplication app(argc, argv);
#ifdef NETLARK_FONTCONFIG
    fonts.join();
#endif
    // Qt's raster painting splits each large blended fill (a frame line some
    // hundred pixels long) into pieces for the global thread pool and waits
    // for them: the first paint started a thread for every core. One pool
    // thread does that work without starting a dozen; the program's own work
    // uses no pool.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    if (!shmChosen)
        qunsetenv("QT_XCB_NO_MITSHM");
    QApplication::setDesktopFileName(QStringLiteral("netlark"));
    // The window may live hidden behind its tray icon; the program ends with
    // the main window's close sequence, not with the last visible window.
    QApplication::setQuitOnLastWindowClosed(false);

    QTranslator qtBase;
    if (qtBase.load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtBase);

    const ProgramPaths paths = options.settingsPaths();
    InstanceLock lock(paths.settingsFile());
    // The lock file is synced to the disk, which takes milliseconds on flash
    // storage: the window's controls are made meanwhile. They read and write
    // nothing until the window starts, once the lock is ours.
    std::future<InstanceLock::State> locking =
        std::async(std::launch::async, [&lock] { return lock.acquire(); });
    TLarkCore core(paths);
    TFrmLark FrmLark(core);
    InstanceChannel channel(paths.settingsFile());
    const InstanceLock::State locked = locking.get();
    // Without its lock two programs could save over each other.
    if (locked == InstanceLock::State::Refused)
        return refuseStart(QStringLiteral("Sperrdatei ") + lock.refusal().text(),
                           QStringLiteral("Bitte den Link entfernen."));
    if (locked == InstanceLock::State::Held) {
        // A window on the same file comes to the front instead of a second one.
        if (channel.askToRaise())
            return 0;
        return refuseSecondStart(lock, paths.settingsFile());
    }
    channel.listen();
    FrmLark.FormCreate();
    QObject::connect(&channel, &InstanceChannel::raiseRequested, &FrmLark, &TFrmLark::BringToFront);
    QObject::connect(&FrmLark, &TFrmLark::closed, &app, &QApplication::quit, Qt::QueuedConnection);
    // Ending the session closes the window, so settings and addresses are saved.
    onTerminationRequest(&FrmLark, [&FrmLark] { FrmLark.close(); });
    FrmLark.ShowAtStart();
    // A line, not a box: a box would hold up a start from the session's autostart.
    if (::geteuid() == 0)
        core.AddStatusMsg(0, QStringLiteral("+Warnung: Netlark läuft als root; besser als "
                                            "gewöhnlicher Benutzer starten"));
    return app.exec();
}
