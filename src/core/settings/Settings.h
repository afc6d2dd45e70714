#pragma once

#include "core/platform/SafeFile.h"
#include "core/settings/MailData.h"
#include "core/settings/Secrets.h"

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

// The address families that are found and published. Stored as "4", "6" or
// "both"; a missing or unknown value is Ipv4, what the program always did.
enum class TAddrFamily { Ipv4, Ipv6, Both };
inline bool includesIpv4(TAddrFamily family) {
    return family != TAddrFamily::Ipv6;
}
inline bool includesIpv6(TAddrFamily family) {
    return family != TAddrFamily::Ipv4;
}

// Every setting of the settings file, as a plain value. The defaults are those
// of a missing key.
struct TSettings {
    int Left = 1;
    int Top = 1;
    // The window's size when it was last closed; 0 while none is stored.
    int Width = 0;
    int Height = 0;
    QString HTMLTemplate = QStringLiteral("Online.htm");
    QString OfflTemplate = QStringLiteral("Offline.htm");
    QString TempSite = QStringLiteral("temp.htm");
    QString FTPHost;
    QString FTPUser = QStringLiteral("?");
    QString FTPPass; // plain in memory
    QString FTPSite = QStringLiteral("/myserver.htm");
    bool FTPPassive = false;
    bool Router = false;
    QString IPSource = DefaultIPSource;
    TAddrFamily AddrFamily = TAddrFamily::Ipv4;
    // There is no public default for IPv6: the user names one.
    QString IPSource6;
    bool AddPages = false;
    // Five template paths, then the five matching result paths.
    std::array<QString, 10> AddPage;
    bool eMail = false;
    bool Automat = false;
    qint32 Intervall = DefaultInterval; // ticks of 10 seconds, at least 1
    int MsgLevel = 0;
    bool LogFile = false;
    bool Hidden = false;
    bool ShowErr = false;
    // A PEM file of authorities trusted besides the system's, for every TLS connection.
    QString CAFile;
    TMailData Mail;
    // The passwords of the settings file's form live in the desktop's keyring.
    bool Keyring = false;
    // Where each password came from, in the order of passwordFields().
    QList<TSecret> Secrets;

    // The histories of section Hosts, in stored order.
    QStringList FTPHostHistory;
    QStringList FTPUserHistory;
    QStringList FTPSiteHistory;
    QStringList IPSourceHistory;
    QStringList IPSource6History; // keys IPSource6_1, IPSource6_2, ...

    // Section OldAdr: the addresses of the last check before the program ended,
    // the IPv4 ones and the IPv6 one (key Adr6; see WriteCloseState).
    QStringList OldAdr;
    QString OldAdr6;
    // Key PublishedWith: publicationKey() of the settings that published them;
    // empty in a file from before the key.
    QString OldPublishedWith;

    static constexpr qint32 DefaultInterval = 30;
    // A host whose CGI test page lists the caller's address; users put their
    // own source here.
    static inline const QString DefaultIPSource =
        QStringLiteral("www.example.com/cgi-bin/test-cgi");
};

// The password keys and the settings they fill; every key has the same ways
// in (see Secrets.h).
struct TPasswordField {
    QString section;
    QString key;
    QString* value;
};
QList<TPasswordField> passwordFields(TSettings& settings);
// What was found for section/key; nullptr for a key that is no password key.
const TSecret* findSecret(const TSettings& settings, QStringView section, QStringView key);
// Where the password of section/key comes from when that is a file or a
// credential, which the program reads but never writes; empty otherwise.
QString passwordKeptElsewhere(const TSettings& settings, QStringView section, QStringView key);
// Stores the password of section/key as the window does: in the keyring when
// the settings keep their passwords there, else scrambled in the settings
// file, the FTP password also in the history entry of its user. False when
// that fails; error says why.
bool StorePassword(const QString& path, const QString& section, const QString& key,
                   const QString& password, QString& error);
// Switches the keyring on or off for the settings and the file at path:
// every password of the file's form (the history's too) moves into the
// keyring and out of the file, or back. When the keyring cannot take them,
// nothing changes and the error says why; empty on success.
QString SetKeyring(const QString& path, TSettings& settings, bool on);
// The settings file itself holds a password.
bool holdsPasswords(const TSettings& settings);
// Saving the settings writes passwords to the keyring.
bool savesToKeyring(const TSettings& settings);
// The settings file at path keeps its passwords in the keyring.
bool keepsPasswordsInKeyring(const QString& path);

// The settings file. A missing file or key gives the defaults, and so does a
// file that cannot be read as a whole (see SettingsReadError).
TSettings LoadSettings(const QString& path);
// Why the settings file cannot be read: a symbolic link, larger than 1 MiB,
// no regular file, no right to read it; nothing when it can or is missing.
std::optional<safefile::FileError> SettingsReadError(const QString& path);
// Writes every setting (the additional pages and the mail settings only while
// they are switched on, as the file has always kept them); false when the file
// cannot be replaced.
bool SaveSettings(const QString& path, const TSettings& settings);
// What closing writes: section OldAdr anew, and the window's position and
// size where they differ from the stored ones (none for a program without a
// window; no size for a window never shown).
// The IPv4 addresses are Adr1, Adr2, ...; an IPv6 address (addr6) is Adr6,
// and IPv4 addresses from the sixth on then move one key up. Without an IPv6
// address the section is what it always was. Adr6 is told apart by its colon,
// which no IPv4 address has.
struct TWindowPos {
    int left;
    int top;
    int width = 0;
    int height = 0;
};
bool WriteCloseState(const QString& path, const QStringList& addrs, const TWindowPos* pos);
bool WriteCloseState(const QString& path, const QStringList& addrs, const QString& addr6,
                     const TWindowPos* pos);
// As above; on failure error names the file and the system's reason.
bool SaveSettings(const QString& path, const TSettings& settings, QString& error);
bool WriteCloseState(const QString& path, const QStringList& addrs, const TWindowPos* pos,
                     QString& error);
bool WriteCloseState(const QString& path, const QStringList& addrs, const QString& addr6,
                     const TWindowPos* pos, QString& error);
// The same with key PublishedWith, unless publishedWith is empty.
bool WriteCloseState(const QString& path, const QStringList& addrs, const QString& addr6,
                     const QString& publishedWith, const TWindowPos* pos, QString& error);
// The stored form of a family ("4", "6", "both") and back (Ipv4 for anything else).
QString addrFamilyText(TAddrFamily family);
TAddrFamily addrFamilyFromText(QStringView text);
// Whether the two publish alike: the same pages from the same templates to
// the same server, path and login, the same address families and the same
// mail. What only decides how the address is found or shown does not count.
bool samePublication(const TSettings& a, const TSettings& b);
// A digest of what samePublication compares, passwords left out: it is kept in
// the settings file, beside the passwords or where they come from elsewhere.
QString publicationKey(const TSettings& settings);
// The file holds a password (FTP or mail) and others than its owner may read it.
bool passwordsReadableByOthers(const QString& path, const TSettings& settings);
// The stored password of a user of the history, empty when there is none.
QString HistoryPassword(const QString& path, const QString& user);
