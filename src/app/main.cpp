#include "ProgramPaths.h"
#include "TerminationRequest.h"
#include "UnitLark.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("netlark"));
    QApplication::setDesktopFileName(QStringLiteral("netlark"));
    // The window may live hidden behind its tray icon; the program ends with
    // the main window's close sequence, not with the last visible window.
    QApplication::setQuitOnLastWindowClosed(false);

    QTranslator qtBase;
    if (qtBase.load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtBase);

    TFrmLark FrmLark(ProgramPaths::forExecutable());
    QObject::connect(&FrmLark, &TFrmLark::closed, &app, &QApplication::quit, Qt::QueuedConnection);
    // Ending the session closes the window, so settings and addresses are saved.
    onTerminationRequest(&FrmLark, [&FrmLark] { FrmLark.close(); });
    FrmLark.ShowAtStart();
    return app.exec();
}
