#pragma once

#include <QDate>
#include <QString>

// Where the program keeps its files: beside the program file, or, for an
// installed program whose folder cannot be written, in the user's folders.
class ProgramPaths {
public:
    // Files beside the program in the given folder (a portable copy, the build
    // tree, or a test's temporary folder).
    explicit ProgramPaths(const QString& programDir);
    // For the running executable, with the fallback for an installed program.
    static ProgramPaths forExecutable();
    // The running executable's, but with this settings file; its folder takes
    // the log file and relative page paths.
    static ProgramPaths forSettingsFile(const QString& settingsFile);

    const QString& settingsFile() const { return m_settingsFile; }
    // "Lark" + month and day of the given date + ".log".
    QString logFile(QDate day) const;
    // The folder of the settings and log file; relative page paths refer to it.
    const QString& dataDir() const { return m_dataDir; }
    QString helpFile() const { return m_helpDir + QStringLiteral("/LiesMich.htm"); }
    const QString& programDir() const { return m_programDir; }

private:
    QString m_programDir;
    QString m_dataDir;
    QString m_helpDir;
    QString m_settingsFile;
};
