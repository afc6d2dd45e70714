#include "CommandLine.h"
#include "LarkCore.h"
#include "UnitLark.h"
#include "UnixSignals.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

int main(int argc, char* argv[]) {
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

    QApplication app(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral("netlark"));
    // The window may live hidden behind its tray icon; the program ends with
    // the main window's close sequence, not with the last visible window.
    QApplication::setQuitOnLastWindowClosed(false);

    QTranslator qtBase;
    if (qtBase.load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtBase);

    TLarkCore core(options.settingsPaths());
    TFrmLark FrmLark(core);
    QObject::connect(&FrmLark, &TFrmLark::closed, &app, &QApplication::quit, Qt::QueuedConnection);
    // Ending the session closes the window, so settings and addresses are saved.
    onTerminationRequest(&FrmLark, [&FrmLark] { FrmLark.close(); });
    FrmLark.ShowAtStart();
    return app.exec();
}
