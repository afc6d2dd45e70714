// The platform layer: the INI file, the integer text rule, text-line files,
// the trust in files others could write, and the timer.
#include "core/platform/IniFile.h"
#include "core/platform/IntText.h"
#include "core/platform/LarkTimer.h"
#include "core/platform/SafeFile.h"
#include "core/platform/TextLines.h"
#include "core/platform/Win1252.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A small tmpfs over a folder, for as long as the object lives; root only.
class SmallFileSystem {
public:
    // The folder has to exist before something can be mounted on it, so mkpath comes first and a
    // failure there skips the mount. QProcess::execute waits for the command and returns its exit
    // code; a program that cannot be started gives a negative one, which also counts as not
    // mounted.
    explicit SmallFileSystem(const QString& path)
        : m_path(path) {
        m_mounted =
            QDir().mkpath(path) &&
            QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                               QStringLiteral("size=64k"), QStringLiteral("tmpfs"), path}) == 0;
    }
    // Unmounts only what this object has mounted. The object has to go before the temporary folder
    // round it, or that folder could not be removed.
    ~SmallFileSystem() {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_path});
    }
    // The constructor does not report a failure, so a test has to ask here before it relies on the
    // small size.
    bool mounted() const { return m_mounted; }

private:
    QString m_path;
    bool m_mounted = false;
};

// An unreadable file gives empty bytes here, so a comparison with this result only says something
// if the expected content is not empty.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The bytes this process has read so far through read(2) and its kin; -1
// where the system does not say.
qint64 bytesRead() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    // The line looks like "rchar: 4096"; the label with its blank is 7 characters long and the
    // number follows. The count is for the whole process and includes the reading of this file, so
    // callers need some margin.
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar: "))
            return line.mid(7).toLongLong();
    return -1;
}

// chmod sets the mode exactly as given. A mode passed when creating a file would be reduced by the
// umask, and 0666 might arrive as 0644.
bool setMode(const QString& path, mode_t mode) {
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Sets the user and the group to 65534, the usual number of nobody, whose name the expected texts
// contain. Only root may give files away, so callers check for that first.
bool giveToNobody(const QString& path) {
    return ::lchown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
}

} // namespace

// Tests that need files make their own temporary folder, so no state passes from one to the next
// and the order of the slots does not matter. Mostly a file is written as raw bytes, read through
// the class under test, saved and compared byte for byte. Whatever needs root is skipped for other
// users, so a full run has to be made as root.
class PlatformTest : public QObject {
    Q_OBJECT
private slots:
    void parseInt_data();
    void parseInt();
    void splitLines_data();
    void splitLines();
    void writeLinesEndsEveryLineWithCrLf();
    void writeLinesBelowAFileFails();
    void iniIgnoresCaseAndKeepsUnknownLines();
    void iniValues_data();
    void iniWriteReadsBack_data();
    void iniWriteReadsBack();
    void iniValues();
    void iniEraseAndRewrite();
    void iniKeepsWindows1252Bytes();
    void peerText_data();
    void peerText();
    void iniMissingFileGivesDefaults();
    void iniSaveReplacesTheFileWhole();
    void iniSaveWithoutSpaceKeepsTheOldFile();
    void iniReadsPastByteOrderMark_data();
    void iniReadsPastByteOrderMark();
    void iniTooLargeIsNotRead_data();
    void iniTooLargeIsNotRead();
    void trustProblem_data();
    void trustProblem();
    void timerKeepsItsPeriodOnEqualAssignments();
    void timerStartsAt1000ms();
};

void PlatformTest::parseInt_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "84" << true << 84;
    // A leading zero does not mean octal; the number stays decimal.
    QTest::newRow("leading zeros") << "084" << true << 84;
    QTest::newRow("leading blanks") << "  7" << true << 7;
    QTest::newRow("plus") << "+5" << true << 5;
    QTest::newRow("minus") << "-12" << true << -12;
    // The dollar sign introduces hex digits: 1 * 16 + 15 = 31.
    QTest::newRow("hex") << "$1F" << true << 31;
    // All 32 bits may be given in hex. They are taken as the bits of a signed number, so eight F
    // mean -1 and not an overflow.
    QTest::newRow("hex full range") << "$FFFFFFFF" << true << -1;
    QTest::newRow("max") << "2147483647" << true << 2147483647;
    // Written as a long long, because 2147483648 does not fit into an int before the minus is
    // applied.
    QTest::newRow("min") << "-2147483648" << true << int(-2147483648LL);
    // One above the maximum is refused; it must not wrap round to a negative number.
    QTest::newRow("too large") << "2147483648" << false << 0;
    // Blanks are allowed in front of the number but not behind it.
    QTest::newRow("trailing blank") << "7 " << false << 0;
    QTest::newRow("trailing text") << "45x" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blanks only") << "   " << false << 0;
    QTest::newRow("sign only") << "-" << false << 0;
    QTest::newRow("dollar only") << "$" << false << 0;
    // A sign goes with decimal digits only, not with the dollar form.
    QTest::newRow("signed hex") << "-$10" << false << 0;
    QTest::newRow("tag") << "b>84" << false << 0;
}

void PlatformTest::parseInt() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    const std::optional<qint32> value = parseInt32(text);
    QCOMPARE(value.has_value(), ok);
    // A refused text has no value to look at, so the 0 in those rows is only a filler.
    if (ok)
        QTEST(int(*value), "value");
}

void PlatformTest::splitLines_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QList<QByteArray>>("lines");
    // A line end closes a line, so the last one does not add an empty line behind "b".
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QList<QByteArray>{"a", "b"};
    QTest::newRow("LF") << QByteArray("a\nb") << QList<QByteArray>{"a", "b"};
    QTest::newRow("CR") << QByteArray("a\rb\r") << QList<QByteArray>{"a", "b"};
    // Only CR followed by LF is a pair. In the other order each ends a line of its own, with an
    // empty one between.
    QTest::newRow("LF CR is two breaks") << QByteArray("a\n\rb") << QList<QByteArray>{"a", "", "b"};
    QTest::newRow("empty lines kept") << QByteArray("\r\n\r\nx") << QList<QByteArray>{"", "", "x"};
    // No data means no lines at all, not one empty line.
    QTest::newRow("empty") << QByteArray() << QList<QByteArray>{};
    QTest::newRow("bytes untouched")
        << QByteArray("\xe4\xff\x80") << QList<QByteArray>{"\xe4\xff\x80"};
}

void PlatformTest::splitLines() {
    QFETCH(QByteArray, data);
    // The leading colons call the function under test and not the test slot of the same name.
    QTEST(::splitLines(data), "lines");
}

void PlatformTest::writeLinesEndsEveryLineWithCrLf() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.txt"));
    // The empty entry has to become a line of its own, and the last byte is not valid UTF-8, so it
    // shows that bytes are written without conversion.
    QVERIFY(writeLines(path, {"eins", "", "\xfc"}));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("eins\r\n\r\n\xfc\r\n"));
    // Reading gives back the same three entries; the last CR LF does not turn into a fourth.
    QCOMPARE(*readLines(path), (QList<QByteArray>{"eins", "", "\xfc"}));
}

void PlatformTest::writeLinesBelowAFileFails() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("file"));
    QVERIFY(writeLines(file, {"x"}));
    QVERIFY(!writeLines(file + QStringLiteral("/page.htm"), {"y"}));
    // A file that cannot be read gives no value, which differs from the empty list of an empty
    // file.
    QVERIFY(!readLines(file + QStringLiteral("/page.htm")));
}

void PlatformTest::iniIgnoresCaseAndKeepsUnknownLines() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Holds what a save has to keep although it is no key: a comment, a line without an equals
    // sign and an empty line between the sections. The blanks round the host are there to be
    // trimmed.
    file.write("; comment\r\n[settings]\r\nftphost = ftp.example.org \r\nno equals sign\r\n\r\n"
               "[Other]\r\nKey=1\r\n");
    file.close();

    IniFile ini(path);
    QCOMPARE(ini.readString(u"Settings", u"FTPHost", {}), QStringLiteral("ftp.example.org"));
    // The existing line is replaced where it stands. The key takes on the new spelling FtpHost,
    // while the header stays [settings].
    ini.writeString(u"SETTINGS", u"FtpHost", QStringLiteral("neu"));
    // A new key goes behind the last line of its section that is not empty, so the empty line
    // still separates it from [Other].
    ini.writeString(u"Settings", u"FTPUser", QStringLiteral("anna"));
    // A section that does not exist yet is added at the end of the file.
    ini.writeString(u"Hosts", u"FTPHost1", QStringLiteral("h1"));
    QVERIFY(ini.save());

    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(),
             QByteArray("; comment\r\n[settings]\r\nFtpHost=neu\r\nno equals sign\r\n"
                        "FTPUser=anna\r\n\r\n[Other]\r\nKey=1\r\n[Hosts]\r\n"
                        "FTPHost1=h1\r\n"));
}

void PlatformTest::iniValues_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("integer");
    QTest::addColumn<bool>("boolean");
    // The columns give the same value read as text, as a number and as a bool. The test passes -7
    // and true as defaults, so these two mean that the text was not usable as a number.
    QTest::newRow("number") << QByteArray("K=42") << "42" << 42 << true;
    // The only row where the bool differs from its default, so it shows that the value is really
    // read.
    QTest::newRow("zero") << QByteArray("K=0") << "0" << 0 << false;
    QTest::newRow("not a number") << QByteArray("K=yes") << "yes" << -7 << true;
    // A key without a value is still there: as text it gives an empty string and not the fallback.
    // Only the number and the bool use their defaults.
    QTest::newRow("empty value") << QByteArray("K=") << "" << -7 << true;
    // One pair of quotes round the value is taken off, and the blanks inside it are kept.
    QTest::newRow("quoted") << QByteArray("K=\" a \"") << " a " << -7 << true;
    // Reading gives at most 1023 characters; the other 977 of the 2000 are dropped.
    QTest::newRow("long value is cut")
        << QByteArray("K=" + QByteArray(2000, 'x')) << QString(1023, u'x') << -7 << true;
}

void PlatformTest::iniValues() {
    QFETCH(QByteArray, line);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[S]\r\n" + line + "\r\n");
    file.close();
    const IniFile ini(path);
    QTEST(ini.readString(u"S", u"K", QStringLiteral("fallback")), "text");
    QTEST(ini.readInteger(u"S", u"K", -7), "integer");
    QTEST(ini.readBool(u"S", u"K", true), "boolean");
    // The counterpart to the empty value: here the key itself is missing, and then the fallback is
    // used.
    QCOMPARE(ini.readString(u"S", u"Missing", QStringLiteral("fallback")),
             QStringLiteral("fallback"));
}

void PlatformTest::iniWriteReadsBack_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("plain") << "ftp.example.org" << QByteArray("K=ftp.example.org");
    QTest::newRow("blank inside") << "a b" << QByteArray("K=a b");
    // Reading trims blanks, so a value that starts or ends with one is written in quotes to keep
    // it.
    QTest::newRow("blank at the start") << " 'x" << QByteArray("K=\" 'x\"");
    QTest::newRow("blank at the end") << "Betreff " << QByteArray("K=\"Betreff \"");
    // Reading takes one pair of quotes off, so a value with quotes of its own gets a second pair:
    // "x" is written as ""x"" and comes back as "x".
    QTest::newRow("in quotes of its own") << "\"x\"" << QByteArray("K=\"\"x\"\"");
    // Single quotes would be taken off as a pair as well, so this value also gets double quotes
    // round it.
    QTest::newRow("in single quotes") << "'x'" << QByteArray("K=\"'x'\"");
    // A single quote mark is no pair. Reading leaves it alone, so it is written without
    // protection.
    QTest::newRow("one quote") << "\"x" << QByteArray("K=\"x");
}

// What is written is read back as it was.
void PlatformTest::iniWriteReadsBack() {
    QFETCH(QString, value);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.ini"));
    IniFile ini(path);
    ini.writeString(u"S", u"K", value);
    QVERIFY(ini.save());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QFETCH(QByteArray, line);
    QCOMPARE(file.readAll(), "[S]\r\n" + line + "\r\n");
    // A new object reads the file again, so the value comes from the disk and not from the memory
    // of the one that wrote it.
    QCOMPARE(IniFile(path).readString(u"S", u"K", {}), value);
}

void PlatformTest::iniEraseAndRewrite() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.ini"));
    IniFile ini(path);
    ini.writeString(u"OldAdr", u"Adr1", QStringLiteral("10.0.0.1"));
    ini.writeString(u"OldAdr", u"Adr2", QStringLiteral("10.0.0.2"));
    ini.writeInteger(u"Settings", u"Left", 5);
    QVERIFY(ini.save());
    IniFile again(path);
    // The whole section has to go before a list is written anew. Writing only Adr1 over the old
    // list would leave Adr2 behind from the longer one.
    again.eraseSection(u"oldadr");
    again.writeString(u"OldAdr", u"Adr1", QStringLiteral("10.0.0.9"));
    QVERIFY(again.save());
    const IniFile last(path);
    QCOMPARE(last.readString(u"OldAdr", u"Adr1", {}), QStringLiteral("10.0.0.9"));
    QVERIFY(!last.hasKey(u"OldAdr", u"Adr2"));
    QCOMPARE(last.readInteger(u"Settings", u"Left", 0), 5);
}

void PlatformTest::iniKeepsWindows1252Bytes() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.ini"));
    IniFile ini(path);
    ini.writeString(u"S", u"K", QStringLiteral("Grüße €"));
    QVERIFY(ini.save());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Without a byte order mark the file is Windows-1252: ü is FC, ß is DF and the euro sign is
    // 80. The literal is broken before the "e" so that it does not become part of the hex escape.
    QCOMPARE(file.readAll(), QByteArray("[S]\r\nK=Gr\xfc\xdf"
                                        "e \x80\r\n"));
    QCOMPARE(IniFile(path).readString(u"S", u"K", {}), QStringLiteral("Grüße €"));
}

// Text from the other side comes without a stated encoding. It is read as UTF-8 if all of it is
// valid, and otherwise as Windows-1252.
void PlatformTest::peerText_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII") << QByteArray("550 denied") << QStringLiteral("550 denied");
    QTest::newRow("UTF-8") << QByteArray("550 f\xc3\xbcr \xe2\x82\xac")
                           << QStringLiteral("550 für €");
    QTest::newRow("Windows-1252") << QByteArray("550 f\xfcr \x80") << QStringLiteral("550 für €");
    // One byte that cannot be UTF-8 makes the whole text Windows-1252.
    QTest::newRow("mixed") << QByteArray("\xc3\xbc \xfc") << QStringLiteral("Ã¼ ü");
    // C3 announces a second byte that is missing. That makes the text invalid as UTF-8, so the
    // byte is read as Ã.
    QTest::newRow("cut UTF-8 sequence") << QByteArray("f\xc3") << QStringLiteral("fÃ");
}

void PlatformTest::peerText() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(fromPeerText(bytes), text);
}

void PlatformTest::iniMissingFileGivesDefaults() {
    QTemporaryDir dir;
    // A missing file is no error: each key gives its default, and reading must not create the
    // file.
    const IniFile ini(dir.filePath(QStringLiteral("missing.ini")));
    QCOMPARE(ini.readInteger(u"Settings", u"Intervall", 30), 30);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("missing.ini"))));
}

void PlatformTest::iniSaveReplacesTheFileWhole() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.ini"));
    const QByteArray old = "[Settings]\r\nFTPHost=alt.example.org\r\nFTPUser=anna\r\n";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(old);
    file.close();

    // A reader that opened the file before the save goes on seeing the old one whole.
    QFile reader(path);
    // Opened before the save but read only after it. If the save wrote into the same file, this
    // reader would see the new or a cut content; a new file put in its place leaves the old one to
    // those who hold it open.
    QVERIFY(reader.open(QIODevice::ReadOnly));
    IniFile ini(path);
    ini.eraseSection(u"Settings");
    // Longer than the 1023 characters that reading returns, to show that writing does not cut. The
    // file is therefore compared as bytes below.
    ini.writeString(u"Hosts", u"FTPHost1", QString(3000, u'h'));
    QVERIFY(ini.save());
    QCOMPARE(reader.readAll(), old);
    QCOMPARE(readAll(path), "[Hosts]\r\nFTPHost1=" + QByteArray(3000, 'h') + "\r\n");
}

void PlatformTest::iniSaveWithoutSpaceKeepsTheOldFile() {
    // Mounting is left to root, so for other users this test is skipped and not failed.
    if (::geteuid() != 0)
        QSKIP("mounting a small file system needs root");
    QTemporaryDir dir;
    // Declared after the temporary folder and so destroyed before it: the file system is unmounted
    // first, and the folder can then be removed.
    const SmallFileSystem small(dir.filePath(QStringLiteral("small")));
    if (!small.mounted())
        QSKIP("no tmpfs could be mounted here");
    const QString path = dir.filePath(QStringLiteral("small/a.ini"));
    IniFile first(path);
    first.writeString(u"Settings", u"FTPHost", QStringLiteral("alt.example.org"));
    // This small file has to fit, as it is the old state that must survive the failed save.
    QVERIFY(first.save());
    const QByteArray old = readAll(path);

    // Far more than the 64 KiB the file system holds.
    IniFile ini(path);
    // 200 values of 1000 characters make more than 200000 bytes against the 65536 that fit, so the
    // save has to run out of space.
    for (int n = 0; n < 200; ++n)
        ini.writeString(u"Hosts", QStringLiteral("FTPHost") + QString::number(n),
                        QString(1000, u'h'));
    QVERIFY(!ini.save());
    // The old file must not be touched until the new one is written completely.
    QCOMPARE(readAll(path), old);
    QCOMPARE(IniFile(path).readString(u"Settings", u"FTPHost", {}),
             QStringLiteral("alt.example.org"));
    // Nor is a half-written temporary file left behind.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("small"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("a.ini")});
}

void PlatformTest::iniReadsPastByteOrderMark_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("saved"); // after one more key

    // The rest is ASCII, so the mark alone says UTF-8. It is written again in front, and the added
    // ä becomes C3 A4.
    QTest::newRow("mark, ASCII") << QByteArray("\xEF\xBB\xBF[Settings]\r\nFTPHost=h.example\r\n")
                                 << QStringLiteral("h.example")
                                 << QByteArray("\xEF\xBB\xBF[Settings]\r\nFTPHost=h.example\r\n"
                                               "K=\xC3\xA4\r\n");
    // An editor that writes the mark writes UTF-8, and keeps doing so.
    QTest::newRow("mark, UTF-8, LF")
        << QByteArray("\xEF\xBB\xBF[Settings]\nFTPHost=f\xC3\xBCr\n") << QStringLiteral("für")
        << QByteArray("\xEF\xBB\xBF[Settings]\r\nFTPHost=f\xC3\xBCr\r\n"
                      "K=\xC3\xA4\r\n");
    // No UTF-8 after all: the file's own bytes, and no mark from then on.
    QTest::newRow("mark, then Windows-1252")
        << QByteArray("\xEF\xBB\xBF[Settings]\r\nFTPHost=f\xFCr\r\n") << QStringLiteral("für")
        << QByteArray("[Settings]\r\nFTPHost=f\xFCr\r\nK=\xE4\r\n");
    // Without a mark the file is Windows-1252 before and after, and the added ä is the single byte
    // E4.
    QTest::newRow("no mark") << QByteArray("[Settings]\r\nFTPHost=f\xFCr\r\n")
                             << QStringLiteral("für")
                             << QByteArray("[Settings]\r\nFTPHost=f\xFCr\r\nK=\xE4\r\n");
}

void PlatformTest::iniReadsPastByteOrderMark() {
    QFETCH(QByteArray, file);
    QFETCH(QString, host);
    QFETCH(QByteArray, saved);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.ini"));
    QFile raw(path);
    QVERIFY(raw.open(QIODevice::WriteOnly) && raw.write(file) == file.size());
    raw.close();

    IniFile ini(path);
    // None of these rows is a failure, not even the one whose bytes contradict the mark.
    QVERIFY(!ini.readError());
    QCOMPARE(ini.readString(u"Settings", u"FTPHost", {}), host);
    // The ä shows in which encoding the file is saved, E4 or C3 A4; an ASCII value would look the
    // same in both.
    ini.writeString(u"Settings", u"K", QStringLiteral("ä"));
    QVERIFY(ini.save());
    QCOMPARE(readAll(path), saved);
}

void PlatformTest::iniTooLargeIsNotRead_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("refused");
    // The limit itself is still allowed; the next row is one byte above it and is refused.
    QTest::newRow("1 MiB") << IniFile::MaxSize << false;
    QTest::newRow("1 MiB and a byte") << IniFile::MaxSize + 1 << true;
    QTest::newRow("200 MiB") << qint64(200) * 1024 * 1024 << true;
}

void PlatformTest::iniTooLargeIsNotRead() {
    QFETCH(qint64, size);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.ini"));
    // Sparse: the test writes none of it either.
    {
        QFile file(path);
        // Valid settings stand at the start, so a file that was read in spite of its size would
        // give the host "h" and be noticed.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("[Settings]\r\nFTPHost=h\r\n") > 0);
        // Extends the file with zero bytes that take no space on the disk, so even 200 MiB are
        // made at once. The block closes the file before it is read.
        QVERIFY(file.resize(size));
    }
    // Has to be taken before the IniFile is made, because the constructor does the reading.
    const qint64 before = bytesRead();

    IniFile ini(path);

    if (!refused) {
        QVERIFY(!ini.readError());
        // The zero bytes behind the settings do not disturb the reading of a file within the
        // limit.
        QCOMPARE(ini.readString(u"Settings", u"FTPHost", {}), QStringLiteral("h"));
        return;
    }
    // Skipped where the system gives no count. The margin of 64 KiB covers the reading of the
    // count itself and is still far below the smallest refused file of 1048577 bytes.
    if (before >= 0)
        QVERIFY2(bytesRead() - before < 64 * 1024, "the file was read");
    QVERIFY(ini.readError());
    QCOMPARE(ini.readError()->code, safefile::ErrorTooLarge);
    QCOMPARE(ini.readError()->text(),
             path +
                 QStringLiteral(": ist zu groß (%1 Bytes, höchstens 1 MiB), abgelehnt").arg(size));
    // A refused file gives the defaults, as a missing one does; only readError tells the two
    // apart.
    QCOMPARE(ini.readString(u"Settings", u"FTPHost", {}), QString());
    // What it holds is not lost to a save of the defaults.
    ini.writeString(u"Settings", u"FTPHost", QStringLiteral("neu"));
    safefile::FileError error;
    // The object knows nothing of the file's content, so saving would replace it with the one new
    // key. The save has to fail with the same error as the reading.
    QVERIFY(!ini.save(&error));
    QCOMPARE(error, *ini.readError());
    QCOMPARE(QFileInfo(path).size(), size);
}

// The modes are octal, as chmod takes them. Each row differs in a few points from the first, which
// is trusted, so it shows which one is objected to.
void PlatformTest::trustProblem_data() {
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("folderNobody");
    QTest::addColumn<int>("fileMode"); // 0: no file
    QTest::addColumn<bool>("fileNobody");
    QTest::addColumn<QString>("reason"); // %D the folder, %F the file; empty: trusted

    QTest::newRow("own folder and file") << 0755 << false << 0600 << false << QString();
    QTest::newRow("own folder, 0700, file readable by all")
        << 0700 << false << 0644 << false << QString();
    // Without a file the folder alone decides, as it determines who could put a file there.
    QTest::newRow("own folder, no file") << 0755 << false << 0 << false << QString();
    QTest::newRow("folder writable by all")
        << 0777 << false << 0600 << false
        << QStringLiteral("andere dürfen in den Ordner %D schreiben (Modus 0777)");
    // The sticky bit keeps others from deleting the file, but they can still create one, so it
    // does not make the folder acceptable.
    QTest::newRow("folder sticky and writable by all")
        << 01777 << false << 0600 << false
        << QStringLiteral("andere dürfen in den Ordner %D schreiben (Modus 1777)");
    // Write permission for the group is enough for a refusal; it need not be for everyone.
    QTest::newRow("folder writable by the group")
        << 0775 << false << 0600 << false
        << QStringLiteral("andere dürfen in den Ordner %D schreiben (Modus 0775)");
    QTest::newRow("folder writable by all, no file")
        << 0777 << false << 0 << false
        << QStringLiteral("andere dürfen in den Ordner %D schreiben (Modus 0777)");
    // Nobody else may write here by the mode, but the owner is another user and could, so
    // ownership is checked as well as the mode.
    QTest::newRow("another user's folder")
        << 0755 << true << 0600 << false
        << QStringLiteral("der Ordner %D gehört dem Benutzer nobody");
    QTest::newRow("another user's file")
        << 0755 << false << 0600 << true
        << QStringLiteral("die Datei %F gehört dem Benutzer nobody");
    QTest::newRow("file writable by all")
        << 0755 << false << 0666 << false
        << QStringLiteral("andere dürfen in die Datei %F schreiben (Modus 0666)");
    // Others may neither read nor write this file. The write bit of the group alone leads to the
    // refusal.
    QTest::newRow("file writable by the group")
        << 0755 << false << 0620 << false
        << QStringLiteral("andere dürfen in die Datei %F schreiben (Modus 0620)");
}

void PlatformTest::trustProblem() {
    QFETCH(int, folderMode);
    QFETCH(bool, folderNobody);
    QFETCH(int, fileMode);
    QFETCH(bool, fileNobody);
    QFETCH(QString, reason);
    // Only the rows that give something to nobody need root; the others run for each user.
    if ((folderNobody || fileNobody) && ::geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("f"));
    const QString file = folder + QStringLiteral("/known_hosts");
    QVERIFY(QDir().mkdir(folder));
    // Mode 0 stands for a row without a file; the path is then checked although nothing is there.
    if (fileMode) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(setMode(file, mode_t(fileMode)));
        // The first half is true for rows that keep the owner, so lchown runs only where the row
        // asks for it.
        QVERIFY(!fileNobody || giveToNobody(file));
    }
    QVERIFY(setMode(folder, mode_t(folderMode)));
    QVERIFY(!folderNobody || giveToNobody(folder));

    const auto problem = safefile::trustProblem(file);
    // The folder has a new name on each run, so the table uses %D and %F and the real paths are
    // put in here. No problem and an empty reason both compare as an empty string.
    QCOMPARE(
        problem ? problem->reason() : QString(),
        QString(reason).replace(QStringLiteral("%D"), folder).replace(QStringLiteral("%F"), file));
    // A link in a folder of the user's own names the file where it points.
    QTemporaryDir own;
    const QString link = own.filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(file, link));
    const auto linked = safefile::trustProblem(link);
    // With a file the link must give the same reason as the direct path, named after the target.
    // Without one the link points to nothing, and no problem is expected, even if the folder it
    // points into is writable by all.
    QCOMPARE(linked ? linked->reason() : QString(),
             fileMode ? problem ? problem->reason() : QString() : QString());
}

void PlatformTest::timerKeepsItsPeriodOnEqualAssignments() {
    LarkTimer timer;
    // Records each timeout signal, so the loop below can see when the first has come.
    QSignalSpy spy(&timer, &LarkTimer::timeout);
    timer.setInterval(300);
    timer.setEnabled(true);
    QElapsedTimer clock;
    clock.start();
    // Re-arming with the same values, as a stage does on every chunk, must not
    // push the timeout back.
    while (spy.isEmpty() && clock.elapsed() < 5000) {
        // Done about every 20 ms with a period of 300 ms. If equal values started the period
        // again, it would never run out, and the loop would end after 5 seconds without a signal.
        timer.setInterval(300);
        timer.setEnabled(true);
        // Runs the event loop meanwhile; without it no timeout could be delivered.
        QTest::qWait(20);
    }
    QCOMPARE(spy.size(), 1);
}

void PlatformTest::timerStartsAt1000ms() {
    LarkTimer timer;
    // A new timer has a period but does not run until it is enabled.
    QCOMPARE(timer.interval(), 1000);
    QVERIFY(!timer.enabled());
    QCOMPARE(timer.tag(), 0);
}

// Supplies the QCoreApplication whose event loop the timer test needs, without a display.
QTEST_GUILESS_MAIN(PlatformTest)
#include "platform.moc"
