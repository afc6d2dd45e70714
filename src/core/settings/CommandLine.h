#pragma once

#include "ProgramPaths.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The options both programs share (--help, --version, --config FILE) and the
// flags of each.
struct CommandLineFlag {
    QString name;
    QString description;
};

struct CommandLine {
    std::optional<QString> configFile;
    QStringList flags; // the flags given
    // Set when the program ends at once: 0 after --help or --version (printed
    // on stdout), 2 after a bad option (its message on stderr).
    std::optional<int> exitCode;

    bool isSet(const QString& flag) const { return flags.contains(flag); }
    // Where the settings are; needs the application object.
    ProgramPaths settingsPaths() const;
};

// Needs no application object, so a window program can answer --help without
// a display.
CommandLine parseCommandLine(const QStringList& arguments, const QString& description,
                             const QList<CommandLineFlag>& flags);
