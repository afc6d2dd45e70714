/*
 * Turns loaded settings into a report in German: lines saying what a run would use, and problems
 * that stand in its way. checkRun builds it in order from address source, templates, FTP target,
 * mail and passwords, and goes on after a problem so that the user sees them together.
 * ftpHostProblem also guards the order of work: the FTP host may be taken apart without a further
 * test only after it has returned an empty text.
 */
#include "core/setup/RunCheck.h"

#include "core/ftp/UploadPath.h"
#include "core/pages/PageGen.h"
#include "core/settings/FieldCheck.h"

#include <QFileInfo>

namespace {

QString familyText(TAddrFamily family) {
    switch (family) {
    case TAddrFamily::Ipv6:
        return QStringLiteral("nur IPv6");
    case TAddrFamily::Both:
        return QStringLiteral("IPv4 und IPv6");
    case TAddrFamily::Ipv4:
        break;
    }
    return QStringLiteral("nur IPv4");
}

QString securityText(TFTPSecurity security) {
    switch (security) {
    case fsExplicitTls:
        return QStringLiteral("FTP mit TLS nach AUTH TLS");
    case fsImplicitTls:
        return QStringLiteral("FTP mit TLS von Anfang an");
    case fsSsh:
        return QStringLiteral("SFTP");
    case fsNone:
        break;
    }
    return QStringLiteral("FTP unverschlüsselt");
}

// Compares with exact case. Other values, such as "no" or an empty text, count as no
// authentication.
QString authText(const QString& auth) {
    if (auth == u"Pop3")
        return QStringLiteral("POP3-Check vor Senden");
    if (auth == u"Auth")
        return QStringLiteral("Senden mit AUTH");
    return QStringLiteral("keine");
}

// Names the key and the source, never the password, so the line can be shown. The default case
// takes the sources outside the settings file and the keyring, described by secretSourceText.
QString passwordLine(const TSecret& secret) {
    QString where;
    switch (secret.source) {
    case TSecretSource::None:
        where = QStringLiteral("keins eingetragen");
        break;
    case TSecretSource::SettingsFile:
        where = QStringLiteral("aus der Einstellungsdatei (%1)").arg(secretSourceText(secret));
        break;
    case TSecretSource::Keyring:
        where = QStringLiteral("aus dem Schlüsselbund");
        break;
    default:
        where = QStringLiteral("aus ") + secretSourceText(secret);
        break;
    }
    return QStringLiteral("Passwort %1: %2").arg(secret.key, where);
}

// Shows the resolved path, so the user sees which file is meant. A missing template, or a
// directory in its place, adds a note and no problem, since the built-in page steps in.
void templateLine(TRunCheck& check, const QString& label, const QString& dir, const QString& path) {
    const QString file = resolvePagePath(dir, path);
    check.lines << QStringLiteral("%1: %2").arg(label, file) +
                       (QFileInfo(file).isFile()
                            ? QString()
                            : QStringLiteral(" (fehlt: die eingebaute Seite wird verwendet)"));
}

} // namespace

// An empty result promises that splitFtpHost succeeds on the same text and yields a host and a
// port other than 0; checkRun relies on this. The unknown scheme has to be tested first, because
// without a split there is no host or port to look at.
QString ftpHostProblem(const QString& text) {
    const std::optional<FtpHostField> host = splitFtpHost(text);
    if (!host)
        return unknownSchemeText(TLineField::FTPHost, unknownScheme(TLineField::FTPHost, text));
    // As short as the upload step refuses it.
    if (host->host.isEmpty() || text.size() < 3)
        return QStringLiteral("kein FTP-Host eingetragen");
    if (!host->port)
        return QStringLiteral("der Port im FTP-Host ist keine Zahl von 1 bis 65535");
    return {};
}

TRunCheck checkRun(const TSettings& s, const ProgramPaths& paths) {
    TRunCheck check;
    check.lines << QStringLiteral("Einstellungsdatei: %1").arg(paths.settingsFile());
    if (s.Router) {
        check.lines << QStringLiteral("Adresse: Router/Proxy-Betrieb (%1), IP-Quellseite: %2")
                           .arg(familyText(s.AddrFamily), s.IPSource);
        if (includesIpv6(s.AddrFamily))
            check.lines << QStringLiteral("IPv6-Quellseite: %1").arg(s.IPSource6);
        // Adds a problem only if unknownScheme finds something. It is called for the address
        // families in use, so with IPv6 alone a wrong scheme in the IPv4 source is not reported.
        const auto scheme = [&](TLineField field, const QString& text) {
            if (const QString found = unknownScheme(field, text); !found.isEmpty())
                check.problems << unknownSchemeText(field, found);
        };
        if (includesIpv4(s.AddrFamily))
            scheme(TLineField::IPSource, s.IPSource);
        if (includesIpv6(s.AddrFamily))
            scheme(TLineField::IPSource6, s.IPSource6);
        // Trimmed first, so a source of nothing but blanks counts as not entered.
        if (s.IPSource.trimmed().isEmpty() && includesIpv4(s.AddrFamily))
            check.problems << QStringLiteral("keine IP-Quellseite eingetragen");
        if (s.IPSource6.trimmed().isEmpty() && includesIpv6(s.AddrFamily))
            check.problems << QStringLiteral("keine IPv6-Quellseite eingetragen");
    } else {
        check.lines << QStringLiteral("Adresse: die des Rechners selbst (%1)")
                           .arg(familyText(s.AddrFamily));
    }
    templateLine(check, QStringLiteral("Seiten-Vorlage"), paths.dataDir(), s.HTMLTemplate);
    templateLine(check, QStringLiteral("Abmelde-Vorlage"), paths.dataDir(), s.OfflTemplate);

    if (const QString problem = ftpHostProblem(s.FTPHost); !problem.isEmpty()) {
        check.lines << QStringLiteral("Ziel: FTP-Host: %1").arg(s.FTPHost);
        check.problems << problem;
    } else {
        // Can be dereferenced without a test because ftpHostProblem returned an empty text for the
        // same string.
        const FtpHostField host = *splitFtpHost(s.FTPHost);
        // The arg calls fill the lowest free numbers in turn: two texts for %1 and %2, the port
        // for %3, then three texts for %4 to %6. The port needs its own call, as the form with
        // several arguments takes texts only. %6 stays empty without passive mode and for SFTP,
        // which has no such mode.
        check.lines << QStringLiteral("Ziel: %1 zu %2 Port %3, FTP-User-Name: %4, UpLoad-Seite: "
                                      "%5%6")
                           .arg(securityText(host.security), host.host)
                           .arg(host.port)
                           .arg(s.FTPUser, s.FTPSite,
                                s.FTPPassive && host.security != fsSsh
                                    ? QStringLiteral(", Passivmodus")
                                    : QString());
        // Concerns both kinds of TLS; unencrypted FTP and SFTP pass without passive mode.
        if ((host.security == fsExplicitTls || host.security == fsImplicitTls) && !s.FTPPassive)
            check.problems << QStringLiteral("aktiver Modus geht mit TLS nicht, bitte "
                                             "Passivmodus wählen (FTPPassive=1)");
    }
    // Stands outside the branch above, so a missing page is reported even when the host is wrong
    // as well. Fewer than three characters count as not entered.
    if (s.FTPSite.size() < 3)
        check.problems << QStringLiteral("keine FTP-Seite eingetragen");

    if (s.eMail) {
        const TMailData& m = s.Mail;
        check.lines << QStringLiteral("Mail: an %1 über %2, Authentifizierung: %3")
                           .arg(m.To, m.Server, authText(m.Auth));
        if (m.Server.trimmed().isEmpty())
            check.problems << QStringLiteral("kein SMTP-Server eingetragen");
        if (m.To.trimmed().isEmpty())
            check.problems << QStringLiteral("kein Mail-Empfänger eingetragen");
    } else {
        check.lines << QStringLiteral("Mail: keine");
    }

    for (const TSecret& secret : s.Secrets)
        check.lines << passwordLine(secret);
    check.problems << secretProblems(s, TFieldUse::Run);
    // Reports one refused field at most. mid(1) drops the first character of the message, and the
    // key and section are added so that the entry can be found in the settings file.
    if (const auto field = refusedLineField(s, TFieldUse::Run))
        check.problems << refusedLineFieldMsg(*field).mid(1) +
                              QStringLiteral(" (Schlüssel %1 in [%2])")
                                  .arg(lineFieldInfo(*field).key, lineFieldInfo(*field).section);
    return check;
}
