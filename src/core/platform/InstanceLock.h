#pragma once

#include "core/platform/SafeFile.h"

#include <QLockFile>
#include <QObject>
#include <QString>

class QLocalServer;

// One program per settings file: a lock file beside the settings file. Only a
// holder that is no longer running frees it (a crashed program's lock), never
// its age, so a long-running service keeps it.
class InstanceLock {
public:
    enum class State {
        Ours,        // this process holds it now
        Held,        // another process holds it: see holder()
        Unavailable, // no lock file can be made there (a read-only folder)
        Refused      // a symbolic link stands at its name: see refusal()
    };
    struct Holder {
        qint64 pid = 0;
        QString program; // the holder's executable name, e.g. "netlarkd"
        QString host;
    };

    explicit InstanceLock(const QString& settingsFile);

    State acquire();
    const Holder& holder() const { return m_holder; }
    const safefile::FileError& refusal() const { return m_refusal; }
    const QString& fileName() const { return m_fileName; }

    // "netlark.ini" -> "netlark.ini.lock", beside the file its links point to.
    static QString lockFileFor(const QString& settingsFile);

private:
    QString m_fileName;
    QLockFile m_lock;
    Holder m_holder;
    safefile::FileError m_refusal;
};

// The settings file with links and relative parts resolved, also when it does
// not exist yet; two names for one file meet at one lock.
QString canonicalSettingsPath(const QString& settingsFile);

// How a later start of the window asks the running one to come to the front:
// a local socket named after the settings file.
class InstanceChannel : public QObject {
    Q_OBJECT
public:
    explicit InstanceChannel(const QString& settingsFile, QObject* parent = nullptr);

    // The running window: answers later starts. Call only while holding the lock.
    bool listen();
    // A later start: true when the running window took the request in time.
    bool askToRaise(int timeoutMs = 3000) const;

    const QString& serverName() const { return m_name; }

signals:
    void raiseRequested();

private:
    void serve();

    QString m_name;
    QLocalServer* m_server = nullptr;
};
