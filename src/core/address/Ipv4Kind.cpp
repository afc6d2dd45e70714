/*
 * Sorts an IPv4 address into its kind by comparing it with fixed network ranges, after turning
 * dotted text into a number where needed.
 */
#include "core/address/Ipv4Kind.h"

#include <QList>

namespace {

bool inNet(quint32 address, quint32 net, int prefix) {
    const quint32 mask = ~quint32(0) << (32 - prefix);
    return (address & mask) == net;
}

} // namespace

Ipv4Kind ipv4Kind(quint32 address) {
    if (inNet(address, 0x0a000000, 8) || inNet(address, 0xac100000, 12) ||
        inNet(address, 0xc0a80000, 16))
        return Ipv4Kind::Private;
    if (inNet(address, 0x64400000, 10))
        return Ipv4Kind::Shared;
    if (inNet(address, 0x7f000000, 8))
        return Ipv4Kind::Loopback;
    if (inNet(address, 0xa9fe0000, 16))
        return Ipv4Kind::LinkLocal;
    return Ipv4Kind::Public;
}

std::optional<Ipv4Kind> ipv4Kind(QStringView dotted) {
    const QList<QStringView> parts = dotted.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    quint32 address = 0;
    for (QStringView part : parts) {
        // Three digits at most keep value below 1000, so the sum cannot overflow before the range
        // test.
        if (part.isEmpty() || part.size() > 3)
            return std::nullopt;
        quint32 value = 0;
        for (QChar c : part) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + (c.unicode() - u'0');
        }
        if (value > 255)
            return std::nullopt;
        address = address << 8 | value;
    }
    return ipv4Kind(address);
}
