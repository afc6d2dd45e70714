// Status messages: every line goes to the listeners; the log file is one.
#include "LarkCore.h"
#include "SafeFile.h"
#include "Win1252.h"

#include <QTime>

namespace {

// The day's log, open while lines come, and the failure last reported, so a
// broken log says so once instead of with every line.
class LogSink : public QObject {
public:
    explicit LogSink(QObject* parent)
        : QObject(parent) {
        setObjectName(name());
    }
    static QString name() { return QStringLiteral("netlark-log"); }

    safefile::AppendFile file;
    std::optional<safefile::FileError> reported;
};

TStatusMsg statusMsg(int level, const QString& text, const QString& stamp, int msgLevel,
                     bool reportErrors) {
    TStatusMsg msg;
    msg.level = level;
    msg.text = text;
    msg.failure = !text.startsWith(u'+');
    msg.line = stamp + text.mid(1);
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
    const QString stamp = timeStamp();
    TStatusMsg failure = statusMsg(level, text, stamp, FSettings.MsgLevel, FReportErrors);
    // One box for the two lines: the failure's.
    TStatusMsg explanation =
        statusMsg(level, text.left(1) + detail, stamp, FSettings.MsgLevel, false);
    explanation.isDetail = true;
    failure.detail = detail;
    emit statusMessage(failure);
    emit statusMessage(explanation);
}

void TLarkCore::AppendLog(const TStatusMsg& msg) {
    auto* sink =
        dynamic_cast<LogSink*>(findChild<QObject*>(LogSink::name(), Qt::FindDirectChildrenOnly));
    if (!FSettings.LogFile) {
        if (sink)
            sink->file.close();
        return;
    }
    if (!msg.listed)
        return;
    if (!sink)
        sink = new LogSink(this);
    const std::optional<safefile::FileError> failed =
        sink->file.append(FLogFileName, toWin1252(msg.line) + "\r\n");
    if (!failed) {
        sink->reported.reset();
        return;
    }
    if (sink->reported == failed)
        return;
    sink->reported = failed;
    AddStatusMsg(0, QStringLiteral("-Protokoll nicht geschrieben: ") + failed->text());
}
