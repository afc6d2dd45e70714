#pragma once

#include <QString>
#include <optional>

class QWidget;

// A file-open dialog with the old toolkit's properties: a title, a default
// extension, a filter of "description|patterns" pairs, and the file name that
// is proposed before and chosen after execute().
class OpenDialog {
public:
    QString title;
    QString defaultExt;
    QString filter;
    QString fileName;

    // Modal; true when the user chose a file (then in fileName).
    bool execute(QWidget* parent);

    // Test seam: the next execute() shows nothing and answers with this file
    // name, or cancels for std::nullopt.
    static void setNextAnswer(std::optional<QString> fileName);
};
