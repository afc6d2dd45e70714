// Template filling and the generation of one document on real files.
#include "core/pages/PageGen.h"
#include "core/platform/TextLines.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// An unreadable file comes back as the text "<unreadable>", not as empty bytes. emptyTemplate
// needs this difference, since it expects a result of zero bytes and a missing file must not pass
// for one.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// Succeeds only if the file opened and took every byte. WriteOnly truncates, so a later row may
// write the same name again. The local QFile is closed on return, which puts the bytes on disk
// before the caller has the file read.
bool writeAll(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Built before main runs and shared by the tests that go through generateDocument without an
// interest in the values. Their expected bytes spell these texts out, so a change here has to be
// made there too. No IPv6 address is passed.
const QList<Substitution> sampleValues = mainPageValues("1.2.3.4", "21.12.24 (Samstag)", "14:05");

} // namespace

// Qt Test calls the private slots one after another; a slot named like a test with _data appended
// fills the table, and the test then runs once for each row. Some tests call the line functions in
// memory, the others send real files through generateDocument. The expected bytes are written out
// in full, because line ends and encoding are part of what is checked.
class PagesTest : public QObject {
    Q_OBJECT

private slots:
    void replacePlaceholder_data();
    void replacePlaceholder();
    void lineEndsAndBytes_data();
    void lineEndsAndBytes();
    void insertedTextEncoding_data();
    void insertedTextEncoding();
    void replacementOrder();
    void ipv6Placeholder_data();
    void ipv6Placeholder();
    void documentFailures_data();
    void documentFailures();
    void emptyTemplate();
    void resultReplacedAsWhole();
    void familyLines_data();
    void familyLines();
    void documentKeepsFamilyLines();
    void defaultPage_data();
    void defaultPage();
    void offlinePage();
    void offlineDateAndTime_data();
    void offlineDateAndTime();
    void resolvePagePath_data();
    void resolvePagePath();

private:
    // One folder serves the whole test object and goes away with it. Files of earlier tests and
    // rows are therefore still there, so a new test should choose file names that no other test
    // depends on.
    QTemporaryDir m_dir;
};

// Column names and types have to match the QFETCH lines of the test exactly, as Qt looks the
// values up by name at run time.
void PagesTest::replacePlaceholder_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("placeholder");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("absent") << QByteArray("Adresse: 1.2.3.4") << QByteArray("%IP%")
                            << QByteArray("5.6.7.8") << QByteArray("Adresse: 1.2.3.4");
    QTest::newRow("empty line") << QByteArray() << QByteArray("%IP%") << QByteArray("x")
                                << QByteArray();
    QTest::newRow("whole line") << QByteArray("%IP%") << QByteArray("%IP%") << QByteArray("1.2.3.4")
                                << QByteArray("1.2.3.4");
    QTest::newRow("twice") << QByteArray(R"(<a href="%IP%">%IP%</a>)") << QByteArray("%IP%")
                           << QByteArray("1.2.3.4")
                           << QByteArray(R"(<a href="1.2.3.4">1.2.3.4</a>)");
    // Matches at both edges of the line, with no text before the first or after the last.
    QTest::newRow("start and end") << QByteArray("%Time%-%Time%") << QByteArray("%Time%")
                                   << QByteArray("14:05") << QByteArray("14:05-14:05");
    QTest::newRow("case-sensitive")
        << QByteArray("%ip% %Ip% %IP% %date%") << QByteArray("%IP%") << QByteArray("1.2.3.4")
        << QByteArray("%ip% %Ip% 1.2.3.4 %date%");
    // The search goes on behind the inserted value, so the %IP% that came in with the value stays.
    // Searching from the start again would find it each time and never end.
    QTest::newRow("value holds the placeholder")
        << QByteArray("a%IP%b%IP%c") << QByteArray("%IP%") << QByteArray("<%IP%>")
        << QByteArray("a<%IP%>b<%IP%>c");
    // Taking the middle %IP% out of "%I%IP%P%" joins "%I" and "P%" to a new %IP%. It stays,
    // because the text before a match is not looked at again.
    QTest::newRow("removal forms the placeholder")
        << QByteArray("%I%IP%P%") << QByteArray("%IP%") << QByteArray() << QByteArray("%IP%");
    // The first four characters become "%", which forms %IP% with the "IP%" behind it. The search
    // has already passed that percent sign, so the new placeholder is left alone.
    QTest::newRow("value forms it with the right neighbour")
        << QByteArray("%IP%IP%") << QByteArray("%IP%") << QByteArray("%") << QByteArray("%IP%");
    // The first match uses up characters 1 to 4, leaving "IP%IP%". The next match starts at the
    // percent sign in there, so "IP" remains between two X.
    QTest::newRow("shared percent sign, left to right")
        << QByteArray("%IP%IP%IP%") << QByteArray("%IP%") << QByteArray("X") << QByteArray("XIPX");
    // Neither the line nor the value is valid UTF-8 here; the replacement works on bytes and must
    // not decode them.
    QTest::newRow("bytes above 127") << QByteArray("\xe4\x80%Date%\xff") << QByteArray("%Date%")
                                     << QByteArray("\xfc") << QByteArray("\xe4\x80\xfc\xff");
    // An empty placeholder would match at every position, so it has to leave the line as it is.
    QTest::newRow("empty placeholder")
        << QByteArray("abc") << QByteArray() << QByteArray("x") << QByteArray("abc");
}

void PagesTest::replacePlaceholder() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, placeholder);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(ReplacePlaceholder(line, placeholder, value), expected);
}

void PagesTest::lineEndsAndBytes_data() {
    QTest::addColumn<QByteArray>("templ");
    QTest::addColumn<QByteArray>("expected");

    // CR LF, LF and a lone CR each end one line, and the double CR LF keeps its empty line. The
    // result has CR LF throughout, also behind "last", which had no line end.
    QTest::newRow("mixed line ends")
        << QByteArray("a %IP%\r\nb %Date%\nc %Time%\rd\r\n\r\nlast")
        << QByteArray("a 1.2.3.4\r\nb 21.12.24 (Samstag)\r\nc 14:05\r\nd\r\n\r\nlast\r\n");
    // A line end at the end of the template closes the last line and does not open another, so no
    // empty line is added.
    QTest::newRow("trailing line end kept single")
        << QByteArray("%IP%\n") << QByteArray("1.2.3.4\r\n");
    // The template is split before it is filled. "%I" and "P%" are then in different lines and
    // neither holds a whole placeholder.
    QTest::newRow("placeholder broken across lines")
        << QByteArray("x%I\nP%y\r%Ti\r\nme%") << QByteArray("x%I\r\nP%y\r\n%Ti\r\nme%\r\n");
    // Holds each byte from 128 to 255 once. The counter is an int because a char could not reach
    // the end value 256.
    QByteArray high;
    for (int b = 128; b < 256; ++b)
        high += char(b);
    QTest::newRow("bytes above 127 untouched")
        << QByteArray(high + "%IP%" + high + "\n" + high)
        << QByteArray(high + "1.2.3.4" + high + "\r\n" + high + "\r\n");
}

void PagesTest::lineEndsAndBytes() {
    QFETCH(QByteArray, templ);
    QFETCH(QByteArray, expected);
    const QString source = m_dir.filePath("lines.htm");
    const QString target = m_dir.filePath("lines-out.htm");
    QVERIFY(writeAll(source, templ));
    QVERIFY(generateDocument(source, target, sampleValues));
    QCOMPARE(readAll(target), expected);
    // Generating must only read the template; it is used again for the next document.
    QCOMPARE(readAll(source), templ);
}

// The inserted text has to take the encoding of the template, or one page would hold two. In these
// rows ü becomes the two bytes C3 BC in UTF-8 and the single byte FC otherwise.
void PagesTest::insertedTextEncoding_data() {
    QTest::addColumn<QByteArray>("templ");
    QTest::addColumn<QByteArray>("expected");

    // The value is "ungültig" throughout.
    QTest::newRow("UTF-8 template") << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                                  "e: %IP%")
                                    << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                                  "e: ung\xc3\xbcltig");
    // The byte order mark alone settles it as UTF-8, as the rest is ASCII; the mark itself stays
    // in front.
    QTest::newRow("UTF-8 with BOM")
        << QByteArray("\xef\xbb\xbf%IP%") << QByteArray("\xef\xbb\xbfung\xc3\xbcltig");
    // FC DF is not valid UTF-8, so the value goes in as single bytes. The literals are broken
    // before the "e" because a hex escape takes in all hex digits that follow, and "\xdfe" would
    // be one escape.
    QTest::newRow("Windows-1252 template") << QByteArray("Gr\xfc\xdf"
                                                         "e: %IP%")
                                           << QByteArray("Gr\xfc\xdf"
                                                         "e: ung\xfcltig");
    // Plain ASCII fits both encodings. Without a declaration the single-byte form is used.
    QTest::newRow("ASCII without declaration")
        << QByteArray("<p>%IP%</p>") << QByteArray("<p>ung\xfcltig</p>");
    // The bytes are plain ASCII, so the declared charset decides. It stands in another line than
    // the placeholder, so the template has to be judged as a whole and not line by line.
    QTest::newRow("ASCII declaring UTF-8")
        << QByteArray("<meta charset=\"utf-8\">\n<p>%IP%</p>")
        << QByteArray("<meta charset=\"utf-8\">\r\n<p>ung\xc3\xbcltig</p>");
    // The declaration counts in capitals, inside a content attribute and in the spelling without a
    // hyphen.
    QTest::newRow("ASCII declaring UTF-8 in content")
        << QByteArray("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; CHARSET=UTF8\">%IP%")
        << QByteArray("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
                      "CHARSET=UTF8\">ung\xc3\xbcltig");
    QTest::newRow("XML declaring UTF-8")
        << QByteArray("<?xml version='1.0' encoding='UTF-8'?><a>%IP%</a>")
        << QByteArray("<?xml version='1.0' encoding='UTF-8'?><a>ung\xc3\xbcltig</a>");
    // A declaration of another charset than UTF-8 leaves the value in single bytes.
    QTest::newRow("ASCII declaring Latin-1")
        << QByteArray("<meta charset=\"iso-8859-1\">%IP%")
        << QByteArray("<meta charset=\"iso-8859-1\">ung\xfcltig");
    // C3 and BC would be a ü if they stood together. The line break between them makes both
    // invalid, so the template does not count as UTF-8.
    QTest::newRow("UTF-8 sequence cut by a line break")
        << QByteArray("\xc3\n\xbc%IP%") << QByteArray("\xc3\r\n\xbcung\xfcltig\r\n");
}

void PagesTest::insertedTextEncoding() {
    QFETCH(QByteArray, templ);
    QFETCH(QByteArray, expected);
    // The same split, fill and join that a document goes through, but in memory, without files.
    const QByteArray filled = joinLines(
        fillLines(splitLines(templ), mainPageValues(QStringLiteral("ungültig"), "d", "t")));
    // joinLines ends the last line with CR LF too. Rows may leave that out of their expected
    // bytes, and it is added here.
    QCOMPARE(filled, expected.endsWith("\r\n") ? expected : expected + "\r\n");
}

void PagesTest::replacementOrder() {
    // The main page inserts the address first, the additional documents last:
    // only the first lets a later placeholder inside the address be replaced.
    const QList<QByteArray> templ{"%IP%"};
    // The address goes in first and makes the line "a %Date%"; the date comes afterwards and turns
    // it into "a D".
    QCOMPARE(fillLines(templ, mainPageValues("a %Date%", "D", "T")), QList<QByteArray>{"a D"});
    // Here the date has had its turn before the address arrives, so the %Date% inside the address
    // stays as text.
    QCOMPARE(fillLines(templ, additionalPageValues("a %Date%", "D", "T")),
             QList<QByteArray>{"a %Date%"});
    QCOMPARE(fillLines({"%Date% %Time% %IP%"}, additionalPageValues("I", "D", "T")),
             QList<QByteArray>{"D T I"});
}

void PagesTest::ipv6Placeholder_data() {
    QTest::addColumn<QString>("page"); // main, additional or offline
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("ip6");
    QTest::addColumn<QByteArray>("expected");

    const QString ip6 = QStringLiteral("2001:db8::7");
    QTest::newRow("both families")
        << "main" << QByteArray("%IP% / %IP6%") << ip6 << QByteArray("192.0.2.7 / 2001:db8::7");
    // The template supplies the brackets that a URL needs round an IPv6 address; the value itself
    // comes without them.
    QTest::newRow("IPv6 in a URL") << "main" << QByteArray("<a href=\"http://[%IP6%]/\">") << ip6
                                   << QByteArray("<a href=\"http://[2001:db8::7]/\">");
    // %IP% never takes a part of %IP6%, nor the other way round.
    QTest::newRow("placeholders side by side") << "main" << QByteArray("%IP%%IP6%%IP%6%") << ip6
                                               << QByteArray("192.0.2.72001:db8::7192.0.2.76%");
    // Without an address %IP6% is replaced by nothing. It must not remain in the page as text.
    QTest::newRow("no IPv6 address: empty")
        << "main" << QByteArray("[%IP6%] %IP%") << QString() << QByteArray("[] 192.0.2.7");
    QTest::newRow("additional document") << "additional" << QByteArray("%Date% %IP6% %IP%") << ip6
                                         << QByteArray("D 2001:db8::7 192.0.2.7");
    // The offline values take no address, so both placeholders become the word "offline" and ip6
    // has no effect in this row.
    QTest::newRow("offline page") << "offline" << QByteArray("%IP% %IP6%") << ip6
                                  << QByteArray("offline offline");
}

void PagesTest::ipv6Placeholder() {
    QFETCH(QString, page);
    QFETCH(QByteArray, line);
    QFETCH(QString, ip6);
    QFETCH(QByteArray, expected);
    const QString ip = QStringLiteral("192.0.2.7");
    // A page name other than "main" and "additional" ends up with the offline values, so a
    // misspelt row would test the wrong list.
    const QList<Substitution> values =
        page == u"main"         ? mainPageValues(ip, "D", "T", ip6)
        : page == u"additional" ? additionalPageValues(ip, "D", "T", ip6)
                                : offlinePageValues(QDateTime(QDate(2026, 3, 9), QTime(7, 4)));
    QCOMPARE(fillLines({line}, values), QList<QByteArray>{expected});
}

// Each row has to make generateDocument return false without creating the result file.
void PagesTest::documentFailures_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");

    QTest::newRow("template missing") << "missing.htm"
                                      << "fail-out1.htm";
    // "." names the temporary folder, which exists but cannot be read as a file.
    QTest::newRow("template is a folder") << "."
                                          << "fail-out2.htm";
    // good.htm is a regular file, so nothing can be created below it.
    QTest::newRow("result below a regular file") << "good.htm"
                                                 << "good.htm/x.htm";
    QTest::newRow("result path empty") << "good.htm"
                                       << "";
}

void PagesTest::documentFailures() {
    QFETCH(QString, source);
    QFETCH(QString, target);
    QVERIFY(writeAll(m_dir.filePath("good.htm"), "%IP%\n"));
    // The empty path is passed on as it is. Joined with the temporary folder it would name that
    // folder, and the row would test something else.
    const QString targetPath = target.isEmpty() ? target : m_dir.filePath(target);
    QVERIFY(!generateDocument(m_dir.filePath(source), targetPath, sampleValues));
    if (!target.isEmpty())
        QVERIFY(!QFile::exists(targetPath));
    // After a failure the template must still be whole, above all in the row whose target lies
    // below it.
    QCOMPARE(readAll(m_dir.filePath("good.htm")), QByteArray("%IP%\n"));
}

void PagesTest::emptyTemplate() {
    const QString source = m_dir.filePath("empty.htm");
    const QString target = m_dir.filePath("empty-out.htm");
    QVERIFY(writeAll(source, {}));
    // The old content shows that an empty template clears the result and is not skipped.
    QVERIFY(writeAll(target, "old page\r\n"));
    // An empty template counts as a success. It has no lines, so not even a line end is written.
    QVERIFY(generateDocument(source, target, sampleValues));
    QVERIFY(QFile::exists(target));
    QCOMPARE(readAll(target), QByteArray());
}

void PagesTest::resultReplacedAsWhole() {
    const QString source = m_dir.filePath("short.htm");
    const QString target = m_dir.filePath("short-out.htm");
    QVERIFY(writeAll(source, "%IP%"));
    // The old result is much longer than the new one of 9 bytes. Written over without truncation,
    // 4991 old bytes would remain behind it.
    QVERIFY(writeAll(target, QByteArray(5000, 'x')));
    QVERIFY(generateDocument(source, target, sampleValues));
    QCOMPARE(readAll(target), QByteArray("1.2.3.4\r\n"));
}

// %IP?% and %IP6?% mark a line for one address family. A line stays if the family of each mark in
// it is wanted, and its marks are then taken out.
void PagesTest::familyLines_data() {
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<bool>("ipv4");
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<QList<QByteArray>>("kept");

    // The fourth line bears both marks, so it stays only if both families are wanted; "a" and "z"
    // have none and stay in each case.
    const QList<QByteArray> page{"a", "%IP?%v4 %IP%", "v6 %IP6?%%IP6%", "%IP?%%IP6?%both", "z"};
    QTest::newRow("IPv4") << page << true << false << QList<QByteArray>{"a", "v4 %IP%", "z"};
    QTest::newRow("IPv6") << page << false << true << QList<QByteArray>{"a", "v6 %IP6%", "z"};
    QTest::newRow("both") << page << true << true
                          << QList<QByteArray>{"a", "v4 %IP%", "v6 %IP6%", "both", "z"};
    // Every mark of the line goes, wherever it stands.
    QTest::newRow("marks twice") << QList<QByteArray>{"%IP?%x%IP?%y\r\n%IP?%"} << true << false
                                 << QList<QByteArray>{"xy\r\n"};
    // A mark has to match exactly. A blank inside, small letters or the plain placeholders do not
    // make one, so these lines pass even without IPv4.
    QTest::newRow("no marks: as it was")
        << QList<QByteArray>{"%IP% %IP6%", "%IP ?%", "%ip?%"} << false << true
        << QList<QByteArray>{"%IP% %IP6%", "%IP ?%", "%ip?%"};
}

// A template chooses its lines by family; the values come afterwards.
void PagesTest::familyLines() {
    QFETCH(QList<QByteArray>, lines);
    QFETCH(bool, ipv4);
    QFETCH(bool, ipv6);
    QFETCH(QList<QByteArray>, kept);
    // The braces give the wanted families in the order IPv4, IPv6; two bools swapped here would
    // still compile.
    QCOMPARE(keepFamilyLines(lines, {ipv4, ipv6}), kept);
    // A value is never searched for a mark.
    QCOMPARE(fillLines(keepFamilyLines({"%IP%"}, {true, false}), mainPageValues("%IP6?%", "", "")),
             QList<QByteArray>{"%IP6?%"});
}

// The additional documents choose their lines as the page does.
void PagesTest::documentKeepsFamilyLines() {
    const QString source = m_dir.filePath(QStringLiteral("marks.txt"));
    const QString target = m_dir.filePath(QStringLiteral("marks.out"));
    QVERIFY(writeAll(source, "%IP?%v4 %IP%\n%IP6?%v6 %IP6%\n"));
    // An IPv4 address is given, yet its line goes: the two flags at the end choose the lines, not
    // whether a value is empty.
    QVERIFY(generateDocument(
        source, target, additionalPageValues("1.2.3.4", "D", "T", "2001:db8::4"), {false, true}));
    QCOMPARE(readAll(target), QByteArray("v6 2001:db8::4\r\n"));
}

void PagesTest::defaultPage_data() {
    QTest::addColumn<bool>("ipv4");
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<QList<QByteArray>>("links");

    const QByteArray link4 = "<H2><BR><a href=\"http://1.2.3.4/\">1.2.3.4</a></H2>";
    // The address is in brackets inside the URL but not in the visible text.
    const QByteArray link6 = "<H2><BR><a href=\"http://[2001:db8::4]/\">2001:db8::4</a></H2>";
    QTest::newRow("IPv4") << true << false << QList<QByteArray>{link4};
    QTest::newRow("IPv6") << false << true << QList<QByteArray>{link6};
    QTest::newRow("both") << true << true << QList<QByteArray>{link4, link6};
}

void PagesTest::defaultPage() {
    QFETCH(bool, ipv4);
    QFETCH(bool, ipv6);
    QFETCH(QList<QByteArray>, links);
    const QByteArray head =
        "<HTML><HEAD><META HTTP-EQUIV=\"expires\" CONTENT=\"0\"><TITLE>privater "
        "Server</TITLE></HEAD>\r\n"
        "<BODY BGCOLOR=\"#FFFFFF\"><DIV ALIGN=\"center\"><H1>&Uuml;bergang zum privaten "
        "Server</H1><HR><BR>\r\n";
    // The leading colons reach the function under test; without them the name would mean this test
    // slot. The unfilled page is checked first, marks and placeholders included.
    QCOMPARE(joinLines(::defaultPage()),
             head + "%IP?%<H2><BR><a href=\"http://%IP%/\">%IP%</a></H2>\r\n"
                    "%IP6?%<H2><BR><a href=\"http://[%IP6%]/\">%IP6%</a></H2>\r\n"
                    "<SMALL>%Date%, %Time%</SMALL></DIV>\r\n"
                    "</BODY></HTML>\r\n");

    // The family that is not wanted gets an empty address. Its line is dropped before the filling,
    // so no link without an address appears.
    const QList<Substitution> values = mainPageValues(ipv4 ? "1.2.3.4" : "", "21.12.24 (Samstag)",
                                                      "14:05", ipv6 ? "2001:db8::4" : "");
    const QList<QByteArray> written =
        splitLines(joinLines(fillLines(keepFamilyLines(::defaultPage(), {ipv4, ipv6}), values)));
    // Four lines are fixed: two of the head, the one with date and time, and the closing one. The
    // links stand between them from index 2, so one link gives 5 lines and two give 6.
    QCOMPARE(written.size(), 4 + links.size());
    QCOMPARE(written.mid(2, links.size()), links);
    // The line behind the links, at index 3 with one link and at index 4 with two.
    QCOMPARE(written[2 + links.size()],
             QByteArray("<SMALL>21.12.24 (Samstag), 14:05</SMALL></DIV>"));
    QCOMPARE(written.constLast(), QByteArray("</BODY></HTML>"));
}

void PagesTest::offlinePage() {
    const QByteArray expected =
        "<HTML><HEAD><META HTTP-EQUIV=\"expires\" CONTENT=\"0\"><TITLE>privater "
        "Server</TITLE></HEAD>\r\n"
        "<BODY BGCOLOR=\"#FFFFFF\"><DIV ALIGN=\"center\"><H1>&Uuml;bergang zum privaten "
        "Server</H1><HR><BR>\r\n"
        "<H2><BR>zur Zeit offline!</H2>\r\n"
        "<SMALL>09.03.26, 07:04</SMALL></DIV>\r\n"
        "</BODY></HTML>\r\n";
    // The 59 seconds must not round the time up: 07:04 is expected, not 07:05.
    const QDateTime now(QDate(2026, 3, 9), QTime(7, 4, 59));
    QCOMPARE(joinLines(fillLines(::offlinePage(), offlinePageValues(now))), expected);
    // The offline values also fit a template of the user's own, where the address placeholder
    // turns into the word.
    QCOMPARE(fillLines({"Adresse: %IP%"}, offlinePageValues(now)),
             QList<QByteArray>{"Adresse: offline"});
}

void PagesTest::offlineDateAndTime_data() {
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("shortDate");
    QTest::addColumn<QString>("time");

    QTest::newRow("Saturday afternoon")
        << QDateTime(QDate(2024, 12, 21), QTime(14, 5, 30)) << "21.12.24"
        << "14:05";
    // Day, month, year and hour keep their leading zeros, and the year 2000 is written as 00.
    QTest::newRow("just after midnight") << QDateTime(QDate(2000, 1, 3), QTime(0, 7)) << "03.01.00"
                                         << "00:07";
    // One second before midnight the time stays 23:59 and the date stays on the same day.
    QTest::newRow("last minute of the day")
        << QDateTime(QDate(2026, 7, 1), QTime(23, 59, 59)) << "01.07.26"
        << "23:59";
}

void PagesTest::offlineDateAndTime() {
    QFETCH(QDateTime, moment);
    QFETCH(QString, shortDate);
    QFETCH(QString, time);
    QCOMPARE(shortDateText(moment), shortDate);
    QCOMPARE(timeText(moment), time);
}

void PagesTest::resolvePagePath_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("file name") << "Online.htm"
                               << "/opt/lark/Online.htm";
    QTest::newRow("subfolder") << "web/index.htm"
                               << "/opt/lark/web/index.htm";
    // An absolute path is taken as it is, without the base folder in front.
    QTest::newRow("absolute") << "/srv/www/temp.htm"
                              << "/srv/www/temp.htm";
    // Empty stays empty and does not turn into the base folder; generateDocument refuses an empty
    // result path.
    QTest::newRow("empty") << ""
                           << "";
}

void PagesTest::resolvePagePath() {
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(::resolvePagePath("/opt/lark", path), expected);
}

// Creates the main function with a QCoreApplication, so the tests need no display. The moc file
// has to be included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(PagesTest)
#include "pages_test.moc"
