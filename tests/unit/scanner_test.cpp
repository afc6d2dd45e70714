// The reply scanner and the end test of the address source's page.
#include "core/address/ReplyScanner.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Each test pairs a slot with a `_data` slot of the same stem: the data slot fills a table, and Qt
// Test runs the test slot once for every row. `scan` covers finding the address in a reply,
// `complete` covers telling from the reply's end that the page has arrived in full.
class ScannerTest : public QObject {
    Q_OBJECT

private slots:
    void scan_data();
    void scan();
    void complete_data();
    void complete();
};

namespace {

QString page(const QString& body) {
    return u"HTTP/1.0 200 OK\r\nServer: test/9.8.7.6\r\nContent-Type: text/html\r\n\r\n"
           u"<html><body>"_s +
           body + u"</body></html>\n"_s;
}

} // namespace

void ScannerTest::scan_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("address"); // empty: none found

    QTest::newRow("plain") << page(u"Ihre Adresse: 84.130.12.7"_s) << u"84.130.12.7"_s;
    QTest::newRow("bold tag") << page(u"Ihre Adresse: <b>84.130.12.7</b>"_s) << u"84.130.12.7"_s;
    QTest::newRow("bare text") << u"203.0.113.5\n"_s << u"203.0.113.5"_s;
    QTest::newRow("leading zeros dropped") << page(u"010.001.002.003"_s) << u"10.1.2.3"_s;
    // A dot after the fourth number rules the address out only when a digit follows it; compare
    // the row with five numbers.
    QTest::newRow("end of a sentence") << page(u"IP 1.2.3.4."_s) << u"1.2.3.4"_s;
    QTest::newRow("after a letter") << page(u"IP1.2.3.4"_s) << u"1.2.3.4"_s;
    QTest::newRow("after a lone dot") << page(u"...1.2.3.4"_s) << u"1.2.3.4"_s;
    // The first valid address wins, so the second one is never returned.
    QTest::newRow("limits") << page(u"0.0.0.1 255.255.255.255"_s) << u"0.0.0.1"_s;
    // What follows the last digit matters less than what stands before the first: a letter or a
    // minus after the address is accepted, while a sign in front of it is not.
    QTest::newRow("followed by a letter or sign")
        << page(u"1.2.3.45x 1.2.3.4-5"_s) << u"1.2.3.45"_s;

    // Not addresses: skipped, and the scan goes on after them.
    const auto skipped = [](const char16_t* bad) {
        return page(QString::fromUtf16(bad) + u" dann 5.6.7.8"_s);
    };
    QTest::newRow("a number too large") << skipped(u"1.2.3.256") << u"5.6.7.8"_s;
    QTest::newRow("too many digits") << skipped(u"1.99999.3.4") << u"5.6.7.8"_s;
    QTest::newRow("four digits first") << skipped(u"1084.2.3.4") << u"5.6.7.8"_s;
    // Four digits are too many even where their value would fit.
    QTest::newRow("four digits, leading zeros, first") << skipped(u"0084.2.3.4") << u"5.6.7.8"_s;
    QTest::newRow("four digits, leading zeros, second") << skipped(u"1.0084.3.4") << u"5.6.7.8"_s;
    QTest::newRow("four digits, leading zeros, third") << skipped(u"1.2.0084.4") << u"5.6.7.8"_s;
    QTest::newRow("four digits, leading zeros, last") << skipped(u"1.2.3.0084") << u"5.6.7.8"_s;
    QTest::newRow("a long digit run") << skipped(u"180301803011.2.3.4") << u"5.6.7.8"_s;
    QTest::newRow("a sign before") << skipped(u"-1.2.3.4") << u"5.6.7.8"_s;
    QTest::newRow("a plus before") << skipped(u"+1.2.3.4") << u"5.6.7.8"_s;
    QTest::newRow("hexadecimal") << skipped(u"0x7f.1.1.1") << u"5.6.7.8"_s;
    // Neither the first four numbers nor the last four may be taken.
    QTest::newRow("five numbers") << skipped(u"1.2.3.4.5") << u"5.6.7.8"_s;
    QTest::newRow("all zero") << skipped(u"0.0.0.0") << u"5.6.7.8"_s;
    QTest::newRow("three numbers") << skipped(u"1.2.3") << u"5.6.7.8"_s;
    QTest::newRow("blank inside") << skipped(u"1.2. 3.4") << u"5.6.7.8"_s;
    QTest::newRow("empty number") << skipped(u"1..2.3.4") << u"5.6.7.8"_s;
    QTest::newRow("version string")
        << page(u"Apache/1.3.27 (Unix) Ihre Adresse: 84.130.12.7"_s) << u"84.130.12.7"_s;
    QTest::newRow("nothing after a bad one") << page(u"1.2.3.999"_s) << QString();
    QTest::newRow("no dot") << page(u"keine Adresse"_s) << QString();
    QTest::newRow("empty reply") << QString() << QString();

    // Where the scan starts.
    QTest::newRow("header is skipped")
        << u"HTTP/1.0 200 OK\r\nX-Addr: 9.8.7.6\r\n\r\n<p>1.2.3.4</p></html>"_s << u"1.2.3.4"_s;
    QTest::newRow("no header end: from the start")
        << u"X-Addr: 9.8.7.6\r\n<p>1.2.3.4</p></html>"_s << u"9.8.7.6"_s;
    // LF CR LF is enough to end the header, even where no CR stands before the first LF.
    QTest::newRow("bare LF header end") << u"a 9.8.7.6\n\r\n1.2.3.4</html>"_s << u"1.2.3.4"_s;

    // At most 99 999 characters are scanned: here the CR LF after the header,
    // the filler, then the address.
    const auto atLimit = [](qsizetype filler) {
        return u"HTTP/1.0 200 OK\n\r\n"_s + QString(filler, u'x') + u"1.2.3.4</html>"_s;
    };
    // 2 for the CR LF, 99 990 of filler and 7 for the address make 99 999, so the final 4 is the
    // last character scanned.
    QTest::newRow("address ends at the scan limit") << atLimit(99999 - 2 - 7) << u"1.2.3.4"_s;
    // One more filler character pushes the 4 out; what remains is 1.2.3. and no address.
    QTest::newRow("last digit beyond the scan limit") << atLimit(99999 - 2 - 6) << QString();
    // The same text with .5 behind it would be five numbers, but the scan ends before the dot and
    // so takes the first four.
    QTest::newRow("a dot and digit beyond the scan limit")
        << u"HTTP/1.0 200 OK\n\r\n"_s + QString(99999 - 2 - 7, u'x') + u"1.2.3.4.5</html>"_s
        << u"1.2.3.4"_s;

    // The scan reads the text in blocks of 64 characters: whatever stands
    // before an address, and its own parts, may lie in the block before.
    for (int at = 54; at <= 66; ++at) {
        const QString filler(at - 2, u'x'); // after the CR LF that opens the body
        const QString head = u"HTTP/1.0 200 OK\n\r\n"_s;
        QTest::addRow("across a block border at %d", at)
            << head + filler + u"10.200.30.4 5.6.7.8"_s << u"10.200.30.4"_s;
        QTest::addRow("after a digit and a dot, at %d", at)
            << head + filler.chopped(2) + u"9.10.200.30.4 5.6.7.8"_s << u"5.6.7.8"_s;
        QTest::addRow("five numbers, at %d", at)
            << head + filler + u"1.2.3.4.5 5.6.7.8"_s << u"5.6.7.8"_s;
        // With 64 the 1 is the last character of the first block, and the rest alone would pass as
        // 0.2.3.4.
        QTest::addRow("four digits first, at %d", at)
            << head + filler.chopped(1) + u"1000.2.3.4 5.6.7.8"_s << u"5.6.7.8"_s;
        QTest::addRow("four digits with leading zeros, at %d", at)
            << head + filler.chopped(1) + u"0084.2.3.4 5.6.7.8"_s << u"5.6.7.8"_s;
    }
    // 400 times 23 characters is 9200, well within the scan limit, so the address at the end must
    // be found.
    QTest::newRow("many near misses first")
        << page(u"1.2.3x1.2.3..999.999.1 "_s.repeated(400) + u"84.130.12.7"_s) << u"84.130.12.7"_s;
    // Only the ASCII digits and dot count, not characters that share their low byte.
    QTest::newRow("look-alikes beyond Latin-1") << page(u"\u0131\u012E1.2.3.4"_s) << u"1.2.3.4"_s;
}

void ScannerTest::scan() {
    QFETCH(QString, reply);
    QFETCH(QString, address);
    // A scan that finds nothing gives an empty optional, which is compared as the empty string the
    // table uses for it.
    QCOMPARE(scanReplyAddress(reply).value_or(QString()), address);
}

void ScannerTest::complete_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("complete");

    // The marker /html> has 6 characters, and with 18 behind it fills the last 24 exactly. One
    // more character pushes its slash out of that tail, and the reply counts as unfinished.
    QTest::newRow("html, 18 after") << u"<html>x</html>"_s + QString(18, u' ') << true;
    QTest::newRow("html, 19 after") << u"<html>x</html>"_s + QString(19, u' ') << false;
    QTest::newRow("body, 18 after") << u"<body>x</body>"_s + QString(18, u'.') << true;
    QTest::newRow("body, 19 after") << u"<body>x</body>"_s + QString(19, u'.') << false;
    QTest::newRow("upper case") << u"<HTML>x</HTML>\r\n"_s << true;
    QTest::newRow("mixed case") << u"x</BoDy>"_s << true;
    QTest::newRow("shorter than the tail") << u"/html>"_s << true;
    // The reply breaks off inside the address; taking it for complete would end the reading too
    // early.
    QTest::newRow("not yet") << u"<html><body>Ihre Adresse: 1.2.3."_s << false;
    QTest::newRow("marker without slash") << u"<html><body>html>"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void ScannerTest::complete() {
    QFETCH(QString, reply);
    QFETCH(bool, complete);
    QCOMPARE(replyComplete(reply), complete);
}

QTEST_APPLESS_MAIN(ScannerTest)
#include "scanner_test.moc"
