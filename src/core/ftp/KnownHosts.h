#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// SSH host keys in the known_hosts format of OpenSSH: plain and hashed host
// names, "[host]:port" for ports other than 22, "*" and "?" patterns, "!"
// negation and @revoked lines.
namespace knownhosts {

enum class Verdict {
    Trusted,
    Unknown, // no line for this host and key type
    Changed, // the host has other keys of this type, or this key is revoked
};

// The key's wire-format blob as the server sent it.
struct HostKey {
    QString host;
    quint16 port = 22;
    QByteArray blob;
};

// "SHA256:" and the unpadded base64 of the blob's digest, as ssh-keygen -l shows it.
QString fingerprint(const QByteArray& blob);
// "ssh-ed25519", "ecdsa-sha2-nistp256", ...; empty for a malformed blob.
QByteArray keyType(const QByteArray& blob);

// Looks the key up in every file; files that do not exist count as empty, and
// so do files that someone else could have written (safefile::trustProblem).
Verdict check(const QStringList& files, const HostKey& key);
// Appends one line for the key (the folder is made when missing); the error
// text when it cannot, or when someone else could write to the file.
bool add(const QString& file, const HostKey& key, QString* error);

} // namespace knownhosts
