/*
 * Drives a step-by-step dialogue that fills a settings object, one answer at a time. The caller
 * alternates between asking for the question of the current step and handing in the answer; a
 * refused answer leaves the step where it is, an accepted one moves on to the next step that
 * applies. Which steps apply is worked out from the settings as changed so far, so the answers
 * given early decide which later questions appear. The choice tables translate between the German
 * text shown and the value stored, in both directions, so a default that was shown can be fed back
 * as an answer. All changes stay in the object's own copy of the settings.
 */
#include "core/setup/Setup.h"

#include "core/ftp/UploadPath.h"
#include "core/platform/HostPort.h"
#include "core/platform/Win1252.h"
#include "core/settings/FieldCheck.h"
#include "core/setup/RunCheck.h"

#include <QStringList>

#include <utility>

namespace {

// Shown as the default of a yes/no question and passed back to yesNo when the answer is empty, so
// yesNo must accept both constants.
const QString Yes = QStringLiteral("j");
const QString No = QStringLiteral("n");

// One selectable value: the text offered to the person and the spelling kept in the settings.
struct Choice {
    QString shown;
    QString stored;
};

const QList<Choice>& families() {
    static const QList<Choice> list{{QStringLiteral("nur IPv4"), QStringLiteral("4")},
                                    {QStringLiteral("nur IPv6"), QStringLiteral("6")},
                                    {QStringLiteral("IPv4 und IPv6"), QStringLiteral("both")}};
    return list;
}
const QList<Choice>& securities() {
    static const QList<Choice> list{{QStringLiteral("Keine"), QStringLiteral("none")},
                                    {QStringLiteral("STARTTLS"), QStringLiteral("starttls")},
                                    {QStringLiteral("SSL/TLS"), QStringLiteral("tls")}};
    return list;
}
// The stored spellings matter: applies() compares them exactly, with case, to decide whether the
// POP3 server, user and password are asked for.
const QList<Choice>& auths() {
    static const QList<Choice> list{
        {QStringLiteral("keine"), QStringLiteral("no")},
        {QStringLiteral("POP3-Check vor Senden"), QStringLiteral("Pop3")},
        {QStringLiteral("Senden mit AUTH"), QStringLiteral("Auth")}};
    return list;
}

QString choiceHint(const QList<Choice>& choices) {
    QStringList shown;
    for (const Choice& c : choices)
        shown << c.shown;
    return shown.join(QStringLiteral(" / "));
}

// Case is ignored. A stored value that is in no row shows as the first choice, so accepting that
// default replaces it: an unknown security shows "Keine", and an empty answer then stores "none".
QString shownOf(const QList<Choice>& choices, const QString& stored) {
    for (const Choice& c : choices)
        if (c.stored.compare(stored, Qt::CaseInsensitive) == 0)
            return c.shown;
    return choices.first().shown;
}

// The stored form of an answer: the choice as shown or as stored.
std::optional<QString> storedOf(const QList<Choice>& choices, const QString& answer) {
    // Returns the table's spelling and not the typed one: "ssl/tls" and "TLS" both give "tls".
    for (const Choice& c : choices)
        if (c.shown.compare(answer, Qt::CaseInsensitive) == 0 ||
            c.stored.compare(answer, Qt::CaseInsensitive) == 0)
            return c.stored;
    return std::nullopt;
}

// Takes j, ja, n and nein in either case; anything else gives nullopt, which makes the caller ask
// again.
std::optional<bool> yesNo(const QString& answer) {
    const QString a = answer.toLower();
    if (a == Yes || a == u"ja")
        return true;
    if (a == No || a == u"nein")
        return false;
    return std::nullopt;
}

// True for explicit and implicit TLS alike; a host field that cannot be split counts as not using
// TLS.
bool usesTls(const QString& ftpHost) {
    const std::optional<FtpHostField> host = splitFtpHost(ftpHost);
    return host && (host->security == fsExplicitTls || host->security == fsImplicitTls);
}

bool isSftp(const QString& ftpHost) {
    const std::optional<FtpHostField> host = splitFtpHost(ftpHost);
    return host && host->security == fsSsh;
}

// A password typed in is kept in the window's form from now on.
void setPassword(TSettings& s, const QString& section, const QString& key, QString& field,
                 const QString& value) {
    // The value is set even when no entry in Secrets matches; the loop only updates where a known
    // secret is kept.
    field = value;
    for (TSecret& secret : s.Secrets)
        if (secret.section == section && secret.key == key) {
            // The new password belongs to the store in use now, so an earlier source and the
            // problem noted for it no longer hold.
            secret.source = s.Keyring ? TSecretSource::Keyring : TSecretSource::SettingsFile;
            secret.problem.clear();
        }
}

} // namespace

QString passwordProblem(const QString& password) {
    if (!lineFieldAccepts(TLineField::FTPPass, password))
        return QStringLiteral("Steuerzeichen im Passwort");
    // The round trip finds characters the code page lacks: "ł" has no place in Windows-1252 and
    // does not come back as itself, so the password would be altered by saving.
    if (fromWin1252(toWin1252(password)) != password)
        return QStringLiteral("ein Zeichen im Passwort kann die Einstellungsdatei nicht halten "
                              "(Windows-1252)");
    return {};
}

// The settings passed in supply the defaults of the questions. The first step, Router, applies in
// every case, so no advance() is needed before the first question.
TSetup::TSetup(TSettings settings)
    : m_settings(std::move(settings)) {}

// Reads the current answers, so a step may only depend on steps that stand before it in the enum.
// MailPop3, for example, needs eMail and Auth to be settled already.
bool TSetup::applies(Step step) const {
    const TSettings& s = m_settings;
    const bool mailLogin = s.Mail.Auth == u"Pop3" || s.Mail.Auth == u"Auth";
    switch (step) {
    case Source:
        return s.Router && includesIpv4(s.AddrFamily);
    case Source6:
        return s.Router && includesIpv6(s.AddrFamily);
    case FtpPass:
        // Asked only when passwordKeptElsewhere returns an empty text for this key; the mail
        // password follows the same rule.
        return passwordKeptElsewhere(s, u"Settings", u"FTPPass").isEmpty();
    case Passive:
        // The active/passive choice belongs to FTP data connections, which SFTP does not have;
        // FTPPassive then keeps its value.
        return !isSftp(s.FTPHost);
    case MailServer:
    case MailSecurity:
    case MailFrom:
    case MailTo:
    case MailAuth:
        return s.eMail;
    case MailPop3:
        return s.eMail && s.Mail.Auth == u"Pop3";
    case MailUser:
        return s.eMail && mailLogin;
    case MailPass:
        return s.eMail && mailLogin && passwordKeptElsewhere(s, u"SendMail", u"AuthPw").isEmpty();
    default:
        return true;
    }
}

// Steps forward at least once, then past steps that do not apply. With Router answered "n", Family
// is followed directly by FtpHost. The test for Done comes first and ends the loop there; answer()
// does not call this once Done is reached.
void TSetup::advance() {
    do
        m_step = Step(int(m_step) + 1);
    while (m_step != Done && !applies(m_step));
}

std::optional<TSetupQuestion> TSetup::question() const {
    const TSettings& s = m_settings;
    const TMailData& m = s.Mail;
    const auto yesNoDefault = [](bool on) {
        return on ? Yes : No;
    };
    const QString jn = QStringLiteral("j/n");
    // The preset source is only an example: it is no answer.
    const auto source = [](const QString& text) {
        return text == TSettings::DefaultIPSource ? QString() : text;
    };
    // Puts a fixed word in place of the password: the prompt can tell that one is stored without
    // revealing it, and a non-empty default lets answer() accept an empty text.
    const auto stored = [](const QString& password) {
        return password.isEmpty() ? QString() : QStringLiteral("gespeichert");
    };
    switch (m_step) {
    case Router:
        return TSetupQuestion{QStringLiteral("Router/Proxy-Betriebsart verwenden"),
                              jn + QStringLiteral(", j: eine IP-Quellseite nennt die Adresse"),
                              yesNoDefault(s.Router)};
    case Family:
        return TSetupQuestion{QStringLiteral("Adressen"), choiceHint(families()),
                              shownOf(families(), addrFamilyText(s.AddrFamily))};
    case Source:
        return TSetupQuestion{QStringLiteral("IP-Quellseite"),
                              QStringLiteral("http:// oder https://, host[:port]/pfad"),
                              source(s.IPSource)};
    case Source6:
        return TSetupQuestion{QStringLiteral("IPv6-Quellseite"),
                              QStringLiteral("http:// oder https://, host[:port]/pfad"),
                              s.IPSource6};
    case FtpHost:
        return TSetupQuestion{QStringLiteral("FTP-Host"),
                              QStringLiteral("ftp://, ftpes://, ftps:// oder sftp:// vor "
                                             "host[:port]"),
                              s.FTPHost};
    case FtpUser:
        // A user name of "?" counts as not set, so no default is offered and a name has to be
        // typed.
        return TSetupQuestion{
            QStringLiteral("FTP-User-Name"), {}, s.FTPUser == u"?" ? QString() : s.FTPUser};
    case FtpPass:
        return TSetupQuestion{QStringLiteral("FTP-Passwort"),
                              QStringLiteral("wird nicht angezeigt"), stored(s.FTPPass), true};
    case FtpSite:
        return TSetupQuestion{QStringLiteral("UpLoad-Seite (inclusive Pfad)"), {}, s.FTPSite};
    case Passive:
        // With TLS the default is "j" even if FTPPassive is off, because take() refuses active
        // mode there and an empty answer would otherwise be turned down.
        return TSetupQuestion{QStringLiteral("Passivmodus"), jn,
                              yesNoDefault(s.FTPPassive || usesTls(s.FTPHost))};
    case Mail:
        return TSetupQuestion{QStringLiteral("e-Mail nach FTP-UpLoad versenden"), jn,
                              yesNoDefault(s.eMail)};
    case MailServer:
        return TSetupQuestion{QStringLiteral("SMTP-Server"), QStringLiteral("host[:port]"),
                              m.Server};
    case MailSecurity:
        return TSetupQuestion{QStringLiteral("Verbindungssicherheit"), choiceHint(securities()),
                              shownOf(securities(), m.SMTPSecurity)};
    case MailFrom:
        return TSetupQuestion{QStringLiteral("Absender-e-Mail"), {}, m.From};
    case MailTo:
        return TSetupQuestion{QStringLiteral("Mail-Empfänger"), {}, m.To};
    case MailAuth:
        return TSetupQuestion{QStringLiteral("Authentifizierung"), choiceHint(auths()),
                              shownOf(auths(), m.Auth)};
    case MailPop3:
        return TSetupQuestion{QStringLiteral("POP3-Server"), QStringLiteral("host[:port]"),
                              m.POP3Srv};
    case MailUser:
        return TSetupQuestion{QStringLiteral("Benutzername"), {}, m.AuthID};
    case MailPass:
        return TSetupQuestion{QStringLiteral("Passwort"), QStringLiteral("wird nicht angezeigt"),
                              stored(m.AuthPw), true};
    case Done:
        break;
    }
    return std::nullopt;
}

QString TSetup::answer(const QString& text) {
    const std::optional<TSetupQuestion> q = question();
    if (!q)
        return QStringLiteral("die Einrichtung ist schon vollständig");
    if (text.isEmpty() && q->defaultShown.isEmpty())
        return QStringLiteral("bitte einen Wert eingeben");
    // An empty answer keeps the value: a stored password stays as it is.
    if (text.isEmpty() && q->hidden) {
        // Must return before take(): the default of a hidden question is the word "gespeichert",
        // which would otherwise be stored as the password.
        advance();
        return {};
    }
    // Blanks around a value are typing slips; in a password they are its own.
    const QString value = q->hidden ? text : text.trimmed();
    // A default takes the same path as typed text, so it is checked again and must be in a form
    // take() understands: "STARTTLS" as shown becomes "starttls".
    const QString refused = take(value.isEmpty() ? q->defaultShown : value);
    if (refused.isEmpty())
        advance();
    return refused;
}

// Checks the value for the current step and stores it; an empty result means taken. It does not
// move the step, which is left to answer().
QString TSetup::take(const QString& value) {
    TSettings& s = m_settings;
    TMailData& m = s.Mail;
    // Writes the target only after both checks have passed, so a refused text leaves the old value
    // as the next default.
    const auto lineField = [&](TLineField field, QString& target) {
        if (!lineFieldAccepts(field, value))
            return QStringLiteral("Steuerzeichen im Feld \"%1\"").arg(lineFieldInfo(field).label);
        if (const QString scheme = unknownScheme(field, value); !scheme.isEmpty())
            return unknownSchemeText(field, scheme);
        target = value;
        return QString();
    };
    const auto flag = [&](bool& target) {
        const std::optional<bool> on = yesNo(value);
        if (!on)
            return QStringLiteral("bitte j oder n");
        target = *on;
        return QString();
    };
    const auto choice = [&](const QList<Choice>& choices, QString& target) {
        const std::optional<QString> stored = storedOf(choices, value);
        if (!stored)
            return QStringLiteral("bitte eins von: ") + choiceHint(choices);
        target = *stored;
        return QString();
    };
    // Only the validity of the port matters here. The text is stored as typed, so the 25 does not
    // end up in the settings, not even for the POP3 server.
    const auto mailHost = [&](TLineField field, QString& target) {
        if (!splitHostPort(value, 25).port)
            return QStringLiteral("der Port ist keine Zahl von 1 bis 65535");
        return lineField(field, target);
    };
    switch (m_step) {
    case Router:
        return flag(s.Router);
    case Family: {
        QString family;
        const QString refused = choice(families(), family);
        s.AddrFamily = addrFamilyFromText(family);
        return refused;
    }
    case Source:
        return lineField(TLineField::IPSource, s.IPSource);
    case Source6:
        return lineField(TLineField::IPSource6, s.IPSource6);
    case FtpHost:
        // Goes before the general field check so that the message names the trouble with scheme,
        // port or host.
        if (const QString problem = ftpHostProblem(value); !problem.isEmpty())
            return problem;
        return lineField(TLineField::FTPHost, s.FTPHost);
    case FtpUser:
        return lineField(TLineField::FTPUser, s.FTPUser);
    case FtpPass:
        if (const QString problem = passwordProblem(value); !problem.isEmpty())
            return problem;
        setPassword(s, QStringLiteral("Settings"), QStringLiteral("FTPPass"), s.FTPPass, value);
        return {};
    case FtpSite:
        if (value.size() < 3)
            return QStringLiteral("keine FTP-Seite: mindestens drei Zeichen, etwa /index.html");
        return lineField(TLineField::FTPSite, s.FTPSite);
    case Passive: {
        const QString refused = flag(s.FTPPassive);
        // flag() has already written false by now, so the value is set back to true before
        // refusing. The host was answered in an earlier step, so usesTls judges the new one.
        if (refused.isEmpty() && !s.FTPPassive && usesTls(s.FTPHost)) {
            s.FTPPassive = true;
            return QStringLiteral("aktiver Modus geht mit TLS nicht, bitte Passivmodus wählen");
        }
        return refused;
    }
    case Mail:
        return flag(s.eMail);
    case MailServer:
        return mailHost(TLineField::MailServer, m.Server);
    case MailSecurity:
        return choice(securities(), m.SMTPSecurity);
    case MailFrom:
        return lineField(TLineField::MailFrom, m.From);
    case MailTo:
        return lineField(TLineField::MailTo, m.To);
    case MailAuth:
        return choice(auths(), m.Auth);
    case MailPop3:
        return mailHost(TLineField::MailPOP3Srv, m.POP3Srv);
    case MailUser:
        return lineField(TLineField::MailAuthID, m.AuthID);
    case MailPass:
        if (const QString problem = passwordProblem(value); !problem.isEmpty())
            return problem;
        setPassword(s, QStringLiteral("SendMail"), QStringLiteral("AuthPw"), m.AuthPw, value);
        return {};
    case Done:
        break;
    }
    return {};
}

// Hint and default are left out with their brackets when empty. A yes/no question reads
// "Passivmodus (j/n) [j]: ", a question with neither just its label and the colon.
QString TSetup::prompt(const TSetupQuestion& q) {
    QString text = q.label;
    if (!q.hint.isEmpty())
        text += QStringLiteral(" (") + q.hint + u')';
    if (!q.defaultShown.isEmpty())
        text += QStringLiteral(" [") + q.defaultShown + u']';
    return text + QStringLiteral(": ");
}
