// Status messages: the list on the first page, the status bar, the log file
// and the error box.
#include "UnitLark.h"

#include "MessageBox.h"
#include "TextLines.h"
#include "Win1252.h"

#include <QCheckBox>
#include <QLabel>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTime>

namespace {

constexpr int ListMaxLines = 245;
constexpr int ListTrimLines = 26;

} // namespace

void TFrmLark::AddStatusMsg(int level, const QString& text) {
    const bool failure = !text.startsWith(u'+');
    const QString line = QTime::currentTime().toString(QStringLiteral("[hh:mm:ss] ")) + text.mid(1);
    StatusText->setText(line);
    if (level > EdLevel->value())
        return;

    QTextCursor cursor(List->document());
    cursor.movePosition(QTextCursor::End);
    if (!List->document()->isEmpty())
        cursor.insertBlock();
    QTextCharFormat format;
    format.setForeground(failure ? Qt::red : Qt::black);
    cursor.insertText(line, format);
    List->verticalScrollBar()->setValue(List->verticalScrollBar()->maximum());

    if (CbLog->isChecked())
        appendLine(FLogFileName, toWin1252(line));

    if (FReportErrors && failure) {
        MessageBox::showError(this, QStringLiteral("Fehler"),
                              QStringLiteral("Netlark gescheitert!\n\nFehler: ") + line);
        AfterModal();
    }

    if (List->document()->blockCount() > ListMaxLines) {
        QTextCursor head(List->document());
        head.movePosition(QTextCursor::Start);
        head.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, ListTrimLines);
        head.removeSelectedText();
    }
}

void TFrmLark::BtnClearClick() {
    List->clear();
}

void TFrmLark::CbErrClick() {
    FReportErrors = CbErr->isChecked();
    FSettingsChanged = true;
}
