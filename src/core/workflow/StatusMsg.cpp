// Status messages: every line goes to the listeners; the log file is one.
#include "core/workflow/LarkCore.h"

#include <QTime>

namespace {

// The first character is a mark: '+' makes a message, anything else a failure, and the line drops
// it. "-Fehler" becomes a failure with the line "[12:00:00] Fehler".
TStatusMsg statusMsg(int level, const QString& text, const QString& stamp, int msgLevel,
                     bool reportErrors) {
    TStatusMsg msg;
    msg.level = level;
    msg.text = text;
    msg.failure = !text.startsWith(u'+');
    msg.line = stamp + text.mid(1);
    // Lower levels matter more: a msgLevel of 1 lists levels 0 and 1 but not 2.
    msg.listed = level <= msgLevel;
    msg.report = msg.listed && msg.failure && reportErrors;
    return msg;
}

QString timeStamp() {
    return QTime::currentTime().toString(QStringLiteral("[hh:mm:ss] "));
}

} // namespace

void TLarkCore::AddStatusMsg(int level, const QString& text) {
    emit statusMessage(statusMsg(level, text, timeStamp(), FSettings.MsgLevel, FReportErrors));
}

void TLarkCore::AddFailure(int level, const QString& text, const QString& detail) {
    if (detail.isEmpty()) {
        AddStatusMsg(level, text);
        return;
    }
    // Read once, so both lines carry the same time.
    const QString stamp = timeStamp();
    TStatusMsg failure = statusMsg(level, text, stamp, FSettings.MsgLevel, FReportErrors);
    // One box for the two lines: the failure's.
    TStatusMsg explanation =
        statusMsg(level, text.left(1) + detail, stamp, FSettings.MsgLevel, false);
    // The explanation inherits the failure's mark through left(1).
    explanation.isDetail = true;
    failure.detail = detail;
    emit statusMessage(failure);
    emit statusMessage(explanation);
}
