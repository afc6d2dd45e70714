// Control characters in single-line settings, from the file or from memory:
// the step that would send them halts naming the field, before it connects;
// the IPv6 source counts only where it is used.
#include "core/CoreFixture.h"
#include "core/settings/FieldCheck.h"
#include "core/settings/Scramble.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {

// Each row changes one key, in the file (bytes as they stand there) or in
// memory after loading (as a window without its checks would leave it).
struct Entry {
    // Section and key are converted to Latin-1 when written, while the value goes into the file
    // byte for byte. That is how a row gets NUL or ESC into it.
    QString section;
    QString key;
    QByteArray value;
};

// Turns the entries into ini text: {"Settings", "FTPUser", "ich"} becomes "[Settings]", then
// "FTPUser=ich", each ended by CR LF.
QByteArray iniFile(const QList<Entry>& entries) {
    QByteArray out;
    QString section;
    for (const Entry& e : entries) {
        // A header is written whenever the section differs from that of the entry before. Entries
        // of one section must therefore stand together, or its header appears twice; stepRefuses()
        // sorts them for this.
        if (e.section != section) {
            section = e.section;
            out += '[' + section.toLatin1() + "]\r\n";
        }
        out += e.key.toLatin1() + '=' + e.value + "\r\n";
    }
    return out;
}

// A stored password as an editor can write it: the program never stores a
// control character, but one read back from the file becomes CR or LF.
QByteArray scrambled(const QByteArray& plain) {
    // For "pw12" and LF the shifts are 11, 16, 21, 26 and 3, so the LF (10) is stored as byte 7.
    // The stored form then has no line break that would end the ini line early.
    QByteArray bytes;
    int shift = 11;
    for (const char c : plain) {
        bytes.append(char(c - shift));
        // The shift runs 11, 16, 21, 26, then 31 would reach the limit and it restarts at 3, going
        // on with 8, 13, 18, 23, 28 and 3 again.
        shift = shift + 5 >= 30 ? 3 : shift + 5;
    }
    return bytes;
}

// Returns a pointer into s, valid only as long as s lives. Mail fields are found by their bare
// key, without the section.
QString* settingOf(TSettings& s, const QString& key) {
    const QHash<QString, QString*> fields{
        {"FTPHost", &s.FTPHost},    {"FTPUser", &s.FTPUser},      {"FTPPass", &s.FTPPass},
        {"FTPSite", &s.FTPSite},    {"IPSource", &s.IPSource},    {"CAFile", &s.CAFile},
        {"To", &s.Mail.To},         {"Subject", &s.Mail.Subject}, {"Sender", &s.Mail.Sender},
        {"AuthPw", &s.Mail.AuthPw}, {"From", &s.Mail.From},
    };
    // An unknown key gives a null pointer, which stepRefuses() would dereference: a row with a
    // memoryValue needs its key in this table.
    return fields.value(key);
}

} // namespace

class ControlCharsTest : public QObject {
    Q_OBJECT

private slots:
    void stepRefuses_data();
    void stepRefuses();
    void saveKeepsLineBreaksOutOfTheFile();
    void ipv6SourceCheckedWhereUsed_data();
    void ipv6SourceCheckedWhereUsed();
};

void ControlCharsTest::stepRefuses_data() {
    QTest::addColumn<QString>("step");
    QTest::addColumn<QStringList>("switches"); // "Settings/Router=1" and the like
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("fileValue");
    QTest::addColumn<QString>("memoryValue"); // set after loading when not empty
    // The halt line without its mark; empty: the step connects.
    QTest::addColumn<QString>("halt");

    const QStringList router{"Settings/Router=1"};
    const QStringList mail{"Settings/eMail=1"};
    // The mail password is checked only with a login. The row "mail password, LF, no login" uses
    // the same password without this switch and connects.
    const QStringList auth{"Settings/eMail=1", "SendMail/Auth=Auth"};
    const QString none;

    // An LF cannot stand inside a value of the file, so this row sets it in memory. The %1 becomes
    // the listener's port in stepRefuses().
    QTest::newRow("address source, LF")
        << "address" << router << "IPSource" << QByteArray() << "127.0.0.1:%1/ip\nHost: x"
        << "IP-Quellseite";
    QTest::newRow("address source, ESC in the file")
        << "address" << router << "IPSource" << QByteArray("127.0.0.1:%1/\x1b[2J") << none
        << "IP-Quellseite";
    QTest::newRow("address source, tab")
        << "address" << router << "IPSource" << QByteArray("127.0.0.1:%1/a\tb") << none
        << "IP-Quellseite";
    // Without Router=1 the address query turns to the FTP host, so that is the field named here
    // and not IPSource.
    QTest::newRow("FTP host, direct mode, LF")
        << "address" << QStringList() << "FTPHost" << QByteArray() << "127.0.0.1:%1\nx"
        << "FTP-Host";
    // The counterpart to the rows above: the same step with a clean value has to connect, which
    // shows that the refusals come from the control character.
    QTest::newRow("address source, clean")
        << "address" << router << "IPSource" << QByteArray("127.0.0.1:%1/ip") << none << none;

    // Sent as it is, the LF would end the FTP command and make "DELE index.html" a command of its
    // own.
    QTest::newRow("FTP user, LF") << "upload" << QStringList() << "FTPUser" << QByteArray()
                                  << "ich\nDELE index.html"
                                  << "FTP-User-Name";
    QTest::newRow("FTP user, CR") << "upload" << QStringList() << "FTPUser" << QByteArray()
                                  << "ich\rDELE index.html"
                                  << "FTP-User-Name";
    // The length is given because the constructor without it stops at the NUL and would leave just
    // "ich": three letters, NUL and two letters make 6.
    QTest::newRow("FTP user, NUL in the file")
        << "upload" << QStringList() << "FTPUser" << QByteArray("ich\0du", 6) << none
        << "FTP-User-Name";
    QTest::newRow("FTP password, LF in the stored form")
        << "upload" << QStringList() << "FTPPass" << scrambled("pw12\nDELE index.html") << none
        << "FTP-Passwort";
    // The character behind a hex escape must not be a hex digit, or the compiler would take it
    // into the escape; the x after \x7f ends it.
    QTest::newRow("upload folder, DEL") << "upload" << QStringList() << "FTPSite"
                                        << QByteArray("/ip/\x7fx.htm") << none << "UpLoad-Seite";
    QTest::newRow("CA file, unit separator") << "upload" << QStringList() << "CAFile"
                                             << QByteArray("/etc/ca\x1f.pem") << none << "CA-Datei";
    // An upload that a mail will follow checks the mail fields too, before the page is sent. The
    // expected text already has its closing quote, because the part in parentheses stands behind
    // it.
    QTest::newRow("recipient, LF, mail follows")
        << "upload" << mail << "To" << QByteArray() << "anna@example.org\nRCPT TO:<x@y.z>"
        << "Mail-Empfänger\" (e-Mail-Daten)";
    // The same kind of recipient without eMail=1: no mail follows, so the field does not count and
    // the upload connects.
    QTest::newRow("recipient, LF, no mail")
        << "upload" << QStringList() << "To" << QByteArray() << "anna@example.org\nx" << none;
    // The stored form keeps no tab, so a password takes none.
    QTest::newRow("FTP password, tab") << "upload" << QStringList() << "FTPPass"
                                       << scrambled("pw12\tpw") << none << "FTP-Passwort";

    QTest::newRow("recipient, LF")
        << "mail" << mail << "To" << QByteArray() << "anna@example.org\nRCPT TO:<x@y.z>"
        << "Mail-Empfänger\" (e-Mail-Daten)";
    QTest::newRow("subject, CR LF")
        << "mail" << mail << "Subject" << QByteArray() << "IP %IP%\r\nBcc: x@y.z"
        << "Mail-Betreff\" (e-Mail-Daten)";
    QTest::newRow("sender name, LF")
        << "mail" << mail << "Sender" << QByteArray() << "Netlark\nBcc: x@y.z"
        << "Absender-Name\" (e-Mail-Daten)";
    // The address has 16 characters, NUL and x make 18. Without the length the value would end
    // before the NUL and be a valid address.
    QTest::newRow("sender address, NUL in the file")
        << "mail" << mail << "From" << QByteArray("lark@example.org\0x", 18) << none
        << "Absender-e-Mail\" (e-Mail-Daten)";
    QTest::newRow("mail password, LF in the stored form")
        << "mail" << auth << "AuthPw" << scrambled("pw12\nQUIT") << none
        << "Passwort\" (e-Mail-Daten)";
    QTest::newRow("mail password, LF, no login")
        << "mail" << mail << "AuthPw" << scrambled("pw12\nQUIT") << none << none;
    // A tab is accepted in the subject, though the address source and the FTP password refuse it.
    QTest::newRow("subject, tab") << "mail" << mail << "Subject" << QByteArray("IP\t%IP%") << none
                                  << none;
}

void ControlCharsTest::stepRefuses() {
    QFETCH(QString, step);
    QFETCH(QStringList, switches);
    QFETCH(QString, key);
    QFETCH(QByteArray, fileValue);
    QFETCH(QString, memoryValue);
    QFETCH(QString, halt);

    // Every server of the settings is this one listener: any connection shows here.
    QTcpServer listener;
    // No port is given, so the system picks a free one; the settings below take it from
    // serverPort().
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    QSignalSpy connected(&listener, &QTcpServer::newConnection);
    const QByteArray server = "127.0.0.1:" + QByteArray::number(listener.serverPort());

    // A complete set of valid values for all three steps, so that the field under test is the only
    // thing that can halt a row.
    QList<Entry> entries{
        {"Settings", "FTPHost", server},          {"Settings", "FTPUser", "ich"},
        {"Settings", "FTPSite", "/ip/index.htm"}, {"Settings", "IPSource", server + "/ip"},
        {"SendMail", "Server", server},           {"SendMail", "From", "lark@example.org"},
        {"SendMail", "To", "anna@example.org"},   {"SendMail", "AuthID", "ich"},
    };
    for (const QString& s : switches) {
        const qsizetype slash = s.indexOf(u'/');
        const qsizetype equals = s.indexOf(u'=');
        // "SendMail/Auth=Auth" has its slash at 8 and its equals sign at 13, so the key is the 4
        // characters from 9 on: section SendMail, key Auth, value Auth.
        entries.append(
            {s.left(slash), s.mid(slash + 1, equals - slash - 1), s.mid(equals + 1).toLatin1()});
    }
    // A new row for a mail field needs its key in this list, otherwise the value is written under
    // [Settings].
    const QString section = QStringList{"To", "Subject", "Sender", "AuthPw", "From"}.contains(key)
                                ? QStringLiteral("SendMail")
                                : QStringLiteral("Settings");
    if (!fileValue.isEmpty()) {
        fileValue.replace("%1", QByteArray::number(listener.serverPort()));
        // The default entry for the key is taken out first, so the result does not depend on which
        // of two equal keys wins when the file is read.
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const Entry& e) { return e.key == key; }),
                      entries.end());
        entries.append({section, key, fileValue});
    }
    // The sections in order, each key once.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.section > b.section; });

    CoreFixture f(iniFile(entries));
    if (!memoryValue.isEmpty())
        *settingOf(f.settings(), key) =
            QString(memoryValue).replace("%1", QString::number(listener.serverPort()));
    f.core->FReportErrors = false;
    // Set up before the step is started, because a refusal is signalled while the step's call is
    // still running.
    QSignalSpy halted(f.core.get(), &TLarkCore::runHalted);

    if (step == u"address")
        f.core->StartAddressQuery();
    else if (step == u"upload")
        f.core->UploadPage(true);
    else
        f.core->SendNotification(true);

    if (halt.isEmpty()) {
        // The step may connect only once the event loop runs, which wait() provides. On a timeout
        // the core's messages are shown as the reason.
        QVERIFY2(connected.wait(5000), qPrintable(f.listLines().join(u'\n')));
        QCOMPARE(halted.count(), 0);
        return;
    }
    // A plain name gets its closing quote here, giving "IP-Quellseite" in quotes. The mail fields
    // end in a parenthesis and bring the quote with them.
    const QString line = QStringLiteral("Steuerzeichen im Feld \"") + halt +
                         (halt.endsWith(u')') ? QString() : QStringLiteral("\""));
    // Read without waiting: the step has to refuse before its call returns, and exactly once.
    QCOMPARE(halted.count(), 1);
    QCOMPARE(halted.at(0).at(0).toString(), line);
    QVERIFY2(f.listLines().contains(line), qPrintable(f.listLines().join(u'\n')));
    // A refused step must not leave the core busy, or a later run could not start from a clean
    // state.
    QVERIFY(!f.core->Busy());
    // Gives a connection 300 ms to show up after all. Each refusing row spends this time in full.
    QVERIFY(!connected.wait(300));
}

void ControlCharsTest::saveKeepsLineBreaksOutOfTheFile() {
    CoreFixture f("[Settings]\r\nFTPHost=ftp.example.org\r\nFTPUser=ich\r\n");
    // Written out unchanged, this value would end its line and add a [SendMail] section with a
    // recipient of its own to the file.
    f.settings().FTPUser = QStringLiteral("du\r\n[SendMail]\r\nTo=x@y.z");
    f.settings().FTPSite = QStringLiteral("/ip/index.htm");
    // Must be announced before SaveSettings() runs. It also makes the warning a requirement: QTest
    // fails the test if no matching message comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("FTPUser.*line break"));
    f.core->SaveSettings();

    const QByteArray ini = f.ini();
    // The value that was there stays; everything else is saved.
    QVERIFY2(ini.contains("\r\nFTPUser=ich\r\n"), ini.constData());
    QVERIFY2(ini.contains("\r\nFTPSite=/ip/index.htm\r\n"), ini.constData());
    QVERIFY2(!ini.contains("SendMail") && !ini.contains("x@y.z"), ini.constData());
    // Reading the file back shows that the old user name is what the next start gets, while the
    // changed value was in memory only.
    QCOMPARE(LoadSettings(f.path(QStringLiteral("netlark.ini"))).FTPUser, QStringLiteral("ich"));
}

void ControlCharsTest::ipv6SourceCheckedWhereUsed_data() {
    // The enums travel as int and are cast back in the test, so they need no metatype declaration.
    QTest::addColumn<int>("use");
    QTest::addColumn<bool>("router");
    QTest::addColumn<int>("family");
    QTest::addColumn<bool>("refused");

    const int query = int(TFieldUse::AddressQuery);
    const int run = int(TFieldUse::Run);
    QTest::newRow("query, router, both") << query << true << int(TAddrFamily::Both) << true;
    QTest::newRow("query, router, IPv6") << query << true << int(TAddrFamily::Ipv6) << true;
    QTest::newRow("query, router, IPv4") << query << true << int(TAddrFamily::Ipv4) << false;
    QTest::newRow("query, direct, both") << query << false << int(TAddrFamily::Both) << false;
    // A run checks the IPv6 source even with Router off, whereas the query rows refuse it only
    // with Router on. In both cases the family must include IPv6.
    QTest::newRow("service run, direct, IPv6") << run << false << int(TAddrFamily::Ipv6) << true;
    QTest::newRow("service run, IPv4") << run << true << int(TAddrFamily::Ipv4) << false;
    QTest::newRow("upload, both") << int(TFieldUse::Upload) << true << int(TAddrFamily::Both)
                                  << false;
}

void ControlCharsTest::ipv6SourceCheckedWhereUsed() {
    QFETCH(int, use);
    QFETCH(bool, router);
    QFETCH(int, family);
    QFETCH(bool, refused);
    TSettings s;
    s.FTPHost = QStringLiteral("h");
    s.Router = router;
    s.AddrFamily = TAddrFamily(family);
    // The only field here with control characters, so a refusal that names another field is an
    // error of the check itself.
    s.IPSource6 = QStringLiteral("v6.example.net/ip\r\nHost: x");
    const std::optional<TLineField> field = refusedLineField(s, TFieldUse(use));
    QCOMPARE(field.has_value(), refused);
    // An accepted row has no field, and reading an empty optional is undefined, so the name is
    // compared for refused rows only.
    if (field) {
        QCOMPARE(*field, TLineField::IPSource6);
        // The message carries its leading mark here, which the halt lines in stepRefuses() are
        // compared without.
        QCOMPARE(refusedLineFieldMsg(*field),
                 QStringLiteral("-Steuerzeichen im Feld \"IPv6-Quellseite\""));
    }
}

// Runs with a QCoreApplication and no GUI; its event loop is what lets the listener and the signal
// spies work.
QTEST_GUILESS_MAIN(ControlCharsTest)
#include "control_chars_test.moc"
