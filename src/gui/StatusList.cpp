// The status messages as the window shows them: the status bar, the list on
// the first page and the error box.
#include "gui/UnitLark.h"

#include "core/platform/FailureDetail.h"
#include "gui/MessageBox.h"

#include <QEvent>
#include <QLabel>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr int ListMaxLines = 245;
constexpr int ListTrimLines = 26;
// Marks a failure line's text, so a new palette can colour it anew.
constexpr int FailureLine = QTextFormat::UserProperty + 1;
constexpr double MinContrast = 4.5;

double luminance(const QColor& colour) {
    const auto channel = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A red that reads on the list's background: darker on a light one, lighter on
// a dark one, as close to plain red as the contrast allows.
QColor failureColour(const QColor& base) {
    const bool darkBase = contrast(base, Qt::white) > contrast(base, Qt::black);
    QColor colour;
    for (int step = 0; step <= 16; ++step) {
        const int lightness = darkBase ? std::min(255, 128 + 8 * step) : 128 - 8 * step;
        colour = QColor::fromHsl(0, 255, lightness);
        if (contrast(colour, base) >= MinContrast)
            break;
    }
    return colour;
}

void recolourFailures(QTextEdit* list) {
    const QBrush brush(failureColour(list->palette().color(QPalette::Base)));
    for (QTextBlock block = list->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().hasProperty(FailureLine))
                continue;
            QTextCursor cursor(list->document());
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            QTextCharFormat format;
            format.setForeground(brush);
            cursor.mergeCharFormat(format);
        }
    }
}

// Follows a change of theme while the program runs.
class PaletteFollower : public QObject {
public:
    explicit PaletteFollower(QTextEdit* list)
        : QObject(list)
        , m_list(list) {
        setObjectName(QStringLiteral("PaletteFollower"));
        list->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_list && event->type() == QEvent::PaletteChange)
            recolourFailures(m_list);
        return false;
    }

private:
    QTextEdit* m_list;
};

} // namespace

void TFrmLark::ShowStatusMsg(const TStatusMsg& msg) {
    StatusText->setText(msg.line);
    StatusText->setToolTip(msg.line);
    if (!msg.listed)
        return;

    QTextCursor cursor(List->document());
    cursor.movePosition(QTextCursor::End);
    if (!List->document()->isEmpty())
        cursor.insertBlock();
    if (!List->findChild<QObject*>(QStringLiteral("PaletteFollower"), Qt::FindDirectChildrenOnly))
        new PaletteFollower(List);
    // Other lines keep the palette's text colour.
    QTextCharFormat format;
    if (msg.failure) {
        format.setProperty(FailureLine, true);
        format.setForeground(failureColour(List->palette().color(QPalette::Base)));
    }
    cursor.insertText(msg.line, format);
    List->verticalScrollBar()->setValue(List->verticalScrollBar()->maximum());

    // A failure with a detail opens its box once the detail is listed too.
    QString error;
    if (msg.report && !msg.detail.isEmpty()) {
        // The hint, what to do next, ends the box on a line of its own.
        const failuredetail::Hinted detail = failuredetail::splitHint(msg.detail);
        FPendingError = msg.line + u'\n' + detail.detail +
                        (detail.hint.isEmpty() ? QString() : u'\n' + detail.hint);
    } else if (msg.report)
        error = msg.line;
    else if (msg.isDetail)
        error = std::exchange(FPendingError, QString());
    // Shown from the event loop: a box's own loop must not run in the
    // middle of the core's step that reported the failure.
    if (!error.isEmpty()) {
        FErrorBoxes.append(error);
        QMetaObject::invokeMethod(this, &TFrmLark::ShowErrorBox, Qt::QueuedConnection);
    }

    if (List->document()->blockCount() > ListMaxLines) {
        QTextCursor head(List->document());
        head.movePosition(QTextCursor::Start);
        head.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, ListTrimLines);
        head.removeSelectedText();
    }
}

void TFrmLark::ShowErrorBox() {
    // The close may have shown it already.
    if (FErrorBoxes.isEmpty())
        return;
    const QString error = FErrorBoxes.takeFirst();
    MessageBox::showError(this, QStringLiteral("Fehler"),
                          QStringLiteral("Netlark gescheitert!\n\nFehler: ") + error);
    AfterModal();
}

void TFrmLark::BtnClearClick() {
    List->clear();
}
