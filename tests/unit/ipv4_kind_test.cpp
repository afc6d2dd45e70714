// Which IPv4 addresses count as public and which as the line's own network.
#include "core/address/Ipv4Kind.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Turns the result into text so that a failed comparison prints a word. Expected and actual values
// both pass through here, so a new enumerator needs its own case: two kinds without one would both
// become "?" and compare equal.
QString kindName(std::optional<Ipv4Kind> kind) {
    if (!kind)
        return u"none"_s;
    switch (*kind) {
    case Ipv4Kind::Public:
        return u"public"_s;
    case Ipv4Kind::Private:
        return u"private"_s;
    case Ipv4Kind::Shared:
        return u"shared"_s;
    case Ipv4Kind::Loopback:
        return u"loopback"_s;
    case Ipv4Kind::LinkLocal:
        return u"link-local"_s;
    }
    return u"?"_s;
}

} // namespace

class Ipv4KindTest : public QObject {
    Q_OBJECT

private slots:
    void kind_data();
    void kind();
};

void Ipv4KindTest::kind_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("kind");

    const std::optional<Ipv4Kind> none;
    // The address doubles as the row name, which is why the empty address further down gets its
    // row by hand.
    const auto row = [](const QString& address, std::optional<Ipv4Kind> kind) {
        QTest::newRow(qPrintable(address)) << address << kindName(kind);
    };
    // Each range with its first and last address and its neighbours outside.
    row(u"84.130.12.7"_s, Ipv4Kind::Public);
    row(u"9.255.255.255"_s, Ipv4Kind::Public);
    row(u"10.0.0.0"_s, Ipv4Kind::Private);
    row(u"10.255.255.255"_s, Ipv4Kind::Private);
    row(u"11.0.0.0"_s, Ipv4Kind::Public);
    row(u"172.15.255.255"_s, Ipv4Kind::Public);
    row(u"172.16.0.0"_s, Ipv4Kind::Private);
    row(u"172.31.255.255"_s, Ipv4Kind::Private);
    row(u"172.32.0.0"_s, Ipv4Kind::Public);
    row(u"192.167.255.255"_s, Ipv4Kind::Public);
    row(u"192.168.0.0"_s, Ipv4Kind::Private);
    row(u"192.168.255.255"_s, Ipv4Kind::Private);
    row(u"192.169.0.0"_s, Ipv4Kind::Public);
    row(u"100.63.255.255"_s, Ipv4Kind::Public);
    row(u"100.64.0.0"_s, Ipv4Kind::Shared);
    row(u"100.127.255.255"_s, Ipv4Kind::Shared);
    row(u"100.128.0.0"_s, Ipv4Kind::Public);
    row(u"126.255.255.255"_s, Ipv4Kind::Public);
    row(u"127.0.0.1"_s, Ipv4Kind::Loopback);
    row(u"127.255.255.255"_s, Ipv4Kind::Loopback);
    row(u"128.0.0.0"_s, Ipv4Kind::Public);
    row(u"169.253.255.255"_s, Ipv4Kind::Public);
    row(u"169.254.0.0"_s, Ipv4Kind::LinkLocal);
    row(u"169.254.255.255"_s, Ipv4Kind::LinkLocal);
    row(u"169.255.0.0"_s, Ipv4Kind::Public);
    // The documentation networks are what the tests' sources report.
    row(u"203.0.113.5"_s, Ipv4Kind::Public);
    row(u"010.001.002.003"_s, Ipv4Kind::Private);

    row(u"1.2.3"_s, none);
    row(u"1.2.3.4.5"_s, none);
    row(u"1.2.3.256"_s, none);
    row(u"1..3.4"_s, none);
    // Three digits are the most a number may have, even when the extra ones are zeros.
    row(u"1.2.3.0004"_s, none);
    row(u"a.b.c.d"_s, none);
    row(u"-1.2.3.4"_s, none);
    QTest::newRow("empty") << QString() << kindName(none);
}

void Ipv4KindTest::kind() {
    QFETCH(QString, address);
    QFETCH(QString, kind);
    QCOMPARE(kindName(ipv4Kind(QStringView(address))), kind);
}

QTEST_GUILESS_MAIN(Ipv4KindTest)
#include "ipv4_kind_test.moc"
