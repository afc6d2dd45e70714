// The files on disk: the settings file's mode and keys, the address family
// settings and their keys, a full disk at every write, symbolic links at the
// settings, log and page paths, and where the settings may live.
#include "core/CoreFixture.h"
#include "core/platform/IniFile.h"
#include "core/platform/LarkTimer.h"
#include "core/platform/TextLines.h"
#include "core/platform/Win1252.h"
#include "core/settings/Scramble.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// While not 0, every fsync of this process fails with it, as on a disk that
// could not keep the data.
std::atomic<int> g_fsyncError{0};

} // namespace

// The program's own calls bind to this definition before the C library's.
extern "C" int fsync(int fd) {
    // Fails the way the C library does, with -1 and the reason in errno, and without passing the
    // descriptor on. At 0 the call goes through to the real function.
    if (const int error = g_fsyncError.load()) {
        errno = error;
        return -1;
    }
    // RTLD_NEXT finds the next definition after this one in the search order. Calling fsync by
    // name here would recurse without end. The static makes the lookup happen once.
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

namespace {

const QString Ini = u"netlark.ini"_s;
// The ending the program's messages carry for ENOSPC; the tests put the message's own beginning
// and the path before it.
const QString NoSpace = u"kein Platz mehr auf dem Datenträger"_s;
const QString LinkRefused = u"ist ein symbolischer Link, abgelehnt"_s;

// lstat describes a link itself and not its target. The mask drops the file type and keeps the
// permission, setuid, setgid and sticky bits. A path that cannot be examined gives 0, which no row
// expects.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A file that cannot be opened gives an empty list, so check for that before taking the last line.
QList<QByteArray> fileLines(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? splitLines(file.readAll()) : QList<QByteArray>{};
}

// Names of temporary files still in the folder. Hidden entries have to be asked for, or a name
// with a leading dot would go unnoticed.
QStringList leftovers(const QString& dir) {
    return QDir(dir).entryList({u"*.tmp"_s}, QDir::Files | QDir::Hidden);
}

// A small file system of its own over the fixture's folder, filled up to the
// last byte, so every new block fails with ENOSPC. Root only.
class FullDisk {
public:
    explicit FullDisk(QString dir)
        : m_dir(std::move(dir)) {
        // The mount covers what the folder held before, so a test has to write its files after
        // this point. Mode 0755 keeps the new root folder closed to writing by others, and 64k is
        // quickly filled.
        m_mounted = ::mount("tmpfs", QFile::encodeName(m_dir).constData(), "tmpfs", 0,
                            "size=64k,mode=0755") == 0;
    }
    ~FullDisk() {
        // Lazily: the core may still hold its log open.
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir).constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    // Takes every free block; true once a write failed for lack of space.
    bool fill() const {
        // If the file cannot be opened, fd is negative, the loop does not run and the result is
        // false.
        const int fd = ::open(QFile::encodeName(m_dir + u"/filler"_s).constData(),
                              O_WRONLY | O_CREAT | O_APPEND, 0600);
        const QByteArray chunk(512, 'x');
        bool full = false;
        while (fd >= 0 && !full) {
            const ssize_t n = ::write(fd, chunk.constData(), size_t(chunk.size()));
            // Both ways of running out count: a short write, such as 300 of 512 bytes, and a
            // failed one with ENOSPC. Any other error leaves the loop with full still false, so
            // the caller's QVERIFY stops the test.
            full = n < chunk.size() && (n >= 0 || errno == ENOSPC);
            if (n < 0 && errno != ENOSPC)
                break;
        }
        if (fd >= 0)
            ::close(fd);
        // The filler file stays after the close and goes on holding the space until a test removes
        // it.
        return full;
    }

private:
    // Kept for the destructor's unmount as well as for the filler's path.
    QString m_dir;
    bool m_mounted = false;
};

// The fixture's folder as a full disk holding the files of a previous round.
// Skips the test where no file system can be mounted.
#define PREPARE_FULL_DISK(f, disk)                                                                 \
    if (!peers::runningAsRoot())                                                                   \
        QSKIP("mounting a small file system needs root");                                          \
    FullDisk disk((f).dir.path());                                                                 \
    if (!disk.mounted())                                                                           \
        QSKIP("no tmpfs can be mounted here");

} // namespace

// Each slot builds its own folder or fixture, changes the files, lets the core or the settings
// functions act, and then looks at the bytes on disk, the modes and the lines of the message list.
// The slots share no state except g_fsyncError, which the test that sets it also resets, so they
// can run singly or in any order.
class FilesTest : public QObject {
    Q_OBJECT

private slots:
    void settingsFileMode_data();
    void settingsFileMode();
    void staleHistoryKeysRemoved();
    void addrFamilyKey_data();
    void addrFamilyKey();
    void ipv6SourceAndHistory();
    void lastIpv6Address_data();
    void lastIpv6Address();
    void fileWithoutIpv6KeysKeepsItsMeaning();
    void fullDiskAtSettingsSave();
    void fullDiskAtPageGeneration_data();
    void fullDiskAtPageGeneration();
    void fullDiskAtLogWrite();
    void failedSyncKeepsTheOldFile_data();
    void failedSyncKeepsTheOldFile();
    void logFollowsItsPath_data();
    void logFollowsItsPath();
    void linkRefused_data();
    void linkRefused();
    void settingsLinkNotRead();
    void settingsReadAsAWhole_data();
    void settingsReadAsAWhole();
    void uploadTakesOnlyTheWrittenPage_data();
    void uploadTakesOnlyTheWrittenPage();
    void settingsFolder_data();
    void settingsFolder();
};

// The rule behind the rows: a file that holds a password ends as 0600, an existing one without a
// password keeps its mode, and a new file starts as 0600. An empty "before" stands for a file that
// does not exist yet.
void FilesTest::settingsFileMode_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("beforeMode");
    QTest::addColumn<QString>("ftpPassword");
    QTest::addColumn<QString>("mailPassword");
    QTest::addColumn<bool>("onClose");
    QTest::addColumn<int>("expected");

    const QByteArray plain = "[Settings]\r\nFTPHost=ftp.example.org\r\n";
    // The password is scrambled and encoded as the settings file stores it. In the row that uses
    // this text, the current FTP and mail passwords are both empty, so the history alone has to
    // tighten the mode.
    const QByteArray history = plain + "[Hosts]\r\nFTPUser1=anna\r\nFTPPass1=" +
                               toWin1252(ScramblePassword(u"annas wort"_s)) + "\r\n";
    QTest::newRow("0644, FTP password")
        << plain << 0644 << u"geheim"_s << QString() << false << 0600;
    QTest::newRow("0644, mail password")
        << plain << 0644 << QString() << u"geheim"_s << false << 0600;
    QTest::newRow("0664, a password of the history")
        << history << 0664 << QString() << QString() << false << 0600;
    QTest::newRow("0644, no password: kept")
        << plain << 0644 << QString() << QString() << false << 0644;
    QTest::newRow("new file, no password")
        << QByteArray() << 0 << QString() << QString() << false << 0600;
    // The password is already in the file and a close does not save the settings here, yet the
    // rewritten file must still end as 0600.
    QTest::newRow("0644, FTP password, only the close state written")
        << plain + "FTPPass=" + toWin1252(ScramblePassword(u"geheim"_s)) + "\r\n"
        << 0644 << u"geheim"_s << QString() << true << 0600;
}

void FilesTest::settingsFileMode() {
    QFETCH(QByteArray, before);
    QFETCH(int, beforeMode);
    QFETCH(QString, ftpPassword);
    QFETCH(QString, mailPassword);
    QFETCH(bool, onClose);
    QFETCH(int, expected);
    CoreFixture f(before);
    if (!before.isEmpty())
        QVERIFY(::chmod(QFile::encodeName(f.path(Ini)).constData(), mode_t(beforeMode)) == 0);
    f.settings().FTPPass = ftpPassword;
    // Mail is switched on only in the row with a mail password; the other rows leave both off.
    f.settings().eMail = !mailPassword.isEmpty();
    f.settings().Mail.AuthPw = mailPassword;

    if (onClose) {
        // With no settings change pending, the close has only its own state to write, here one
        // address. This takes a different path from SaveSettings but must follow the same rule for
        // the mode.
        f.core->FSettingsChanged = false;
        f.core->FCurrentAddrs = {u"1.2.3.4"_s};
        f.core->FormCloseQuery();
    } else {
        f.core->SaveSettings();
    }

    QCOMPARE(int(modeOf(f.path(Ini))), expected);
    // The file was replaced, not merely chmod-ed.
    const IniFile saved(f.path(Ini));
    QCOMPARE(saved.readString(u"Settings", u"FTPHost", {}),
             before.isEmpty() ? QString() : u"ftp.example.org"_s);
    QVERIFY(leftovers(f.dir.path()).isEmpty());
}

// The histories are stored under numbered keys, so shortening or reordering them can leave old
// numbers behind or pair a user with someone else's password. The test drops one user, moves
// another and shortens the host list, then checks both dangers in the saved file.
void FilesTest::staleHistoryKeysRemoved() {
    const auto scrambled = [](const char* word) {
        return toWin1252(ScramblePassword(QString::fromLatin1(word)));
    };
    CoreFixture f(
        "[Settings]\r\nFTPHost=h1\r\nFTPUser=carl\r\n[Hosts]\r\n"
        "FTPHost1=h1\r\nFTPHost2=h2\r\nFTPHost3=h3\r\nFTPHost14=h14\r\n"
        "FTPUser1=anna\r\nFTPPass1=" +
        scrambled("annas wort") + "\r\nFTPUser2=bert\r\nFTPPass2=" + scrambled("berts wort") +
        "\r\nFTPUser3=carl\r\nFTPPass3=" + scrambled("carls wort") + "\r\nKeepMe=own line\r\n");
    // The numbers run 1, 2, 3, 14, and all four entries arrive: reading does not stop at the gap.
    QCOMPARE(f.settings().FTPHostHistory.size(), 4);
    // Host entries removed; user anna removed, carl moved to the front.
    f.settings().FTPHostHistory = {u"h1"_s};
    // carl moves from number 3 to 1, bert stays at 2 and anna disappears, so the keys with number
    // 3 have no owner after the save.
    f.settings().FTPUserHistory = {u"carl"_s, u"bert"_s};
    // carl is also the current FTPUser, so this new password replaces "carls wort" in his history
    // entry.
    f.settings().FTPPass = u"carls neues"_s;

    f.core->SaveSettings();

    const IniFile ini(f.path(Ini));
    QCOMPARE(ini.readString(u"Hosts", u"FTPHost1", {}), u"h1"_s);
    // Only one host and two users remain. FTPHost14 shows that the cleanup reaches beyond the
    // one-digit numbers.
    for (const char* gone : {"FTPHost2", "FTPHost3", "FTPHost14", "FTPUser3", "FTPPass3"})
        QVERIFY2(!ini.hasKey(u"Hosts", QString::fromLatin1(gone)), gone);
    QCOMPARE(ini.readString(u"Hosts", u"FTPUser1", {}), u"carl"_s);
    QCOMPARE(ini.readString(u"Hosts", u"FTPUser2", {}), u"bert"_s);
    // Each password stays with its user; anna's left with her.
    QCOMPARE(UnscramblePassword(ini.readString(u"Hosts", u"FTPPass1", {})), u"carls neues"_s);
    QCOMPARE(UnscramblePassword(ini.readString(u"Hosts", u"FTPPass2", {})), u"berts wort"_s);
    // Searches the raw bytes, so the password would also be found under a different key or
    // section.
    QVERIFY(!f.ini().contains(scrambled("annas wort")));
    // Lines the program does not know stay.
    QCOMPARE(ini.readString(u"Hosts", u"KeepMe", {}), u"own line"_s);
}

// The value is matched as a whole and without regard to case; anything else means IPv4. So "ipv6"
// and "46" give 4 although both contain a 6. "saved" is the spelling a save writes, which turns
// "Both" into "both".
void FilesTest::addrFamilyKey_data() {
    QTest::addColumn<QByteArray>("line"); // in section Settings; empty: no key
    QTest::addColumn<int>("family");
    QTest::addColumn<QString>("saved");

    const int v4 = int(TAddrFamily::Ipv4);
    const int v6 = int(TAddrFamily::Ipv6);
    const int both = int(TAddrFamily::Both);
    QTest::newRow("missing") << QByteArray() << v4 << u"4"_s;
    QTest::newRow("4") << QByteArray("AddrFamily=4") << v4 << u"4"_s;
    QTest::newRow("6") << QByteArray("AddrFamily=6") << v6 << u"6"_s;
    QTest::newRow("both") << QByteArray("AddrFamily=both") << both << u"both"_s;
    QTest::newRow("Both, other case") << QByteArray("AddrFamily=Both") << both << u"both"_s;
    QTest::newRow("empty value") << QByteArray("AddrFamily=") << v4 << u"4"_s;
    QTest::newRow("junk") << QByteArray("AddrFamily=ipv6") << v4 << u"4"_s;
    QTest::newRow("both numbers") << QByteArray("AddrFamily=46") << v4 << u"4"_s;
}

void FilesTest::addrFamilyKey() {
    QFETCH(QByteArray, line);
    QFETCH(int, family);
    QFETCH(QString, saved);
    QTemporaryDir dir;
    const QString path = dir.filePath(Ini);
    QVERIFY(writeFile(path, "[Settings]\r\nFTPHost=h\r\n" + line + "\r\n"));

    const TSettings s = LoadSettings(path);
    QCOMPARE(int(s.AddrFamily), family);
    // Load, save and load again: the written form has to mean the same family as the one first
    // read, also where the spelling changed.
    QVERIFY(SaveSettings(path, s));
    QCOMPARE(IniFile(path).readString(u"Settings", u"AddrFamily", {}), saved);
    QCOMPARE(int(LoadSettings(path).AddrFamily), family);
}

// IPSource6 may hold several sources separated by a space, while its history keeps one source per
// key. The test loads both address families side by side, then overfills the IPv6 history and
// checks that the IPv4 one is unaffected.
void FilesTest::ipv6SourceAndHistory() {
    QTemporaryDir dir;
    const QString path = dir.filePath(Ini);
    QVERIFY(writeFile(path, "[Settings]\r\nIPSource=v4.example.net/ip\r\n"
                            "IPSource6=[2001:db8::1]/ip v6.example.net/ip\r\n"
                            "[Hosts]\r\nIPSource1=v4.example.net/ip\r\n"
                            "IPSource6_1=[2001:db8::1]/ip\r\nIPSource6_2=v6.example.net/ip\r\n"
                            "IPSource6_3=old.example.net/ip\r\n"));
    TSettings s = LoadSettings(path);
    QCOMPARE(s.IPSource, u"v4.example.net/ip"_s);
    QCOMPARE(s.IPSource6, u"[2001:db8::1]/ip v6.example.net/ip"_s);
    // The IPSource6_ keys begin like the IPv4 keys but must not be taken for entries of the IPv4
    // history, which holds just one here.
    QCOMPARE(s.IPSourceHistory, QStringList{u"v4.example.net/ip"_s});
    QCOMPARE(s.IPSource6History,
             (QStringList{u"[2001:db8::1]/ip"_s, u"v6.example.net/ip"_s, u"old.example.net/ip"_s}));

    // Ten entries: nine are kept, as for the IPv4 source; the dropped one's key goes.
    s.IPSource6 = u"neu.example.net/ip"_s;
    s.IPSource6History.clear();
    for (int n = 1; n <= 10; ++n)
        s.IPSource6History << u"s%1.example.net/ip"_s.arg(n);
    QVERIFY(SaveSettings(path, s));

    const TSettings again = LoadSettings(path);
    QCOMPARE(again.IPSource6, u"neu.example.net/ip"_s);
    // s1 to s9 survive in their order and s10 is cut off, so the end of the list gives way and not
    // its front.
    QCOMPARE(again.IPSource6History, s.IPSource6History.first(9));
    QCOMPARE(again.IPSourceHistory, QStringList{u"v4.example.net/ip"_s});
    const IniFile ini(path);
    QCOMPARE(ini.readString(u"Hosts", u"IPSource6_9", {}), u"s9.example.net/ip"_s);
    QVERIFY(!ini.hasKey(u"Hosts", u"IPSource6_10"));
    // Without the underscore, the first IPv6 entry would be named IPSource61, which reads as
    // number 61 of the IPv4 history.
    QVERIFY(!ini.hasKey(u"Hosts", u"IPSource61"));
}

void FilesTest::lastIpv6Address_data() {
    QTest::addColumn<QStringList>("addrs");
    QTest::addColumn<QString>("addr6");
    QTest::addColumn<QStringList>("section"); // the lines of OldAdr, in order

    QStringList seven;
    for (int n = 1; n <= 7; ++n)
        seven << u"10.0.0.%1"_s.arg(n);
    const QString v6 = u"2001:db8::7"_s;
    QTest::newRow("IPv4 only") << QStringList{u"10.0.0.1"_s, u"10.0.0.2"_s} << QString()
                               << QStringList{u"Adr1=10.0.0.1"_s, u"Adr2=10.0.0.2"_s};
    QTest::newRow("both families") << QStringList{u"192.0.2.7"_s} << v6
                                   << QStringList{u"Adr1=192.0.2.7"_s, u"Adr6=2001:db8::7"_s};
    QTest::newRow("IPv6 only") << QStringList() << v6 << QStringList{u"Adr6=2001:db8::7"_s};
    QTest::newRow("seven IPv4, no IPv6: as ever")
        << seven << QString()
        << QStringList{u"Adr1=10.0.0.1"_s, u"Adr2=10.0.0.2"_s, u"Adr3=10.0.0.3"_s,
                       u"Adr4=10.0.0.4"_s, u"Adr5=10.0.0.5"_s, u"Adr6=10.0.0.6"_s,
                       u"Adr7=10.0.0.7"_s};
    QTest::newRow("seven IPv4 and IPv6: the sixth moves up")
        << seven << v6 << QStringList{u"Adr1=10.0.0.1"_s, u"Adr2=10.0.0.2"_s, u"Adr3=10.0.0.3"_s,
                                      u"Adr4=10.0.0.4"_s, u"Adr5=10.0.0.5"_s, u"Adr6=2001:db8::7"_s,
                                      u"Adr7=10.0.0.6"_s, u"Adr8=10.0.0.7"_s};
}

// Writes the close state, checks the raw section, then loads it again. Both layouts must come back
// as the same two fields, although Adr6 can hold either family.
void FilesTest::lastIpv6Address() {
    QFETCH(QStringList, addrs);
    QFETCH(QString, addr6);
    QFETCH(QStringList, section);
    QTemporaryDir dir;
    const QString path = dir.filePath(Ini);
    // Written over an older state with more keys: none of them survives.
    QVERIFY(writeFile(path, "[OldAdr]\r\nAdr1=x\r\nAdr6=2001:db8::99\r\nAdr9=y\r\n"));

    QVERIFY(WriteCloseState(path, addrs, addr6, nullptr));

    QStringList lines;
    bool inSection = false;
    // Reads the lines directly because their order matters, which a lookup by key would not show.
    // Each section header switches collecting on or off, so only lines below [OldAdr] are
    // compared.
    for (const QByteArray& line : fileLines(path)) {
        if (line.startsWith('['))
            inSection = line == "[OldAdr]";
        else if (inSection && !line.isEmpty())
            lines << QString::fromLatin1(line);
    }
    QCOMPARE(lines, section);
    const TSettings s = LoadSettings(path);
    QCOMPARE(s.OldAdr, addrs);
    QCOMPARE(s.OldAdr6, addr6);
}

void FilesTest::fileWithoutIpv6KeysKeepsItsMeaning() {
    // As the program wrote it before IPv6: router mode, a history, seven addresses.
    const QByteArray before =
        "[Settings]\r\nHTMLTemplate=Online.htm\r\nOfflTemplate=Offline.htm\r\n"
        "TempSite=temp.htm\r\nFTPHost=ftp.example.org\r\nFTPUser=anna\r\n"
        "FTPPass=\r\nFTPSite=/index.htm\r\nFTPPassive=1\r\nRouter=1\r\n"
        "IPSource=v4.example.net/ip\r\nAddPages=0\r\neMail=0\r\n"
        "Automat=1\r\nIntervall=30\r\nMsgLevel=2\r\nLogFile=0\r\n"
        "Hidden=0\r\nShowErr=0\r\nCAFile=\r\nLeft=10\r\nTop=20\r\n"
        "\r\n[Hosts]\r\nFTPHost1=ftp.example.org\r\nFTPUser1=anna\r\n"
        "FTPSite1=/index.htm\r\nIPSource1=v4.example.net/ip\r\n"
        "\r\n[OldAdr]\r\nAdr1=10.0.0.1\r\nAdr2=10.0.0.2\r\n"
        "Adr3=10.0.0.3\r\nAdr4=10.0.0.4\r\nAdr5=10.0.0.5\r\n"
        "Adr6=10.0.0.6\r\nAdr7=10.0.0.7\r\n";
    QTemporaryDir dir;
    const QString path = dir.filePath(Ini);
    QVERIFY(writeFile(path, before));

    const TSettings s = LoadSettings(path);
    QCOMPARE(int(s.AddrFamily), int(TAddrFamily::Ipv4));
    QCOMPARE(s.IPSource6, QString());
    QVERIFY(s.IPSource6History.isEmpty());
    QCOMPARE(s.OldAdr6, QString());
    QCOMPARE(s.OldAdr.size(), 7);
    // The sixth address stands under Adr6, the key that may also hold an IPv6 address. It must be
    // recognised as IPv4 and stay in its place in the list.
    QCOMPARE(s.OldAdr.at(5), u"10.0.0.6"_s);
    QVERIFY(s.Router);
    QCOMPARE(s.IPSource, u"v4.example.net/ip"_s);
    QCOMPARE(s.IPSourceHistory, QStringList{u"v4.example.net/ip"_s});

    // Saving adds the two keys a save always writes, and changes nothing else;
    // closing writes the addresses back as they were.
    QVERIFY(SaveSettings(path, s));
    QVERIFY(WriteCloseState(path, s.OldAdr, s.OldAdr6, nullptr));
    QList<QByteArray> after = fileLines(path);
    // removeOne is false when the line is not there, so this proves the key was written and also
    // takes it out. What remains must equal the old file line by line, in order.
    QVERIFY(after.removeOne("AddrFamily=4"));
    QVERIFY(after.removeOne("IPSource6="));
    QCOMPARE(after, splitLines(before));
}

// The order matters: the fixture creates the folder, the mount covers it, the old file is written,
// and only then is the space used up. The disk is declared after the fixture, so it is unmounted
// before the fixture's folder goes away.
void FilesTest::fullDiskAtSettingsSave() {
    CoreFixture f;
    PREPARE_FULL_DISK(f, disk);
    const QByteArray old = "[Settings]\r\nFTPHost=ftp.example.org\r\nHTMLTemplate=alt.htm\r\n";
    f.writeFile(Ini, old);
    QVERIFY(disk.fill());
    f.settings().HTMLTemplate = u"neu.htm"_s;
    f.core->FSettingsChanged = true;

    f.core->SaveSettings();
    f.core->FCurrentAddrs = {u"1.2.3.4"_s};
    f.core->FormCloseQuery();

    // The old bytes are still complete, so a save that fails must not have truncated or partly
    // overwritten the file.
    QCOMPARE(f.ini(), old);
    QVERIFY(leftovers(f.dir.path()).isEmpty());
    const QString line = u"Einstellungen nicht gespeichert: "_s + f.path(Ini) + u": "_s + NoSpace;
    // Once from the save, once from the close, where save and close state share the cause.
    QCOMPARE(f.listLines().count(line), 2);
}

void FilesTest::fullDiskAtPageGeneration_data() {
    QTest::addColumn<bool>("offline");
    QTest::newRow("the page of a round") << false;
    QTest::newRow("the offline page") << true;
}

// Runs the same failure through both ways of making the page. The old page must stay as it was,
// and the upload that would normally follow must not begin, since it would send outdated content.
void FilesTest::fullDiskAtPageGeneration() {
    QFETCH(bool, offline);
    CoreFixture f;
    PREPARE_FULL_DISK(f, disk);
    const QByteArray old = "<p>1.1.1.1</p>\r\n";
    f.writeFile(u"temp.htm"_s, old);
    f.writeFile(u"Online.htm"_s, "<p>%IP%</p>\n");
    QVERIFY(disk.fill());
    // An upload would go to a port nobody listens on: its start would show.
    f.settings().FTPHost = u"127.0.0.1:%1"_s.arg(peers::freePort());
    f.settings().MsgLevel = 4;
    f.core->SetCurrentData(u"2.2.2.2"_s, u"heute"_s, u"jetzt"_s);
    // Marks the run as one that goes on by itself from step to step, so the failure has to
    // announce its end through runHalted, exactly once.
    f.core->FChainRun = true;
    QSignalSpy halted(f.core.get(), &TLarkCore::runHalted);

    if (offline)
        f.core->BtnOfflineClick();
    else
        f.core->GeneratePages();

    QCOMPARE(f.readFile(u"temp.htm"_s), old);
    QVERIFY(leftovers(f.dir.path()).isEmpty());
    const QString line = u"Schreibfehler bei lokaler temporärer Seite: "_s + f.path(u"temp.htm"_s) +
                         u": "_s + NoSpace;
    // The error is the last line in the list, so no later step reported anything after it.
    QCOMPARE(f.listLines().constLast(), line);
    QCOMPARE(halted.size(), 1);
    QVERIFY(!f.core->UploadReady());
    QVERIFY(!f.core->Busy());
    QVERIFY(!f.listLines().contains(u"FTP-Login gestartet"_s));
    // The upload could also be started later by the timer, so an enabled timer with the upload tag
    // would be a failure too.
    QVERIFY(!(f.core->Timer->enabled() && f.core->Timer->tag() == stUpload));
}

// The log is appended to, so unlike the settings file it can stop in the middle. The test checks
// that the old content stays, that no line is cut in half, that the failure is reported once, and
// that logging resumes when there is room.
void FilesTest::fullDiskAtLogWrite() {
    CoreFixture f;
    PREPARE_FULL_DISK(f, disk);
    f.settings().LogFile = true;
    const QByteArray old = "[08:00:00] eine Zeile von heute früh\r\n";
    // FileName gives a full path while the fixture's writeFile takes a name inside its folder, so
    // only the last part is passed on.
    f.writeFile(QFileInfo(f.core->FLog->FileName()).fileName(), old);
    QVERIFY(disk.fill());

    // More than the log's last block can take.
    for (int i = 0; i < 200; ++i)
        f.core->AddStatusMsg(0, u"+Zeile %1 eines langen Tages"_s.arg(i));

    const QString line =
        u"Protokoll nicht geschrieben: "_s + f.core->FLog->FileName() + u": "_s + NoSpace;
    // Many lines fail here but only one message appears; a report for each would flood the list.
    QCOMPARE(f.listLines().count(line), 1);
    const QByteArray log = peers::readFile(f.core->FLog->FileName());
    QVERIFY(log.startsWith(old));
    // Whole lines only, in their order.
    const QList<QByteArray> lines = splitLines(log.mid(old.size()));
    QVERIFY(log.endsWith("\r\n"));
    // The line at index i has to carry the number i. A gap, a changed order or a fragment of a
    // line would break the match.
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY2(lines[i].endsWith(" Zeile " + QByteArray::number(i) + " eines langen Tages"),
                 lines[i].constData());
    // If all 200 had arrived, the disk was never full and the checks above would have proved
    // nothing.
    QVERIFY(lines.size() < 200);

    // Room again: the next line arrives, and a new failure would be reported anew.
    QVERIFY(QFile::remove(f.path(u"filler"_s)));
    f.core->AddStatusMsg(0, u"+wieder Platz"_s);
    QVERIFY(peers::readFile(f.core->FLog->FileName()).endsWith("wieder Platz\r\n"));
}

// Settings and page are both expected to survive a sync that reports an error, even though every
// write before it succeeded.
void FilesTest::failedSyncKeepsTheOldFile_data() {
    QTest::addColumn<QString>("which");
    QTest::newRow("settings file") << u"settings"_s;
    QTest::newRow("generated page") << u"page"_s;
}

// The data never reached the disk: the file keeps what it had.
void FilesTest::failedSyncKeepsTheOldFile() {
    QFETCH(QString, which);
    CoreFixture f;
    const bool settings = which == u"settings";
    const QString name = settings ? Ini : u"temp.htm"_s;
    const QByteArray old =
        settings ? "[Settings]\r\nHTMLTemplate=alt.htm\r\n" : "<p>1.1.1.1</p>\r\n";
    f.writeFile(name, old);
    f.writeFile(u"Online.htm"_s, "<p>%IP%</p>\n");
    f.settings().MsgLevel = 4;
    // Set only after the files are prepared, so that the setup itself does not run into the error.
    g_fsyncError = EIO;
    // A failing QVERIFY or QCOMPARE returns from the slot at once. The guard resets the error on
    // that way out too; otherwise every later test would see its syncs fail.
    const auto restore = qScopeGuard([] { g_fsyncError = 0; });

    if (settings) {
        f.settings().HTMLTemplate = u"neu.htm"_s;
        f.core->SaveSettings();
    } else {
        f.core->SetCurrentData(u"2.2.2.2"_s, u"heute"_s, u"jetzt"_s);
        f.core->GeneratePages();
    }

    QCOMPARE(f.readFile(name), old);
    QVERIFY(leftovers(f.dir.path()).isEmpty());
    // Both messages end with the German text for EIO, so the cause of the failed sync reaches the
    // user.
    const QString line = (settings ? u"Einstellungen nicht gespeichert: "_s
                                   : u"Schreibfehler bei lokaler temporärer Seite: "_s) +
                         f.path(name) + u": Ein-/Ausgabefehler"_s;
    QVERIFY2(f.listLines().contains(line), qPrintable(f.listLines().join(u'\n')));
    if (!settings)
        QVERIFY(!f.core->UploadReady());
}

// Each row changes what the log's name refers to between two messages. A file kept open from the
// first message would still point to the old one.
void FilesTest::logFollowsItsPath_data() {
    QTest::addColumn<QString>("change"); // what happens to the log after its first line
    QTest::newRow("rotated away") << u"rotated"_s;
    QTest::newRow("removed") << u"removed"_s;
    QTest::newRow("replaced by another file") << u"replaced"_s;
    QTest::newRow("replaced by a link") << u"link"_s;
}

// The log is the file its name names now, not the one it named at the first
// line.
void FilesTest::logFollowsItsPath() {
    QFETCH(QString, change);
    CoreFixture f;
    f.settings().LogFile = true;
    const QString log = f.core->FLog->FileName();
    const QString elsewhere = f.path(u"elsewhere.txt"_s);
    const QByteArray secret = "not for Netlark\n";
    f.writeFile(u"elsewhere.txt"_s, secret);
    // Brings the log into use before the change, so the second message meets a log that has
    // already been written.
    f.core->AddStatusMsg(0, u"+die erste Zeile"_s);
    QVERIFY(peers::readFile(log).endsWith("die erste Zeile\r\n"));

    // Renaming a finished file over the log swaps it in one step: the name exists throughout but
    // refers to a different file afterwards. The link row removes the log first, because a link
    // cannot be created over an existing name.
    if (change == u"rotated")
        QVERIFY(QFile::rename(log, log + u".1"_s));
    else if (change == u"removed")
        QVERIFY(QFile::remove(log));
    else if (change == u"replaced")
        QVERIFY(writeFile(log + u".new"_s, "[07:00:00] von anderswo\r\n") &&
                ::rename(QFile::encodeName(log + u".new"_s).constData(),
                         QFile::encodeName(log).constData()) == 0);
    else
        QVERIFY(QFile::remove(log) && QFile::link(elsewhere, log));
    f.core->AddStatusMsg(0, u"+die zweite Zeile"_s);

    if (change == u"link") {
        // The link's target must not gain a single byte, and the refusal has to appear in the
        // list.
        QCOMPARE(peers::readFile(elsewhere), secret);
        QCOMPARE(
            f.listLines().count(u"Protokoll nicht geschrieben: "_s + log + u": "_s + LinkRefused),
            1);
        return;
    }
    const QList<QByteArray> lines = fileLines(log);
    QVERIFY2(!lines.isEmpty() && lines.last().endsWith(" die zweite Zeile"),
             peers::readFile(log).constData());
    // The replacement already holds one line and gains the second, which makes 2. After a rotation
    // or removal a new log begins with the second line alone.
    QCOMPARE(lines.size(), change == u"replaced" ? 2 : 1);
    if (change == u"rotated")
        QCOMPARE(fileLines(log + u".1"_s).size(), 1);
}

void FilesTest::linkRefused_data() {
    QTest::addColumn<QString>("which");
    QTest::newRow("settings file") << u"settings"_s;
    QTest::newRow("log file") << u"log"_s;
    QTest::newRow("generated page") << u"page"_s;
    QTest::newRow("additional page") << u"additional"_s;
}

// Puts a link where the program is about to write, one place per row. The write has to be refused
// with one message, the target left as it was and the link left standing.
void FilesTest::linkRefused() {
    QFETCH(QString, which);
    CoreFixture f;
    f.settings().MsgLevel = 4;
    const QString target = f.path(u"elsewhere.txt"_s);
    const QByteArray secret = "not for Netlark\n";
    f.writeFile(u"elsewhere.txt"_s, secret);
    QString link;
    QString line;
    // Chooses where the link goes and how the matching message begins. For the additional page the
    // message names the template v1.htm, while the link stands at the output extra.htm.
    if (which == u"settings") {
        link = f.path(Ini);
        line = u"Einstellungen nicht gespeichert: "_s;
    } else if (which == u"log") {
        link = f.core->FLog->FileName();
        line = u"Protokoll nicht geschrieben: "_s;
    } else if (which == u"page") {
        link = f.path(u"temp.htm"_s);
        line = u"Schreibfehler bei lokaler temporärer Seite: "_s;
    } else {
        link = f.path(u"extra.htm"_s);
        line = u"Zusatzseite 'v1.htm' nicht geschrieben: "_s;
    }
    line += link + u": "_s + LinkRefused;
    QVERIFY(QFile::link(target, link));

    if (which == u"settings") {
        f.core->SaveSettings();
    } else if (which == u"log") {
        // Logging is switched on only after the link is in place, so the first line already meets
        // it. The second line must not repeat the message.
        f.settings().LogFile = true;
        f.core->AddStatusMsg(0, u"+eine Zeile"_s);
        f.core->AddStatusMsg(0, u"+noch eine"_s);
    } else {
        f.writeFile(u"v1.htm"_s, "%IP%");
        f.settings().AddPages = true;
        // Index 0 names the template and index 5 the file made from it. The row for the generated
        // page takes this branch as well.
        f.settings().AddPage[0] = u"v1.htm"_s;
        f.settings().AddPage[5] = u"extra.htm"_s;
        f.core->GeneratePages();
    }

    QCOMPARE(f.listLines().count(line), 1);
    QCOMPARE(peers::readFile(target), secret);
    // Renaming a finished file over the link would spare the target but remove the link, so its
    // survival is checked separately.
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(leftovers(f.dir.path()).isEmpty());
    if (which == u"page")
        QVERIFY(!f.core->UploadReady());
}

// Calls the settings functions directly. Reading through the link yields the defaults with an
// empty host, and saving is refused, so the foreign file neither supplies settings nor receives
// any.
void FilesTest::settingsLinkNotRead() {
    peers::TestDir elsewhere;
    elsewhere.writeFile(Ini, "[Settings]\r\nFTPHost=ftp.fremd.example\r\n");
    peers::TestDir here;
    const QString path = here.filePath(Ini);
    QVERIFY(QFile::link(elsewhere.filePath(Ini), path));
    QCOMPARE(LoadSettings(path).FTPHost, QString());
    QVERIFY(!SaveSettings(path, TSettings()));
    QCOMPARE(elsewhere.readFile(Ini), QByteArray("[Settings]\r\nFTPHost=ftp.fremd.example\r\n"));
}

// The same change is judged twice, by a reload in the running program and by a new start, and the
// two may differ: a folder writable by all stops the reload, while the start reads the file and
// warns.
void FilesTest::settingsReadAsAWhole_data() {
    QTest::addColumn<QString>("change");   // what the file becomes after the start
    QTest::addColumn<QString>("reloaded"); // FTPHost once SIGHUP's reload is done
    QTest::addColumn<QString>("why");      // why it was not reloaded; empty: it was
    QTest::addColumn<QString>("started");  // FTPHost after a new start
    QTest::addColumn<QString>("line");     // the line after the start's; empty: none

    const QString neu = u"neu.example.org"_s;
    const QString alt = u"alt.example.org"_s;
    // %F and %D stand for the file and its folder, whose paths are known only once the test has
    // its fixture. The size is 2 * 1024 * 1024 = 2097152 bytes, twice the limit.
    const QString large = u"%F: ist zu groß (2097152 Bytes, höchstens 1 MiB), abgelehnt"_s;
    const QString shared = u"andere dürfen in den Ordner %D schreiben (Modus 1777)"_s;
    QTest::newRow("an editor's byte-order mark")
        << u"mark"_s << neu << QString() << neu << QString();
    QTest::newRow("a symbolic link") << u"link"_s << alt << u"%F: "_s + LinkRefused << QString()
                                     << u"Einstellungen nicht gelesen: %F: "_s + LinkRefused;
    QTest::newRow("larger than 1 MiB")
        << u"large"_s << alt << large << QString() << u"Einstellungen nicht gelesen: "_s + large;
    // The window reads it and warns; the service keeps what it started with.
    QTest::newRow("folder writable by all")
        << u"shared"_s << alt << shared << neu
        << u"Warnung: Einstellungsdatei nicht sicher: "_s + shared +
               u"; die Einstellungen besser in einen eigenen Ordner legen"_s;
}

void FilesTest::settingsReadAsAWhole() {
    QFETCH(QString, change);
    QFETCH(QString, reloaded);
    QFETCH(QString, why);
    QFETCH(QString, started);
    QFETCH(QString, line);
    CoreFixture f("[Settings]\r\nFTPHost=alt.example.org\r\n");
    QCOMPARE(f.settings().FTPHost, u"alt.example.org"_s);
    // Begins with the three bytes of the UTF-8 byte-order mark. Taken as text, they would stand
    // before the bracket and hide the [Settings] header.
    const QByteArray edited = "\xEF\xBB\xBF[Settings]\r\nFTPHost=neu.example.org\r\n";
    QVERIFY(QFile::remove(f.path(Ini)));
    if (change == u"link") {
        f.writeFile(u"elsewhere.ini"_s, edited);
        QVERIFY(QFile::link(f.path(u"elsewhere.ini"_s), f.path(Ini)));
    } else {
        f.writeFile(Ini, edited);
        // Growing the file adds zero bytes at its end, so the settings at the front stay readable
        // and only the size speaks against it.
        if (change == u"large")
            QVERIFY(QFile::resize(f.path(Ini), 2 * 1024 * 1024));
        // The file itself is unchanged; the folder's mode alone decides this row.
        if (change == u"shared")
            QVERIFY(::chmod(QFile::encodeName(f.dir.path()).constData(), 01777) == 0);
    }
    const auto filled = [&](QString text) {
        return text.replace(u"%F"_s, f.path(Ini)).replace(u"%D"_s, f.dir.path());
    };
    f.clearMessages();

    // The service reloads on SIGHUP: a file it would not start on leaves the settings in force.
    f.core->ReloadSettings();

    // A refused reload keeps alt.example.org, the host from the fixture's start, and does not fall
    // back to defaults.
    QCOMPARE(f.settings().FTPHost, reloaded);
    QCOMPARE(f.listLines(),
             why.isEmpty() ? QStringList()
                           : QStringList{u"Einstellungen nicht neu gelesen: "_s + filled(why)});
    // What a start of the window makes of it.
    f.clearMessages();
    // Here a refused file does lead to an empty host: a start takes nothing over from the settings
    // that were in force before.
    f.core->Startup();
    QCOMPARE(f.settings().FTPHost, started);
    // The first line is the start's own message and is skipped, so just the expected warning or
    // error may remain.
    QCOMPARE(f.listLines().mid(1), line.isEmpty() ? QStringList() : QStringList{filled(line)});
}

// An empty reason marks the row in which the page is left alone and the upload is expected to
// start.
void FilesTest::uploadTakesOnlyTheWrittenPage_data() {
    QTest::addColumn<QString>("swap"); // what takes the page's place after generation
    QTest::addColumn<QString>("reason");
    QTest::newRow("nothing") << QString() << QString();
    QTest::newRow("a symbolic link") << u"link"_s << LinkRefused;
    QTest::newRow("another file") << u"file"_s << u"nicht mehr die zuletzt geschriebene Datei"_s;
}

// Time passes between making the page and sending it, and the name may by then refer to something
// else. The test swaps the page in that gap and expects the upload to refuse it before any login.
void FilesTest::uploadTakesOnlyTheWrittenPage() {
    QFETCH(QString, swap);
    QFETCH(QString, reason);
    CoreFixture f;
    f.settings().MsgLevel = 4;
    // Nobody listens: an upload that starts fails at its login.
    f.settings().FTPHost = u"127.0.0.1:%1"_s.arg(peers::freePort());
    f.writeFile(u"Online.htm"_s, "%IP%");
    f.writeFile(u"private.txt"_s, "the user's own\n");
    f.core->GeneratePages();
    QVERIFY(f.core->UploadReady());
    const QString page = f.path(u"temp.htm"_s);
    if (swap == u"link") {
        QVERIFY(QFile::remove(page));
        QVERIFY(QFile::link(f.path(u"private.txt"_s), page));
    } else if (swap == u"file") {
        // The new file is an ordinary one under the right name, so a check for links alone would
        // accept it. The upload has to notice that it is not the file last written.
        QVERIFY(::rename(QFile::encodeName(f.path(u"private.txt"_s)).constData(),
                         QFile::encodeName(page).constData()) == 0);
    }
    f.clearMessages();
    QSignalSpy ended(f.core.get(), &TLarkCore::uploadEnded);

    f.core->BtnUploadClick();

    // The counterpart to the swapped rows: the untouched page gets as far as the login. The signal
    // is awaited because the attempt ends only later, in the event loop.
    if (swap.isEmpty()) {
        QCOMPARE(f.listLines().constLast(), u"FTP-Login gestartet"_s);
        QVERIFY(ended.wait(10000));
        return;
    }
    QCOMPARE(f.listLines(), QStringList{u"FTP-Fehler: lokale Seite "_s + page + u": "_s + reason});
    // A refusal ends the upload within the click itself, so the signal has already arrived without
    // waiting.
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.first(), (QList<QVariant>{false, false}));
    QVERIFY(!f.core->Busy());
}

// Mode and folder work together: an empty folder means a scratch one with the given mode, a folder
// with mode 0 is examined as it is, and a folder with another mode gets a scratch folder inside
// it. "beside" is the expected answer, true only for the user's own folders that nobody else can
// write to.
void FilesTest::settingsFolder_data() {
    QTest::addColumn<QString>("folder"); // empty: a scratch folder
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<bool>("beside");

    QTest::newRow("own, 0755") << QString() << 0755 << false << true;
    QTest::newRow("own, 0700") << QString() << 0700 << false << true;
    QTest::newRow("own, writable by the group") << QString() << 0775 << false << false;
    // 0757 lets others write but not the group, so both write bits are tested separately.
    QTest::newRow("own, writable by all") << QString() << 0757 << false << false;
    QTest::newRow("own, sticky and writable by all") << QString() << 01777 << false << false;
    QTest::newRow("another user's, 0755") << QString() << 0755 << true << false;
    QTest::newRow("/usr/bin") << u"/usr/bin"_s << 0 << false << false;
    QTest::newRow("/usr/local/bin") << u"/usr/local/bin"_s << 0 << false << false;
    QTest::newRow("/opt") << u"/opt"_s << 0 << false << false;
    QTest::newRow("/etc") << u"/etc"_s << 0 << false << false;
    QTest::newRow("/lib") << u"/lib"_s << 0 << false << false;
    QTest::newRow("the root folder") << u"/"_s << 0 << false << false;
    // Owner and mode match the accepted first row, so the refusal comes from the place alone.
    QTest::newRow("/var/tmp, own folder") << u"/var/tmp"_s << 0755 << false << false;
    QTest::newRow("missing folder") << u"/nonexistent/netlark"_s << 0 << false << false;
}

void FilesTest::settingsFolder() {
    QFETCH(QString, folder);
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    QFETCH(bool, beside);
    // Only root may give a folder away, so this row is skipped for ordinary users.
    if (otherOwner && !peers::runningAsRoot())
        QSKIP("giving a folder to another user needs root");
    // Declared outside the branch so that the folder lives until the final check; its destructor
    // then removes it.
    std::optional<QTemporaryDir> scratch;
    if (folder.isEmpty() || mode != 0) {
        // A folder of the test's own, below the given one where there is one.
        scratch.emplace((folder.isEmpty() ? QDir::tempPath() : folder) + u"/netlark-XXXXXX"_s);
        QVERIFY(scratch->isValid());
        folder = scratch->path();
        // QTemporaryDir creates its folder for the owner alone, so the row's mode has to be set
        // afterwards.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)) == 0);
        if (otherOwner)
            QVERIFY(::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0);
    }
    // The question concerns the folder only; no settings file is created in it for this test.
    QCOMPARE(ProgramPaths::ownsFolder(folder), beside);
}

QTEST_GUILESS_MAIN(FilesTest)
#include "files_test.moc"
