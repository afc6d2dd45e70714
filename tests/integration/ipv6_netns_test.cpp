// The computer's own IPv6 address on real interfaces, and nginx over IPv6,
// in a network namespace of the test's own (documentation prefixes only).
#include "core/address/Ipv6Local.h"
#include "peers/HttpServer.h"
#include "peers/NetNs.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QTcpSocket>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The kinds of addresses the interface list holds, as bits of a set.
enum EntryKind {
    Stable = 1,
    Temporary = 2,
    Deprecated = 4,
    UniqueLocal = 8,
    LinkLocal = 16,
    Loopback = 32,
};

// Lower than the stable address, so that taking either would change the
// choice. Temporary ones lie below it too: the kernel clears bit 0x02 of
// their first interface identifier byte.
const QString StableAddress = u"2001:db8:1:0:ffff:ffff:ffff:fffe"_s;
const QString DeprecatedAddress = u"2001:db8::d"_s;
const QString UniqueLocalAddress = u"fd00::1"_s;

EntryKind kindOf(const QHostAddress& address) {
    if (address.isLoopback())
        return Loopback;
    if (address.isLinkLocal())
        return LinkLocal;
    if (address.isEqual(QHostAddress(StableAddress)))
        return Stable;
    if (address.isEqual(QHostAddress(DeprecatedAddress)))
        return Deprecated;
    if (address.isEqual(QHostAddress(UniqueLocalAddress)))
        return UniqueLocal;
    return Temporary;
}

QString describe(const QList<InterfaceAddress>& entries) {
    QStringList lines;
    for (const InterfaceAddress& entry : entries)
        lines << entry.address.toString() + (entry.temporary ? u" temporary"_s : QString()) +
                     (entry.deprecated ? u" deprecated"_s : QString());
    return lines.join(u", "_s);
}

} // namespace

class Ipv6NetnsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void reportsEachKind_data();
    void reportsEachKind();
    void choosesTheStableAddress_data();
    void choosesTheStableAddress();
    void nginxOverIpv6_data();
    void nginxOverIpv6();

private:
    // Gives the interface the addresses of these kinds (link-local and
    // loopback are always there).
    bool configure(int kinds);
};

void Ipv6NetnsTest::initTestCase() {
    NETLARK_REQUIRE_NETNS();
}

void Ipv6NetnsTest::init() {
    QVERIFY2(peers::netns::clearAddresses(), qPrintable(peers::netns::failure()));
}

bool Ipv6NetnsTest::configure(int kinds) {
    if (kinds & (Stable | Temporary)) {
        if (!peers::netns::addAddress(StableAddress + u"/64"_s,
                                      peers::netns::Kind::ManagesTemporary))
            return false;
    }
    if ((kinds & Deprecated) &&
        !peers::netns::addAddress(DeprecatedAddress + u"/64"_s, peers::netns::Kind::Deprecated))
        return false;
    return !(kinds & UniqueLocal) || peers::netns::addAddress(UniqueLocalAddress + u"/64"_s);
}

void Ipv6NetnsTest::reportsEachKind_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("temporary");
    QTest::addColumn<bool>("deprecated");

    QTest::newRow("stable") << int(Stable) << false << false;
    QTest::newRow("temporary") << int(Temporary) << true << false;
    QTest::newRow("deprecated") << int(Deprecated) << false << true;
    QTest::newRow("unique-local") << int(UniqueLocal) << false << false;
    QTest::newRow("link-local") << int(LinkLocal) << false << false;
}

// What the kernel marks and Qt reports reaches the flags the choice rests on.
void Ipv6NetnsTest::reportsEachKind() {
    QFETCH(int, kind);
    QFETCH(bool, temporary);
    QFETCH(bool, deprecated);
    QVERIFY2(configure(Stable | Temporary | Deprecated | UniqueLocal),
             qPrintable(peers::netns::failure()));

    const QList<InterfaceAddress> entries = interfaceAddresses6();
    int found = 0;
    for (const InterfaceAddress& entry : entries) {
        if (kindOf(entry.address) != kind)
            continue;
        ++found;
        QCOMPARE(entry.temporary, temporary);
        QCOMPARE(entry.deprecated, deprecated);
    }
    QVERIFY2(found > 0, qPrintable(describe(entries)));
    if (kind == Temporary)
        QCOMPARE(found, peers::netns::temporaryAddresses().size());
}

void Ipv6NetnsTest::choosesTheStableAddress_data() {
    QTest::addColumn<int>("kinds");
    QTest::addColumn<QString>("expected"); // empty: nothing

    const int all = Stable | Temporary | Deprecated | UniqueLocal | LinkLocal | Loopback;
    QTest::newRow("every kind") << all << StableAddress;
    QTest::newRow("stable and its temporary ones")
        << (Stable | Temporary | LinkLocal | Loopback) << StableAddress;
    QTest::newRow("all but the stable one") << (all & ~Stable) << QString();
    QTest::newRow("deprecated and unique-local")
        << (Deprecated | UniqueLocal | LinkLocal | Loopback) << QString();
}

void Ipv6NetnsTest::choosesTheStableAddress() {
    QFETCH(int, kinds);
    QFETCH(QString, expected);
    QVERIFY2(configure(kinds), qPrintable(peers::netns::failure()));

    // The kernel keeps temporary addresses only beside the stable one they
    // derive from: a list without it is the real one with it left out.
    QList<InterfaceAddress> entries = interfaceAddresses6();
    entries.removeIf([kinds](const InterfaceAddress& e) { return !(kindOf(e.address) & kinds); });
    int listed = 0;
    for (const InterfaceAddress& entry : entries)
        listed |= kindOf(entry.address);
    QVERIFY2(listed == kinds, qPrintable(describe(entries)));

    QCOMPARE(chooseOwnIpv6(entries).value_or(QString()), expected);
}

void Ipv6NetnsTest::nginxOverIpv6_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QAbstractSocket::NetworkLayerProtocol>("protocol");
    QTest::addColumn<QByteArray>("caller");

    QTest::newRow("by address") << u"2001:db8:80::1"_s << QAbstractSocket::AnyIPProtocol
                                << QByteArray("2001:db8:80::1");
    QTest::newRow("by name over IPv6")
        << u"quelle.test"_s << QAbstractSocket::IPv6Protocol << QByteArray("2001:db8:80::1");
    QTest::newRow("by name over IPv4")
        << u"quelle.test"_s << QAbstractSocket::IPv4Protocol << QByteArray("127.0.0.1");
}

void Ipv6NetnsTest::nginxOverIpv6() {
    QFETCH(QString, host);
    QFETCH(QAbstractSocket::NetworkLayerProtocol, protocol);
    QFETCH(QByteArray, caller);
    const QHostAddress address(u"2001:db8:80::1"_s);
    QVERIFY2(peers::netns::addAddress(u"2001:db8:80::1/64"_s), qPrintable(peers::netns::failure()));
    QVERIFY2(peers::netns::setHostAddresses(u"quelle.test"_s,
                                            {QHostAddress(QHostAddress::LocalHost), address}),
             qPrintable(peers::netns::failure()));
    peers::HttpServer http;
    QVERIFY2(http.start({address}), http.output().constData());

    QTcpSocket socket;
    socket.connectToHost(host, http.port(), QIODevice::ReadWrite, protocol);
    QVERIFY2(socket.waitForConnected(5000), qPrintable(socket.errorString()));
    socket.write("GET / HTTP/1.0\r\nHost: quelle.test\r\n\r\n");
    QByteArray reply;
    while (socket.waitForReadyRead(5000))
        reply += socket.readAll();
    reply += socket.readAll();
    QVERIFY2(reply.startsWith("HTTP/1.1 200 OK\r\n"), reply.constData());
    // The caller's address as nginx saw it: a local destination is its own source.
    QVERIFY2(reply.endsWith("Ihre Adresse: " + caller + "</body></html>\n"), reply.constData());
}

NETLARK_NETNS_TEST_MAIN(Ipv6NetnsTest)

#include "ipv6_netns_test.moc"
