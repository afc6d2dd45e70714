#pragma once

#include "core/platform/ProgramPaths.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

// The options both programs share (--help, --version, --config FILE) and the
// flags of each.
struct CommandLineFlag {
    CommandLineFlag(QString name, QString description, QString valueName = {})
        : name(std::move(name))
        , description(std::move(description))
        , valueName(std::move(valueName)) {}
    QString name;
    QString description;
    QString valueName; // empty: a flag without a value
};

struct CommandLine {
    std::optional<QString> configFile;
    QStringList flags;             // the flags given
    QMap<QString, QString> values; // the values of the options that take one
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
