#pragma once

#include "core/platform/SafeFile.h"

#include <QObject>
#include <QString>
#include <optional>

class TLarkCore;
struct TStatusMsg;

// The log: every listed status line, appended to the file of the day the
// program started while the settings ask for one. A file that cannot be
// written says so once, not with every line.
class TLogFile : public QObject {
public:
    // Listens to the core's status messages from now on; the core owns it.
    explicit TLogFile(TLarkCore& core);

    const QString& FileName() const { return FFileName; }
    void SetFileName(const QString& name) { FFileName = name; }

private:
    void Append(const TStatusMsg& msg);

    TLarkCore& FCore;
    QString FFileName;
    safefile::AppendFile FFile;                   // open while lines come
    std::optional<safefile::FileError> FReported; // the failure last said
};
