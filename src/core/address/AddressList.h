#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class NameLookup;
class QObject;

// Whether the computer's address set counts as changed between the previous
// check (last) and this one (current). diffAddr is assigned only when an
// address is in one list and not in the other: the last new address when the
// list grew, else the last vanished one. A list of only the loopback address
// never counts as a change.
bool addressListChanged(const QStringList& current, const QStringList& last, QString& diffAddr);

// The IPv4 addresses that the computer's own host name resolves to, in
// resolver order, dotted-decimal; empty when that fails. Blocks while the
// resolver works.
QStringList resolveOwnAddresses();

// Where the form takes the computer's own addresses from: resolveOwnAddresses
// unless a test installed another source (an empty function restores it).
using LocalAddressSource = std::function<QStringList()>;
void setLocalAddressSource(LocalAddressSource source);
QStringList localAddresses();

// localAddresses() without a wait on the calling thread: done gets the list
// at once from a source a test installed, else on receiver's thread once the
// resolver has answered. Resetting lookup gives the question up.
void lookUpLocalAddresses(std::unique_ptr<NameLookup>& lookup, QObject* receiver,
                          std::function<void(const QStringList&)> done);
