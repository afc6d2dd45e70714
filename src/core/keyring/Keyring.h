#pragma once

#include <QString>
#include <optional>

// The desktop's keyring (the Secret Service, through QtKeychain): one entry
// per password key and settings file, so two settings files keep their
// passwords apart. Each call waits for the keyring's answer, at most
// timeoutMs(); the answer comes on a thread of the keyring's own, so the
// caller's thread handles no event meanwhile.
namespace keyring {

// The entry's name: the settings file's absolute path, a colon, the key's
// credential name ("FTPPass", "Target1.Password").
QString entryName(const QString& settingsFile, const QString& name);

struct Read {
    std::optional<QString> password; // nullopt: no entry, or error set
    QString error;                   // why the keyring could not answer; empty when it did
};
Read readPassword(const QString& settingsFile, const QString& name);
// Empty on success, else why it failed.
QString writePassword(const QString& settingsFile, const QString& name, const QString& password);
// Removing an entry that is not there succeeds.
QString removePassword(const QString& settingsFile, const QString& name);

// The bound of each call; tests shorten it.
int& timeoutMs();

} // namespace keyring
