/*
 * Lets the user choose an existing file and keeps the path in fileName. execute first uses up an
 * answer left by setNextAnswer; without one it sets up a QFileDialog from the public fields. On
 * cancel fileName keeps its old value.
 */
#include "gui/OpenDialog.h"

#include <QFileDialog>
#include <QFileInfo>

namespace {

// pending tells "nothing queued" apart from a queued cancel, as fileName is empty in both.
struct NextAnswer {
    bool pending = false;
    std::optional<QString> fileName;
};

NextAnswer& nextAnswer() {
    static NextAnswer instance;
    return instance;
}

// "HTML-Datei (*.htm; *.html)|*.htm; *.html|..." to Qt's name filters; the
// description is shown as it stands, the patterns follow for Qt to match.
QStringList qtFilters(const QString& filter) {
    const QStringList parts = filter.split(u'|');
    QStringList filters;
    // "Web|*.htm; *.html" becomes "Web (*.htm *.html)". A last description without patterns is
    // dropped.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ');
        patterns = patterns.simplified();
        // As a wildcard "*.*" asks for a dot in the name; "*" also matches names without one.
        if (patterns == QStringLiteral("*.*"))
            patterns = QStringLiteral("*");
        filters.append(parts[i] + QStringLiteral(" (") + patterns + u')');
    }
    return filters;
}

} // namespace

void OpenDialog::setNextAnswer(std::optional<QString> name) {
    nextAnswer() = {true, std::move(name)};
}

bool OpenDialog::execute(QWidget* parent) {
    if (nextAnswer().pending) {
        const std::optional<QString> answer = nextAnswer().fileName;
        // Cleared before returning, so one answer serves one call.
        nextAnswer() = {};
        if (!answer)
            return false;
        fileName = *answer;
        return true;
    }
    QFileDialog dialog(parent, title);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(qtFilters(filter));
    QString suffix = defaultExt;
    // Works on a copy, since remove changes its string: "*.htm" becomes "htm".
    dialog.setDefaultSuffix(suffix.remove(QStringLiteral("*.")));
    if (!fileName.isEmpty()) {
        const QFileInfo proposed(fileName);
        dialog.setDirectory(proposed.absolutePath());
        dialog.selectFile(proposed.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    fileName = QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
    return true;
}
