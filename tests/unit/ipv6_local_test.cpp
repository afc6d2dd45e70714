// The computer's own IPv6 address: which interface address is published.
#include "core/address/Ipv6Local.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

class Ipv6LocalTest : public QObject {
    Q_OBJECT

private slots:
    void choose_data();
    void choose();
    void ownNamespace();
};

namespace {

// "address" or "address temporary" / "address deprecated".
QList<InterfaceAddress> entries(const QStringList& lines) {
    // The first word is the address; the flags may follow in any order or together, and a line
    // without them gives a stable, preferred entry.
    QList<InterfaceAddress> result;
    for (const QString& line : lines) {
        const QStringList parts = line.split(u' ');
        InterfaceAddress entry;
        entry.address = QHostAddress(parts[0]);
        entry.temporary = parts.contains(u"temporary"_s);
        entry.deprecated = parts.contains(u"deprecated"_s);
        result.append(entry);
    }
    return result;
}

} // namespace

void Ipv6LocalTest::choose_data() {
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("chosen"); // empty: none

    // The kernel lists the newest address first: here the privacy one.
    QTest::newRow("stable, not temporary")
        << QStringList{u"2001:db8::1c2d:3e4f:5a6b:7c8d temporary"_s,
                       u"2001:db8::21a:2bff:fe3c:4d5e"_s}
        << u"2001:db8::21a:2bff:fe3c:4d5e"_s;
    QTest::newRow("not deprecated")
        << QStringList{u"2001:db8:1::7 deprecated"_s, u"2001:db8:2::9"_s} << u"2001:db8:2::9"_s;
    QTest::newRow("not unique-local")
        << QStringList{u"fc00::1"_s, u"fd12:3456::3"_s, u"2001:db8:9::5"_s} << u"2001:db8:9::5"_s;
    // fe80 and febf are the two ends of the link-local range fe80::/10.
    QTest::newRow("not link-local")
        << QStringList{u"fe80::1"_s, u"febf::2"_s, u"2001:db8:9::5"_s} << u"2001:db8:9::5"_s;
    QTest::newRow("not loopback or multicast")
        << QStringList{u"::1"_s, u"ff02::1"_s, u"ff0e::1"_s, u"2001:db8:9::5"_s}
        << u"2001:db8:9::5"_s;
    // The order is numeric, not that of the text: ::1234 has a zero fifth group and so comes
    // before ::21a:2bff:fe3c:4d5e, whose fifth group is 21a. ::1000 is lower still but temporary.
    QTest::newRow("lowest of the stable ones")
        << QStringList{u"2001:db8::21a:2bff:fe3c:4d5e"_s, u"2001:db8::1234"_s,
                       u"2001:db8::1000 temporary"_s}
        << u"2001:db8::1234"_s;
    QTest::newRow("lowest, in the other order")
        << QStringList{u"2001:db8::1000 temporary"_s, u"2001:db8::1234"_s,
                       u"2001:db8::21a:2bff:fe3c:4d5e"_s}
        << u"2001:db8::1234"_s;
    // Both lie in 2000::/3, whose first group runs from 2000 to 3fff; 2002 is the lower one.
    QTest::newRow("across the 2000::/3 range")
        << QStringList{u"3fff:ffff::1"_s, u"2002:c000:201::1"_s} << u"2002:c000:201::1"_s;
    QTest::newRow("published compressed")
        << QStringList{u"2001:0DB8:0:0:1:0:0:1"_s} << u"2001:db8::1:0:0:1"_s;

    QTest::newRow("only temporary and deprecated")
        << QStringList{u"2001:db8::1c2d temporary"_s, u"2001:db8::7 deprecated"_s,
                       u"2001:db8::8 temporary deprecated"_s}
        << QString();
    // 1fff and 4000 are the first groups just below and just above the range.
    QTest::newRow("outside 2000::/3")
        << QStringList{u"1fff::1"_s, u"4000::1"_s, u"fec0::1"_s, u"::"_s} << QString();
    QTest::newRow("IPv4 and IPv4-mapped")
        << QStringList{u"203.0.113.5"_s, u"::ffff:203.0.113.5"_s} << QString();
    QTest::newRow("no addresses") << QStringList{} << QString();
}

void Ipv6LocalTest::choose() {
    QFETCH(QStringList, listed);
    QFETCH(QString, chosen);
    // No choice becomes an empty string, which is how the rows write "none".
    QCOMPARE(chooseOwnIpv6(entries(listed)).value_or(QString()), chosen);
}

namespace {

// Starts the program directly, without a shell, and splits at each single space, so quoting and
// arguments with spaces don't work. The command's error output goes to the test's own. A program
// that can't be started, times out, crashes or returns non-zero gives false.
bool run(const QString& command) {
    const QStringList words = command.split(u' ');
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(words.first(), words.mid(1));
    return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

// The system's own entries, in a network namespace of the test's own: a
// deprecated, a temporary (made by the kernel from a mngtmpaddr address), a
// unique-local and two stable addresses, one on an interface that is down.
// The lowest addresses are the ones that must not be chosen.
void Ipv6LocalTest::ownNamespace() {
    if (::geteuid() != 0)
        QSKIP("a network namespace needs root");
    // unshare() moves the calling thread alone, so the namespace to return to is the thread's, not
    // the process's. O_CLOEXEC keeps the descriptor out of the commands started below.
    const int saved = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    QVERIFY(saved >= 0);
    if (::unshare(CLONE_NEWNET) != 0) {
        ::close(saved);
        // QSKIP returns from the function and the scope guard doesn't exist yet, hence the close
        // by hand before it. From the guard on, every exit, a failed QVERIFY included, restores
        // the namespace.
        QSKIP("no network namespaces here");
    }
    // Only this thread moved; the commands it starts run in its namespace.
    const auto back = qScopeGuard([saved] {
        ::setns(saved, CLONE_NEWNET);
        ::close(saved);
    });

    // The order matters: both ends of the nl0 pair go up so that it has a link, and use_tempaddr
    // is set before the mngtmpaddr address that needs it. nl2 is never set up. nodad skips
    // duplicate detection, so addresses are usable at once, and preferred_lft 0 makes ::7
    // deprecated from the start. The base address sits almost at the top of its /64, so the
    // kernel's random temporary one is practically certain to be lower and would win if its flag
    // were ignored.
    const QStringList setup{
        u"ip link add nl0 type veth peer name nl1"_s,
        u"ip link set nl0 up"_s,
        u"ip link set nl1 up"_s,
        u"ip link add nl2 type veth peer name nl3"_s,
        u"sysctl -q -w net.ipv6.conf.nl0.use_tempaddr=2"_s,
        u"ip addr add 2001:db8::1/64 dev nl2 nodad"_s,
        u"ip addr add 2001:db8::7/64 dev nl0 preferred_lft 0 valid_lft 600 nodad"_s,
        u"ip addr add 2001:db8:1::ffff:ffff:ffff:fffe/64 dev nl0 mngtmpaddr nodad"_s,
        u"ip addr add fd00::3/64 dev nl0 nodad"_s,
        u"ip addr add 2001:db8:9::9/64 dev nl0 preferred_lft 500 valid_lft 1000 nodad"_s,
    };
    // Later commands build on earlier ones, so the first failure ends the test and names the
    // command.
    for (const QString& command : setup)
        QVERIFY2(run(command), qPrintable(command));

    // The kernel makes the temporary address a moment later.
    const QHostAddress base(u"2001:db8:1::ffff:ffff:ffff:fffe"_s);
    // Reads the system's list anew on each call; the wait below evaluates it repeatedly until the
    // kernel has added the address.
    const auto temporaries = [&] {
        QList<QHostAddress> found;
        for (const InterfaceAddress& entry : interfaceAddresses6()) {
            if (entry.temporary)
                found.append(entry.address);
        }
        return found;
    };
    QTRY_COMPARE_WITH_TIMEOUT(temporaries().size(), 1, 10000);
    QVERIFY(temporaries().first().isInSubnet(base, 64));

    // One snapshot serves the checks and the final choice, and find() returns pointers into it, so
    // it must stay unchanged while they are used.
    const QList<InterfaceAddress> listed = interfaceAddresses6();
    const auto find = [&](const QString& text) -> const InterfaceAddress* {
        for (const InterfaceAddress& entry : listed) {
            if (entry.address == QHostAddress(text))
                return &entry;
        }
        return nullptr;
    };
    QVERIFY2(!find(u"2001:db8::1"_s), "an interface that is down");
    QVERIFY(find(u"2001:db8::7"_s) && find(u"2001:db8::7"_s)->deprecated);
    // The unique-local address is expected in the list as well: leaving it out is the job of the
    // choice, not of the listing. Comparison is by address value, so the spelling doesn't matter.
    for (const QString& stable : {base.toString(), u"fd00::3"_s, u"2001:db8:9::9"_s}) {
        const InterfaceAddress* entry = find(stable);
        QVERIFY2(entry && !entry->temporary && !entry->deprecated, qPrintable(stable));
    }
    // Of the two stable global addresses, 2001:db8:1 is below 2001:db8:9. The fourth group is a
    // single zero and is therefore written as 0, not as "::".
    QCOMPARE(chooseOwnIpv6(listed).value_or(QString()), u"2001:db8:1:0:ffff:ffff:ffff:fffe"_s);
}

QTEST_GUILESS_MAIN(Ipv6LocalTest)
#include "ipv6_local_test.moc"
