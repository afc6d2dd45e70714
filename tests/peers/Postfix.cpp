/*
 * Runs a postfix master on loopback ports of its own and reads back the mail it delivered. start()
 * brings up the dovecot peer first, because its socket answers the SASL requests, then lays out
 * the folders and composes main.cf, and lastly lets PeerProcess choose the ports, writing
 * master.cf anew for each attempt. m_ports is indexed by Kind, so KindOptions, the loop that
 * writes the smtpd lines and server() all depend on the order of that enum. Delivered mail is read
 * straight from the maildir on disk, without asking postfix.
 */
#include "peers/Postfix.h"

#include "peers/SystemUser.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>

#include <pwd.h>
#include <unistd.h>

namespace peers {

namespace {

// The postfix command is used just to check the configuration. Master is started directly, so the
// process that PeerProcess watches and stops is the master itself and not a short-lived wrapper.
const QString PostfixCommand = QStringLiteral("/usr/sbin/postfix");
const QString Master = QStringLiteral("/usr/lib/postfix/sbin/master");

// The options of each kind's smtpd, in the order of Postfix::Kind.
const char* const KindOptions[Postfix::KindCount] = {
    "",
    " -o smtpd_sasl_mechanism_filter=login",
    " -o smtpd_sasl_mechanism_filter=plain",
    " -o smtpd_sasl_mechanism_filter=cram-md5",
    " -o smtpd_discard_ehlo_keywords=8bitmime",
    " -o smtpd_tls_security_level=encrypt -o smtpd_tls_auth_only=yes",
    " -o smtpd_tls_wrappermode=yes",
};

// The services the smtpd lines need, none of them chrooted.
const char* const Services = "pickup unix n - n 60 1 pickup\n"
                             "cleanup unix n - n - 0 cleanup\n"
                             "qmgr unix n - n 300 1 qmgr\n"
                             "tlsmgr unix - - n 1000? 1 tlsmgr\n"
                             "rewrite unix - - n - - trivial-rewrite\n"
                             "bounce unix - - n - 0 bounce\n"
                             "defer unix - - n - 0 bounce\n"
                             "trace unix - - n - 0 bounce\n"
                             "verify unix - - n - 1 verify\n"
                             "flush unix n - n 1000? 0 flush\n"
                             "proxymap unix - - n - - proxymap\n"
                             "error unix - - n - - error\n"
                             "retry unix - - n - - error\n"
                             "discard unix - - n - - discard\n"
                             "virtual unix - n n - - virtual\n"
                             "anvil unix - - n - 1 anvil\n"
                             "scache unix - - n - 1 scache\n"
                             "postlog unix-dgram n - n - 1 postlogd\n"
                             "showq unix n - n - - showq\n";

// Gives the path to the account's user and its primary group. An unknown account yields false, as
// does a failing chown, which needs root to hand a folder to another user.
bool chownTo(const QString& path, const char* user) {
    const passwd* account = ::getpwnam(user);
    return account &&
           ::chown(QFile::encodeName(path).constData(), account->pw_uid, account->pw_gid) == 0;
}

} // namespace

// Root is needed for the chown calls in start() and for the master; the postfix account has to
// exist because the data folder is handed to it.
bool Postfix::available() {
    return runningAsRoot() && QFile::exists(PostfixCommand) && QFile::exists(Master) &&
           ::getpwnam("postfix") != nullptr;
}

bool Postfix::start(const QString& user, const QString& password, const QString& certFile,
                    const QString& keyFile) {
    // The dovecot peer has to be up before main.cf is composed, since smtpd_sasl_path names its
    // authentication socket.
    if (!available() || !m_dir.isValid() || !m_dovecot.start(user, password, {}))
        return false;
    const QString dir = m_dir.path();
    const QString conf = m_dir.filePath(QStringLiteral("conf"));
    const QString mail = m_dir.filePath(QStringLiteral("mail"));
    const QString data = m_dir.filePath(QStringLiteral("data"));
    // conf must exist before the configuration files are written into it. The subfolders of queue
    // are left to the check run below.
    for (const QString& path : {conf, mail, data, m_dir.filePath(QStringLiteral("queue"))})
        QDir().mkpath(path);
    // The master's lock lives in data; virtual delivery runs as nobody.
    if (!chownTo(data, "postfix") || !chownTo(mail, "nobody"))
        return false;
    // The result is not null here: chownTo() has just found the same account. Both ids are turned
    // into text at once, because getpwnam() returns a static record that its next call may
    // overwrite.
    const passwd* nobody = ::getpwnam("nobody");
    const QByteArray nobodyIds = QByteArray::number(nobody->pw_uid);
    const QByteArray nobodyGroup = QByteArray::number(nobody->pw_gid);
    const QByteArray main =
        "compatibility_level = 3.6\n"
        "queue_directory = " +
        QFile::encodeName(m_dir.filePath(QStringLiteral("queue"))) +
        "\n"
        "data_directory = " +
        QFile::encodeName(data) +
        "\n"
        "mail_owner = postfix\n"
        "setgid_group = postdrop\n"
        "myhostname = mx.netlark.test\n"
        "mydomain = netlark.test\n"
        "myorigin = netlark.test\n"
        "inet_interfaces = 127.0.0.1\n"
        "inet_protocols = ipv4\n"
        "mydestination =\n"
        "mynetworks = 127.0.0.0/8\n"
        "alias_maps =\n"
        "alias_database =\n"
        "local_transport = error:no local delivery\n"
        "virtual_mailbox_domains = example.org\n"
        "virtual_mailbox_base = " +
        QFile::encodeName(mail) +
        "\n"
        "virtual_mailbox_maps = static:inbox/\n"
        "virtual_uid_maps = static:" +
        nobodyIds +
        "\n"
        "virtual_gid_maps = static:" +
        nobodyGroup +
        "\n"
        // Loopback is a remote client here: postfix adds no Message-ID of its own.
        "local_header_rewrite_clients =\n"
        "smtpd_sasl_type = dovecot\n"
        "smtpd_sasl_path = " +
        QFile::encodeName(m_dovecot.authSocket()) +
        "\n"
        "smtpd_sasl_auth_enable = yes\n"
        "smtpd_tls_cert_file = " +
        QFile::encodeName(certFile) +
        "\n"
        "smtpd_tls_key_file = " +
        QFile::encodeName(keyFile) +
        "\n"
        "smtpd_tls_security_level = may\n"
        "smtpd_helo_required = yes\n"
        "smtpd_helo_restrictions = reject_invalid_helo_hostname, "
        "reject_non_fqdn_helo_hostname, check_helo_access inline:{ "
        "{127.0.0.1=REJECT HELO names this server} "
        "{mx.netlark.test=REJECT HELO names this server} }\n"
        "smtpd_relay_restrictions = permit_sasl_authenticated, reject_unauth_destination\n"
        "maillog_file = /dev/stdout\n";
    // The callback may run several times, with other ports each time, so it writes both files
    // whole and keeps nothing from an earlier attempt.
    m_ports = m_process.startListening(KindCount, [&](const QList<quint16>& ports) {
        QByteArray master;
        for (int kind = 0; kind < KindCount; ++kind)
            master += "127.0.0.1:" + QByteArray::number(ports[kind]) + " inet n - n - - smtpd" +
                      KindOptions[kind] + '\n';
        master += Services;
        m_dir.writeFile(QStringLiteral("conf/main.cf"), main);
        m_dir.writeFile(QStringLiteral("conf/master.cf"), master);
        // check makes the queue's folders.
        return runProgram(PostfixCommand, {QStringLiteral("-c"), conf, QStringLiteral("check")},
                          m_error) &&
               m_process.start(Master, {QStringLiteral("-c"), conf, QStringLiteral("-d")}, dir);
    });
    // Fewer ports than kinds means that no attempt succeeded.
    return m_ports.size() == KindCount;
}

// m_ports keeps its values, so server() still gives the last addresses after this.
void Postfix::stop() {
    m_process.stop();
}

QString Postfix::server(Kind kind) const {
    return QStringLiteral("127.0.0.1:%1").arg(m_ports.value(kind));
}

// Reads the folder afresh on each call. A maildir delivery is written under tmp and then moved to
// new, so a file listed here is complete. Before the first delivery the folder does not exist and
// the list is empty.
QList<QByteArray> Postfix::delivered() const {
    const QDir inbox(m_dir.filePath(QStringLiteral("mail/inbox/new")));
    // Names are "SECONDS.V…I…M<microseconds>.HOST": in delivery order by those two.
    const auto when = [](const QString& name) {
        // For "1700000000.Vfd01I2a3M45678.mx.netlark.test" the result is the pair (1700000000,
        // 45678). The greedy middle part makes the last M that is followed by digits and a dot
        // count. A name that does not match gives (0, 0) and sorts first.
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^(\\d+)\\..*M(\\d+)\\.")).match(name);
        return std::pair(m.captured(1).toLongLong(), m.captured(2).toLongLong());
    };
    QStringList names = inbox.entryList(QDir::Files);
    // The pairs are compared as numbers because the microseconds are not padded: as text, M10000
    // would come before M9000 within the same second.
    std::sort(names.begin(), names.end(),
              [&](const QString& a, const QString& b) { return when(a) < when(b); });
    QList<QByteArray> mails;
    for (const QString& name : std::as_const(names))
        mails.append(readFile(inbox.filePath(name)));
    return mails;
}

} // namespace peers
