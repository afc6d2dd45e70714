// The main form's page generation.
#include "DlgPage.h"
#include "LarkTimer.h"
#include "PageGen.h"
#include "TextLines.h"
#include "UnitLark.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

QString notFoundMsg(const QString& path) {
    return QStringLiteral("+'") + path + QStringLiteral("' nicht gefunden");
}

const QString WriteErrorMsg = QStringLiteral("-Schreibfehler bei lokaler temporärer Seite");

} // namespace

// Stops the timer and the query socket first, then writes the additional documents and the main
// page from the address, date and time now in the form's fields. Only a failed write of the main
// page ends the run; the other failures are reported and passed over.
void TFrmLark::GeneratePages() {
    Timer->setEnabled(false);
    CloseQuerySocket();
    const QString dir = Paths().dataDir();

    if (CbPages->isChecked()) {
        const QList<Substitution> values =
            additionalPageValues(EdIP->text(), EdDat->text(), EdUhr->text());
        // Entries 0 to 4 are templates and 5 to 9 their results, so i = 2 pairs entry 2 with entry
        // 7. A pair with either side empty is skipped without a message.
        for (int i = 0; i < 5; ++i) {
            const QString source = FAddPages[i];
            const QString target = FAddPages[i + 5];
            if (source.isEmpty() || target.isEmpty())
                continue;
            // generateDocument returns one false for both reading and writing, so the message
            // names both possibilities.
            if (!generateDocument(resolvePagePath(dir, source), resolvePagePath(dir, target),
                                  values))
                AddStatusMsg(1, QStringLiteral("-Zusatzseite '") + source +
                                    QStringLiteral("' nicht gefunden oder nicht zu schreiben"));
        }
    }

    std::optional<QList<QByteArray>> page = readLines(resolvePagePath(dir, EdVorl->text()));
    if (!page) {
        AddStatusMsg(3, notFoundMsg(EdVorl->text()));
        page = defaultPage();
    }
    const QList<QByteArray> filled =
        fillLines(*page, mainPageValues(EdIP->text(), EdDat->text(), EdUhr->text()));
    // On failure the return comes before the button is enabled and the upload is scheduled, so
    // this run does not go on to upload a page that was not written.
    if (!writeLines(resolvePagePath(dir, EdGen->text()), filled)) {
        SetActivityState(TActivityState::asError, true);
        AddStatusMsg(0, WriteErrorMsg);
        return;
    }
    BtnUpload->setEnabled(true);
    AddStatusMsg(3, QStringLiteral("+Seitengenerierung ausgeführt"));
    ScheduleStep(stUpload, 750);
}

void TFrmLark::BtnOfflineClick() {
    AddStatusMsg(4, QStringLiteral("+Offline-Seite vorbereiten"));
    const QString dir = Paths().dataDir();
    std::optional<QList<QByteArray>> page = readLines(resolvePagePath(dir, EdOffl->text()));
    if (!page) {
        AddStatusMsg(3, notFoundMsg(EdOffl->text()));
        page = offlinePage();
    }
    // One reading of the clock, so date and time agree across midnight.
    const QList<QByteArray> filled =
        fillLines(*page, offlinePageValues(QDateTime::currentDateTime()));
    // Leaving here keeps the address field, the last addresses and the run flags as they were;
    // they change only once the offline page is on disk.
    if (!writeLines(resolvePagePath(dir, EdGen->text()), filled)) {
        AddStatusMsg(0, WriteErrorMsg);
        return;
    }
    EdIP->setText(QStringLiteral("offline"));
    FLastAddrs.clear();
    FChainRun = false;
    FAutoMode = false;
    FReportErrors = true;
    UploadPage(false);
}

// The dialog edits copies: FAddPages is filled into its fields EdP0 to EdP9 and read back only
// after acceptance with a change. The results of findChild are used unchecked, so the dialog must
// have all ten fields under exactly these names.
void TFrmLark::BtnPagesClick() {
    auto* DlgPages = new TDlgPages(this);
    for (int n = 0; n < 10; ++n)
        DlgPages->findChild<QLineEdit*>(QStringLiteral("EdP") + QString::number(n))
            ->setText(FAddPages[n]);
    DlgPages->FOpenDialog = &DlgOpen;
    // After the filling, whose change events set it.
    DlgPages->FChanged = false;
    if (DlgPages->exec() == QDialog::Accepted && DlgPages->FChanged) {
        FSettingsChanged = true;
        for (int n = 0; n < 10; ++n)
            FAddPages[n] =
                DlgPages->findChild<QLineEdit*>(QStringLiteral("EdP") + QString::number(n))->text();
    }
    // The fields have been read by now. The deletion waits for the event loop, and AfterModal runs
    // whether the dialog was accepted or cancelled.
    DlgPages->deleteLater();
    AfterModal();
}
