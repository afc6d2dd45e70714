/*
 * Runs the mail servers that tests talk to and reads back what they saw. SmtpPeer and
 * MailFaultPeer start Python scripts, which pick their own port and leave their records in files
 * of a temporary folder. Pop3Peer builds a config, a password file and a Maildir for dovecot, and
 * must have them complete and rightly owned before it starts the server. readMailStrictly() stands
 * apart: it hands one mail to a Python reader and returns its findings as JSON.
 */
#include "peers/MailPeers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace peers {

namespace {

QString loopback(quint16 port) {
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

// A short write counts as failure too, so callers don't start a server on half a file.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

bool SmtpPeer::start(const Options& options) {
    // messages() and authCommands() look in this same folder, so its name must match theirs.
    const QString store = m_dir.filePath(QStringLiteral("store"));
    QDir().mkpath(store);
    QStringList args{QStringLiteral(NETLARK_PEERS_DIR "/smtp_peer.py"),
                     QStringLiteral("--port"),
                     QStringLiteral("0"),
                     QStringLiteral("--store"),
                     store,
                     QStringLiteral("--user"),
                     options.user,
                     QStringLiteral("--password"),
                     options.password};
    if (!options.offerAuth)
        args << QStringLiteral("--no-auth");
    if (options.stockPrompts)
        args << QStringLiteral("--stock-prompts");
    if (options.no8BitMime)
        args << QStringLiteral("--no-8bitmime");
    // Each entry becomes an option pair of its own: two refused addresses give "--refuse a
    // --refuse b". An empty list adds nothing.
    for (const QString& mechanism : options.mechanisms)
        args << QStringLiteral("--mechanism") << mechanism;
    for (const QString& address : options.refuse)
        args << QStringLiteral("--refuse") << address;
    // Without security the certificate options are left out altogether, and certFile and keyFile
    // go unused.
    if (options.security != PeerSecurity::None)
        args << QStringLiteral("--security")
             << (options.security == PeerSecurity::Tls ? QStringLiteral("tls")
                                                       : QStringLiteral("starttls"))
             << QStringLiteral("--cert") << options.certFile << QStringLiteral("--key")
             << options.keyFile;
    if (!m_process.start(QString::fromLatin1(Python), args))
        return false;
    // Port 0 was asked for, so the real one is known only from what the script reports.
    m_port = m_process.waitForListeningLine();
    return m_port != 0;
}

QString SmtpPeer::server() const {
    return loopback(m_port);
}

QList<SmtpPeer::Message> SmtpPeer::messages() const {
    const QDir store(m_dir.filePath(QStringLiteral("store")));
    QList<Message> result;
    // The .json files lead, in order of their names, and each pulls in its .eml partner:
    // chopped(5) cuts ".json", so "x.json" leads to "x.eml". The order of the result is thus the
    // order of the names.
    for (const QString& name :
         store.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        const QString base = store.filePath(name.chopped(5));
        result.append({QJsonDocument::fromJson(readFile(base + QStringLiteral(".json"))).object(),
                       readFile(base + QStringLiteral(".eml"))});
    }
    return result;
}

QStringList SmtpPeer::authCommands() const {
    const QString text =
        QString::fromLatin1(readFile(m_dir.filePath(QStringLiteral("store/auth.log"))));
    return text.split(u'\n', Qt::SkipEmptyParts);
}

QJsonObject readMailStrictly(const QByteArray& data) {
    // The folder goes away on return, which is fine because the reader has ended by then or is
    // killed with its QProcess.
    TestDir dir;
    const QString path = dir.filePath(QStringLiteral("mail.eml"));
    QProcess reader;
    if (!writeFile(path, data))
        return {{QStringLiteral("error"), QStringLiteral("cannot write %1").arg(path)}};
    reader.start(QString::fromLatin1(Python),
                 {QStringLiteral(NETLARK_PEERS_DIR "/read_mail.py"), path});
    // Failures come back as an object with an "error" key: the reader's error output, or just an
    // empty text if it ran out of its 30 seconds in silence.
    if (!reader.waitForFinished(30000) || reader.exitCode() != 0)
        return {{QStringLiteral("error"), QString::fromUtf8(reader.readAllStandardError())}};
    // Output that is no JSON object gives an empty object without an "error" key.
    return QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
}

bool Pop3Peer::start(const QString& user, const QString& password,
                     const QList<QByteArray>& messages) {
    // A null Tls pointer selects plain POP3 throughout launch().
    return launch(user, password, messages, nullptr);
}

bool Pop3Peer::start(const QString& user, const QString& password,
                     const QList<QByteArray>& messages, const Tls& tls) {
    return launch(user, password, messages, &tls);
}

bool Pop3Peer::launch(const QString& user, const QString& password,
                      const QList<QByteArray>& messages, const Tls* tls) {
    const QString dir = m_dir.path();
    // As root dovecot's processes run as nobody; its login process refuses root.
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    QString userName;
    QString groupName;
    if (runningAsRoot()) {
        // User and group come from separate databases, and a system may lack either name; then
        // there is nobody to run as and the start fails.
        const passwd* nobody = ::getpwnam("nobody");
        const group* nogroup = ::getgrnam("nogroup");
        if (!nobody || !nogroup)
            return false;
        uid = nobody->pw_uid;
        gid = nogroup->gr_gid;
        userName = QStringLiteral("nobody");
        groupName = QStringLiteral("nogroup");
    } else {
        // Without root dovecot cannot change its user, so the config names the account the test
        // runs under.
        const passwd* self = ::getpwuid(uid);
        const group* own = ::getgrgid(gid);
        if (!self || !own)
            return false;
        userName = QString::fromLocal8Bit(self->pw_name);
        groupName = QString::fromLocal8Bit(own->gr_name);
    }

    QByteArray conf = readFile(QStringLiteral(NETLARK_PEERS_DIR "/dovecot.conf.in"));
    // @PORT@ and @POP3S_PORT@ are left in place here, as they are known only when a port is being
    // tried further down.
    conf.replace("@DIR@", QFile::encodeName(dir))
        .replace("@USER@", userName.toLocal8Bit())
        .replace("@GROUP@", groupName.toLocal8Bit())
        .replace("@UID@", QByteArray::number(uid))
        .replace("@GID@", QByteArray::number(gid));
    if (tls) {
        m_host = QStringLiteral("127.0.0.2");
        conf.replace("@LISTEN@", "127.0.0.1, 127.0.0.2")
            .replace("@SSL@", "ssl = required\nssl_cert = <" + QFile::encodeName(tls->certFile) +
                                  "\nssl_key = <" + QFile::encodeName(tls->keyFile) +
                                  "\nssl_min_protocol = TLSv1.2\ndisable_plaintext_auth = yes");
    } else {
        conf.replace("@LISTEN@", "127.0.0.1")
            .replace("@SSL@", "ssl = no\ndisable_plaintext_auth = no");
    }
    const QString confPath = m_dir.filePath(QStringLiteral("dovecot.conf"));
    // {PLAIN} tells dovecot that the password is stored as it is, without a hash.
    if (!writeFile(m_dir.filePath(QStringLiteral("passwd")),
                   user.toUtf8() + ":{PLAIN}" + password.toUtf8() + "\n"))
        return false;

    const QString home = dir + QStringLiteral("/home/") + user;
    const QString maildir = home + QStringLiteral("/Maildir");
    // A Maildir consists of these three folders; the messages go straight to "cur", where mail
    // already noticed by a reader lies.
    for (const char* sub : {"/cur", "/new", "/tmp"})
        QDir().mkpath(maildir + QLatin1StringView(sub));
    for (qsizetype i = 0; i < messages.size(); ++i) {
        // Increasing names: dovecot numbers the messages in this order.
        const QString name = QStringLiteral("/cur/%1.M%2P1.netlark:2,S").arg(1000000000 + i).arg(i);
        // The first message becomes "1000000000.M0P1.netlark:2,S" and the second
        // "1000000001.M1P1.netlark:2,S". The suffix ":2,S" is Maildir's flag for a mail already
        // seen.
        if (!writeFile(maildir + name, messages[i]))
            return false;
    }
    // Everything so far was made by root, while dovecot works on it as nobody. chown() does not
    // descend into folders, so each level is named, and the message files follow in a loop of
    // their own. This must come after the last message is written.
    if (runningAsRoot()) {
        const QString homeRoot = dir + QStringLiteral("/home");
        for (const QString& path :
             {homeRoot, home, maildir, maildir + QStringLiteral("/cur"),
              maildir + QStringLiteral("/new"), maildir + QStringLiteral("/tmp")}) {
            if (::chown(QFile::encodeName(path).constData(), uid, gid) != 0)
                return false;
        }
        for (const QString& name : QDir(maildir + QStringLiteral("/cur")).entryList(QDir::Files)) {
            const QString path = maildir + QStringLiteral("/cur/") + name;
            if (::chown(QFile::encodeName(path).constData(), uid, gid) != 0)
                return false;
        }
    }
    m_port = m_process.startListening([&](quint16 port) {
        // A base_dir left over from a failed start makes dovecot hang for seconds.
        QDir(dir + QStringLiteral("/run")).removeRecursively();
        // POP3S on a second port that was free a moment ago; should another
        // server take it first, dovecot fails to bind and starts again here.
        m_pop3sPort = 0;
        // The probe gives its port back at the end of this block, before dovecot starts; held any
        // longer, it would block the bind. Without TLS the port stays 0, which switches the POP3S
        // listener off in dovecot.
        if (tls) {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost))
                return false;
            m_pop3sPort = probe.serverPort();
        }
        // A copy is filled in, so that conf keeps its port markers for a further try. -F keeps
        // dovecot in the foreground, where m_process can watch and stop it.
        return writeFile(confPath, QByteArray(conf)
                                       .replace("@PORT@", QByteArray::number(port))
                                       .replace("@POP3S_PORT@", QByteArray::number(m_pop3sPort))) &&
               m_process.start(QStringLiteral("/usr/sbin/dovecot"),
                               {QStringLiteral("-F"), QStringLiteral("-c"), confPath});
    });
    // The POP3S port is checked apart, because a greeting on the plain port says nothing about it.
    return m_port != 0 && m_process.waitForGreeting(m_port, "+OK") &&
           (!tls || waitForTlsGreeting(10000));
}

bool Pop3Peer::waitForTlsGreeting(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    // A dovecot that has exited ends the wait at once. The deadline is looked at only between
    // tries, so the last one may overrun it.
    while (!deadline.hasExpired() && m_process.isRunning()) {
        QSslSocket socket;
        // Only whether dovecot answers there; the client's checks are the tests'.
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.connectToHostEncrypted(m_host, m_pop3sPort);
        if (socket.waitForEncrypted(1000)) {
            // The greeting may come in pieces, so this waits for a whole line; a second without
            // new data gives up on this try.
            while (!socket.canReadLine() && socket.waitForReadyRead(1000)) {
            }
            if (socket.readLine().startsWith("+OK"))
                return true;
        }
        // A refused connection fails immediately, and without this pause the loop would spin.
        QThread::msleep(20);
    }
    return false;
}

QString Pop3Peer::server() const {
    return QStringLiteral("%1:%2").arg(m_host).arg(m_port);
}

QString Pop3Peer::pop3sServer() const {
    // The port is 0 unless the peer was started with a Tls.
    return QStringLiteral("%1:%2").arg(m_host).arg(m_pop3sPort);
}

QByteArray Pop3Peer::log() const {
    return readFile(m_dir.filePath(QStringLiteral("dovecot.log")));
}

bool MailFaultPeer::start(const QList<Step>& script) {
    QJsonArray steps;
    // The script becomes a JSON list in the order of the steps. A Send of "+OK" and a Sleep of 2
    // give [{"send": "+OK"}, {"sleep": 2}].
    for (const Step& step : script) {
        QJsonObject object;
        switch (step.kind) {
        case Step::Send:
            // Latin-1 maps each byte to the character of the same number, so bytes above 127 also
            // get through JSON, and the reading side can turn them back.
            object[QStringLiteral("send")] = QString::fromLatin1(step.text);
            break;
        case Step::Line:
            object[QStringLiteral("line")] = true;
            break;
        case Step::Sleep:
            object[QStringLiteral("sleep")] = step.seconds;
            break;
        case Step::Close:
            object[QStringLiteral("close")] = true;
            break;
        case Step::Drip:
            // A drip needs two keys: the text and, under "every", the step's seconds.
            object[QStringLiteral("drip")] = QString::fromLatin1(step.text);
            object[QStringLiteral("every")] = step.seconds;
            break;
        case Step::Flood:
            object[QStringLiteral("flood")] = QString::fromLatin1(step.text);
            break;
        }
        steps.append(object);
    }
    const QString scriptPath = m_dir.filePath(QStringLiteral("script.json"));
    if (!writeFile(scriptPath, QJsonDocument(steps).toJson()))
        return false;
    // It serves a single connection, so the test's must be the first.
    if (!m_process.start(QString::fromLatin1(Python),
                         {QStringLiteral(NETLARK_PEERS_DIR "/mail_fault_peer.py"),
                          QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--script"),
                          scriptPath, QStringLiteral("--log"),
                          m_dir.filePath(QStringLiteral("received.log"))}))
        return false;
    // No greeting check follows as in Pop3Peer, since a trial connection would use up the only one
    // served.
    m_port = m_process.waitForListeningLine();
    return m_port != 0;
}

QString MailFaultPeer::server() const {
    return loopback(m_port);
}

QByteArray MailFaultPeer::received() const {
    // The same path that start() passed as --log, so the two must change together.
    return readFile(m_dir.filePath(QStringLiteral("received.log")));
}

} // namespace peers
