#pragma once

// Labels tied to their fields, and field widths from the font.
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

// The label names its field: the field gets the label's text as the name a
// screen reader announces, without the mnemonic's "&" and the colon.
inline QLabel* tieLabel(QLabel* label, QWidget* field, const QString& name = {}) {
    label->setBuddy(field);
    QString text = name.isEmpty() ? label->text() : name;
    text.remove(u'&');
    text = text.trimmed();
    if (text.endsWith(u':'))
        text.chop(1);
    field->setAccessibleName(text);
    return label;
}

// The width at which the edit shows the text whole at its font and style:
// the text, the edit's own margins, its cursor and the frame the style draws.
inline int lineEditWidth(const QLineEdit* edit, const QString& widest) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->hasFrame()
                           ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit)
                           : 0;
    const QMargins margins = edit->textMargins();
    const QFontMetrics metrics = edit->fontMetrics();
    constexpr int EditMargin = 2; // QLineEdit's own, each side
    const QSize text(metrics.horizontalAdvance(widest) + 2 * EditMargin + margins.left() +
                         margins.right() + 1,
                     metrics.height());
    return edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, edit).width();
}
