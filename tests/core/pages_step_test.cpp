// The page stage on the bare core: the main page, the additional documents
// and the offline page, on real files in the core's folder.
#include "core/CoreFixture.h"
#include "core/platform/DateTexts.h"
#include "core/platform/LarkTimer.h"
#include "core/platform/TextLines.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The write error for the page at blocker/temp.htm, with its file and reason.
QString writeError(const CoreFixture& f) {
    // The path runs through "blocker", which the cases using this text create as a regular file.
    // The message names the absolute path even where the setting is relative, as in
    // offlineWriteFailure().
    return u"Schreibfehler bei lokaler temporärer Seite: "_s + f.path(u"blocker/temp.htm"_s) +
           u": ein Teil des Pfads ist kein Ordner"_s;
}

// Every message listed from here on, the current data filled in.
void prepare(CoreFixture& f) {
    // At level 4 the progress lines are listed too, which the checks on the last listed line rely
    // on. Clearing comes last, so lines from building the fixture or from the calls above do not
    // count in a case.
    f.settings().MsgLevel = 4;
    f.core->SetCurrentData(u"1.2.3.4"_s, u"21.12.24 (Samstag)"_s, u"14:05"_s);
    f.clearMessages();
}

// The page tests count these entries and pick them by index. A closing line break adds no entry:
// the offline template of two terminated lines is expected to give a size of 2.
QList<QByteArray> writtenLines(const CoreFixture& f, const QString& name) {
    return splitLines(f.readFile(name));
}

// The lines the window would show in an error box.
QStringList reported(const CoreFixture& f) {
    // The first eleven characters of a stored line are cut off, so that the rest can be compared
    // with a plain message such as writeError().
    QStringList lines;
    for (const TStatusMsg& msg : f.messages)
        if (msg.report)
            lines.append(msg.line.mid(11));
    return lines;
}

// One activityChanged emission with both of its arguments. The defaulted comparison lets QCOMPARE
// check a whole list of them, so an extra, missing or reordered emission fails the case.
struct Activity {
    TActivityState state;
    bool trayOnly;
    bool operator==(const Activity&) const = default;
};

} // namespace

// Each case builds its own CoreFixture and calls GeneratePages() or BtnOfflineClick() directly
// instead of waiting for the timer. It then checks the files, the listed lines, the signals and
// the timer left behind. QTest pairs a slot with its rows by the name ending in _data, so the two
// must be renamed together.
class PagesStepTest : public QObject {
    Q_OBJECT

private slots:
    void mainPageFromTemplate();
    void defaultPageWhenTemplateMissing_data();
    void defaultPageWhenTemplateMissing();
    void pageShowsWhatItPublishes_data();
    void pageShowsWhatItPublishes();
    void refusedPageEndsTheCheckAsAFailedUpload();
    void writeFailure_data();
    void writeFailure();
    void additionalDocuments_data();
    void additionalDocuments();
    void offlinePage_data();
    void offlinePage();
    void offlineUploadRunsOnItsOwn();
    void offlineWriteFailure();
};

void PagesStepTest::mainPageFromTemplate() {
    CoreFixture f;
    prepare(f);
    // The template mixes "\n", a lone "\r" and "\r\n", and each must come out as "\r\n".
    // Placeholders are case-sensitive, so "%ip%" stays as it is beside the replaced "%IP%". The
    // bytes \xe4\xfc must pass through unchanged, which a detour through UTF-8 would break.
    f.writeFile(u"Online.htm"_s, "<p>%IP% (%ip%)</p>\n%Date%\r%Time% \xe4\xfc\r\n");
    // Puts the timer where a running check would have it. The upload step and the 750 ms found at
    // the end therefore come from GeneratePages() and replace this tag and interval.
    f.core->ScheduleStep(stGenerate, 500);
    // The flag must start out false, otherwise the single change counted by the spy would prove
    // nothing.
    QVERIFY(!f.core->UploadReady());
    QSignalSpy ready(f.core.get(), &TLarkCore::uploadReadyChanged);

    f.core->GeneratePages();

    QCOMPARE(f.readFile(u"temp.htm"_s),
             QByteArray("<p>1.2.3.4 (%ip%)</p>\r\n21.12.24 (Samstag)\r\n14:05 \xe4\xfc\r\n"));
    QVERIFY(f.core->UploadReady());
    QCOMPARE(ready.size(), 1);
    QCOMPARE(ready.first().first().toBool(), true);
    QCOMPARE(f.listLines().constLast(), u"Seitengenerierung ausgeführt"_s);
    // The upload is scheduled as the next timer step and not run inside GeneratePages(), so the
    // case ends before any FTP work begins.
    QVERIFY(f.core->Timer->enabled());
    QCOMPARE(f.core->Timer->tag(), int(stUpload));
    QCOMPARE(f.core->Timer->interval(), 750);
}

void PagesStepTest::defaultPageWhenTemplateMissing_data() {
    QTest::addColumn<QString>("templ"); // the setting; the default names a missing file
    QTest::addColumn<int>("msgLevel");
    QTest::newRow("every line listed") << u"Online.htm"_s << 4;
    // A page that is not the user's must not go out unnoticed.
    QTest::newRow("failures only") << u"Online.htm"_s << 0;
    // An empty setting is told apart from a named file that is missing: both use the built-in
    // page, but the listed reason differs.
    QTest::newRow("no template set") << QString() << 4;
    QTest::newRow("no template set, failures only") << QString() << 0;
}

void PagesStepTest::defaultPageWhenTemplateMissing() {
    QFETCH(QString, templ);
    QFETCH(int, msgLevel);
    // The status line says it all: no warning of Qt's beside it.
    QTest::failOnWarning(QRegularExpression(u"."_s));
    CoreFixture f;
    prepare(f);
    f.settings().MsgLevel = msgLevel;
    f.settings().HTMLTemplate = templ;
    // With error reports on, a fallback treated as a failure would show up in reported(), so its
    // being empty below means something.
    f.core->FReportErrors = true;
    f.core->GeneratePages();

    // The built-in page has five lines. The address must appear in both the link target and the
    // link text of the third, and the date and time share the fourth.
    const QList<QByteArray> page = writtenLines(f, u"temp.htm"_s);
    QCOMPARE(page.size(), 5);
    QCOMPARE(page[2], QByteArray("<H2><BR><a href=\"http://1.2.3.4/\">1.2.3.4</a></H2>"));
    QCOMPARE(page[3], QByteArray("<SMALL>21.12.24 (Samstag), 14:05</SMALL></DIV>"));
    QCOMPARE(page[4], QByteArray("</BODY></HTML>"));
    QStringList expected{(templ.isEmpty() ? u"keine Seiten-Vorlage eingetragen"_s
                                          : u"'"_s + f.path(templ) + u"' nicht gefunden"_s) +
                         u", die eingebaute Seite wurde verwendet"_s};
    // The fallback line is expected at both levels, the closing progress line only from level 3
    // on. Level 4 therefore gives two lines and level 0 gives one.
    if (msgLevel >= 3)
        expected << u"Seitengenerierung ausgeführt"_s;
    QCOMPARE(f.listLines(), expected);
    QVERIFY(reported(f).isEmpty()); // progress, not a failure
    QVERIFY(f.core->UploadReady());
}

void PagesStepTest::pageShowsWhatItPublishes_data() {
    QTest::addColumn<TAddrFamily>("family");
    QTest::addColumn<QByteArray>("templ"); // "shipped": the one the program comes with
    QTest::addColumn<QString>("ip6");
    QTest::addColumn<QList<QByteArray>>("shown"); // in the page written
    QTest::addColumn<QStringList>("refusal");     // the failure and its detail; none: written

    // A null array means that no template file is written, so the built-in page is used. It is not
    // the same as the QByteArray("") of the "empty template" row, which writes an empty file and
    // must be refused. The isNull() test in the case depends on this difference.
    const QByteArray none;
    const QByteArray shipped = "shipped";
    const QString ip6 = u"2001:db8::4"_s;
    const QByteArray link4 = "<a href=\"http://1.2.3.4/\">1.2.3.4</a>";
    // An IPv6 address needs square brackets inside a URL but is shown without them, so the two
    // places in the link differ.
    const QByteArray link6 = "<a href=\"http://[2001:db8::4]/\">2001:db8::4</a>";
    const QString refused4 = u"Seite nicht hochgeladen: keine IPv4-Adresse"_s;
    const QString refused6 = u"Seite nicht hochgeladen: keine IPv6-Adresse"_s;
    using L = QList<QByteArray>;
    QTest::newRow("shipped, IPv4")
        << TAddrFamily::Ipv4 << shipped << ip6 << L{link4} << QStringList();
    QTest::newRow("shipped, IPv6")
        << TAddrFamily::Ipv6 << shipped << ip6 << L{link6} << QStringList();
    QTest::newRow("shipped, both")
        << TAddrFamily::Both << shipped << ip6 << L{link4, link6} << QStringList();
    QTest::newRow("built-in, IPv6")
        << TAddrFamily::Ipv6 << none << ip6 << L{link6} << QStringList();
    QTest::newRow("built-in, both")
        << TAddrFamily::Both << none << ip6 << L{link4, link6} << QStringList();
    QTest::newRow("IPv4 template, IPv6")
        << TAddrFamily::Ipv6 << QByteArray("<a href=\"http://%IP%/\">%IP%</a>\r\n") << ip6 << L{}
        << QStringList{refused6, u"Online.htm enthält kein %IP6%"_s};
    // With both families published, showing one of them is not enough: the template has %IP% but
    // no %IP6%, so the page is refused for IPv6.
    QTest::newRow("IPv4 template, both")
        << TAddrFamily::Both << QByteArray("<a href=\"http://%IP%/\">%IP%</a>\r\n") << ip6 << L{}
        << QStringList{refused6, u"Online.htm enthält kein %IP6%"_s};
    QTest::newRow("empty template") << TAddrFamily::Ipv4 << QByteArray("") << ip6 << L{}
                                    << QStringList{refused4, u"Online.htm enthält kein %IP%"_s};
    // The built-in page has no template to blame, so the refusal is a single line without a
    // detail.
    QTest::newRow("IPv6 address unknown")
        << TAddrFamily::Ipv6 << none << QString() << L{} << QStringList{refused6};
    // The reverse case: the page shows the IPv4 address it must show, but also an IPv6 one that is
    // not published. That is refused too, unless the line is marked with %IP6?%.
    QTest::newRow("IPv6 shown unmarked, IPv4 only")
        << TAddrFamily::Ipv4 << QByteArray("%IP% [%IP6%]\r\n") << ip6 << L{}
        << QStringList{refused6, u"Online.htm zeigt %IP6%, die IPv6-Adresse wird aber nicht "
                                 u"veröffentlicht (die Zeile mit %IP6?% markieren)"_s};
}

// A page is written for its upload only when it shows the address of every
// family published, and no empty one.
void PagesStepTest::pageShowsWhatItPublishes() {
    QFETCH(TAddrFamily, family);
    QFETCH(QByteArray, templ);
    QFETCH(QString, ip6);
    QFETCH(QList<QByteArray>, shown);
    QFETCH(QStringList, refusal);
    CoreFixture f;
    prepare(f);
    f.core->FReportErrors = true;
    f.settings().AddrFamily = family;
    f.core->SetAddressText6(ip6);
    // The marker is swapped for the real template, found through NETLARK_SOURCE_DIR, which must be
    // set for these rows. The check for "%IP" stops the row if the file did not load; otherwise it
    // would go on with different content.
    if (templ == "shipped") {
        templ = peers::readFile(qEnvironmentVariable("NETLARK_SOURCE_DIR") +
                                u"/resources/templates/Online.htm"_s);
        QVERIFY(templ.contains("%IP"));
    }
    if (!templ.isNull())
        f.writeFile(u"Online.htm"_s, templ);
    // Stands for the page of an earlier run. A refusal must leave it untouched, which shows that
    // the addresses are checked before the file is overwritten.
    f.writeFile(u"temp.htm"_s, "old page\r\n");

    f.core->GeneratePages();

    const QByteArray page = f.readFile(u"temp.htm"_s);
    if (!refusal.isEmpty()) {
        QCOMPARE(page, QByteArray("old page\r\n"));
        QVERIFY(!f.core->UploadReady());
        // Compares as many lines from the end as the row expects, so the fallback line listed
        // earlier for a missing template does not matter. Of a failure and its detail, only the
        // failure goes to the error box.
        QCOMPARE(f.listLines().mid(f.listLines().size() - refusal.size()), refusal);
        QCOMPARE(reported(f), QStringList{refusal.first()});
        f.verifyDetailsFollowFailures();
        QCOMPARE(f.core->Timer->tag(), int(stCountdown));
        return;
    }
    QVERIFY(f.core->UploadReady());
    for (const QByteArray& part : shown)
        QVERIFY2(page.contains(part), page.constData());
    // No empty address, nor the address of a family not published.
    QByteArrayList absent{"http:///", "http://[]/", "%IP"};
    if (!includesIpv4(family))
        absent << "1.2.3.4";
    if (!includesIpv6(family))
        absent << "http://[";
    for (const QByteArray& part : absent)
        QVERIFY2(!page.contains(part), page.constData());
}

// In automatic mode the check ends failed and the countdown starts again, so
// the next check tries once more; nothing is uploaded.
void PagesStepTest::refusedPageEndsTheCheckAsAFailedUpload() {
    CoreFixture f;
    prepare(f);
    // No IPv6 address is set in this case, so the page has nothing to show for the one family
    // published and is refused, as in the "IPv6 address unknown" row.
    f.settings().AddrFamily = TAddrFamily::Ipv6;
    f.core->FChainRun = true;
    f.core->FAutoMode = true;
    // Set to true beforehand so that the check for false below proves the refusal resets it. In
    // the same way, the interval of 7 must turn up again as the restarted countdown.
    f.core->FPublished = true;
    f.core->FInterval = 7;
    f.core->ScheduleStep(stGenerate, 500);
    QSignalSpy ended(f.core.get(), &TLarkCore::checkEnded);
    QSignalSpy activity(f.core.get(), &TLarkCore::activityChanged);

    f.core->GeneratePages();

    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.first().first().toBool(), true);
    QVERIFY(!f.core->FPublished);
    QVERIFY(f.core->Timer->enabled());
    QCOMPARE(f.core->Timer->tag(), int(stCountdown));
    QCOMPARE(f.core->FCountdown, 7);
    // Only the first emission is checked here; any later ones are left open.
    QCOMPARE(activity.first().first().value<TActivityState>(), TActivityState::asError);
    QVERIFY(!f.listLines().join(u'\n').contains(u"FTP"));
}

void PagesStepTest::writeFailure_data() {
    QTest::addColumn<bool>("inTray");
    QTest::newRow("window visible") << false;
    QTest::newRow("hidden in the tray") << true;
}

void PagesStepTest::writeFailure() {
    QFETCH(bool, inTray);
    CoreFixture f;
    prepare(f);
    // A regular file where a folder is needed makes the write fail whatever the user's rights. A
    // read-only folder would not stop a test run as root.
    f.writeFile(u"blocker"_s, "a regular file");
    f.settings().TempSite = f.path(u"blocker/temp.htm"_s);
    f.core->FReportErrors = true;
    f.core->FAutoMode = true;
    // Both rows expect the same outcome: hiding the window changes neither the error report, the
    // halt nor the tray-only activity.
    f.core->FInTray = inTray;
    f.core->ScheduleStep(stGenerate, 500);
    QList<Activity> activity;
    QObject::connect(f.core.get(), &TLarkCore::activityChanged, f.core.get(),
                     [&activity](TActivityState state, bool trayOnly) {
                         activity.append({state, trayOnly});
                     });
    // The signal must come once and carry the same text as the list, so a listener learns the
    // reason without reading the messages.
    QSignalSpy halted(f.core.get(), &TLarkCore::runHalted);

    f.core->GeneratePages();

    QCOMPARE(f.listLines().constLast(), writeError(f));
    QCOMPARE(reported(f), QStringList{writeError(f)});
    QCOMPARE(halted.size(), 1);
    QCOMPARE(halted.first().first().toString(), writeError(f));
    QVERIFY(!f.core->UploadReady());
    // No step: the timer is off and keeps the pending one.
    QVERIFY(!f.core->Timer->enabled());
    QCOMPARE(f.core->Timer->tag(), int(stGenerate));
    // The error shows in the tray only; the window's dot does not change.
    QCOMPARE(activity, (QList<Activity>{{TActivityState::asError, true}}));
}

void PagesStepTest::additionalDocuments_data() {
    QTest::addColumn<bool>("checked");
    // Ten entries: the first five are templates, the last five their results, so pair i is made of
    // paths[i] and paths[i + 5]. The other list columns name results in "written" but templates in
    // "failed" and "unwritten".
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<QStringList>("failed");
    QTest::addColumn<QStringList>("unwritten");

    // Templates present: v1.htm, v3.htm, v4.htm.
    QTest::newRow("template 2 missing")
        << true << QStringList{u"v1.htm"_s, u"v2.htm"_s, u"v3.htm"_s, u""_s, u""_s,
                               u"e1.htm"_s, u"e2.htm"_s, u"e3.htm"_s, u""_s, u""_s}
        << QStringList{u"e1.htm"_s, u"e3.htm"_s} << QStringList{u"v2.htm"_s} << QStringList{};
    QTest::newRow("box unticked") << false << QStringList{u"v1.htm"_s, u""_s, u""_s, u""_s, u""_s,
                                                          u"e1.htm"_s, u""_s, u""_s, u""_s, u""_s}
                                  << QStringList{} << QStringList{} << QStringList{};
    QTest::newRow("all paths empty")
        << true << QStringList(10, QString()) << QStringList{} << QStringList{} << QStringList{};
    // The first pair lacks its result and the second its template, so only the third is complete.
    // Expected are e3.htm and no message about the other two.
    QTest::newRow("incomplete pairs skipped silently")
        << true << QStringList{u"v1.htm"_s, u""_s,       u"v3.htm"_s, u""_s, u""_s,
                               u""_s,       u"e2.htm"_s, u"e3.htm"_s, u""_s, u""_s}
        << QStringList{u"e3.htm"_s} << QStringList{} << QStringList{};
    QTest::newRow("result not writable, the next pair still written")
        << true << QStringList{u"v1.htm"_s,         u""_s, u""_s, u"v4.htm"_s, u""_s,
                               u"blocker/e1.htm"_s, u""_s, u""_s, u"e4.htm"_s, u""_s}
        << QStringList{u"e4.htm"_s} << QStringList{} << QStringList{u"v1.htm"_s};
    QTest::newRow("two failures, in their order")
        << true << QStringList{u"gone1.htm"_s, u""_s, u""_s, u""_s, u"gone5.htm"_s,
                               u"e1.htm"_s,    u""_s, u""_s, u""_s, u"e5.htm"_s}
        << QStringList{} << QStringList{u"gone1.htm"_s, u"gone5.htm"_s} << QStringList{};
}

void PagesStepTest::additionalDocuments() {
    QFETCH(bool, checked);
    QFETCH(QStringList, paths);
    QFETCH(QStringList, written);
    QFETCH(QStringList, failed);
    QFETCH(QStringList, unwritten);
    CoreFixture f;
    prepare(f);
    f.core->FReportErrors = true;
    for (const char* name : {"v1.htm", "v3.htm", "v4.htm"})
        f.writeFile(QString::fromLatin1(name), QByteArray(name) + " %Date%|%Time%|%IP%\n");
    f.writeFile(u"blocker"_s, "a regular file");
    f.writeFile(u"Online.htm"_s, "%IP%");
    f.settings().AddPages = checked;
    for (int i = 0; i < 10; ++i)
        f.settings().AddPage[i] = paths[i];

    f.core->GeneratePages();

    QStringList messages;
    for (const QString& line : f.listLines()) {
        if (line.startsWith(u"Zusatzseite"))
            messages.append(line);
    }
    // Missing templates are listed before unwritable results. This matches the core's order of
    // pairs only because no row has both kinds; a row mixing them would need the two merged by
    // pair.
    QStringList expectedMessages;
    for (const QString& path : failed)
        expectedMessages.append(u"Zusatzseite '"_s + path +
                                u"' nicht gefunden oder nicht zu schreiben"_s);
    // A result that cannot be written names itself and the reason.
    for (const QString& path : unwritten)
        expectedMessages.append(u"Zusatzseite '"_s + path + u"' nicht geschrieben: "_s +
                                f.path(u"blocker/e1.htm"_s) +
                                u": ein Teil des Pfads ist kein Ordner"_s);
    QCOMPARE(messages, expectedMessages);
    QCOMPARE(reported(f), expectedMessages);

    for (int i = 0; i < 5; ++i) {
        const QString result = paths[i + 5];
        // A result below "blocker" cannot exist, as its parent is a regular file, and its message
        // was checked above. The remaining results must either match exactly or be absent, such as
        // e2.htm when v2.htm is missing.
        if (result.isEmpty() || result.contains(u'/'))
            continue;
        if (written.contains(result)) {
            const QByteArray expected =
                paths[i].toLatin1() + " 21.12.24 (Samstag)|14:05|1.2.3.4\r\n";
            QCOMPARE(f.readFile(result), expected);
        } else {
            QVERIFY2(!QFile::exists(f.path(result)), qPrintable(result));
        }
    }
    // The main page comes after them in every case.
    QCOMPARE(f.readFile(u"temp.htm"_s), QByteArray("1.2.3.4\r\n"));
    QCOMPARE(f.listLines().constLast(), u"Seitengenerierung ausgeführt"_s);
}

void PagesStepTest::offlinePage_data() {
    QTest::addColumn<bool>("withTemplate");
    QTest::addColumn<QString>("templ"); // the setting
    QTest::newRow("offline template") << true << u"Offline.htm"_s;
    QTest::newRow("built-in offline page") << false << u"Offline.htm"_s;
    QTest::newRow("no offline template set") << false << QString();
}

// Going offline writes the page, changes the core's state and starts the upload step in one call.
// The fields set before the click hold the opposite of what is expected afterwards, so each check
// at the end shows a real change.
void PagesStepTest::offlinePage() {
    QFETCH(bool, withTemplate);
    QFETCH(QString, templ);
    QTest::failOnWarning(QRegularExpression(u"."_s));
    CoreFixture f;
    prepare(f);
    f.settings().OfflTemplate = templ;
    if (withTemplate)
        f.writeFile(u"Offline.htm"_s, "Adresse: %IP%\n%Date% %Time%\n");
    f.core->FLastAddrs = {u"1.2.3.4"_s};
    f.core->FChainRun = true;
    f.core->FAutoMode = true;
    f.core->FReportErrors = false;

    // The offline page carries the clock's time, not the 14:05 from prepare(). The minute may turn
    // during the call, so the stamp may match the moment before or after it: with 14:05 before and
    // 14:06 after, either passes.
    const QDateTime before = QDateTime::currentDateTime();
    f.core->BtnOfflineClick();
    const QDateTime after = QDateTime::currentDateTime();

    const QList<QByteArray> page = writtenLines(f, u"temp.htm"_s);
    // The stamp is on the second line of the template's page and the fourth of the built-in one.
    // value() gives an empty array if the page is too short, so the case fails with a message
    // instead of an assertion.
    const QByteArray stamp = page.value(withTemplate ? 1 : 3);
    QByteArrayList stamps;
    for (const QDateTime& moment : {before, after}) {
        const QByteArray date = shortDateText(moment).toLatin1();
        const QByteArray time = timeText(moment).toLatin1();
        stamps.append(withTemplate ? date + " " + time
                                   : "<SMALL>" + date + ", " + time + "</SMALL></DIV>");
    }
    QVERIFY2(stamps.contains(stamp), stamp.constData());
    if (withTemplate) {
        QCOMPARE(page.size(), 2);
        QCOMPARE(page[0], QByteArray("Adresse: offline"));
        // Only the head of the list is compared, because the lines of the upload step follow.
        QCOMPARE(f.listLines().mid(0, 1), QStringList{u"Offline-Seite vorbereiten"_s});
    } else {
        QCOMPARE(page.size(), 5);
        QCOMPARE(page[2], QByteArray("<H2><BR>zur Zeit offline!</H2>"));
        QCOMPARE(f.listLines().mid(0, 2),
                 (QStringList{u"Offline-Seite vorbereiten"_s,
                              (templ.isEmpty() ? u"keine Abmelde-Vorlage eingetragen"_s
                                               : u"'"_s + f.path(templ) + u"' nicht gefunden"_s) +
                                  u", die eingebaute Seite wurde verwendet"_s}));
    }
    // The upload step follows at once (here without an FTP host).
    QCOMPARE(f.listLines().constLast(), u"kein FTP-Host eingetragen"_s);
    QCOMPARE(f.core->AddressText(), u"offline"_s);
    QVERIFY(f.core->FLastAddrs.isEmpty());
    QVERIFY(!f.core->FChainRun);
    QVERIFY(!f.core->FAutoMode);
    QVERIFY(f.core->FReportErrors);
}

void PagesStepTest::offlineUploadRunsOnItsOwn() {
    // Nobody listens on the port: the login fails on the worker, after the
    // command has returned, and the run stays ended.
    CoreFixture f;
    prepare(f);
    f.settings().FTPHost = u"127.0.0.1:%1"_s.arg(peers::freePort());
    f.core->FAutoMode = true;
    QSignalSpy ended(f.core.get(), &TLarkCore::uploadEnded);

    f.core->BtnOfflineClick();

    // Checked before the event loop runs again: the command has returned with the login started
    // and the core busy. The failure can arrive only during the wait below, which runs the loop
    // for up to ten seconds.
    QCOMPARE(f.listLines().constLast(), u"FTP-Login gestartet"_s);
    QVERIFY(f.core->Busy());
    QVERIFY(ended.wait(10000));
    QCOMPARE(ended.first(), (QList<QVariant>{false, false}));
    QVERIFY(!f.core->Busy());
    // The detail names the host as it was set, port included. As with a refused page, it is listed
    // but not reported.
    QCOMPARE(f.listLines().mid(f.listLines().size() - 2),
             (QStringList{u"FTP-Login gescheitert"_s,
                          f.settings().FTPHost + u": Verbindung abgelehnt"_s}));
    QCOMPARE(reported(f), QStringList{u"FTP-Login gescheitert"_s});
    QVERIFY(!f.core->FPublished);
    // Automatic mode was on before the click. The failed upload must not start a countdown, since
    // the next check would publish the address again.
    QVERIFY(!f.core->Timer->enabled());
    QCOMPARE(f.core->AddressText(), u"offline"_s);
}

// The counterpart of offlinePage(): if the page cannot be written, nothing has gone offline, so
// the address, the last addresses and both run flags must keep their values. Changing them before
// the write succeeded would break this case.
void PagesStepTest::offlineWriteFailure() {
    CoreFixture f;
    prepare(f);
    f.writeFile(u"blocker"_s, "a regular file");
    // Relative here, unlike in writeFailure(), while the expected message holds the full path.
    // This covers resolving the setting against the core's folder.
    f.settings().TempSite = u"blocker/temp.htm"_s;
    f.core->FLastAddrs = {u"1.2.3.4"_s};
    f.core->FChainRun = true;
    f.core->FAutoMode = true;
    f.core->FReportErrors = true;
    // A countdown is already running when the button is clicked. It must still be enabled with the
    // same tag afterwards, whereas a failed write within a check, as in writeFailure(), stops the
    // timer.
    f.core->ScheduleStep(stCountdown, 10000);
    QSignalSpy activity(f.core.get(), &TLarkCore::activityChanged);
    QSignalSpy halted(f.core.get(), &TLarkCore::runHalted);

    f.core->BtnOfflineClick();

    QCOMPARE(f.listLines().constLast(), writeError(f));
    QCOMPARE(reported(f), QStringList{writeError(f)});
    QCOMPARE(halted.size(), 1);
    QCOMPARE(halted.first().first().toString(), writeError(f));
    QCOMPARE(f.core->AddressText(), u"1.2.3.4"_s);
    QCOMPARE(f.core->FLastAddrs, QStringList{u"1.2.3.4"_s});
    QVERIFY(f.core->FChainRun);
    QVERIFY(f.core->FAutoMode);
    QVERIFY(activity.isEmpty()); // the dot does not change
    // Automatic mode runs on.
    QVERIFY(f.core->Timer->enabled());
    QCOMPARE(f.core->Timer->tag(), int(stCountdown));
}

// Runs the cases under a QCoreApplication, so no display is needed while timers and queued signals
// still work. The moc include after it is required because the Q_OBJECT class is declared in a
// source file.
QTEST_GUILESS_MAIN(PagesStepTest)
#include "pages_step_test.moc"
