/*
 * Reads the command line into a CommandLine: the settings file, the flags given and their values.
 * The options help, version and config are built in; the caller passes the rest. Nothing here ends
 * the process: after an error, the help or the version, the text is printed and exitCode set, and
 * the caller acts on it. Otherwise exitCode is left alone.
 */
#include "core/settings/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace {

// Converts to the locale's encoding for the terminal, and flushes so that the text is out before
// the caller acts on the exit code.
void print(FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments, const QString& description,
                             const QList<CommandLineFlag>& flags) {
    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    const QCommandLineOption help(QStringLiteral("help"), QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version."));
    const QCommandLineOption config(
        QStringLiteral("config"),
        QStringLiteral("Use this settings file instead of the default one."),
        QStringLiteral("FILE"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(config);
    // An empty valueName makes a plain switch; any other makes the option take a value.
    for (const CommandLineFlag& flag : flags)
        parser.addOption(QCommandLineOption(flag.name, flag.description, flag.valueName));

    // value(0) gives an empty string for an empty list, where at(0) would be out of range.
    const QString program = QFileInfo(arguments.value(0)).fileName();
    CommandLine result;
    // parse() only reports a failure, where process() would end the program itself. Arguments that
    // are not options are refused as well.
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty()) {
        // A stray argument is named first, even when an option is wrong too, since errorText()
        // says nothing about it.
        const QString error = parser.positionalArguments().isEmpty()
                                  ? parser.errorText()
                                  : QStringLiteral("Unknown argument '%1'.")
                                        .arg(parser.positionalArguments().constFirst());
        // Both texts go in with one arg() call, so a "%1" or "%2" that the user typed into the
        // error is not replaced in turn.
        print(stderr, QStringLiteral("%1: %2\nTry '%1 --help'.\n").arg(program, error));
        result.exitCode = 2;
        return result;
    }
    // Help is looked at first, so --help with --version prints the help alone.
    if (parser.isSet(help)) {
        print(stdout, parser.helpText().replace(QStringLiteral("<executable_name>"), program));
        result.exitCode = 0;
        return result;
    }
    if (parser.isSet(version)) {
        print(stdout,
              QStringLiteral("%1 %2\n").arg(program, QCoreApplication::applicationVersion()));
        result.exitCode = 0;
        return result;
    }
    if (parser.isSet(config))
        result.configFile = parser.value(config);
    // Goes by the caller's list, so result.flags has that order and not the typed one, with each
    // listed flag once. For an option given twice, value() returns the last value.
    for (const CommandLineFlag& flag : flags)
        if (parser.isSet(flag.name)) {
            result.flags.append(flag.name);
            if (!flag.valueName.isEmpty())
                result.values.insert(flag.name, parser.value(flag.name));
        }
    return result;
}

// The paths follow the file named by --config, or the executable's place when none was named.
ProgramPaths CommandLine::settingsPaths() const {
    return configFile ? ProgramPaths::forSettingsFile(*configFile) : ProgramPaths::forExecutable();
}
