// The address-list comparison, the computer's own addresses and host:port
// fields.
#include "core/address/AddressList.h"
#include "core/platform/HostPort.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QSet>
#include <QTest>

#include <arpa/inet.h>
#include <netdb.h>

using namespace Qt::StringLiterals;

// Checks the address code in three groups. The comparison is run on fixed lists, the computer's
// own addresses are held against the C library and a replaced source, and host:port splitting is
// run on a table of texts. The own-address tests depend on the machine: they accept an empty
// result or skip where the host name has no IPv4 address.
class AddressListTest : public QObject {
    Q_OBJECT

private slots:
    void compare_data();
    void compare();
    void ownAddresses();
    void ownAddressesMatchTheSystemResolver();
    void replaceableSource();
    void hostPort_data();
    void hostPort();
};

// The rows fix two separate results. The flag tells whether the change counts, while diffAddr
// names an address even when it does not: the last one that vanished, or else the last new one.
void AddressListTest::compare_data() {
    QTest::addColumn<QStringList>("last");
    QTest::addColumn<QStringList>("current");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("diffAddr"); // "untouched": the caller's value stays

    // This text equals no address, so a row can tell "nothing written" from "an address written".
    const QString untouched = u"untouched"_s;
    QTest::newRow("first address")
        << QStringList{} << QStringList{u"10.0.0.7"_s} << true << u"10.0.0.7"_s;
    QTest::newRow("replaced") << QStringList{u"10.0.0.7"_s} << QStringList{u"10.0.0.9"_s} << true
                              << u"10.0.0.7"_s;
    // Losing an address without gaining one is no change, yet the lost one is still named.
    QTest::newRow("one given up") << QStringList{u"10.0.0.7"_s, u"192.168.0.2"_s}
                                  << QStringList{u"192.168.0.2"_s} << false << u"10.0.0.7"_s;
    // A list holding nothing but loopback does not count as a new address.
    QTest::newRow("only loopback left")
        << QStringList{u"10.0.0.7"_s} << QStringList{u"127.0.0.1"_s} << false << u"10.0.0.7"_s;
    QTest::newRow("only loopback, first check")
        << QStringList{} << QStringList{u"127.0.0.1"_s} << false << u"127.0.0.1"_s;
    QTest::newRow("other order") << QStringList{u"10.0.0.7"_s, u"192.168.0.2"_s}
                                 << QStringList{u"192.168.0.2"_s, u"10.0.0.7"_s} << false
                                 << untouched;
    // The lists hold the same address, so there is none to name, but two entries against one still
    // count as a change.
    QTest::newRow("duplicate counts twice")
        << QStringList{u"10.0.0.7"_s} << QStringList{u"10.0.0.7"_s, u"10.0.0.7"_s} << true
        << untouched;
    QTest::newRow("same") << QStringList{u"10.0.0.7"_s} << QStringList{u"10.0.0.7"_s} << false
                          << untouched;
    QTest::newRow("both empty") << QStringList{} << QStringList{} << false << untouched;
    QTest::newRow("resolver failed")
        << QStringList{u"10.0.0.7"_s, u"10.0.0.8"_s} << QStringList{} << false << u"10.0.0.8"_s;
    QTest::newRow("two new, last one named")
        << QStringList{u"10.0.0.7"_s} << QStringList{u"10.0.0.8"_s, u"10.0.0.7"_s, u"10.0.0.9"_s}
        << true << u"10.0.0.9"_s;
    QTest::newRow("two replaced, last vanished named")
        << QStringList{u"10.0.0.1"_s, u"10.0.0.2"_s} << QStringList{u"10.0.0.3"_s, u"10.0.0.4"_s}
        << true << u"10.0.0.2"_s;
    // Loopback is only disregarded when it stands alone.
    QTest::newRow("loopback beside another counts")
        << QStringList{u"10.0.0.7"_s} << QStringList{u"10.0.0.7"_s, u"127.0.0.1"_s} << true
        << u"127.0.0.1"_s;
}

void AddressListTest::compare() {
    QFETCH(QStringList, last);
    QFETCH(QStringList, current);
    QFETCH(bool, changed);
    QFETCH(QString, diffAddr);

    QString diff = u"untouched"_s;
    // The call takes the current list first, the reverse of the column order above.
    QCOMPARE(addressListChanged(current, last, diff), changed);
    QCOMPARE(diff, diffAddr);
}

void AddressListTest::ownAddresses() {
    // Whatever the host name resolves to here: dotted-decimal IPv4 only.
    const QStringList own = resolveOwnAddresses();
    for (const QString& addr : own) {
        QHostAddress parsed;
        QVERIFY2(parsed.setAddress(addr), qPrintable(addr));
        QCOMPARE(parsed.protocol(), QAbstractSocket::IPv4Protocol);
        // Printing the parsed address must give the same text back, so another spelling of the
        // same address would fail.
        QCOMPARE(parsed.toString(), addr);
    }
    // This needs the default source; replaceableSource() puts it back after its own check.
    QCOMPARE(localAddresses(), own);
}

// The IPv4 addresses the C library gives for the name, asked directly.
static QSet<QString> systemIPv4Addresses(const QString& name) {
    // A set, because neither order nor repeats matter for the comparison.
    QSet<QString> result;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name.toLocal8Bit().constData(), nullptr, &hints, &list) != 0)
        return result;
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            result.insert(QString::fromLatin1(text));
    }
    ::freeaddrinfo(list);
    return result;
}

void AddressListTest::ownAddressesMatchTheSystemResolver() {
    const QString name = QHostInfo::localHostName();
    const QSet<QString> expected = systemIPv4Addresses(name);
    // A failed lookup also gives an empty set, so a machine without a usable name skips here and
    // does not fail.
    if (expected.isEmpty())
        QSKIP("the host name has no IPv4 address on this machine");
    const QStringList own = resolveOwnAddresses();
    QVERIFY2(!own.isEmpty(), qPrintable(name));
    QCOMPARE(QSet<QString>(own.begin(), own.end()), expected);
}

void AddressListTest::replaceableSource() {
    // The repeated address shows that the list of a source is handed on as it is, duplicates
    // included.
    const QStringList fed{u"10.1.2.3"_s, u"10.1.2.3"_s, u"192.168.7.1"_s};
    setLocalAddressSource([fed] { return fed; });
    QCOMPARE(localAddresses(), fed);
    // An empty function brings the resolver back. The source is set through a free function and
    // would otherwise stay in force for later tests.
    setLocalAddressSource({});
    QCOMPARE(localAddresses(), resolveOwnAddresses());
}

void AddressListTest::hostPort_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port"); // 0: not a usable port

    // Without a colon the default port 21 applies, which hostPort() passes in.
    QTest::newRow("host only") << u"ftp.example.org"_s << u"ftp.example.org"_s << 21;
    QTest::newRow("with port") << u"127.0.0.1:2121"_s << u"127.0.0.1"_s << 2121;
    QTest::newRow("highest port") << u"h:65535"_s << u"h"_s << 65535;
    QTest::newRow("port 0") << u"h:0"_s << u"h"_s << 0;
    // One above the 16-bit range: cut to 16 bits it would be 0 as well, so 0 is the expected
    // result either way.
    QTest::newRow("port too large") << u"h:65536"_s << u"h"_s << 0;
    // Six digits are refused even though their value, 80, would be a valid port.
    QTest::newRow("port too long") << u"h:000080"_s << u"h"_s << 0;
    // A colon with nothing after it is an unusable port and does not fall back to 21.
    QTest::newRow("empty port") << u"h:"_s << u"h"_s << 0;
    QTest::newRow("port with letters") << u"h:8o"_s << u"h"_s << 0;
    QTest::newRow("port with sign") << u"h:+80"_s << u"h"_s << 0;
    QTest::newRow("empty") << QString() << QString() << 21;
    // The brackets are taken off, and the colons inside them do not start a port.
    QTest::newRow("IPv6 literal") << u"[2001:db8::1]"_s << u"2001:db8::1"_s << 21;
    QTest::newRow("IPv6 literal, port") << u"[2001:db8::1]:8080"_s << u"2001:db8::1"_s << 8080;
    QTest::newRow("IPv6 literal, junk after") << u"[::1]x"_s << u"::1"_s << 0;
    QTest::newRow("IPv6 literal, empty port") << u"[::1]:"_s << u"::1"_s << 0;
}

void AddressListTest::hostPort() {
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    const HostPort result = splitHostPort(text, 21);
    QCOMPARE(result.host, host);
    QCOMPARE(int(result.port), port);
}

QTEST_GUILESS_MAIN(AddressListTest)
#include "address_list_test.moc"
