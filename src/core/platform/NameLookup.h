#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class CancelToken;
class QObject;

// What the resolver said of a name: its addresses in the resolver's order
// (none when it does not know the name, or gave no answer), and when asked
// for, the name in full.
struct NameAnswer {
    QList<QHostAddress> addresses;
    QString canonicalName;
};

// One question to the resolver, asked on a thread of its own that nobody
// ever waits for: giving the lookup up (or destroying it) ends every wait for
// it at once, and the thread ends unseen whenever the resolver answers. So a
// resolver that never answers holds up neither the event loop nor a close.
class NameLookup {
public:
    // Starts asking for host: its addresses, with canonical its full name.
    explicit NameLookup(const QString& host, bool canonical = false);
    ~NameLookup();
    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;

    // done runs once with the answer on receiver's thread, through its event
    // loop, unless the lookup is given up before. The lookup must not outlive
    // receiver.
    void onAnswer(QObject* receiver, std::function<void(const NameAnswer&)> done);
    // Blocks until the answer comes; none when the token is cancelled first.
    std::optional<NameAnswer> wait(CancelToken* token);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The first address of the family in the list; null when none.
QHostAddress firstOfFamily(const QList<QHostAddress>& addresses,
                           QAbstractSocket::NetworkLayerProtocol family);
