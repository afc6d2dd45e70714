#include "core/ftp/KnownHosts.h"

#include "core/platform/SafeFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QtEndian>

namespace knownhosts {

namespace {

// The name a line must carry for this host and port.
QByteArray entryName(const HostKey& key) {
    const QByteArray host = key.host.toLower().toUtf8();
    // Port 22 gives the bare name; Example.org on port 2222 becomes [example.org]:2222. The lower
    // case matters for hashed entries too, since the hash covers these exact bytes.
    return key.port == 22 ? host : '[' + host + "]:" + QByteArray::number(key.port);
}

bool hashedMatch(const QByteArray& pattern, const QByteArray& name) {
    // "|1|" base64(salt) "|" base64(HMAC-SHA1(salt, name))
    const QList<QByteArray> parts = pattern.mid(3).split('|');
    if (parts.size() != 2)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[0]);
    return QMessageAuthenticationCode::hash(name, salt, QCryptographicHash::Sha1) ==
           QByteArray::fromBase64(parts[1]);
}

// "*" any run of characters, "?" one character; everything else literal,
// brackets included ("[host]:port").
bool patternMatch(QByteArrayView pattern, QByteArrayView name) {
    // star is the last "*" seen and resume the name position where its run currently ends. On a
    // mismatch the run grows by one character and matching restarts behind the star: for a*bc
    // against abbc, the run first is empty, fails at the second b, then takes one b and matches.
    qsizetype p = 0, n = 0, star = -1, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// A host field applies when one pattern matches and no negated one does.
bool hostsMatch(const QByteArray& field, const QByteArray& name) {
    if (field.startsWith("|1|"))
        return hashedMatch(field, name);
    bool matched = false;
    for (const QByteArray& pattern : field.split(',')) {
        // A negated match decides at once, even after an earlier pattern has matched, so the order
        // within the field does not matter.
        if (pattern.startsWith('!')) {
            if (patternMatch(pattern.mid(1).toLower(), name))
                return false;
        } else if (patternMatch(pattern.toLower(), name)) {
            matched = true;
        }
    }
    return matched;
}

} // namespace

QString fingerprint(const QByteArray& blob) {
    QByteArray digest = QCryptographicHash::hash(blob, QCryptographicHash::Sha256).toBase64();
    // A 32-byte digest encodes to 44 characters, the last one padding, which leaves 43.
    while (digest.endsWith('='))
        digest.chop(1);
    return QStringLiteral("SHA256:") + QString::fromLatin1(digest);
}

QByteArray keyType(const QByteArray& blob) {
    if (blob.size() < 4)
        return {};
    const quint32 length = qFromBigEndian<quint32>(blob.constData());
    // The size check above keeps the subtraction from going negative. A length prefix of 11 needs
    // at least 15 bytes in the blob.
    if (length == 0 || length > quint32(blob.size() - 4))
        return {};
    return blob.mid(4, qsizetype(length));
}

Verdict check(const QStringList& files, const HostKey& key) {
    const QByteArray name = entryName(key);
    const QByteArray type = keyType(key.blob);
    bool otherKey = false;
    bool trusted = false;
    for (const QString& path : files) {
        QFile file(path);
        // As when the lines were taken: a file someone else could write is none.
        if (safefile::trustProblem(path) || !file.open(QIODevice::ReadOnly))
            continue;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            QList<QByteArray> fields = line.simplified().split(' ');
            QByteArray marker;
            if (fields.first().startsWith('@'))
                marker = fields.takeFirst();
            if (fields.size() < 3 || marker == "@cert-authority" || !hostsMatch(fields[0], name) ||
                fields[1] != type)
                continue;
            const bool same = QByteArray::fromBase64(fields[2]) == key.blob;
            if (marker == "@revoked") {
                if (same)
                    return Verdict::Changed;
                continue;
            }
            if (same)
                trusted = true;
            else
                otherKey = true;
        }
    }
    // A line for the key itself wins over older lines of the same type:
    // rotated keys often stand beside their predecessors.
    if (trusted)
        return Verdict::Trusted;
    return otherKey ? Verdict::Changed : Verdict::Unknown;
}

bool add(const QString& path, const HostKey& key, QString* error) {
    const QByteArray type = keyType(key.blob);
    if (type.isEmpty()) {
        *error = QStringLiteral("ungültiger Schlüssel");
        return false;
    }
    // A key stored where someone else may write could be swapped for theirs.
    if (const auto problem = safefile::trustProblem(path)) {
        *error = problem->reason();
        return false;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Like the program's other files: never through a link planted there.
    safefile::AppendFile file;
    const QByteArray line = entryName(key) + ' ' + type + ' ' + key.blob.toBase64() + '\n';
    if (const auto failure = file.append(path, line)) {
        *error = failure->text();
        return false;
    }
    return true;
}

} // namespace knownhosts
