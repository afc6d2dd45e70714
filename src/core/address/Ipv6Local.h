#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <optional>

// One address of one of the computer's interfaces, as far as choosing the
// address to publish goes.
struct InterfaceAddress {
    QHostAddress address;
    bool temporary = false;  // a privacy address (RFC 8981): replaced within a day
    bool deprecated = false; // its preferred lifetime is over: on its way out
};

// Whether the address lies in 2000::/3, where every global unicast address
// is handed out from; loopback, link-local, unique-local, multicast and
// IPv4-mapped addresses all lie outside it.
bool isGlobalUnicast6(const QHostAddress& address);

// The IPv6 address to publish: of the global unicast addresses that are
// neither temporary nor deprecated, the numerically lowest. The lowest, not
// the first listed: the kernel's order changes as addresses are renewed, and
// every change of the choice would publish anew. In the form of formatIpv6;
// nothing when there is none.
std::optional<QString> chooseOwnIpv6(const QList<InterfaceAddress>& entries);

// The IPv6 addresses of the interfaces that are up and running.
QList<InterfaceAddress> interfaceAddresses6();
