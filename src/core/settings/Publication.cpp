#include "core/settings/Settings.h"

#include <tuple>

namespace {

auto mailFields(const TMailData& m) {
    return std::tie(m.Server, m.POP3Srv, m.From, m.Sender, m.To, m.CC, m.BCC, m.Subject, m.Text,
                    m.AuthID, m.AuthPw, m.Auth, m.SMTPSecurity, m.POP3Security);
}

} // namespace

bool samePublication(const TSettings& a, const TSettings& b) {
    if (std::tie(a.FTPHost, a.FTPUser, a.FTPPass, a.FTPSite, a.HTMLTemplate, a.AddrFamily,
                 a.AddPages, a.eMail) != std::tie(b.FTPHost, b.FTPUser, b.FTPPass, b.FTPSite,
                                                  b.HTMLTemplate, b.AddrFamily, b.AddPages,
                                                  b.eMail))
        return false;
    // What is switched off publishes nothing, whatever it holds.
    return (!a.AddPages || a.AddPage == b.AddPage) &&
           (!a.eMail || mailFields(a.Mail) == mailFields(b.Mail));
}
