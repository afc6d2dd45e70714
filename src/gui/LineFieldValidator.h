#pragma once

#include "core/settings/FieldCheck.h"

#include <QComboBox>
#include <QLineEdit>
#include <QToolTip>
#include <QValidator>
#include <functional>

// Keeps what a single-line field refuses out of it, however it comes in
// (typed, pasted, dropped, from an input method): the rest of the text enters,
// and a tip at the field says why. While the program fills the field
// (filling), the text stays as given, so a bad value from the settings file
// shows for what it is until the next edit cleans it.
class TLineFieldValidator : public QValidator {
public:
    TLineFieldValidator(QLineEdit* edit, bool tab, std::function<bool()> filling = {})
        : QValidator(edit)
        , FEdit(edit)
        , FTab(tab)
        , FFilling(std::move(filling)) {}

    State validate(QString& input, int& pos) const override {
        if ((FFilling && FFilling()) || cleanLine(input, FTab).size() == input.size())
            return Acceptable;
        pos = int(cleanLine(QStringView(input).left(pos), FTab).size());
        input = cleanLine(input, FTab);
        QToolTip::showText(FEdit->mapToGlobal(QPoint(0, FEdit->height())), Hint, FEdit);
        return Acceptable;
    }

    static inline const QString Hint =
        QStringLiteral("Zeilenumbrüche und andere Steuerzeichen sind hier nicht erlaubt.");

private:
    QLineEdit* FEdit;
    bool FTab;
    std::function<bool()> FFilling;
};

inline void guardLineField(QLineEdit* edit, bool tab, std::function<bool()> filling = {}) {
    edit->setValidator(new TLineFieldValidator(edit, tab, std::move(filling)));
}

inline void guardLineField(QLineEdit* edit, TLineField field, std::function<bool()> filling = {}) {
    guardLineField(edit, lineFieldInfo(field).tab, std::move(filling));
}

inline void guardLineField(QComboBox* box, TLineField field, std::function<bool()> filling = {}) {
    guardLineField(box->lineEdit(), field, std::move(filling));
}
