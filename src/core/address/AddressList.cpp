/*
 * Lists the computer's own IPv4 addresses by resolving its host name, and compares two such lists.
 * The blocking and the asynchronous way share one replaceable source: while a function is
 * installed there, both take its list, and the resolver is asked only when it is empty.
 */
#include "core/address/AddressList.h"

#include "core/platform/NameLookup.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QObject>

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
                // With no growth, only an equal count makes a change: A, B to A, C sets diffAddr
                // to B and returns true, while A, B to A also sets B but returns false.
                changed = current.size() == last.size();
            }
        }
    }
    if (current.size() == 1 && current.first() == QLatin1String("127.0.0.1"))
        changed = false;
    return changed;
}

namespace {

QStringList ipv4Addresses(const NameAnswer& answer) {
    QStringList result;
    for (const QHostAddress& addr : answer.addresses) {
        if (addr.protocol() == QAbstractSocket::IPv4Protocol)
            result.append(addr.toString());
    }
    return result;
}

} // namespace

QStringList resolveOwnAddresses() {
    const QString name = QHostInfo::localHostName();
    if (name.isEmpty())
        return {};
    return ipv4Addresses(*NameLookup(name).wait(nullptr));
}

void lookUpLocalAddresses(std::unique_ptr<NameLookup>& lookup, QObject* receiver,
                          std::function<void(const QStringList&)> done) {
    // Comes first, so an earlier question is given up even when done is called at once below.
    lookup.reset();
    const QString name = QHostInfo::localHostName();
    // An empty name without a source also ends here: resolveOwnAddresses then returns an empty
    // list without a lookup.
    if (currentSource() || name.isEmpty()) {
        done(localAddresses());
        return;
    }
    lookup = std::make_unique<NameLookup>(name);
    lookup->onAnswer(receiver, [done = std::move(done)](const NameAnswer& answer) {
        done(ipv4Addresses(answer));
    });
}

void setLocalAddressSource(LocalAddressSource source) {
    currentSource() = std::move(source);
}

QStringList localAddresses() {
    const LocalAddressSource& source = currentSource();
    return source ? source() : resolveOwnAddresses();
}
