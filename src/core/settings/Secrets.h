#pragma once

#include <QList>
#include <QString>
#include <optional>

class IniFile;

// Where a password comes from. Each password key has one source: the
// settings file (scrambled), a file of the user's own named by KEYFile, the
// systemd credential named after the key, or the desktop's keyring.
enum class TSecretSource { None, SettingsFile, File, Credential, Keyring };

// A password key and what was found for it when the settings were read.
struct TSecret {
    QString section; // "Settings", "SendMail", "Target1"
    QString key;     // "FTPPass"
    TSecretSource source = TSecretSource::None;
    QString given; // the KEYFile value as written (File)
    QString path;  // the file read (File, Credential)
    // Why the password could not be read; empty when it was.
    QString problem;
};

// The key that names a file with the password: "FTPPassFile".
QString secretFileKey(const QString& key);
// The systemd credential of the key: the key itself, in a target's section
// "Target1.Password".
QString credentialName(const QString& section, const QString& key);

struct TSecretRead {
    TSecret secret;
    QString value;
};
// The password of section/key. dir: the folder a relative KEYFile path refers
// to; credentialsDir: $CREDENTIALS_DIRECTORY (empty: none); keyring: the
// settings keep their passwords in the keyring (read later, see Keyring.h).
TSecretRead readSecret(const IniFile& ini, const QString& section, const QString& key,
                       const QString& dir, const QString& credentialsDir, bool keyring);

// The first line of a file, without its line end. owned: the file must belong
// to the user and no one else may read or write it. On failure problem says why.
std::optional<QString> readSecretLine(const QString& path, bool owned, QString& problem);

// "FTPPass in [Settings]", "FTPPassFile in [Settings] (/path)", "systemd-Credential
// FTPPass (/path)", "Schlüsselbund": where the password of secret comes from, never
// the password.
QString secretSourceText(const TSecret& secret);
