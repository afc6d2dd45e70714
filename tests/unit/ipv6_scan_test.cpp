// The IPv6 scanner of the address source's reply and the RFC 5952 text form.
#include "core/address/Ipv6Scan.h"

#include <QTest>

using namespace Qt::StringLiterals;

class Ipv6ScanTest : public QObject {
    Q_OBJECT

private slots:
    void parseAndFormat_data();
    void parseAndFormat();
    void scan_data();
    void scan();
};

namespace {

// The header carries an address of its own, 2001:db8::dead, which no row expects: a scan that
// started too early would return it, even in the rows where nothing is to be found.
QString page(const QString& body) {
    return u"HTTP/1.0 200 OK\r\nServer: test\r\nX-Peer: 2001:db8::dead\r\n\r\n<html><body>"_s +
           body + u"</body></html>\n"_s;
}

} // namespace

void Ipv6ScanTest::parseAndFormat_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("published"); // empty: not an address

    // RFC 5952: lower case, no leading zeros, the longest zero run (two
    // groups at least, the leftmost on a tie) as "::".
    QTest::newRow("leading zeros and a zero run")
        << u"2001:0db8:0000:0000:0000:0000:0002:0001"_s << u"2001:db8::2:1"_s;
    QTest::newRow("upper case") << u"2001:DB8::AAAA"_s << u"2001:db8::aaaa"_s;
    QTest::newRow("one zero group stays") << u"2001:db8:0:1:1:1:1:1"_s << u"2001:db8:0:1:1:1:1:1"_s;
    // On reading, "::" may stand for a single group; on writing, a single zero group is spelled
    // out as 0.
    QTest::newRow("one zero group first") << u"::1:2:3:4:5:6:7"_s << u"0:1:2:3:4:5:6:7"_s;
    QTest::newRow("one zero group last") << u"1:2:3:4:5:6:7::"_s << u"1:2:3:4:5:6:7:0"_s;
    // The groups are 2001, 0, 0, 1, 0, 0, 0, 1: the run of three beats the earlier run of two.
    QTest::newRow("longest run wins") << u"2001:0:0:1:0:0:0:1"_s << u"2001:0:0:1::1"_s;
    QTest::newRow("tie: leftmost run") << u"2001:db8:0:0:1:0:0:1"_s << u"2001:db8::1:0:0:1"_s;
    QTest::newRow("run at the end") << u"2001:db8:0:1:0:0:0:0"_s << u"2001:db8:0:1::"_s;
    QTest::newRow("loopback") << u"0:0:0:0:0:0:0:1"_s << u"::1"_s;
    QTest::newRow("unspecified") << u"0:0:0:0:0:0:0:0"_s << u"::"_s;
    // Qt writes these two with an IPv4 tail; RFC 5952 keeps the tail for
    // IPv4-mapped addresses only.
    QTest::newRow("low groups in ::/96") << u"0:0:0:0:0:0:1:0"_s << u"::1:0"_s;
    // Each pair of tail numbers makes one group: 192 and 0 are c0 and 00, giving c000; 2 and 1
    // give 0201, written 201.
    QTest::newRow("IPv4-compatible tail") << u"::192.0.2.1"_s << u"::c000:201"_s;
    QTest::newRow("IPv4-mapped") << u"0:0:0:0:0:FFFF:C000:0201"_s << u"::ffff:192.0.2.1"_s;
    QTest::newRow("IPv4-mapped with tail") << u"::ffff:192.000.002.001"_s << u"::ffff:192.0.2.1"_s;
    QTest::newRow("NAT64 tail") << u"64:ff9b::192.0.2.33"_s << u"64:ff9b::c000:221"_s;
    // Six groups and a tail that counts as two make eight; 1.2 becomes 0102 and 3.4 becomes 0304.
    QTest::newRow("full form with tail") << u"1:2:3:4:5:6:1.2.3.4"_s << u"1:2:3:4:5:6:102:304"_s;
    QTest::newRow("seven groups and ::") << u"1:2:3:4::5:6:7"_s << u"1:2:3:4:0:5:6:7"_s;

    QTest::newRow("two ::") << u"1::2::3"_s << QString();
    QTest::newRow("three colons") << u"1:::2"_s << QString();
    QTest::newRow("nine groups") << u"1:2:3:4:5:6:7:8:9"_s << QString();
    QTest::newRow("seven groups") << u"1:2:3:4:5:6:7"_s << QString();
    // "::" has to stand for at least one group, so there is no room for it beside eight, whereas
    // seven groups and "::" are accepted above.
    QTest::newRow("eight groups and ::") << u"1:2:3:4:5:6:7:8::"_s << QString();
    QTest::newRow("five hex digits") << u"2001:db8::12345"_s << QString();
    QTest::newRow("leading single colon") << u":1:2:3:4:5:6:7"_s << QString();
    QTest::newRow("trailing single colon") << u"1::2:"_s << QString();
    // Seven groups and the two of the tail would make nine.
    QTest::newRow("tail with too many groups") << u"1:2:3:4:5:6:7:1.2.3.4"_s << QString();
    QTest::newRow("tail not last") << u"::1.2.3.4:5"_s << QString();
    QTest::newRow("tail before ::") << u"1.2.3.4::"_s << QString();
    QTest::newRow("tail number too large") << u"::ffff:1.2.3.256"_s << QString();
    QTest::newRow("tail of three numbers") << u"::ffff:1.2.3"_s << QString();
    QTest::newRow("not hex") << u"::g"_s << QString();
    QTest::newRow("no colon") << u"1234"_s << QString();
    QTest::newRow("empty") << QString() << QString();
}

void Ipv6ScanTest::parseAndFormat() {
    QFETCH(QString, text);
    QFETCH(QString, published);
    const std::optional<Ipv6Groups> groups = parseIpv6(text);
    // An empty expected text means the input must be refused, so this checks acceptance and
    // refusal alike before anything is formatted.
    QCOMPARE(groups.has_value(), !published.isEmpty());
    if (groups) {
        QCOMPARE(formatIpv6(*groups), published);
        // The published form reads back as the same address.
        QCOMPARE(parseIpv6(published), groups);
    }
}

void Ipv6ScanTest::scan_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("address"); // empty: none found

    QTest::newRow("bare text") << u"2001:db8::1\n"_s << u"2001:db8::1"_s;
    QTest::newRow("full form") << page(u"Ihre Adresse: 2001:0DB8:0000:0000:0000:0000:0000:0001"_s)
                               << u"2001:db8::1"_s;
    QTest::newRow("bold tag") << page(u"<b>2001:DB8:AC10:FE01::</b>"_s)
                              << u"2001:db8:ac10:fe01::"_s;
    QTest::newRow("brackets and port") << page(u"[2001:db8::1]:8080"_s) << u"2001:db8::1"_s;
    QTest::newRow("IPv4-mapped") << page(u"::ffff:192.0.2.1"_s) << u"::ffff:192.0.2.1"_s;
    QTest::newRow("NAT64 tail") << page(u"64:ff9b::198.51.100.7"_s) << u"64:ff9b::c633:6407"_s;
    // The zone isn't part of the result, whether it follows a plain "%" or, as in a URI, the
    // escaped form "%25".
    QTest::newRow("zone index dropped") << page(u"fe80::1%eth0 ist lokal"_s) << u"fe80::1"_s;
    QTest::newRow("zone in a URI") << page(u"http://[fe80::a%25wlp2s0]/"_s) << u"fe80::a"_s;
    // The 6 of "IPv6" is a hex digit, and 6:2001:db8::7 would itself be a valid address. It
    // belongs to the word before the colon, so the address must begin after that colon.
    QTest::newRow("label glued by a colon") << page(u"IPv6:2001:db8::7"_s) << u"2001:db8::7"_s;
    QTest::newRow("label of non-hex letters") << page(u"IP:2001:db8::7"_s) << u"2001:db8::7"_s;
    // A dot may introduce an IPv4 tail and a colon another group; with neither following, the mark
    // is left out and the address still counts.
    QTest::newRow("end of a sentence") << page(u"Adresse 2001:db8::7."_s) << u"2001:db8::7"_s;
    QTest::newRow("colon after it") << page(u"2001:db8::7: erreichbar"_s) << u"2001:db8::7"_s;
    QTest::newRow("JSON") << u"{\"ip\":\"2001:db8::7\"}"_s << u"2001:db8::7"_s;
    QTest::newRow("IPv4 before it")
        << page(u"IPv4 203.0.113.5, IPv6 2001:db8::7"_s) << u"2001:db8::7"_s;
    QTest::newRow("loopback") << page(u"::1"_s) << u"::1"_s;

    // Not addresses: skipped, and the scan goes on after them.
    const auto skipped = [](const char16_t* bad) {
        return page(QString::fromUtf16(bad) + u" dann 2001:db8::99"_s);
    };
    // Times and MAC addresses look like groups, but have three or six of them and no "::" to fill
    // up the rest.
    QTest::newRow("time") << skipped(u"12:34:56") << u"2001:db8::99"_s;
    QTest::newRow("time with fraction") << skipped(u"12:34:56.789") << u"2001:db8::99"_s;
    QTest::newRow("date and time") << skipped(u"2024-05-06T12:34:56Z") << u"2001:db8::99"_s;
    QTest::newRow("MAC address") << skipped(u"00:1a:2b:3c:4d:5e") << u"2001:db8::99"_s;
    // Neither 1::2 nor 2::3 may be cut out of it: the whole run of characters is refused.
    QTest::newRow("two ::, no part of it") << skipped(u"1::2::3") << u"2001:db8::99"_s;
    QTest::newRow("nine groups") << skipped(u"1:2:3:4:5:6:7:8:9") << u"2001:db8::99"_s;
    QTest::newRow("five hex digits") << skipped(u"2001:db8::12345") << u"2001:db8::99"_s;
    // Here the scan is stricter than parseIpv6, which accepts the unspecified address: in a reply
    // it is passed over, as "::" and written in full.
    QTest::newRow(":: alone") << skipped(u"a :: b") << u"2001:db8::99"_s;
    QTest::newRow("all zero") << skipped(u"0:0:0:0:0:0:0:0") << u"2001:db8::99"_s;
    QTest::newRow("glued to a word on the right") << skipped(u"2001:db8::1x") << u"2001:db8::99"_s;
    // The d before the colons and "bad" after them are hex digits, so d::bad would parse; the
    // letters in front of the d rule it out.
    QTest::newRow("word before ::") << skipped(u"std::bad") << u"2001:db8::99"_s;
    QTest::newRow("IPv4 with port") << skipped(u"192.168.0.1:8080") << u"2001:db8::99"_s;
    QTest::newRow("host with port") << skipped(u"http://example.com:8080/") << u"2001:db8::99"_s;
    // With 50 000 colons the address still lies well within the scan limit, so it has to be found
    // behind them.
    QTest::newRow("a long run of colons")
        << page(QString(50000, u':') + u" 2001:db8::99"_s) << u"2001:db8::99"_s;
    QTest::newRow("only a bad one") << page(u"1::2::3"_s) << QString();
    QTest::newRow("IPv4 only") << page(u"203.0.113.5"_s) << QString();
    QTest::newRow("empty reply") << QString() << QString();

    // Where the scan starts: after the header, as for IPv4.
    QTest::newRow("header is skipped")
        << u"HTTP/1.0 200 OK\r\nX-Addr: 2001:db8::9\r\n\r\n<p>2001:db8::1</p></html>"_s
        << u"2001:db8::1"_s;
    // Without an empty line there is no end of the header to skip to, so the address in the first
    // line counts.
    QTest::newRow("no header end: from the start")
        << u"X-Addr: 2001:db8::9\r\n<p>2001:db8::1</p>"_s << u"2001:db8::9"_s;

    // At most 99 999 characters are scanned: the CR LF after the header, the
    // filler, then the address; one cut by the limit is none, not a shorter one.
    const auto atLimit = [](qsizetype filler) {
        // The markup directly after the address ends it cleanly, so the filler length alone
        // decides how much of it is scanned.
        return u"HTTP/1.0 200 OK\n\r\n"_s + QString(filler, u' ') + u"2001:db8::12:3</html>"_s;
    };
    // 2001:db8::12:3 has 14 characters: 2 for CR LF, 99 983 of filler and 14 make exactly 99 999.
    QTest::newRow("address ends at the scan limit")
        << atLimit(99999 - 2 - 14) << u"2001:db8::12:3"_s;
    // One more blank pushes the final 3 past the limit. What remains, 2001:db8::12: with its
    // colon, must not be returned as 2001:db8::12.
    QTest::newRow("last digit beyond the scan limit") << atLimit(99999 - 2 - 13) << QString();
    // Here the scanned part ends in 2001:db8::12, a valid address by itself. The result is still
    // none, because the text goes on beyond the limit.
    QTest::newRow("cut at a colon by the scan limit") << atLimit(99999 - 2 - 12) << QString();
}

void Ipv6ScanTest::scan() {
    QFETCH(QString, reply);
    QFETCH(QString, address);
    // A reply without an address gives an empty string, matching the empty expected column.
    QCOMPARE(scanReplyAddress6(reply).value_or(QString()), address);
}

QTEST_GUILESS_MAIN(Ipv6ScanTest)
#include "ipv6_scan_test.moc"
