/*
 * Takes snapshots of the computer's IPv4 addresses and decides whether two of them differ enough
 * to matter. localAddresses asks the installed source function, or the resolver when that function
 * is empty, and the source is shared by the whole process.
 */
#include "AddressList.h"

#include <QHostAddress>
#include <QHostInfo>

namespace {

LocalAddressSource& currentSource() {
    static LocalAddressSource source;
    return source;
}

} // namespace

bool addressListChanged(const QStringList& current, const QStringList& last, QString& diffAddr) {
    bool changed = false;
    if (current.size() > last.size()) {
        changed = true;
        for (const QString& addr : current) {
            if (!last.contains(addr))
                diffAddr = addr;
        }
    } else {
        for (const QString& addr : last) {
            if (!current.contains(addr)) {
                diffAddr = addr;
                // A list that merely shrank yields an address but no change: {A, B} to {A} sets
                // diffAddr to B and returns false, while {A} to {B} returns true.
                changed = current.size() == last.size();
            }
        }
    }
    // Overrides only the result; diffAddr keeps what the loops assigned.
    if (current.size() == 1 && current.first() == QLatin1String("127.0.0.1"))
        changed = false;
    return changed;
}

QStringList resolveOwnAddresses() {
    QStringList result;
    const QString name = QHostInfo::localHostName();
    if (name.isEmpty())
        return result;
    const QHostInfo info = QHostInfo::fromName(name);
    for (const QHostAddress& addr : info.addresses()) {
        if (addr.protocol() == QAbstractSocket::IPv4Protocol)
            result.append(addr.toString());
    }
    return result;
}

void setLocalAddressSource(LocalAddressSource source) {
    currentSource() = std::move(source);
}

QStringList localAddresses() {
    const LocalAddressSource& source = currentSource();
    return source ? source() : resolveOwnAddresses();
}
