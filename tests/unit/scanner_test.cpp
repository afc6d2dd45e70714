// The reply scanner and the end test of the address source's page.
#include "ReplyScanner.h"

#include <QTest>

using namespace Qt::StringLiterals;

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
    QTest::newRow("leading zeros") << page(u"084.001.002.003"_s) << u"84.1.2.3"_s;
    QTest::newRow("three characters before the dot") << page(u"1084.2.3.4"_s) << u"84.2.3.4"_s;
    QTest::newRow("fourth too large, next one wins")
        << page(u"1.2.3.456 und 5.6.7.8"_s) << u"5.6.7.8"_s;
    QTest::newRow("fourth longest prefix too large") << page(u"1.2.3.45678"_s) << QString();
    QTest::newRow("fourth cut before letter") << page(u"1.2.3.45x"_s) << u"1.2.3.45"_s;
    QTest::newRow("fourth 255") << page(u"1.2.3.255"_s) << u"1.2.3.255"_s;
    QTest::newRow("fourth 256") << page(u"1.2.3.256"_s) << QString();
    QTest::newRow("fourth ends at a sign") << page(u"1.2.3.4-5"_s) << u"1.2.3.4"_s;
    QTest::newRow("middle parts unchecked") << page(u"10.999.3.4"_s) << u"10.999.3.4"_s;
    QTest::newRow("version string skipped")
        << page(u"Apache/1.3.27 (Unix) Ihre Adresse: 84.130.12.7"_s) << u"84.130.12.7"_s;
    QTest::newRow("three parts at the end") << page(u"1.2.3"_s) << QString();
    QTest::newRow("no dot") << page(u"keine Adresse"_s) << QString();
    QTest::newRow("empty reply") << QString() << QString();

    // The text conversion: blanks, sign, "$" hex, 32-bit range.
    QTest::newRow("negative first") << page(u"x-5.2.3.4"_s) << u"-5.2.3.4"_s;
    QTest::newRow("blanks before third") << page(u"1.2.  3.4"_s) << u"1.2.3.4"_s;
    QTest::newRow("negative third") << page(u"1.2.-3.4"_s) << u"1.2.-3.4"_s;
    QTest::newRow("hex first and fourth") << page(u"$10.2.3.$FF"_s) << u"16.2.3.255"_s;
    QTest::newRow("largest third") << page(u"1.2.2147483647.4"_s) << u"1.2.2147483647.4"_s;
    QTest::newRow("smallest third") << page(u"1.2.-2147483648.4"_s) << u"1.2.-2147483648.4"_s;
    QTest::newRow("third overflows") << page(u"1.2.2147483648.4"_s) << QString();
    QTest::newRow("trailing blank in second") << page(u"1.2 .3.4"_s) << QString();

    // A large fourth part stays in O4 when a later one does not convert.
    QTest::newRow("earlier large fourth kept") << page(u"1.2.3.999 und 9.9.9.x"_s) << QString();
    QTest::newRow("dots before the candidate") << page(u"...1.2.3.4"_s) << u"1.2.3.4"_s;

    // Where the scan starts.
    QTest::newRow("header is skipped")
        << u"HTTP/1.0 200 OK\r\nX-Addr: 9.8.7.6\r\n\r\n<p>1.2.3.4</p></html>"_s << u"1.2.3.4"_s;
    QTest::newRow("no header end: from the start")
        << u"X-Addr: 9.8.7.6\r\n<p>1.2.3.4</p></html>"_s << u"9.8.7.6"_s;
    QTest::newRow("bare LF header end") << u"a 9.8.7.6\n\r\n1.2.3.4</html>"_s << u"1.2.3.4"_s;

    // At most 99 999 characters are scanned: here the CR LF after the header,
    // the filler, then the address.
    const auto atLimit = [](qsizetype filler) {
        return u"HTTP/1.0 200 OK\n\r\n"_s + QString(filler, u'x') + u"1.2.3.4</html>"_s;
    };
    QTest::newRow("address ends at the scan limit") << atLimit(99999 - 2 - 7) << u"1.2.3.4"_s;
    QTest::newRow("last digit beyond the scan limit") << atLimit(99999 - 2 - 6) << QString();
}

void ScannerTest::scan() {
    QFETCH(QString, reply);
    QFETCH(QString, address);
    QCOMPARE(scanReplyAddress(reply).value_or(QString()), address);
}

void ScannerTest::complete_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("complete");

    QTest::newRow("html, 18 after") << u"<html>x</html>"_s + QString(18, u' ') << true;
    QTest::newRow("html, 19 after") << u"<html>x</html>"_s + QString(19, u' ') << false;
    QTest::newRow("body, 18 after") << u"<body>x</body>"_s + QString(18, u'.') << true;
    QTest::newRow("body, 19 after") << u"<body>x</body>"_s + QString(19, u'.') << false;
    QTest::newRow("upper case") << u"<HTML>x</HTML>\r\n"_s << true;
    QTest::newRow("mixed case") << u"x</BoDy>"_s << true;
    QTest::newRow("shorter than the tail") << u"/html>"_s << true;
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
