/*
 * Lists the IPv6 addresses of the running interfaces and picks the one to publish.
 * interfaceAddresses6 marks each entry as temporary or deprecated, and chooseOwnIpv6 relies on
 * those marks, so the choice itself can run on any list without asking the system.
 */
#include "core/address/Ipv6Local.h"
#include "core/address/Ipv6Scan.h"

#include <QDeadlineTimer>
#include <QNetworkInterface>

namespace {

Ipv6Groups groupsOf(const QHostAddress& address) {
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    Ipv6Groups groups{};
    for (int i = 0; i < 8; ++i)
        groups[i] = quint16(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    return groups;
}

} // namespace

bool isGlobalUnicast6(const QHostAddress& address) {
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    // The top three bits must be 001, so the first byte is 0x20 to 0x3f: 2001:: passes, while
    // fe80:: gives 0xe0 and fails.
    return (address.toIPv6Address()[0] & 0xe0) == 0x20;
}

std::optional<QString> chooseOwnIpv6(const QList<InterfaceAddress>& entries) {
    std::optional<Ipv6Groups> best;
    for (const InterfaceAddress& entry : entries) {
        if (entry.temporary || entry.deprecated || !isGlobalUnicast6(entry.address))
            continue;
        const Ipv6Groups groups = groupsOf(entry.address);
        // Arrays compare group by group from the most significant one, which is the numeric order
        // of the addresses.
        if (!best || groups < *best)
            best = groups;
    }
    if (!best)
        return std::nullopt;
    return formatIpv6(*best);
}

QList<InterfaceAddress> interfaceAddresses6() {
    QList<InterfaceAddress> result;
    const auto wanted = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        // Both flags are required; an interface that is up but not running is skipped.
        if ((iface.flags() & wanted) != wanted)
            continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv6Protocol)
                continue;
            InterfaceAddress item;
            item.address = entry.ip();
            item.deprecated = entry.isLifetimeKnown() && entry.preferredLifetime().hasExpired();
            // Qt has no flag of its own for privacy addresses; it marks them,
            // like deprecated and link-local ones, as not fit for the DNS.
            item.temporary = !item.deprecated && isGlobalUnicast6(item.address) &&
                             entry.dnsEligibility() == QNetworkAddressEntry::DnsIneligible;
            result.append(item);
        }
    }
    return result;
}
