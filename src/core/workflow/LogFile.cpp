// The log file, one listener of the core's status messages.
#include "core/workflow/LogFile.h"

#include "core/platform/Win1252.h"
#include "core/workflow/LarkCore.h"

TLogFile::TLogFile(TLarkCore& core)
    : QObject(&core)
    , FCore(core) {
    connect(&core, &TLarkCore::statusMessage, this, &TLogFile::Append);
}

void TLogFile::Append(const TStatusMsg& msg) {
    if (!FCore.Settings().LogFile) {
        FFile.close();
        return;
    }
    if (!msg.listed)
        return;
    const std::optional<safefile::FileError> failed =
        FFile.append(FFileName, toWin1252(msg.line) + "\r\n");
    if (!failed) {
        FReported.reset();
        return;
    }
    if (FReported == failed)
        return;
    FReported = failed;
    // The line comes back here too; the same failure again is not repeated.
    FCore.AddStatusMsg(0, QStringLiteral("-Protokoll nicht geschrieben: ") + failed->text());
}
