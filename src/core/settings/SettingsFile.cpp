// The settings file: loaded at start-up, saved after changes, and the last
// addresses, window position and size written on close.
#include "core/keyring/Keyring.h"
#include "core/platform/IniFile.h"
#include "core/settings/Scramble.h"
#include "core/settings/Settings.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <tuple>

namespace {

const QString Settings = QStringLiteral("Settings");
const QString OldAdr = QStringLiteral("OldAdr");
const QString Hosts = QStringLiteral("Hosts");
const QString SendMail = QStringLiteral("SendMail");

// Positions read from the history; only the first nine are written back.
constexpr int HistoryRead = 19;
// With 12 names read, 1 to 9 are written, 10 to 12 keep their old lines in the file, and 13 to 19
// are erased by SaveSettings.
constexpr int HistoryWritten = 9;

const QString DefaultSubject = QStringLiteral("dynamische IP-Adresse ist %IP%");
// Written in file form, with "||" for a line break, because LoadSettings passes the default
// through textFromFile just like a stored text.
const QString DefaultText = QStringLiteral(
    "Die IP-Adresse lautet: %IP%||http://%IP%,  ftp://%IP%||[ gueltig seit %Date%, %Time% Uhr ]");

QString key(const char* name, int n) {
    return QLatin1String(name) + QString::number(n);
}

// The mail text keeps its line breaks as "||" on its one line in the file.
QString textFromFile(QString text) {
    return text.replace(QStringLiteral("||"), QStringLiteral("\r\n"));
}
// The inverse of textFromFile for texts whose breaks are "\r\n". A "||" typed into the text itself
// also comes back as a line break after the next load.
QString textToFile(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("||"));
}

// The histories and their keys in section Hosts. The IPv6 source's keys need
// a separator: "IPSource61" would read as the 61st IPv4 source.
template <class S> auto histories(S& s) {
    // The pointer type follows the constness of S, so LoadSettings can append through it while
    // SaveSettings gets read-only lists from the same table. The pointers refer into s and must
    // not outlive it.
    return std::array<std::pair<decltype(&s.FTPHostHistory), const char*>, 5>{{
        {&s.FTPHostHistory, "FTPHost"},
        {&s.FTPUserHistory, "FTPUser"},
        {&s.FTPSiteHistory, "FTPSite"},
        {&s.IPSourceHistory, "IPSource"},
        {&s.IPSource6History, "IPSource6_"},
    }};
}

// The password keys and their values, for TSettings and const TSettings.
template <class S> auto passwordTable(S& s) {
    // The tuples hold section, key and a pointer to the field inside s, so s has to outlive the
    // list. A password added here takes part in loading, in the keyring steps of SaveSettings and
    // in SetKeyring; its key in the file still has to be written by SaveSettings itself.
    return QList<std::tuple<QString, QString, decltype(&s.FTPPass)>>{
        {Settings, QStringLiteral("FTPPass"), &s.FTPPass},
        {SendMail, QStringLiteral("AuthPw"), &s.Mail.AuthPw},
    };
}

// The keyring entry of a user's password in the FTP history.
QString historyEntry(const QString& user) {
    return QStringLiteral("FTPPass@") + user;
}

// The key of section OldAdr that holds the IPv6 address.
constexpr int Adr6Position = 6;

// A dotted IPv4 address has no colon. LoadSettings uses this to tell whether position 6 holds the
// IPv6 address or an ordinary entry of the address history.
bool isIpv6Text(const QString& addr) {
    return addr.contains(u':');
}

// The stored (scrambled) password of each user of the history.
QHash<QString, QString> historyPasswords(const IniFile& ini) {
    // Keyed by user and not by position, since positions shift when the history is reordered. If a
    // user stands at several positions, the last one with a password wins, because insert replaces
    // the earlier value.
    QHash<QString, QString> passwords;
    for (int n = 1; n <= HistoryRead; ++n) {
        const QString user = ini.readString(Hosts, key("FTPUser", n), QString());
        const QString password = ini.readString(Hosts, key("FTPPass", n), QString());
        if (!user.isEmpty() && !password.isEmpty())
            passwords.insert(user, password);
    }
    return passwords;
}

// Any password in the file makes it the owner's alone.
bool holdsPassword(const IniFile& ini) {
    if (!ini.readString(Settings, u"FTPPass", QString()).isEmpty() ||
        !ini.readString(SendMail, u"AuthPw", QString()).isEmpty())
        return true;
    // All 19 positions are searched, not just nine: SaveSettings can leave passwords standing at
    // positions 10 to 19, and these must make the file private too.
    for (int n = 1; n <= HistoryRead; ++n) {
        if (!ini.readString(Hosts, key("FTPPass", n), QString()).isEmpty())
            return true;
    }
    return false;
}

// The file keeps this password: it came from there, or from nowhere yet. A
// password from elsewhere, or one that could not be read, leaves the key as it is.
bool storedInFile(const TSettings& s, QStringView section, QStringView key) {
    // A null result means that s carries no record for this key, as with settings that did not
    // come from LoadSettings. Such a password is treated as belonging in the file.
    const TSecret* secret = findSecret(s, section, key);
    return !secret ||
           (secret->problem.isEmpty() && (secret->source == TSecretSource::None ||
                                          secret->source == TSecretSource::SettingsFile));
}

// The problem text is not looked at, so an entry that could not be read still counts as the
// keyring's. SaveSettings then erases the key from the file instead of leaving it.
bool inKeyring(const TSettings& s, QStringView section, QStringView key) {
    const TSecret* secret = findSecret(s, section, key);
    return secret && secret->source == TSecretSource::Keyring;
}

// Looks for passwords in the values about to be saved, so it has to run after the last change to
// ini, and setPrivate has to come before save. The error text is set on failure and otherwise left
// alone.
bool saveChecked(IniFile& ini, QString& error) {
    ini.setPrivate(holdsPassword(ini));
    safefile::FileError failure;
    if (ini.save(&failure))
        return true;
    error = failure.text();
    return false;
}

} // namespace

// Where a field of s is passed as its own default, a missing key leaves the value that TSettings
// starts with. The passwords come last, because their source depends on the Keyring switch read
// just before them.
TSettings LoadSettings(const QString& path) {
    const IniFile ini(path);
    TSettings s;
    s.Left = ini.readInteger(Settings, u"Left", 1);
    s.Top = ini.readInteger(Settings, u"Top", 1);
    // A negative size becomes 0, the same value as for a missing key. WriteCloseState stores a
    // size only when both parts are above 0.
    s.Width = std::max(0, ini.readInteger(Settings, u"Width", 0));
    s.Height = std::max(0, ini.readInteger(Settings, u"Height", 0));
    s.HTMLTemplate = ini.readString(Settings, u"HTMLTemplate", s.HTMLTemplate);
    s.OfflTemplate = ini.readString(Settings, u"OfflTemplate", s.OfflTemplate);
    s.TempSite = ini.readString(Settings, u"TempSite", s.TempSite);
    s.FTPHost = ini.readString(Settings, u"FTPHost", s.FTPHost);
    s.FTPUser = ini.readString(Settings, u"FTPUser", s.FTPUser);
    s.FTPSite = ini.readString(Settings, u"FTPSite", s.FTPSite);
    s.IPSource = ini.readString(Settings, u"IPSource", s.IPSource);
    s.AddrFamily = addrFamilyFromText(ini.readString(Settings, u"AddrFamily", QString()));
    s.IPSource6 = ini.readString(Settings, u"IPSource6", s.IPSource6);
    s.AddPages = ini.readBool(Settings, u"AddPages", false);
    // The keys AddPage0 to AddPage9 are read even when AddPages is off. SaveSettings leaves them
    // in the file in that case, so the pages come back when the switch is turned on again.
    for (int i = 0; i < 10; ++i)
        s.AddPage[i] = ini.readString(Settings, key("AddPage", i), QString());

    s.OldPublishedWith = ini.readString(OldAdr, u"PublishedWith", QString());
    for (int n = 1; n <= HistoryRead; ++n) {
        const QString addr = ini.readString(OldAdr, key("Adr", n), QString());
        if (n == Adr6Position && isIpv6Text(addr))
            s.OldAdr6 = addr;
        else if (!addr.isEmpty())
            s.OldAdr.append(addr);
        // Empty items are skipped here as well, which closes gaps: FTPUser1 and FTPUser3 without
        // FTPUser2 give a list of two, with the third name now at index 1. List index and file
        // position may therefore differ, and passwords have to be matched by user name.
        for (const auto& [list, name] : histories(s)) {
            const QString item = ini.readString(Hosts, key(name, n), QString());
            if (!item.isEmpty())
                list->append(item);
        }
    }

    s.eMail = ini.readBool(Settings, u"eMail", false);
    TMailData& m = s.Mail;
    m.Server = ini.readString(SendMail, u"Server", QString());
    m.POP3Srv = ini.readString(SendMail, u"POP3Srv", QString());
    m.Sender = ini.readString(SendMail, u"Sender", QStringLiteral("Netlark"));
    m.From = ini.readString(SendMail, u"From", QString());
    m.To = ini.readString(SendMail, u"To", QString());
    m.CC = ini.readString(SendMail, u"CC", QString());
    m.BCC = ini.readString(SendMail, u"BCC", QString());
    m.Auth = ini.readString(SendMail, u"Auth", QStringLiteral("no"));
    m.Subject = ini.readString(SendMail, u"Subject", DefaultSubject);
    m.Text = textFromFile(ini.readString(SendMail, u"Text", DefaultText));
    m.AuthID = ini.readString(SendMail, u"AuthID", QString());
    m.SMTPSecurity = ini.readString(SendMail, u"SMTPSecurity", m.SMTPSecurity);
    m.POP3Security = ini.readString(SendMail, u"POP3Security", m.POP3Security);

    s.FTPPassive = ini.readBool(Settings, u"FTPPassive", false);
    s.Router = ini.readBool(Settings, u"Router", false);
    s.Automat = ini.readBool(Settings, u"Automat", false);
    s.Intervall = ini.readInteger(Settings, u"Intervall", TSettings::DefaultInterval);
    // An interval below one tick would never expire.
    if (s.Intervall < 1)
        s.Intervall = TSettings::DefaultInterval;
    s.MsgLevel = ini.readInteger(Settings, u"MsgLevel", 0);
    s.LogFile = ini.readBool(Settings, u"LogFile", false);
    s.Hidden = ini.readBool(Settings, u"Hidden", false);
    s.ShowErr = ini.readBool(Settings, u"ShowErr", false);
    s.CAFile = ini.readString(Settings, u"CAFile", s.CAFile);

    s.Keyring = ini.readBool(Settings, u"Keyring", false);
    const QString dir = QFileInfo(path).absolutePath();
    // The environment variable is the one systemd sets for a service that is given credentials. It
    // is empty when unset.
    const QString credentials = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    for (const TPasswordField& field : passwordFields(s)) {
        // readSecret settles where the password comes from. For the keyring it leaves the value to
        // the block below, which fetches the entry under the name that credentialName forms from
        // section and key.
        TSecretRead read = readSecret(ini, field.section, field.key, dir, credentials, s.Keyring);
        if (read.secret.source == TSecretSource::Keyring && read.secret.problem.isEmpty()) {
            const QString name = credentialName(field.section, field.key);
            // An error and a missing entry both end as an empty password with a problem text. That
            // text keeps SetKeyring from moving the password as if it had been read.
            const keyring::Read entry = keyring::readPassword(path, name);
            read.value = entry.password.value_or(QString());
            // A locked keyring answers as if the entry were not there.
            if (!entry.error.isEmpty() || !entry.password)
                read.secret.problem =
                    QStringLiteral("Passwort %1 nicht aus dem Schlüsselbund gelesen: %2")
                        .arg(name, entry.error.isEmpty()
                                       ? QStringLiteral("nicht da oder Schlüsselbund gesperrt")
                                       : entry.error);
        }
        *field.value = read.value;
        // The record stays beside the value because saving needs the source: findSecret looks it
        // up here to decide whether a password goes to the file, to the keyring or nowhere.
        s.Secrets.append(read.secret);
    }
    return s;
}

// Works on the existing file, so keys that are not written here survive, among them the window
// position and the old addresses that WriteCloseState looks after. The order is file first, then
// history passwords to the keyring, then the main passwords. It stops at the first failure and
// does not undo the steps before it.
bool SaveSettings(const QString& path, const TSettings& s, QString& error) {
    IniFile ini(path);
    ini.writeString(Settings, u"HTMLTemplate", s.HTMLTemplate);
    ini.writeString(Settings, u"OfflTemplate", s.OfflTemplate);
    ini.writeString(Settings, u"TempSite", s.TempSite);
    ini.writeString(Settings, u"FTPHost", s.FTPHost);
    ini.writeString(Settings, u"FTPUser", s.FTPUser);
    // Three cases: a password of the file is written scrambled, one of the keyring is erased from
    // the file, and one from another source or with a read problem leaves the key untouched. The
    // result is used again for the history below.
    const bool ftpPassInFile = storedInFile(s, Settings, u"FTPPass");
    if (ftpPassInFile)
        ini.writeString(Settings, u"FTPPass", ScramblePassword(s.FTPPass));
    else if (inKeyring(s, Settings, u"FTPPass"))
        ini.eraseKey(Settings, u"FTPPass");
    ini.writeString(Settings, u"FTPSite", s.FTPSite);
    ini.writeBool(Settings, u"FTPPassive", s.FTPPassive);
    ini.writeBool(Settings, u"Router", s.Router);
    ini.writeString(Settings, u"IPSource", s.IPSource);
    ini.writeString(Settings, u"AddrFamily", addrFamilyText(s.AddrFamily));
    ini.writeString(Settings, u"IPSource6", s.IPSource6);
    ini.writeBool(Settings, u"AddPages", s.AddPages);
    // With the switch off the stored pages are neither updated nor erased.
    if (s.AddPages) {
        for (int i = 0; i < 10; ++i)
            ini.writeString(Settings, key("AddPage", i), s.AddPage[i]);
    }
    ini.writeBool(Settings, u"eMail", s.eMail);
    ini.writeBool(Settings, u"Automat", s.Automat);
    ini.writeInteger(Settings, u"Intervall", s.Intervall);
    ini.writeInteger(Settings, u"MsgLevel", s.MsgLevel);
    ini.writeBool(Settings, u"LogFile", s.LogFile);
    ini.writeBool(Settings, u"Hidden", s.Hidden);
    ini.writeBool(Settings, u"ShowErr", s.ShowErr);
    ini.writeString(Settings, u"CAFile", s.CAFile);
    // A file that never had the keyring on stays as it was.
    if (s.Keyring || ini.hasKey(Settings, u"Keyring"))
        ini.writeBool(Settings, u"Keyring", s.Keyring);

    // A stored password stays with its user wherever the user moved; with the
    // keyring on, there.
    const QHash<QString, QString> passwords = historyPasswords(ini);
    // Filled while the history is written but sent to the keyring only after the file is saved.
    // The passwords in it are unscrambled.
    QList<std::pair<QString, QString>> toKeyring;
    // Positions past the end of a history belong to no entry and go; those
    // read but not written back stay as they are.
    for (const auto& [list, name] : histories(s)) {
        // Worked through for a list of 3: positions 1 to 3 are written and 4 to 19 erased. For a
        // list of 12, positions 10 to 12 meet neither condition and stay.
        for (int n = 1; n <= HistoryRead; ++n) {
            if (n <= std::min<qsizetype>(HistoryWritten, list->size()))
                ini.writeString(Hosts, key(name, n), list->at(n - 1));
            else if (n > list->size())
                ini.eraseKey(Hosts, key(name, n));
        }
    }
    // Runs after the user names are placed and gives the password keys the same positions. Past
    // the end of the list value() returns an empty string, so kept is false and the key is erased.
    for (int n = 1; n <= HistoryRead; ++n) {
        const QString user = s.FTPUserHistory.value(n - 1);
        // Positions from 10 on that still lie inside the list kept their user name above, so their
        // password key stays with it.
        if (n > HistoryWritten && n <= s.FTPUserHistory.size())
            continue;
        // The current user gets the password just entered, provided it belongs in the file; other
        // users get the one stored under their name. If "web" moves from position 3 to 1, its
        // password is found by name and written as FTPPass1.
        const QString stored = user == s.FTPUser && ftpPassInFile ? ScramblePassword(s.FTPPass)
                                                                  : passwords.value(user);
        const bool kept = !user.isEmpty() && !stored.isEmpty();
        // The keyring takes the plain password, so the scrambling of the file is undone first. The
        // else branch below then erases the key from the file.
        if (kept && s.Keyring)
            toKeyring.append({historyEntry(user), UnscramblePassword(stored)});
        if (kept && !s.Keyring)
            ini.writeString(Hosts, key("FTPPass", n), stored);
        else
            ini.eraseKey(Hosts, key("FTPPass", n));
    }

    // With mail switched off the whole section stays as it is in the file, so the mail settings
    // are still there when it is switched on again.
    if (s.eMail) {
        const TMailData& m = s.Mail;
        // The section is written anew; a password from elsewhere keeps its keys.
        const QString storedPw = ini.readString(SendMail, u"AuthPw", QString());
        const QString pwFile =
            ini.readString(SendMail, secretFileKey(QStringLiteral("AuthPw")), QString());
        // Must follow the two reads above, which would otherwise find nothing. It also removes
        // keys that the table below does not write.
        ini.eraseSection(SendMail);
        // AuthPw has the same three cases as FTPPass, but since the section is gone, "leave it"
        // means writing storedPw back, and an empty string means no key.
        const std::pair<const char*, QString> fields[] = {
            {"Server", m.Server},
            {"Sender", m.Sender},
            {"From", m.From},
            {"To", m.To},
            {"CC", m.CC},
            {"BCC", m.BCC},
            {"Subject", m.Subject},
            {"Text", textToFile(m.Text)},
            {"Auth", m.Auth},
            {"POP3Srv", m.POP3Srv},
            {"AuthID", m.AuthID},
            {"AuthPw", storedInFile(s, SendMail, u"AuthPw") ? ScramblePassword(m.AuthPw)
                       : inKeyring(s, SendMail, u"AuthPw")  ? QString()
                                                            : storedPw},
            {"AuthPwFile", pwFile},
            {"SMTPSecurity", m.SMTPSecurity},
            {"POP3Security", m.POP3Security},
        };
        // Empty values are left out, so the next load uses the defaults for them. Auth is the
        // exception and is written even when empty, because a missing Auth key is read as "no".
        for (const auto& [name, value] : fields) {
            if (!value.isEmpty() || qstrcmp(name, "Auth") == 0)
                ini.writeString(SendMail, QString::fromLatin1(name), value);
        }
    }
    if (!saveChecked(ini, error))
        return false;
    // The keyring's passwords follow the file, so a failure there leaves the
    // file as the user saw it.
    for (const auto& [entry, password] : toKeyring)
        if (const QString failed = keyring::writePassword(path, entry, password);
            !failed.isEmpty()) {
            error = QStringLiteral("Passwort %1: %2").arg(entry, failed);
            return false;
        }
    // An empty password removes the keyring entry instead of storing an empty one. Passwords whose
    // source is not the keyring are passed over.
    for (const auto& [section, name, password] : passwordTable(s)) {
        const TSecret* secret = findSecret(s, section, name);
        // Also after a failed read: the keyring may take it now.
        if (!secret || secret->source != TSecretSource::Keyring)
            continue;
        const QString entry = credentialName(section, name);
        const QString failed = password->isEmpty() ? keyring::removePassword(path, entry)
                                                   : keyring::writePassword(path, entry, *password);
        if (!failed.isEmpty()) {
            error = QStringLiteral("Passwort %1: %2").arg(entry, failed);
            return false;
        }
    }
    return true;
}

// Passes an empty publishedWith. As the section is erased and rebuilt, a PublishedWith value
// stored earlier is gone after this call.
bool WriteCloseState(const QString& path, const QStringList& addrs, const QString& addr6,
                     const TWindowPos* pos, QString& error) {
    return WriteCloseState(path, addrs, addr6, QString(), pos, error);
}

// Rebuilds the section OldAdr completely, so whatever the caller does not pass is dropped from it.
// In the section Settings it touches nothing but position and size, and a null pos leaves those
// alone too.
bool WriteCloseState(const QString& path, const QStringList& addrs, const QString& addr6,
                     const QString& publishedWith, const TWindowPos* pos, QString& error) {
    IniFile ini(path);
    ini.eraseSection(OldAdr);
    if (!publishedWith.isEmpty())
        ini.writeString(OldAdr, u"PublishedWith", publishedWith);
    // The next free position. With seven addresses and an IPv6 address, Adr1 to Adr5 take the
    // first five, Adr6 the IPv6 address, and Adr7 and Adr8 the remaining two. Without an IPv6
    // address the sixth simply takes Adr6.
    int n = 1;
    for (const QString& addr : addrs) {
        if (n == Adr6Position && !addr6.isEmpty())
            ini.writeString(OldAdr, key("Adr", n++), addr6);
        ini.writeString(OldAdr, key("Adr", n++), addr);
    }
    // Reached when the loop ended before it had to fill position 6. Two addresses leave n at 3, so
    // the IPv6 address goes to Adr6 with a gap at 3 to 5; five leave n at 6, which still counts as
    // free.
    if (n <= Adr6Position && !addr6.isEmpty())
        ini.writeString(OldAdr, key("Adr", Adr6Position), addr6);
    // Only where they differ: a missing value counts as 0.
    if (pos && ini.readInteger(Settings, u"Left", 0) != pos->left)
        ini.writeInteger(Settings, u"Left", pos->left);
    if (pos && ini.readInteger(Settings, u"Top", 0) != pos->top)
        ini.writeInteger(Settings, u"Top", pos->top);
    // Width and height go together: if one differs both are written, and if either is not above 0
    // the stored size stays.
    if (pos && pos->width > 0 && pos->height > 0 &&
        (ini.readInteger(Settings, u"Width", 0) != pos->width ||
         ini.readInteger(Settings, u"Height", 0) != pos->height)) {
        ini.writeInteger(Settings, u"Width", pos->width);
        ini.writeInteger(Settings, u"Height", pos->height);
    }
    return saveChecked(ini, error);
}

// For callers that need no error text; the result still tells whether saving worked.
bool SaveSettings(const QString& path, const TSettings& s) {
    QString error;
    return SaveSettings(path, s, error);
}

// Passes no IPv6 address, so one stored earlier is removed along with the old section.
bool WriteCloseState(const QString& path, const QStringList& addrs, const TWindowPos* pos,
                     QString& error) {
    return WriteCloseState(path, addrs, QString(), pos, error);
}

bool WriteCloseState(const QString& path, const QStringList& addrs, const TWindowPos* pos) {
    QString error;
    return WriteCloseState(path, addrs, QString(), pos, error);
}

bool WriteCloseState(const QString& path, const QStringList& addrs, const QString& addr6,
                     const TWindowPos* pos) {
    QString error;
    return WriteCloseState(path, addrs, addr6, pos, error);
}

// There is no default case: Ipv4 and any value outside the enumeration leave the switch and give
// "4". addrFamilyFromText reads all three texts back.
QString addrFamilyText(TAddrFamily family) {
    switch (family) {
    case TAddrFamily::Ipv6:
        return QStringLiteral("6");
    case TAddrFamily::Both:
        return QStringLiteral("both");
    case TAddrFamily::Ipv4:
        break;
    }
    return QStringLiteral("4");
}

// Anything unknown, including the empty text that LoadSettings gets for a missing key, means IPv4.
// "Both" and "BOTH" are accepted as well as "both".
TAddrFamily addrFamilyFromText(QStringView text) {
    if (text == u"6")
        return TAddrFamily::Ipv6;
    if (text.compare(u"both", Qt::CaseInsensitive) == 0)
        return TAddrFamily::Both;
    return TAddrFamily::Ipv4;
}

// Reads the file afresh, independently of any LoadSettings call before it.
std::optional<safefile::FileError> SettingsReadError(const QString& path) {
    return IniFile(path).readError();
}

// The value pointers lead into s: LoadSettings sets the passwords through them. They are valid
// only as long as s is.
QList<TPasswordField> passwordFields(TSettings& s) {
    QList<TPasswordField> fields;
    for (const auto& [section, key, value] : passwordTable(s))
        fields.append({section, key, value});
    return fields;
}

// Compares without regard to case, for section and key alike. The result points into s.Secrets, so
// it must not be kept across a change of that list; null means there is no record.
const TSecret* findSecret(const TSettings& s, QStringView section, QStringView key) {
    for (const TSecret& secret : s.Secrets)
        if (secret.section.compare(section, Qt::CaseInsensitive) == 0 &&
            secret.key.compare(key, Qt::CaseInsensitive) == 0)
            return &secret;
    return nullptr;
}

// Stores one password without a loaded TSettings. The Keyring switch in the file itself decides
// the destination, and with the keyring on the file is not written at all.
bool StorePassword(const QString& path, const QString& section, const QString& name,
                   const QString& password, QString& error) {
    IniFile ini(path);
    if (ini.readBool(Settings, u"Keyring", false)) {
        const QString entry = credentialName(section, name);
        error = keyring::writePassword(path, entry, password);
        if (!error.isEmpty())
            error = QStringLiteral("Passwort %1: %2").arg(entry, error);
        return error.isEmpty();
    }
    const QString stored = ScramblePassword(password);
    ini.writeString(section, name, stored);
    // The FTP password also stands beside its user in the history, so both copies are changed
    // together. Otherwise HistoryPassword would go on returning the old one.
    if (section.compare(Settings, Qt::CaseInsensitive) == 0 &&
        name.compare(u"FTPPass", Qt::CaseInsensitive) == 0) {
        // The default "?" matters: with an empty default, a missing FTPUser would equal every
        // unused history position, and the password would be written to all of them.
        const QString user = ini.readString(Settings, u"FTPUser", QStringLiteral("?"));
        for (int n = 1; n <= HistoryWritten; ++n)
            if (ini.readString(Hosts, key("FTPUser", n), QString()) == user)
                ini.writeString(Hosts, key("FTPPass", n), stored);
    }
    return saveChecked(ini, error);
}

// Returns an empty text on success or when nothing changes, otherwise the error. The caller's s is
// replaced only at the very end, so after a failure it still describes the old state.
QString SetKeyring(const QString& path, TSettings& s, bool on) {
    if (s.Keyring == on)
        return {};
    const TSecretSource from = on ? TSecretSource::SettingsFile : TSecretSource::Keyring;
    const TSecretSource to = on ? TSecretSource::Keyring : TSecretSource::SettingsFile;
    // A password takes part if it was read without a problem and comes from the side being left.
    // When switching on, one not yet entered changes over too, so that a later entry goes to the
    // keyring. Passwords from other sources stay where they are.
    const auto moves = [&](const TSecret* secret) {
        return secret && secret->problem.isEmpty() &&
               (secret->source == from || (on && secret->source == TSecretSource::None));
    };
    if (on) {
        // Into the keyring first: the file loses nothing that the keyring did not take.
        for (const auto& [section, name, password] : passwordTable(s))
            if (moves(findSecret(s, section, name)) && !password->isEmpty())
                if (const QString failed =
                        keyring::writePassword(path, credentialName(section, name), *password);
                    !failed.isEmpty())
                    return failed;
        // Has to run before SaveSettings: HistoryPassword asks the switch in the file, which is
        // still off here, and so finds the passwords in the file.
        for (const QString& user : s.FTPUserHistory)
            if (const QString password = HistoryPassword(path, user); !password.isEmpty())
                if (const QString failed =
                        keyring::writePassword(path, historyEntry(user), password);
                    !failed.isEmpty())
                    return failed;
    }
    // SaveSettings works from this copy with the new switch and sources. Switching on makes it
    // erase the passwords from the file, switching off makes it write them there.
    TSettings changed = s;
    changed.Keyring = on;
    for (TSecret& secret : changed.Secrets)
        if (moves(&secret))
            secret.source = to;
    QString error;
    if (!SaveSettings(path, changed, error))
        return error;
    if (!on) {
        // The history's passwords back into the file, then out of the keyring.
        IniFile ini(path);
        QStringList moved;
        for (int n = 1; n <= HistoryWritten; ++n) {
            const QString user = ini.readString(Hosts, key("FTPUser", n), QString());
            const std::optional<QString> password =
                user.isEmpty() ? std::nullopt
                               : keyring::readPassword(path, historyEntry(user)).password;
            // A password that the keyring does not hand over is not listed in moved, so its
            // history entry is not removed from there.
            if (password && !password->isEmpty()) {
                ini.writeString(Hosts, key("FTPPass", n), ScramblePassword(*password));
                moved << historyEntry(user);
            }
        }
        // The file has to be saved before anything is removed from the keyring. If saving fails,
        // the return comes before the first removal.
        if (!moved.isEmpty() && !saveChecked(ini, error))
            return error;
        for (const auto& [section, name, password] : passwordTable(s))
            moved << credentialName(section, name);
        for (const QString& entry : moved)
            keyring::removePassword(path, entry);
    }
    s = changed;
    return {};
}

// Gives a text for the sources File and Credential. For the settings file, the keyring, no
// password or no record it is empty.
QString passwordKeptElsewhere(const TSettings& s, QStringView section, QStringView key) {
    const TSecret* secret = findSecret(s, section, key);
    if (!secret ||
        (secret->source != TSecretSource::File && secret->source != TSecretSource::Credential))
        return {};
    return secretSourceText(*secret);
}

// Goes by the recorded source in the loaded settings, not by the keys in the file as holdsPassword
// does.
bool holdsPasswords(const TSettings& s) {
    for (const TSecret& secret : s.Secrets)
        if (secret.source == TSecretSource::SettingsFile)
            return true;
    return false;
}

bool savesToKeyring(const TSettings& s) {
    return s.Keyring || std::any_of(s.Secrets.begin(), s.Secrets.end(), [](const TSecret& secret) {
               return secret.source == TSecretSource::Keyring;
           });
}

bool keepsPasswordsInKeyring(const QString& path) {
    return IniFile(path).readBool(Settings, u"Keyring", false);
}

// With the keyring on, the user name alone finds the entry. Otherwise the first nine positions are
// searched, and if the user stands at several of them the last one decides. An unknown user, or an
// entry that cannot be read, gives an empty text.
QString HistoryPassword(const QString& path, const QString& user) {
    const IniFile ini(path);
    if (ini.readBool(Settings, u"Keyring", false))
        return keyring::readPassword(path, historyEntry(user)).password.value_or(QString());
    QString password;
    for (int n = 1; n <= HistoryWritten; ++n) {
        if (ini.readString(Hosts, key("FTPUser", n), QString()) == user)
            password = UnscramblePassword(ini.readString(Hosts, key("FTPPass", n), QString()));
    }
    return password;
}

// True if the group or others may read a file from which a password was loaded. With passwords
// held elsewhere, or with no file at that path, the answer is false whatever the permissions.
bool passwordsReadableByOthers(const QString& path, const TSettings& settings) {
    const QFileInfo info(path);
    return holdsPasswords(settings) && info.exists() &&
           (info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
}
