/*
 * Checks the single-line settings before a step uses them: for refused characters, for an unknown
 * scheme in front of a host or source, and for passwords that could not be read. A table indexed
 * by the enum gives a field its label, place, key and tab rule, a switch gives its value, and
 * fieldsOf turns a use and the settings into an ordered list of fields. The field checks walk that
 * list and stop at the first field that fails; the password check keeps a short list of its own.
 * The settings are only read here, and the texts for the user are German.
 */
#include "core/settings/FieldCheck.h"

#include "core/ftp/UploadPath.h"

#include <QList>
#include <QRegularExpression>

namespace {

const QLatin1StringView Settings("Settings");
const QLatin1StringView SendMail("SendMail");
const QString MailDialog = QStringLiteral("e-Mail-Daten");
const QString PagesDialog = QStringLiteral("weitere Seiten");

// Labels count from 1 within each half, keys from 0 across both: n = 0 gives "Vorlage 1" with key
// AddPage0, n = 5 gives "Ergebnis1" with key AddPage5.
TLineFieldInfo page(int n) {
    const bool result = n >= 5;
    return {result ? QStringLiteral("Ergebnis%1").arg(n - 4)
                   : QStringLiteral("Vorlage %1").arg(n + 1),
            PagesDialog, Settings, QStringLiteral("AddPage%1").arg(n)};
}

// In the order of TLineField.
const QList<TLineFieldInfo>& fieldTable() {
    // Built once, on first use, and kept until the program ends, so the references lineFieldInfo
    // returns stay valid. An entry is found by its position alone: a field added to the enum needs
    // its entry at the same place here, or the fields after it get the wrong label and tab rule.
    static const QList<TLineFieldInfo> table = [] {
        QList<TLineFieldInfo> t{
            {QStringLiteral("Seiten-Vorlage"), {}, Settings, QStringLiteral("HTMLTemplate")},
            {QStringLiteral("Abmelde-Vorlage"), {}, Settings, QStringLiteral("OfflTemplate")},
            {QStringLiteral("lokale Kopie der Übergangsseite"),
             {},
             Settings,
             QStringLiteral("TempSite")},
            {QStringLiteral("FTP-Host"), {}, Settings, QStringLiteral("FTPHost")},
            {QStringLiteral("FTP-User-Name"), {}, Settings, QStringLiteral("FTPUser")},
            // The stored form of a password keeps no tab: refused with the rest.
            {QStringLiteral("FTP-Passwort"), {}, Settings, QStringLiteral("FTPPass")},
            {QStringLiteral("UpLoad-Seite"), {}, Settings, QStringLiteral("FTPSite")},
            {QStringLiteral("IP-Quellseite"), {}, Settings, QStringLiteral("IPSource")},
            {QStringLiteral("IPv6-Quellseite"), {}, Settings, QStringLiteral("IPSource6")},
            {QStringLiteral("CA-Datei"), {}, Settings, QStringLiteral("CAFile")},
        };
        // The ten entries above fill positions 0 to 9, so the pages take 10 to 19, the values of
        // AddPage0 to AddPage9.
        for (int n = 0; n < 10; ++n)
            t.append(page(n));
        // Only the sender's name and the subject set the tab flag; the other entries leave it at
        // its default, false.
        t.append({
            {QStringLiteral("SMTP-Server"), MailDialog, SendMail, QStringLiteral("Server")},
            {QStringLiteral("Absender-e-Mail"), MailDialog, SendMail, QStringLiteral("From")},
            {QStringLiteral("Absender-Name"), MailDialog, SendMail, QStringLiteral("Sender"), true},
            {QStringLiteral("Mail-Empfänger"), MailDialog, SendMail, QStringLiteral("To")},
            {QStringLiteral("Kopie-Empfänger"), MailDialog, SendMail, QStringLiteral("CC")},
            {QStringLiteral("Blindkopie-Empfänger"), MailDialog, SendMail, QStringLiteral("BCC")},
            {QStringLiteral("Mail-Betreff"), MailDialog, SendMail, QStringLiteral("Subject"), true},
            {QStringLiteral("POP3-Server"), MailDialog, SendMail, QStringLiteral("POP3Srv")},
            {QStringLiteral("Benutzername"), MailDialog, SendMail, QStringLiteral("AuthID")},
            {QStringLiteral("Passwort"), MailDialog, SendMail, QStringLiteral("AuthPw")},
        });
        return t;
    }();
    return table;
}

// The reference points into s and lives no longer than it.
const QString& valueOf(const TSettings& s, TLineField field) {
    const TMailData& m = s.Mail;
    switch (field) {
    case TLineField::HTMLTemplate:
        return s.HTMLTemplate;
    case TLineField::OfflTemplate:
        return s.OfflTemplate;
    case TLineField::TempSite:
        return s.TempSite;
    case TLineField::FTPHost:
        return s.FTPHost;
    case TLineField::FTPUser:
        return s.FTPUser;
    case TLineField::FTPPass:
        return s.FTPPass;
    case TLineField::FTPSite:
        return s.FTPSite;
    case TLineField::IPSource:
        return s.IPSource;
    case TLineField::IPSource6:
        return s.IPSource6;
    case TLineField::CAFile:
        return s.CAFile;
    case TLineField::MailServer:
        return m.Server;
    case TLineField::MailFrom:
        return m.From;
    case TLineField::MailSender:
        return m.Sender;
    case TLineField::MailTo:
        return m.To;
    case TLineField::MailCC:
        return m.CC;
    case TLineField::MailBCC:
        return m.BCC;
    case TLineField::MailSubject:
        return m.Subject;
    case TLineField::MailPOP3Srv:
        return m.POP3Srv;
    case TLineField::MailAuthID:
        return m.AuthID;
    case TLineField::MailAuthPw:
        return m.AuthPw;
    // The ten page fields share this branch, their distance from AddPage0 being the array index:
    // AddPage3 reads AddPage[3]. A new enumerator needs a case of its own, since here it would
    // index outside the array.
    default:
        return s.AddPage[int(field) - int(TLineField::AddPage0)];
    }
}

// The fields a use reads, in the order the window shows them.
QList<TLineField> fieldsOf(const TSettings& s, TFieldUse use) {
    using F = TLineField;
    QList<F> fields;
    // Shared by the uses that send mail. Which login fields count depends on Auth: "Pop3" adds the
    // POP3 server, user and password, "Auth" only the user and password, any other value none, so
    // text left in an unused login field halts nothing.
    const auto mail = [&] {
        fields << F::MailServer << F::MailFrom << F::MailSender << F::MailTo << F::MailCC
               << F::MailBCC << F::MailSubject;
        if (s.Mail.Auth == u"Pop3")
            fields << F::MailPOP3Srv;
        if (s.Mail.Auth == u"Pop3" || s.Mail.Auth == u"Auth")
            fields << F::MailAuthID << F::MailAuthPw;
        // An upload or a run has listed this field before. The repeat changes no result, because a
        // bad value already ends the check at its first place.
        fields << F::CAFile;
    };
    switch (use) {
    case TFieldUse::AddressQuery:
        fields << F::FTPHost;
        // Without Router the query reads no source, so only the FTP host can halt it.
        if (s.Router) {
            fields << F::IPSource;
            if (includesIpv6(s.AddrFamily))
                fields << F::IPSource6;
            fields << F::CAFile;
        }
        break;
    case TFieldUse::Upload:
        // The mail that follows counts too: nothing is published that the
        // notification could not announce.
        fields << F::FTPHost << F::FTPUser << F::FTPPass << F::FTPSite << F::CAFile;
        if (s.eMail)
            mail();
        break;
    case TFieldUse::Mail:
        mail();
        break;
    case TFieldUse::Run:
        fields << F::HTMLTemplate << F::OfflTemplate << F::TempSite;
        // Templates and results are both checked, but only while the additional pages are switched
        // on.
        if (s.AddPages)
            for (int n = 0; n < 10; ++n)
                fields << addPageField(n);
        fields << F::FTPHost << F::FTPUser << F::FTPPass << F::FTPSite << F::IPSource;
        if (includesIpv6(s.AddrFamily))
            fields << F::IPSource6;
        fields << F::CAFile;
        if (s.eMail)
            mail();
        break;
    }
    return fields;
}

} // namespace

const TLineFieldInfo& lineFieldInfo(TLineField field) {
    return fieldTable()[int(field)];
}

// n must lie between 0 and 9 and is not checked. The sum is right only while the page enumerators
// follow one another without a gap.
TLineField addPageField(int n) {
    return TLineField(int(TLineField::AddPage0) + n);
}

bool lineCharAccepted(QChar c, bool tab) {
    // The tab is decided first because its code, 9, would fail the test for 0x20 below.
    if (c == u'\t')
        return tab;
    return c.unicode() >= 0x20 && c.unicode() != 0x7f;
}

// Refused characters vanish without a blank in their place: "a", CR, LF, "b" becomes "ab".
QString cleanLine(QStringView text, bool tab) {
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text)
        if (lineCharAccepted(c, tab))
            clean.append(c);
    return clean;
}

bool lineFieldAccepts(TLineField field, QChar c) {
    return lineCharAccepted(c, lineFieldInfo(field).tab);
}

// An empty text passes, so whether a field must be filled in is not decided here.
bool lineFieldAccepts(TLineField field, QStringView text) {
    for (const QChar c : text)
        if (!lineFieldAccepts(field, c))
            return false;
    return true;
}

QString cleanLineField(TLineField field, QStringView text) {
    return cleanLine(text, lineFieldInfo(field).tab);
}

// The order of fieldsOf decides which field is named when several are bad.
std::optional<TLineField> refusedLineField(const TSettings& settings, TFieldUse use) {
    for (const TLineField field : fieldsOf(settings, use))
        if (!lineFieldAccepts(field, valueOf(settings, field)))
            return field;
    return std::nullopt;
}

QString refusedLineFieldMsg(TLineField field) {
    const TLineFieldInfo& info = lineFieldInfo(field);
    QString msg = QStringLiteral("-Steuerzeichen im Feld \"%1\"").arg(info.label);
    // Fields in a dialog get its title behind the label, as in: -Steuerzeichen im Feld
    // "SMTP-Server" (e-Mail-Daten).
    if (!info.place.isEmpty())
        msg += QStringLiteral(" (%1)").arg(info.place);
    return msg;
}

QString unknownScheme(TLineField field, const QString& text) {
    if (field == TLineField::FTPHost) {
        if (splitFtpHost(text))
            return {};
        return text.left(text.indexOf(u"://") + 3);
    }
    if (field != TLineField::IPSource && field != TLineField::IPSource6)
        return {};
    // A "://" later in a source belongs to its path.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    for (const QString& source :
         text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        const QString found = scheme.match(source).captured();
        if (!found.isEmpty() && found.compare(u"http://", Qt::CaseInsensitive) != 0 &&
            found.compare(u"https://", Qt::CaseInsensitive) != 0)
            return found;
    }
    return {};
}

QString unknownSchemeText(TLineField field, const QString& scheme) {
    QString name;
    QString known = QStringLiteral("http:// oder https://");
    switch (field) {
    case TLineField::IPSource6:
        name = QStringLiteral("IPv6-Adressquelle");
        break;
    case TLineField::FTPHost:
        name = QStringLiteral("FTP-Host");
        known = QStringLiteral("ftp://, ftpes://, ftps:// oder sftp://");
        break;
    default:
        name = QStringLiteral("Adressquelle");
        break;
    }
    // One call fills in all three parts, so a "%3" within the user's text is not taken for a place
    // marker.
    return QStringLiteral("%1: unbekanntes Schema \"%2\" (%3)").arg(name, scheme, known);
}

// The list also holds fields that take no scheme; unknownScheme answers those with an empty string
// and the loop passes on. The leading dash is added here, because unknownSchemeText gives the bare
// reason.
std::optional<QString> unknownSchemeMsg(const TSettings& settings, TFieldUse use) {
    for (const TLineField field : fieldsOf(settings, use))
        if (const QString scheme = unknownScheme(field, valueOf(settings, field));
            !scheme.isEmpty())
            return u'-' + unknownSchemeText(field, scheme);
    return std::nullopt;
}

QStringList secretProblems(const TSettings& s, TFieldUse use) {
    // An address query reads no password and so never reports one. A run with mail switched on and
    // Auth "no" reports at most the FTP password.
    const bool upload = use == TFieldUse::Upload || use == TFieldUse::Run;
    // The mail that follows an upload counts, as for the fields.
    const bool mail = (use == TFieldUse::Mail || (upload && s.eMail)) &&
                      (s.Mail.Auth == u"Pop3" || s.Mail.Auth == u"Auth");
    // The order sets the order of the problems, the FTP password first. findSecret gives nullptr
    // for a key it does not know, hence the test in the loop.
    const std::pair<bool, const TSecret*> used[] = {
        {upload, findSecret(s, u"Settings", u"FTPPass")},
        {mail, findSecret(s, u"SendMail", u"AuthPw")},
    };
    QStringList problems;
    for (const auto& [reads, secret] : used)
        if (reads && secret && !secret->problem.isEmpty())
            problems << secret->problem;
    return problems;
}

// When both passwords failed, this names the FTP one.
std::optional<QString> secretProblem(const TSettings& s, TFieldUse use) {
    const QStringList problems = secretProblems(s, use);
    if (problems.isEmpty())
        return std::nullopt;
    return problems.first();
}
