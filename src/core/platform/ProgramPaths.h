#pragma once

#include <QDate>
#include <QString>

// Where the program keeps its files: beside the program file in a folder of
// the user's own, or else in the user's folders (~/.config/netlark, made
// readable by the user only).
class ProgramPaths {
public:
    // Files beside the program in the given folder (a portable copy, the build
    // tree, or a test's temporary folder).
    explicit ProgramPaths(const QString& programDir);
    // For the running executable, with the user's folders for an installed copy.
    static ProgramPaths forExecutable();
    // The running executable's, but with this settings file; its folder takes
    // the log file and relative page paths.
    static ProgramPaths forSettingsFile(const QString& settingsFile);

    const QString& settingsFile() const { return m_settingsFile; }
    // The settings file given on the command line (absolute), empty for the default one.
    const QString& givenSettingsFile() const { return m_givenSettingsFile; }
    // "Lark" + month and day of the given date + ".log".
    QString logFile(QDate day) const;
    // The folder of the settings and log file; relative page paths refer to it.
    const QString& dataDir() const { return m_dataDir; }
    QString helpFile() const { return m_shareDir + QStringLiteral("/LiesMich.htm"); }
    // Where the help page and the default templates are: beside the program,
    // else where a package put them.
    const QString& shareDir() const { return m_shareDir; }
    const QString& programDir() const { return m_programDir; }

    // Whether settings may stay in this folder beside the program: it belongs
    // to the user, no one else may write to it, and it is no system folder
    // (where a program started as root must not leave passwords).
    static bool ownsFolder(const QString& dir);

private:
    static ProgramPaths locate(bool defaultSettings);

    QString m_programDir;
    QString m_dataDir;
    QString m_shareDir;
    QString m_settingsFile;
    QString m_givenSettingsFile;
};
