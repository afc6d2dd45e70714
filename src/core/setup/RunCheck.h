#pragma once

#include "core/platform/ProgramPaths.h"
#include "core/settings/Settings.h"

#include <QStringList>

// What a run with these settings would do, in lines for a person, and every
// problem that would stop or spoil it. Never a password.
struct TRunCheck {
    QStringList lines;
    QStringList problems;
};
TRunCheck checkRun(const TSettings& settings, const ProgramPaths& paths);

// Why the FTP host field cannot serve (unknown scheme, bad port, no host);
// empty when it can.
QString ftpHostProblem(const QString& text);
