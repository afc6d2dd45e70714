// The page stage and the offline page.
#include "core/pages/PageGen.h"
#include "core/platform/TextLines.h"
#include "core/workflow/LarkCore.h"

#include <algorithm>

namespace {

// At every message level: a page without the user's template would go out
// unnoticed. field names the setting when it is empty.
QString notFoundMsg(const QString& path, const QString& field) {
    // Both texts start with '+', so falling back to the built-in page is told as a message and not
    // as a failure.
    if (path.isEmpty())
        return QStringLiteral("+keine %1 eingetragen, die eingebaute Seite wurde verwendet")
            .arg(field);
    return QStringLiteral("+'") + path +
           QStringLiteral("' nicht gefunden, die eingebaute Seite wurde verwendet");
}

// Names the file and the system's reason.
QString writeErrorMsg(const safefile::FileError& error) {
    // The leading '-' marks a failure for the status line; BtnOfflineClick cuts it off again for
    // runHalted.
    return QStringLiteral("-Schreibfehler bei lokaler temporärer Seite: ") + error.text();
}

// The flags are independent: when the setting includes both families, both are set and the main
// page has to show both addresses.
PageFamilies pageFamilies(TAddrFamily family) {
    return {includesIpv4(family), includesIpv6(family)};
}

// Why a page would not show every address it publishes, or would show an
// empty one: the failure's words and their detail.
struct AddressGap {
    // Completes the line "Seite nicht hochgeladen: " in GeneratePages.
    QString what;
    // Empty when the address itself is missing; AddFailure then sends a single line.
    QString detail;
};

// Looks at the lines before they are filled, since it searches for the placeholders themselves,
// and returns the first gap it finds. With both families published, an IPv4 address known and a
// page that holds only %IP%, IPv4 passes and IPv6 is reported because the page lacks %IP6%.
std::optional<AddressGap> addressGap(const QList<QByteArray>& page, const QString& templ,
                                     PageFamilies families, const QString& ip, const QString& ip6) {
    struct Family {
        bool published;
        // Refers to the caller's string. The table lives no longer than this call, so even a
        // temporary argument outlasts it.
        const QString& value;
        QByteArray placeholder;
        QString name;
        QString mark;
    };
    const Family all[] = {
        {families.ipv4, ip, "%IP%", QStringLiteral("IPv4"), QStringLiteral("%IP?%")},
        {families.ipv6, ip6, "%IP6%", QStringLiteral("IPv6"), QStringLiteral("%IP6?%")},
    };
    // A plain search of the bytes: a placeholder inside an HTML comment counts as shown too.
    const auto shown = [&page](const Family& family) {
        return std::any_of(page.cbegin(), page.cend(), [&](const QByteArray& line) {
            return line.contains(family.placeholder);
        });
    };
    const auto what = [](const Family& family) {
        return QStringLiteral("keine %1-Adresse").arg(family.name);
    };
    // A missing address first: it says more than an empty spot.
    for (const Family& family : all) {
        if (family.published && !shown(family))
            return AddressGap{
                what(family),
                QStringLiteral("%1 enthält kein %2").arg(templ, QLatin1String(family.placeholder))};
        if (family.published && family.value.isEmpty())
            return AddressGap{what(family), {}};
    }
    // Reached only when no published family has a gap. With IPv4 alone published, a remaining line
    // with %IP6% ends here, and the detail tells the user which mark to put on it.
    for (const Family& family : all) {
        if (!family.published && shown(family))
            return AddressGap{
                what(family),
                QStringLiteral("%1 zeigt %2, die %3-Adresse wird aber nicht "
                               "veröffentlicht (die Zeile mit %4 markieren)")
                    .arg(templ, QLatin1String(family.placeholder), family.name, family.mark)};
    }
    return std::nullopt;
}

} // namespace

// Writes the additional pages first, then the main page. The main part ends in one of three ways:
// the upload step is scheduled, a missing address restarts the countdown, or a failed write halts
// the run.
void TLarkCore::GeneratePages() {
    BeginStage();
    const QString dir = Paths().dataDir();
    const PageFamilies families = pageFamilies(FSettings.AddrFamily);

    if (FSettings.AddPages) {
        const QList<Substitution> values = additionalPageValues(PublishedAddress(false), FDateText,
                                                                FTimeText, PublishedAddress(true));
        // Sources stand in entries 0 to 4 and their targets five places further on: the source in
        // entry 2 is written to the path in entry 7. A pair with either half empty is skipped
        // without a word.
        for (int i = 0; i < 5; ++i) {
            const QString source = FSettings.AddPage[i];
            const QString target = FSettings.AddPage[i + 5];
            if (source.isEmpty() || target.isEmpty())
                continue;
            safefile::FileError error;
            if (generateDocument(resolvePagePath(dir, source), resolvePagePath(dir, target), values,
                                 families, &error))
                continue;
            // A page that fails is reported, and the loop goes on with the next one. An error code
            // of 0 means there is no system reason to quote, so the text names both possible
            // causes.
            AddStatusMsg(1, error.code ? QStringLiteral("-Zusatzseite '") + source +
                                             QStringLiteral("' nicht geschrieben: ") + error.text()
                                       : QStringLiteral("-Zusatzseite '") + source +
                                             QStringLiteral("' nicht gefunden oder nicht zu "
                                                            "schreiben"));
        }
    }

    const QString templatePath = resolvePagePath(dir, FSettings.HTMLTemplate);
    std::optional<QList<QByteArray>> page = readLines(templatePath);
    if (!page) {
        AddStatusMsg(0, notFoundMsg(templatePath, QStringLiteral("Seiten-Vorlage")));
        page = defaultPage();
    }
    // The gap check and the filling both use this reduced list, so a placeholder in a dropped line
    // neither satisfies the check nor trips it.
    const QList<QByteArray> kept = keepFamilyLines(*page, families);
    // A page without an address it publishes goes nowhere; the run goes on
    // as after a failed upload.
    if (const std::optional<AddressGap> gap =
            addressGap(kept, FSettings.HTMLTemplate, families, PublishedAddress(false),
                       PublishedAddress(true))) {
        SetUploadReady(false);
        FPublished = false;
        SetActivityState(TActivityState::asError);
        AddFailure(0, QStringLiteral("-Seite nicht hochgeladen: ") + gap->what, gap->detail);
        RestartCountdown();
        return;
    }
    const QList<QByteArray> filled =
        fillLines(kept, mainPageValues(PublishedAddress(false), FDateText, FTimeText,
                                       PublishedAddress(true)));
    safefile::FileError error;
    if (!writeLines(resolvePagePath(dir, FSettings.TempSite), filled, &error)) {
        // The page of an earlier round is no longer the one to publish.
        SetUploadReady(false);
        Halt(writeErrorMsg(error));
        return;
    }
    // Set only after the write has succeeded; both failure paths above take the readiness back
    // instead.
    SetUploadReady(true);
    AddStatusMsg(3, QStringLiteral("+Seitengenerierung ausgeführt"));
    ScheduleStep(stUpload, 750);
}

// Writes to the same TempSite as GeneratePages, so the offline page takes the place of the last
// online page, and uploads it at once instead of scheduling a step. There is no gap check, as this
// page is not meant to show an address.
void TLarkCore::BtnOfflineClick() {
    AddStatusMsg(4, QStringLiteral("+Offline-Seite vorbereiten"));
    const QString dir = Paths().dataDir();
    const QString templatePath = resolvePagePath(dir, FSettings.OfflTemplate);
    std::optional<QList<QByteArray>> page = readLines(templatePath);
    if (!page) {
        AddStatusMsg(0, notFoundMsg(templatePath, QStringLiteral("Abmelde-Vorlage")));
        page = offlinePage();
    }
    // One reading of the clock, so date and time agree across midnight.
    const QList<QByteArray> filled =
        fillLines(keepFamilyLines(*page, pageFamilies(FSettings.AddrFamily)),
                  offlinePageValues(QDateTime::currentDateTime()));
    safefile::FileError error;
    // A failed write returns before the address texts and run flags below are touched, so the
    // display does not claim to be offline.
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
    // Both flags must be cleared before UploadPage: it reads FChainRun when another upload is
    // busy, and UploadFinished arms the finishing timer only in automatic mode.
    FChainRun = false;
    FAutoMode = false;
    FReportErrors = true;
    ShowAutomat();
    UploadPage(false);
}
