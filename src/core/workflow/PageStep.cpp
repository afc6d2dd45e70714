// The page stage and the offline page.
#include "LarkCore.h"
#include "PageGen.h"
#include "TextLines.h"

namespace {

QString notFoundMsg(const QString& path) {
    return QStringLiteral("+'") + path + QStringLiteral("' nicht gefunden");
}

const QString WriteErrorMsg = QStringLiteral("-Schreibfehler bei lokaler temporärer Seite");

} // namespace

void TLarkCore::GeneratePages() {
    BeginStage();
    const QString dir = Paths().dataDir();

    if (FSettings.AddPages) {
        const QList<Substitution> values = additionalPageValues(FAddressText, FDateText, FTimeText);
        for (int i = 0; i < 5; ++i) {
            const QString source = FSettings.AddPage[i];
            const QString target = FSettings.AddPage[i + 5];
            if (source.isEmpty() || target.isEmpty())
                continue;
            if (!generateDocument(resolvePagePath(dir, source), resolvePagePath(dir, target),
                                  values))
                AddStatusMsg(1, QStringLiteral("-Zusatzseite '") + source +
                                    QStringLiteral("' nicht gefunden oder nicht zu schreiben"));
        }
    }

    std::optional<QList<QByteArray>> page = readLines(resolvePagePath(dir, FSettings.HTMLTemplate));
    if (!page) {
        AddStatusMsg(3, notFoundMsg(FSettings.HTMLTemplate));
        page = defaultPage();
    }
    const QList<QByteArray> filled =
        fillLines(*page, mainPageValues(FAddressText, FDateText, FTimeText));
    if (!writeLines(resolvePagePath(dir, FSettings.TempSite), filled)) {
        Halt(WriteErrorMsg);
        return;
    }
    SetUploadReady(true);
    AddStatusMsg(3, QStringLiteral("+Seitengenerierung ausgeführt"));
    ScheduleStep(stUpload, 750);
}

void TLarkCore::BtnOfflineClick() {
    AddStatusMsg(4, QStringLiteral("+Offline-Seite vorbereiten"));
    const QString dir = Paths().dataDir();
    std::optional<QList<QByteArray>> page = readLines(resolvePagePath(dir, FSettings.OfflTemplate));
    if (!page) {
        AddStatusMsg(3, notFoundMsg(FSettings.OfflTemplate));
        page = offlinePage();
    }
    // One reading of the clock, so date and time agree across midnight.
    const QList<QByteArray> filled =
        fillLines(*page, offlinePageValues(QDateTime::currentDateTime()));
    if (!writeLines(resolvePagePath(dir, FSettings.TempSite), filled)) {
        AddStatusMsg(0, WriteErrorMsg);
        emit runHalted(WriteErrorMsg.mid(1));
        return;
    }
    SetAddressText(QStringLiteral("offline"));
    FLastAddrs.clear();
    FChainRun = false;
    FAutoMode = false;
    FReportErrors = true;
    UploadPage(false);
}
