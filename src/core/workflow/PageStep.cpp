// The page stage and the offline page.
#include "LarkCore.h"
#include "PageGen.h"
#include "TextLines.h"

namespace {

QString notFoundMsg(const QString& path) {
    return QStringLiteral("+'") + path + QStringLiteral("' nicht gefunden");
}

// Names the file and the system's reason.
QString writeErrorMsg(const safefile::FileError& error) {
    return QStringLiteral("-Schreibfehler bei lokaler temporärer Seite: ") + error.text();
}

} // namespace

void TLarkCore::GeneratePages() {
    BeginStage();
    const QString dir = Paths().dataDir();

    if (FSettings.AddPages) {
        const QList<Substitution> values = additionalPageValues(PublishedAddress(false), FDateText,
                                                                FTimeText, PublishedAddress(true));
        for (int i = 0; i < 5; ++i) {
            const QString source = FSettings.AddPage[i];
            const QString target = FSettings.AddPage[i + 5];
            if (source.isEmpty() || target.isEmpty())
                continue;
            safefile::FileError error;
            if (generateDocument(resolvePagePath(dir, source), resolvePagePath(dir, target), values,
                                 &error))
                continue;
            AddStatusMsg(1, error.code ? QStringLiteral("-Zusatzseite '") + source +
                                             QStringLiteral("' nicht geschrieben: ") + error.text()
                                       : QStringLiteral("-Zusatzseite '") + source +
                                             QStringLiteral("' nicht gefunden oder nicht zu "
                                                            "schreiben"));
        }
    }

    std::optional<QList<QByteArray>> page = readLines(resolvePagePath(dir, FSettings.HTMLTemplate));
    if (!page) {
        AddStatusMsg(3, notFoundMsg(FSettings.HTMLTemplate));
        page = defaultPage();
    }
    const QList<QByteArray> filled =
        fillLines(*page, mainPageValues(PublishedAddress(false), FDateText, FTimeText,
                                        PublishedAddress(true)));
    safefile::FileError error;
    if (!writeLines(resolvePagePath(dir, FSettings.TempSite), filled, &error)) {
        // The page of an earlier round is no longer the one to publish.
        SetUploadReady(false);
        Halt(writeErrorMsg(error));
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
    safefile::FileError error;
    if (!writeLines(resolvePagePath(dir, FSettings.TempSite), filled, &error)) {
        SetUploadReady(false);
        const QString message = writeErrorMsg(error);
        AddStatusMsg(0, message);
        emit runHalted(message.mid(1));
        return;
    }
    SetAddressText(QStringLiteral("offline"));
    if (includesIpv6(FSettings.AddrFamily))
        SetAddressText6(QStringLiteral("offline"));
    FLastAddrs.clear();
    FLastAddr6.clear();
    FChainRun = false;
    FAutoMode = false;
    FReportErrors = true;
    ShowAutomat();
    UploadPage(false);
}
