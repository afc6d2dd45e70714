// Status messages: every line goes to the listeners; the log file is one.
#include "LarkCore.h"
#include "TextLines.h"
#include "Win1252.h"

#include <QTime>

void TLarkCore::AddStatusMsg(int level, const QString& text) {
    TStatusMsg msg;
    msg.level = level;
    msg.text = text;
    msg.failure = !text.startsWith(u'+');
    msg.line = QTime::currentTime().toString(QStringLiteral("[hh:mm:ss] ")) + text.mid(1);
    msg.listed = level <= FSettings.MsgLevel;
    msg.report = msg.listed && msg.failure && FReportErrors;
    emit statusMessage(msg);
}

void TLarkCore::AppendLog(const TStatusMsg& msg) {
    if (msg.listed && FSettings.LogFile)
        appendLine(FLogFileName, toWin1252(msg.line));
}
