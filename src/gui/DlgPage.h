#pragma once

#include <QDialog>

class OpenDialog;
class QObject;

// "Netlark - zusätzliche Seitengenerierung": the ten paths of the additional
// documents, EdP0 to EdP4 the templates and EdP5 to EdP9 their results, each
// result row shown below its template row.
class TDlgPages : public QDialog {
    Q_OBJECT

public:
    explicit TDlgPages(QWidget* parent = nullptr);

    // A file button, found by its Tag (0 to 9): file selection for EdP<Tag>.
    void BtnOpenClick(QObject* Sender);
    void EdPChange();

    // Some field was edited since the caller cleared this.
    bool FChanged = false;
    // The file buttons' dialog; the caller's, not owned.
    OpenDialog* FOpenDialog = nullptr;
};
