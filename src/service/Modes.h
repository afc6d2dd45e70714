#pragma once

#include "core/platform/InstanceLock.h"
#include "core/platform/ProgramPaths.h"

#include <QString>
#include <optional>

// netlarkd's modes that prepare a run instead of running: each returns the
// exit code. Their logic is in the core (src/core/setup); these wire the
// terminal.

// --check: what a run would do and every problem; settingsProblem is the
// reason a run would refuse the settings file, if any.
int runCheck(const ProgramPaths& paths, const std::optional<QString>& settingsProblem);
// --set-password KEY: one password from standard input, stored for KEY.
int runSetPassword(const ProgramPaths& paths, const QString& key);
// --setup: the questions of a first publication on the terminal, then the
// settings file written.
int runSetup(const ProgramPaths& paths);

// Takes the settings file's lock; when another program holds it, or the lock
// file is a link, the line that says so.
std::optional<QString> lockRefusal(const QString& file, InstanceLock& lock);
