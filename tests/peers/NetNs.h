#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTest>

// A network and mount namespace of the test program's own, so that a test can
// give the computer any IPv6 addresses it likes: nothing outside changes, and
// everything goes when the program ends. Needs root (CAP_SYS_ADMIN) and ip(8).
//
// Inside: lo up; a veth pair whose end Interface ("nl0") is up and running,
// with its automatic link-local address, 192.0.2.1/24 (without an IPv4
// address besides loopback, getaddrinfo's AI_ADDRCONFIG hides every IPv4
// result of a name), privacy addresses enabled, no duplicate address
// detection; the other end has no IPv6 at all. /etc/hosts is a file of the
// namespace's own (setHostAddresses).
namespace peers::netns {

inline constexpr const char* Interface = "nl0";

// Call first in main(), before anything starts a thread: a namespace can only
// be entered by a single-threaded process as a whole. False, with failure(),
// when it could not be set up.
bool enter();
// Whether enter() succeeded.
bool inside();
// Whether enter() failed for want of the privilege (an ordinary user, or a
// container without CAP_SYS_ADMIN).
bool denied();
// Why enter() or the last address change failed, with the tool's output.
QString failure();

enum class Kind {
    Stable,
    // The preferred lifetime is over (preferred_lft 0); still valid.
    Deprecated,
    // Stable, and the kernel derives a temporary (privacy) address of its
    // prefix at once; it must be a /64. The temporary ones go with it.
    ManagesTemporary,
};

// "ADDR/PREFIX" on Interface, usable at once.
bool addAddress(const QString& addressWithPrefix, Kind kind = Kind::Stable);
bool removeAddress(const QString& addressWithPrefix);
// Removes every IPv6 address of Interface but the link-local one.
bool clearAddresses();
// The IPv6 addresses of Interface that the kernel marks temporary.
QList<QHostAddress> temporaryAddresses();
// The link-local address of Interface (without scope), null if none.
QHostAddress linkLocalAddress();

// Lets the name resolve to exactly these addresses through the namespace's
// /etc/hosts (an empty list removes it); localhost stays. Qt caches lookups
// for a minute, so a test that changes a name's addresses uses a new name.
bool setHostAddresses(const QString& name, const QList<QHostAddress>& addresses);

// Replaces the namespace's /etc/resolv.conf by a file with this text, so the
// resolver asks whatever server the test names.
bool setResolvConf(const QByteArray& text);

} // namespace peers::netns

// For the test's initTestCase(): skips without the privilege, fails when
// the namespace could not be set up although it was granted.
#define NETLARK_REQUIRE_NETNS()                                                                    \
    do {                                                                                           \
        if (!peers::netns::inside()) {                                                             \
            if (peers::netns::denied())                                                            \
                QSKIP("a network namespace of the test's own needs root (CAP_SYS_ADMIN)");         \
            QFAIL(qPrintable(peers::netns::failure()));                                            \
        }                                                                                          \
    } while (false)

// Like QTEST_GUILESS_MAIN, entering the namespace first.
#define NETLARK_NETNS_TEST_MAIN(TestObject)                                                        \
    int main(int argc, char* argv[]) {                                                             \
        peers::netns::enter();                                                                     \
        QCoreApplication app(argc, argv);                                                          \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
