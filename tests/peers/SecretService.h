#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <optional>

namespace peers {

// A session bus of the test's own with gnome-keyring's Secret Service on it,
// its keyring unlocked with a test password; its files in a folder of its own.
class SecretService {
public:
    SecretService() = default;
    SecretService(const SecretService&) = delete;
    SecretService& operator=(const SecretService&) = delete;
    ~SecretService();

    bool start();
    void stop();
    // The environment of a program that should use this keyring.
    QProcessEnvironment environment() const;
    QString busAddress() const { return m_address; }
    // Locks the keyring, as a session does when the user locks it.
    bool lock();
    // Halts the Secret Service's process, so calls wait for an answer that
    // does not come; false lets it answer again.
    bool hold(bool held);
    // An entry as QtKeychain stores it (service "Netlark"), read through
    // secret-tool; nullopt when there is none.
    std::optional<QString> lookup(const QString& key) const;
    QByteArray output();

private:
    bool startKeyring();
    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_keyring;
    QString m_address;
    QByteArray m_output;
};

} // namespace peers
