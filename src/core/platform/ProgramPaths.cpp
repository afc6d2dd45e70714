#include "ProgramPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

ProgramPaths::ProgramPaths(const QString& programDir)
    : m_programDir(QDir::cleanPath(programDir))
    , m_dataDir(m_programDir)
    , m_helpDir(m_programDir)
    , m_settingsFile(m_dataDir + QStringLiteral("/netlark.ini")) {}

ProgramPaths ProgramPaths::forExecutable() {
    ProgramPaths paths(QCoreApplication::applicationDirPath());
    const bool portable =
        QFileInfo::exists(paths.settingsFile()) || QFileInfo(paths.m_programDir).isWritable();
    if (!portable) {
        paths.m_dataDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        paths.m_settingsFile = paths.m_dataDir + QStringLiteral("/netlark.ini");
        QDir().mkpath(paths.m_dataDir);
        const QString help =
            QStandardPaths::locate(QStandardPaths::AppDataLocation, QStringLiteral("LiesMich.htm"));
        if (!help.isEmpty())
            paths.m_helpDir = QFileInfo(help).absolutePath();
    }
    return paths;
}

ProgramPaths ProgramPaths::forSettingsFile(const QString& settingsFile) {
    ProgramPaths paths = forExecutable();
    const QFileInfo file(settingsFile);
    paths.m_settingsFile = file.absoluteFilePath();
    paths.m_dataDir = file.absolutePath();
    return paths;
}

QString ProgramPaths::logFile(QDate day) const {
    return m_dataDir + QStringLiteral("/Lark") + day.toString(QStringLiteral("MMdd")) +
           QStringLiteral(".log");
}
