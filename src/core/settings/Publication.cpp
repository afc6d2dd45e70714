#include "core/settings/Settings.h"

#include <QCryptographicHash>

namespace {

// What publishes: the pages from their templates to the server, path and
// login, the address families and the mail. What is switched off publishes
// nothing, whatever it holds.
QStringList publicationFields(const TSettings& s, bool withPasswords) {
    QStringList fields{s.FTPHost,
                       s.FTPUser,
                       withPasswords ? s.FTPPass : QString(),
                       s.FTPSite,
                       s.HTMLTemplate,
                       addrFamilyText(s.AddrFamily),
                       s.AddPages ? QStringLiteral("1") : QStringLiteral("0"),
                       s.eMail ? QStringLiteral("1") : QStringLiteral("0")};
    if (s.AddPages)
        for (const QString& page : s.AddPage)
            fields << page;
    if (s.eMail) {
        const TMailData& m = s.Mail;
        fields << m.Server << m.POP3Srv << m.From << m.Sender << m.To << m.CC << m.BCC << m.Subject
               << m.Text << m.AuthID << (withPasswords ? m.AuthPw : QString()) << m.Auth
               << m.SMTPSecurity << m.POP3Security;
    }
    return fields;
}

} // namespace

bool samePublication(const TSettings& a, const TSettings& b) {
    return publicationFields(a, true) == publicationFields(b, true);
}

QString publicationKey(const TSettings& settings) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& field : publicationFields(settings, false)) {
        hash.addData(field.toUtf8());
        // A separator no field holds, so no two lists give the same bytes.
        hash.addData(QByteArrayView("\0", 1));
    }
    return QString::fromLatin1(hash.result().toHex());
}
