// The host key lookup in known_hosts files as OpenSSH writes them.
#include "core/ftp/KnownHosts.h"
#include "peers/PeerProcess.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// An ed25519 key and its fingerprint as ssh-keygen -l -E sha256 shows it.
const QByteArray Key = "AAAAC3NzaC1lZDI1NTE5AAAAIFMluBmgqPjPp3YsRsTRkJHoqWKQfb7Amc5k4RKehNWG";
// The digest's 32 bytes make 43 base64 characters. The closing '=' is left off, so a padded result
// would fail the comparison.
const QString Fingerprint = QStringLiteral("SHA256:tXz8zV2BqmLRTAPacUWcUdvUMqp2SpmAl/UqVP02MOE");
// Another key of the same type.
const QByteArray OtherKey = "AAAAC3NzaC1lZDI1NTE5AAAAIOTBhGiYxV9jNbTTxJ8iXnM0uzXcqxpXA6H1NZuBBy5b";
// HMAC-SHA1 of "[127.0.0.1]:2222" and of "server.example.org" under one salt.
const QByteArray HashedLocal2222 = "|1|MDEyMzQ1Njc4OWFiY2RlZmdoaWo=|kjl9J932vxVxCmU2IfKMefPFSKM=";
const QByteArray HashedServer = "|1|MDEyMzQ1Njc4OWFiY2RlZmdoaWo=|524DmyPLsGpHiZC66G63ezhgctc=";

// Decodes the base64 text, because HostKey carries the raw key blob while a known_hosts line
// carries the text. The port goes in separately and is never part of the host string.
knownhosts::HostKey hostKey(const QString& host, quint16 port, const QByteArray& base64 = Key) {
    return {host, port, QByteArray::fromBase64(base64)};
}

} // namespace

// Lets a Verdict pass through the data table's "verdict" column and QFETCH. It has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(knownhosts::Verdict)

class KnownHostsTest : public QObject {
    Q_OBJECT

private slots:
    void fingerprintAndType();
    void check_data();
    void check();
    void addedLineIsFoundAgain();
    void untrustedFileCountsAsAbsent_data();
    void untrustedFileCountsAsAbsent();
};

// A blob starts with a four-byte big-endian length, followed by the type name. Both malformed
// blobs must give an empty type instead of a read past the end: three bytes cannot hold the
// length, and \0\0\1\0 announces 256 bytes where three follow.
void KnownHostsTest::fingerprintAndType() {
    const QByteArray blob = QByteArray::fromBase64(Key);
    QCOMPARE(knownhosts::fingerprint(blob), Fingerprint);
    QCOMPARE(knownhosts::keyType(blob), QByteArray("ssh-ed25519"));
    QCOMPARE(knownhosts::keyType(blob.left(3)), QByteArray());
    // A length past the end of the blob.
    QCOMPARE(knownhosts::keyType(QByteArray("\0\0\1\0ssh", 7)), QByteArray());
}

void KnownHostsTest::check_data() {
    using knownhosts::Verdict;
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<Verdict>("verdict");

    // The closing space separates the type from the base64 text, so the rows can join names, type
    // and key directly.
    const QByteArray type = "ssh-ed25519 ";
    QTest::newRow("plain name, port 22")
        << "server.example.org " + type + Key << "server.example.org" << 22 << Verdict::Trusted;
    QTest::newRow("names in any case")
        << "Server.Example.ORG " + type + Key << "server.example.org" << 22 << Verdict::Trusted;
    QTest::newRow("one of several names, with a comment")
        << "other,192.0.2.1,server.example.org " + type + Key + " root@server"
        << "192.0.2.1" << 22 << Verdict::Trusted;
    QTest::newRow("other port needs brackets")
        << "127.0.0.1 " + type + Key << "127.0.0.1" << 2222 << Verdict::Unknown;
    QTest::newRow("bracketed port")
        << "[127.0.0.1]:2222 " + type + Key << "127.0.0.1" << 2222 << Verdict::Trusted;
    QTest::newRow("bracketed port, other port")
        << "[127.0.0.1]:2222 " + type + Key << "127.0.0.1" << 2223 << Verdict::Unknown;
    // The hash covers the bracketed form with the port, so the lookup has to hash that whole
    // string and not the bare address.
    QTest::newRow("hashed with port")
        << HashedLocal2222 + ' ' + type + Key << "127.0.0.1" << 2222 << Verdict::Trusted;
    QTest::newRow("hashed, other host")
        << HashedServer + ' ' + type + Key << "127.0.0.1" << 2222 << Verdict::Unknown;
    // A hashed name that matches counts like a plain one: a different key of the same type means
    // Changed, not Unknown.
    QTest::newRow("hashed, changed key")
        << HashedServer + ' ' + type + OtherKey << "server.example.org" << 22 << Verdict::Changed;
    QTest::newRow("wildcard") << "*.example.org " + type + Key << "server.example.org" << 22
                              << Verdict::Trusted;
    QTest::newRow("question mark")
        << "server?.example.org " + type + Key << "server1.example.org" << 22 << Verdict::Trusted;
    // The wildcard matches this host, but the negated name takes the whole line out for it,
    // wherever it stands in the list.
    QTest::newRow("negated name") << "*.example.org,!server.example.org " + type + Key
                                  << "server.example.org" << 22 << Verdict::Unknown;
    QTest::newRow("changed key") << "server.example.org " + type + OtherKey << "server.example.org"
                                 << 22 << Verdict::Changed;
    // A mismatch must not end the search. The first line alone would give Changed, but the
    // matching key on the second line wins.
    QTest::newRow("old and new key side by side")
        << "server.example.org " + type + OtherKey + "\nserver.example.org " + type + Key
        << "server.example.org" << 22 << Verdict::Trusted;
    // A line conflicts only if it holds a key of the same type. Here an ed25519 key is asked for,
    // so the ssh-rsa line neither confirms nor contradicts it.
    QTest::newRow("only a key of another type")
        << QByteArray("server.example.org ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQ==")
        << "server.example.org" << 22 << Verdict::Unknown;
    // The revoked key outweighs the ordinary line below it, which would match on its own. The
    // verdict for it is Changed.
    QTest::newRow("revoked") << "@revoked * " + type + Key + "\nserver.example.org " + type + Key
                             << "server.example.org" << 22 << Verdict::Changed;
    // Both name pattern and key would match if the marker were ignored, so this row fails if the
    // line is read as an ordinary one.
    QTest::newRow("certificate authority line is no host key")
        << "@cert-authority *.example.org " + type + Key << "server.example.org" << 22
        << Verdict::Unknown;
    // The commented line carries a matching name and key, and the last line has a name but neither
    // type nor key. None of them may count as a match or as a conflict.
    QTest::newRow("comments, blanks, broken lines")
        << "# server.example.org " + type + Key + "\n\n   \nserver.example.org\n"
        << "server.example.org" << 22 << Verdict::Unknown;
}

void KnownHostsTest::check() {
    QFETCH(QByteArray, lines);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(knownhosts::Verdict, verdict);
    peers::TestDir dir;
    dir.writeFile(QStringLiteral("known_hosts"), lines + '\n');
    // The missing file comes first on purpose: check() has to pass over it and still read the
    // second.
    const QStringList files{dir.filePath(QStringLiteral("missing")),
                            dir.filePath(QStringLiteral("known_hosts"))};
    QCOMPARE(knownhosts::check(files, hostKey(host, quint16(port))), verdict);
}

void KnownHostsTest::addedLineIsFoundAgain() {
    peers::TestDir dir;
    // Nothing in this test creates the folder "sub", so add() has to cope with a path whose folder
    // is not there yet.
    const QString file = dir.filePath(QStringLiteral("sub/known_hosts"));
    const knownhosts::HostKey key = hostKey(QStringLiteral("Server.Example.org"), 2222);
    QCOMPARE(knownhosts::check({file}, key), knownhosts::Verdict::Unknown);
    QString error;
    QVERIFY2(knownhosts::add(file, key, &error), qPrintable(error));
    // Pins the exact line written: the host in lower case although it was given as
    // "Server.Example.org", brackets because the port is not 22, and a closing newline.
    QCOMPARE(peers::readFile(file), "[server.example.org]:2222 ssh-ed25519 " + Key + '\n');
    QCOMPARE(knownhosts::check({file}, key), knownhosts::Verdict::Trusted);
    QCOMPARE(
        knownhosts::check({file}, hostKey(QStringLiteral("server.example.org"), 2222, OtherKey)),
        knownhosts::Verdict::Changed);
    // These four bytes are used up by the length field and leave no type name, so add() must
    // refuse them instead of writing a broken line.
    QVERIFY(!knownhosts::add(file, {QStringLiteral("h"), 22, QByteArray("junk")}, &error));
}

void KnownHostsTest::untrustedFileCountsAsAbsent_data() {
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("folderNobody");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<bool>("fileNobody");
    QTest::addColumn<bool>("trusted");

    QTest::newRow("own folder and file") << 0700 << false << 0644 << false << true;
    // Being readable by others does no harm. What counts in this table is who owns the folder and
    // file and who may write to them.
    QTest::newRow("own, readable by all") << 0755 << false << 0644 << false << true;
    QTest::newRow("folder writable by all") << 0777 << false << 0644 << false << false;
    // The sticky bit makes no difference: a folder that everyone may write to is still refused.
    QTest::newRow("sticky folder writable by all") << 01777 << false << 0644 << false << false;
    QTest::newRow("folder writable by the group") << 0770 << false << 0644 << false << false;
    QTest::newRow("another user's folder") << 0755 << true << 0644 << false << false;
    QTest::newRow("another user's file") << 0755 << false << 0644 << true << false;
    QTest::newRow("file writable by all") << 0755 << false << 0666 << false << false;
    QTest::newRow("file writable by the group") << 0755 << false << 0664 << false << false;
}

void KnownHostsTest::untrustedFileCountsAsAbsent() {
    QFETCH(int, folderMode);
    QFETCH(bool, folderNobody);
    QFETCH(int, fileMode);
    QFETCH(bool, fileNobody);
    QFETCH(bool, trusted);
    // Only the two rows that change an owner are skipped without root; the rows about modes run
    // for any user.
    if ((folderNobody || fileNobody) && !peers::runningAsRoot())
        QSKIP("giving a file to another user needs root");
    peers::TestDir dir;
    const QString folder = dir.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkdir(folder));
    const QString file = folder + QStringLiteral("/known_hosts");
    const knownhosts::HostKey key = hostKey(QStringLiteral("server.example.org"), 22);
    QString error;
    // The key has to be added before the modes and owners change, since add() refuses the very
    // setups that the rows prepare.
    QVERIFY2(knownhosts::add(file, key, &error), qPrintable(error));
    // Uses chmod because it sets the mode as given, while a mode passed at creation would be cut
    // by the umask and 0777 might never come about.
    const auto prepare = [](const QString& path, int mode, bool nobody) {
        const QByteArray name = QFile::encodeName(path);
        return ::chmod(name.constData(), mode_t(mode)) == 0 &&
               (!nobody || ::chown(name.constData(), 65534, 65534) == 0);
    };
    QVERIFY(prepare(file, fileMode, fileNobody));
    QVERIFY(prepare(folder, folderMode, folderNobody));

    // Also beside a trusted file that knows the host under another key.
    dir.writeFile(QStringLiteral("own"), "server.example.org ssh-ed25519 " + OtherKey + '\n');
    // "own" comes first and holds OtherKey. If the second file counts, its match outweighs that
    // mismatch and gives Trusted; if it is ignored, the mismatch alone remains and gives Changed.
    const QStringList files{dir.filePath(QStringLiteral("own")), file};
    QCOMPARE(knownhosts::check({file}, key),
             trusted ? knownhosts::Verdict::Trusted : knownhosts::Verdict::Unknown);
    QCOMPARE(knownhosts::check(files, key),
             trusted ? knownhosts::Verdict::Trusted : knownhosts::Verdict::Changed);
    // Nor is a key added where someone else could swap it.
    const QByteArray before = peers::readFile(file);
    // Uses a host not yet in the file, so a successful add() would have to change the content
    // compared below.
    const bool added =
        knownhosts::add(file, hostKey(QStringLiteral("new.example.org"), 22), &error);
    QCOMPARE(added, trusted);
    if (!trusted) {
        // The message must name either the foreign owner or the write permission; which of the two
        // applies depends on the row.
        QVERIFY2(error.contains(u"gehört dem Benutzer nobody") || error.contains(u"schreiben"),
                 qPrintable(error));
        QCOMPARE(peers::readFile(file), before);
    }
}

QTEST_GUILESS_MAIN(KnownHostsTest)
#include "known_hosts_test.moc"
