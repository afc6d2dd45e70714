// The status messages as the window shows them: the status bar, the list on
// the first page and the error box.
#include "UnitLark.h"

#include "MessageBox.h"

#include <QLabel>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

namespace {

constexpr int ListMaxLines = 245;
constexpr int ListTrimLines = 26;

} // namespace

void TFrmLark::ShowStatusMsg(const TStatusMsg& msg) {
    StatusText->setText(msg.line);
    if (!msg.listed)
        return;

    QTextCursor cursor(List->document());
    cursor.movePosition(QTextCursor::End);
    if (!List->document()->isEmpty())
        cursor.insertBlock();
    QTextCharFormat format;
    format.setForeground(msg.failure ? Qt::red : Qt::black);
    cursor.insertText(msg.line, format);
    List->verticalScrollBar()->setValue(List->verticalScrollBar()->maximum());

    if (msg.report) {
        MessageBox::showError(this, QStringLiteral("Fehler"),
                              QStringLiteral("Netlark gescheitert!\n\nFehler: ") + msg.line);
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
