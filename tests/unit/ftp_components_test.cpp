// TWinInetControl and TSimpleFTP without a server: creation values, the
// state machine, the error table, byte counting and the helpers.
#include "core/ftp/SimpFTP.h"
#include "core/ftp/UploadPath.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The test tables hold these enums as column values, which QFETCH reads back out of Qt's type
// system.
Q_DECLARE_METATYPE(TWinInetState)
Q_DECLARE_METATYPE(TFTPSecurity)

namespace {

// What a linked progress control shows.
struct RecordedBar : TQuickProgressBar {
    int maximum = 0;
    int value = 0;
    void setMaximum(int m) override { maximum = m; }
    void setValue(int v) override { value = v; }
};
// Keeps the last text it was given. A start text lets a test show that a label was not written to
// at all.
struct RecordedText : TQuickText {
    // Has to be asked for, because the constructor below suppresses the implicit one.
    RecordedText() = default;
    explicit RecordedText(const char* start)
        : text(QString::fromLatin1(start)) {}
    QString text;
    void setText(const QString& t) override { text = t; }
};

// Exception texts are UTF-8: some hold umlauts and the name of a file.
QString message(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// Plays the part of the network layer's status callback. The two byte-count reports carry a
// pointer to the count and its size; the others carry no data, so a count given with them is
// dropped.
void report(TWinInetControl& control, quint32 status, quint32 count = 0) {
    if (status == inet::StatusRequestSent || status == inet::StatusResponseReceived)
        control.HandleStatus(status, &count, sizeof count);
    else
        control.HandleStatus(status, nullptr, 0);
}

} // namespace

// Drives the FTP component without opening a connection. report() feeds status codes into
// HandleStatus(), which is enough to make the component believe it is connected, and the tests
// then read its state, texts, flags, events and linked progress controls. PutFile() is called
// while disconnected where a test needs a progress record: it fails but leaves the record set up.
// SilentExceptions decides whether a failure shows as a return value or as an exception, so
// several tests switch it.
class FtpComponentsTest : public QObject {
    Q_OBJECT

private slots:
    void stripTrailingSlash_data();
    void stripTrailingSlash();
    void splitUploadPath_data();
    void splitUploadPath();
    void splitFtpHost_data();
    void splitFtpHost();

    void creationValues();
    void timeoutAndRetriesBeforeASession();
    void flagsFollowTheirProperties();
    void statusReportsSetTheState_data();
    void statusReportsSetTheState();
    void sameStateIsReportedOnce();
    void stateTexts_data();
    void stateTexts();
    void errors_data();
    void errors();
    void quickStatus();
    void destructionFiresNoEvents();

    void byteCounting_data();
    void byteCounting();
    void noProgressEventsBeforeTheFirstPut();
    void updateProgressRounding_data();
    void updateProgressRounding();
    void changeDirWhileNotConnectedIsStored();
    void fileSystemTypeWhileConnected();
    void putFileWithoutALocalFile_data();
    void putFileWithoutALocalFile();
    void putFileWhileNotConnected();
    void fileSizeOf();
};

void FtpComponentsTest::stripTrailingSlash_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("slash") << "abc/"
                           << "abc";
    QTest::newRow("backslash") << "abc\\"
                               << "abc";
    // Only the last slash goes, so "abc//" keeps one.
    QTest::newRow("only one removed") << "abc//"
                                      << "abc/";
    // A lone separator is the root folder, and removing it would leave an empty path.
    QTest::newRow("root stays") << "/"
                                << "/";
    QTest::newRow("backslash alone stays") << "\\"
                                           << "\\";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("no slash") << "/pub"
                              << "/pub";
    QTest::newRow("absolute") << "/pub/"
                              << "/pub";
}

void FtpComponentsTest::stripTrailingSlash() {
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(StripTrailingSlash(input), expected);
}

void FtpComponentsTest::splitUploadPath_data() {
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("file");
    QTest::newRow("absolute") << "/htdocs/ip/index.html"
                              << "/htdocs/ip"
                              << "index.html";
    // The folder keeps its slash here, because an empty folder means a path without any slash, as
    // in the "file only" row.
    QTest::newRow("root") << "/index.html"
                          << "/"
                          << "index.html";
    QTest::newRow("relative") << "ip/index.html"
                              << "ip"
                              << "index.html";
    QTest::newRow("relative, two levels") << "a/b/index.html"
                                          << "a/b"
                                          << "index.html";
    QTest::newRow("file only") << "index.html"
                               << ""
                               << "index.html";
    // The text after the last slash is the file name, so a path ending in a slash has an empty
    // one.
    QTest::newRow("ends in slash") << "/htdocs/ip/"
                                   << "/htdocs/ip"
                                   << "";
    // The cut is made at the last slash, which leaves the first one of the pair on the folder.
    QTest::newRow("double slash kept") << "a//b.html"
                                       << "a/"
                                       << "b.html";
    QTest::newRow("blanks kept") << " a /b c.html"
                                 << " a "
                                 << "b c.html";
}

void FtpComponentsTest::splitUploadPath() {
    QFETCH(QString, site);
    QFETCH(QString, dir);
    QFETCH(QString, file);
    // The leading colons are needed: inside this class the plain name means the test slot.
    const UploadPath path = ::splitUploadPath(site);
    QCOMPARE(path.dir, dir);
    QCOMPARE(path.file, file);
}

void FtpComponentsTest::splitFtpHost_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("known"); // false: an unknown scheme
    QTest::addColumn<TFTPSecurity>("security");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port"); // 0: no usable port

    QTest::newRow("bare host") << "ftp.example.org" << true << fsNone << "ftp.example.org" << 21;
    QTest::newRow("host and port")
        << "ftp.example.org:2121" << true << fsNone << "ftp.example.org" << 2121;
    QTest::newRow("ftp://") << "ftp://ftp.example.org" << true << fsNone << "ftp.example.org" << 21;
    QTest::newRow("ftpes://, port 21")
        << "ftpes://ftp.example.org" << true << fsExplicitTls << "ftp.example.org" << 21;
    QTest::newRow("ftpes:// with port")
        << "ftpes://127.0.0.1:2121" << true << fsExplicitTls << "127.0.0.1" << 2121;
    // The scheme brings its own default port, 990 here against 21 for ftpes.
    QTest::newRow("ftps://, port 990")
        << "ftps://ftp.example.org" << true << fsImplicitTls << "ftp.example.org" << 990;
    // A written port replaces the default but does not change the kind of security.
    QTest::newRow("ftps:// with port")
        << "ftps://ftp.example.org:21" << true << fsImplicitTls << "ftp.example.org" << 21;
    // The scheme is read without regard to case, while the host keeps its capitals.
    QTest::newRow("scheme in capitals")
        << "FTPES://Ftp.Example.org" << true << fsExplicitTls << "Ftp.Example.org" << 21;
    QTest::newRow("trailing slash")
        << "ftps://ftp.example.org:9990/" << true << fsImplicitTls << "ftp.example.org" << 9990;
    QTest::newRow("highest port") << "ftpes://h:65535" << true << fsExplicitTls << "h" << 65535;
    QTest::newRow("port too high") << "ftpes://h:65536" << true << fsExplicitTls << "h" << 0;
    QTest::newRow("port zero") << "h:0" << true << fsNone << "h" << 0;
    QTest::newRow("port not a number") << "ftps://h:ftp" << true << fsImplicitTls << "h" << 0;
    QTest::newRow("empty port") << "ftp://h:" << true << fsNone << "h" << 0;
    // Too many digits make the port unusable, although the value would be 21.
    QTest::newRow("port too long") << "h:000021" << true << fsNone << "h" << 0;
    QTest::newRow("sftp://, port 22") << "sftp://h" << true << fsSsh << "h" << 22;
    QTest::newRow("sftp:// with port") << "sftp://h:2222" << true << fsSsh << "h" << 2222;
    // An unknown scheme gives no result at all. The remaining columns only fill the row and are
    // not compared.
    QTest::newRow("scp:// unknown") << "scp://h" << false << fsNone << "" << 0;
    QTest::newRow("http:// unknown") << "http://h:21" << false << fsNone << "" << 0;
    // A single slash makes no scheme. The text is split at the colon instead, into host "ftps" and
    // port "/h", which is no number.
    QTest::newRow("scheme half written") << "ftps:/h" << true << fsNone << "ftps" << 0;
}

void FtpComponentsTest::splitFtpHost() {
    QFETCH(QString, text);
    QFETCH(bool, known);
    QFETCH(TFTPSecurity, security);
    QFETCH(QString, host);
    QFETCH(int, port);
    const std::optional<FtpHostField> field = ::splitFtpHost(text);
    QCOMPARE(field.has_value(), known);
    // There is no field to look into when the scheme is unknown.
    if (!known)
        return;
    QCOMPARE(field->security, security);
    QCOMPARE(field->host, host);
    QCOMPARE(int(field->port), port);
}

// Fixes the values a new component starts with, before any property is set. Other tests build on
// them, such as the disconnected state, SilentExceptions being on and QuickProgress being off.
void FtpComponentsTest::creationValues() {
    TSimpleFTP ftp;
    QCOMPARE(ftp.ConnectRetries(), 3);
    QCOMPARE(ftp.ConnectTimeout(), 300000);
    QCOMPARE(ftp.transferTimeout(), 60000);
    QCOMPARE(ftp.ResolveNames(), rnLocal);
    QCOMPARE(ftp.AccessType(), inet::OpenTypeDirect);
    QCOMPARE(ftp.State(), wsDisconnected);
    QCOMPARE(ftp.SilentExceptions, true);
    QCOMPARE(ftp.EnableCache(), false);
    // This flag belongs to the cache being off; flagsFollowTheirProperties() shows it disappear
    // when the cache is switched on.
    QCOMPARE(ftp.RequestFlags(), 0x80000000u);
    QCOMPARE(ftp.ConnectFlags(), 0u);
    QCOMPARE(ftp.Port, 21);
    QCOMPARE(ftp.QuickProgress, false);
    QCOMPARE(ftp.TransferType(), ttBinary);
    QCOMPARE(ftp.TransferFlags(), inet::TransferTypeBinary);
    QCOMPARE(ftp.Passive(), false);
    QCOMPARE(ftp.FileSystemType(), ftUnix);
    QCOMPARE(ftp.RemoteDir(), QString());
    QVERIFY(ftp.ProxyBypassList().isEmpty());
    QCOMPARE(ftp.ProgressInfo().BytesDone, 0);
    QCOMPARE(ftp.ProgressInfo().FileName, QString());
    QCOMPARE(ftp.GetLastResponseText(), QStringLiteral("No error description available"));
}

void FtpComponentsTest::timeoutAndRetriesBeforeASession() {
    TSimpleFTP ftp;
    // Zero does not become the timeout: the 300000 from creation stands.
    ftp.SetConnectTimeout(0);
    QCOMPARE(ftp.ConnectTimeout(), 300000);
    ftp.SetConnectTimeout(1500);
    QCOMPARE(ftp.ConnectTimeout(), 1500);
    // Unlike the timeouts, zero is a valid number of retries and is kept.
    ftp.SetConnectRetries(0);
    QCOMPARE(ftp.ConnectRetries(), 0);
    ftp.setTransferTimeout(0);
    QCOMPARE(ftp.transferTimeout(), 60000);
}

// Each property is switched there and back, so the test sees flags being cleared as well as set.
// The expected values are written as numbers, which also pins the constants behind them.
void FtpComponentsTest::flagsFollowTheirProperties() {
    TSimpleFTP ftp;
    ftp.SetEnableCache(true);
    QCOMPARE(ftp.RequestFlags(), 0u);
    ftp.SetEnableCache(false);
    QCOMPARE(ftp.RequestFlags(), 0x80000000u);
    ftp.SetPassive(true);
    QCOMPARE(ftp.ConnectFlags(), 0x08000000u);
    ftp.SetPassive(false);
    QCOMPARE(ftp.ConnectFlags(), 0u);
    ftp.SetTransferType(ttAscii);
    QCOMPARE(ftp.TransferFlags(), 1u);
    ftp.SetTransferType(ttUnknown);
    QCOMPARE(ftp.TransferFlags(), 0u);
    ftp.SetResolveNames(rnProxy);
    QCOMPARE(ftp.AccessType(), 3u);
    ftp.SetResolveNames(rnPreConfig);
    QCOMPARE(ftp.AccessType(), 0u);
    ftp.SetProxyBypassList({"localhost", "*.lan"});
    QCOMPARE(ftp.ProxyBypassList(), (QStringList{"localhost", "*.lan"}));
}

// The codes are written as numbers, so a changed constant would show up here as well as a changed
// mapping.
void FtpComponentsTest::statusReportsSetTheState_data() {
    QTest::addColumn<quint32>("status");
    QTest::addColumn<TWinInetState>("state");
    QTest::newRow("10") << 10u << wsResolving;
    QTest::newRow("11") << 11u << wsResolved;
    QTest::newRow("20") << 20u << wsConnecting;
    QTest::newRow("21") << 21u << wsConnected;
    QTest::newRow("50") << 50u << wsDisconnecting;
    QTest::newRow("51") << 51u << wsDisconnected;
    QTest::newRow("31 changes nothing") << 31u << wsResolving;
    QTest::newRow("other changes nothing") << 70u << wsResolving;
}

void FtpComponentsTest::statusReportsSetTheState() {
    QFETCH(quint32, status);
    QFETCH(TWinInetState, state);
    TSimpleFTP ftp;
    // Starting from wsResolving, which is not the state after creation, lets the last two rows
    // show that a code left the state alone.
    report(ftp, inet::StatusResolvingName);
    report(ftp, status, 5);
    QCOMPARE(ftp.State(), state);
}

void FtpComponentsTest::sameStateIsReportedOnce() {
    TSimpleFTP ftp;
    QList<TWinInetState> states;
    // Collects each reported state in order; the list is compared at the end.
    ftp.OnStateChange = [&](QObject* sender, TWinInetState state) {
        QCOMPARE(sender, &ftp);
        states << state;
    };
    report(ftp, inet::StatusConnectingToServer);
    report(ftp, inet::StatusConnectingToServer);
    report(ftp, inet::StatusConnectedToServer);
    // SetState() returns whether the state changed. Setting the current one again gives false and
    // no event.
    QVERIFY(!ftp.SetState(wsConnected));
    QVERIFY(ftp.SetState(wsDisconnected));
    // Five calls give three events, as two of them repeated the state that was already set.
    QCOMPARE(states, (QList<TWinInetState>{wsConnecting, wsConnected, wsDisconnected}));
}

void FtpComponentsTest::stateTexts_data() {
    QTest::addColumn<TWinInetState>("state");
    QTest::addColumn<QString>("text");
    QTest::newRow("disconnecting") << wsDisconnecting << "Disconnecting from ftp.example.org";
    QTest::newRow("disconnected") << wsDisconnected << "No connection";
    QTest::newRow("connecting") << wsConnecting << "Connecting to ftp.example.org";
    QTest::newRow("connected") << wsConnected << "Connected to ftp.example.org";
    QTest::newRow("resolving") << wsResolving << "Resolving name ftp.example.org";
    QTest::newRow("resolved") << wsResolved << "Resolved name ftp.example.org";
    // A value outside the enum must still give a text.
    QTest::newRow("unknown") << TWinInetState(9) << "Unknown state!  Contact support ...";
}

void FtpComponentsTest::stateTexts() {
    QFETCH(TWinInetState, state);
    QFETCH(QString, text);
    TSimpleFTP ftp;
    ftp.HostName = "ftp.example.org";
    ftp.SetState(state);
    QCOMPARE(ftp.GetStateText(), text);
}

void FtpComponentsTest::errors_data() {
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("12002") << 12002u << "Connection to ftp.example.org timed out";
    QTest::newRow("12004") << 12004u << "Internal WININET error";
    QTest::newRow("12007") << 12007u << "Unable to resolve host name 'ftp.example.org'";
    QTest::newRow("12013") << 12013u << "Bad user name: 'hans' connecting to ftp.example.org";
    QTest::newRow("12014") << 12014u << "Bad password connecting to ftp.example.org";
    QTest::newRow("12015") << 12015u << "Unable to connect to ftp.example.org";
    QTest::newRow("12029") << 12029u << "Unable to connect to ftp.example.org";
    // Codes without a text of their own, 0 included, share the general message.
    QTest::newRow("12003 unknown") << 12003u << "General Connection Error to ftp.example.org";
    QTest::newRow("0 unknown") << 0u << "General Connection Error to ftp.example.org";
}

void FtpComponentsTest::errors() {
    QFETCH(quint32, code);
    QFETCH(QString, text);
    TSimpleFTP ftp;
    ftp.HostName = "ftp.example.org";
    ftp.UserName = "hans";
    ftp.Password = "geheim";

    // First pass, with SilentExceptions still on: the error only changes the state. An exception
    // here would end the test.
    report(ftp, inet::StatusConnectedToServer);
    ftp.HandleError(code);
    QCOMPARE(ftp.State(), wsDisconnected);

    // The first pass left the component disconnected. It is connected again so that the last check
    // proves a change of state in the raising case too.
    report(ftp, inet::StatusConnectedToServer);
    ftp.SilentExceptions = false;
    try {
        ftp.HandleError(code);
        QFAIL("no exception");
    } catch (const EWinInetError& e) {
        QCOMPARE(message(e), text);
        // The password was set above and must not turn up in the message, not even for the
        // bad-password code.
        QVERIFY(!message(e).contains("geheim"));
    }
    // The state is already updated when the exception leaves HandleError().
    QCOMPARE(ftp.State(), wsDisconnected);
}

void FtpComponentsTest::quickStatus() {
    TSimpleFTP ftp;
    RecordedText status;
    ftp.HostName = "h";
    ftp.QuickStatus = &status;
    report(ftp, inet::StatusResolvingName);
    // QuickProgress is off.
    QCOMPARE(status.text, QString());
    // Switching this on writes nothing by itself; the text appears with the next change of state.
    ftp.QuickProgress = true;
    // A different status than before, because the same state would not be reported a second time.
    report(ftp, inet::StatusNameResolved);
    QCOMPARE(status.text, QStringLiteral("Resolved name h"));
}

void FtpComponentsTest::destructionFiresNoEvents() {
    int events = 0;
    {
        // The inner block makes the destructor run while the counter it might raise still exists.
        TSimpleFTP ftp;
        ftp.OnStateChange = [&](QObject*, TWinInetState) {
            ++events;
        };
        ftp.OnDisconnected = [&](QObject*) {
            ++events;
        };
        report(ftp, inet::StatusConnectedToServer);
        // Clears the event that the connected report has just caused, so only the destructor is
        // measured.
        events = 0;
    }
    QCOMPARE(events, 0);

    // An explicit Disconnect does report.
    TSimpleFTP ftp;
    ftp.OnDisconnected = [&](QObject* sender) {
        QCOMPARE(sender, &ftp);
        ++events;
    };
    report(ftp, inet::StatusConnectedToServer);
    // No session was ever opened, but the reported state is enough for Disconnect() to succeed and
    // fire its event.
    QVERIFY(ftp.Disconnect());
    QCOMPARE(events, 1);
    QCOMPARE(ftp.State(), wsDisconnected);
}

void FtpComponentsTest::byteCounting_data() {
    QTest::addColumn<QList<quint32>>("counts");
    QTest::addColumn<QList<qint32>>("done");
    QTest::newRow("adds up") << QList<quint32>{10, 20, 30} << QList<qint32>{10, 30, 60};
    // A count of zero stands for the whole file: 10 bytes are done, then the sum jumps to 100.
    QTest::newRow("zero means all") << QList<quint32>{10, 0} << QList<qint32>{10, 100};
    // 60 and 60 would make 120, but the sum stops at the file size and stays there for the next 5.
    QTest::newRow("clipped") << QList<quint32>{60, 60, 5} << QList<qint32>{60, 100, 100};
    // Taken as a signed 32-bit number this count would be -1. The result must be the full 100, not
    // a step backwards.
    QTest::newRow("huge count") << QList<quint32>{0xFFFFFFFFu} << QList<qint32>{100};
}

void FtpComponentsTest::byteCounting() {
    QFETCH(QList<quint32>, counts);
    QFETCH(QList<qint32>, done);
    QTemporaryDir dir;
    const QString local = dir.filePath("seite.html");
    QFile file(local);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 100 bytes give the total against which the rows are clipped.
    file.write(QByteArray(100, 'x'));
    file.close();

    TSimpleFTP ftp;
    QList<qint32> seen;
    ftp.OnTransferProgress = [&](QObject* sender, TFTPProgressInfo info) {
        QCOMPARE(sender, &ftp);
        QCOMPARE(info.BytesTotal, 100);
        // The record holds the bare file name, without the temporary folder.
        QCOMPARE(info.FileName, QStringLiteral("seite.html"));
        seen << info.BytesDone;
    };
    // Not connected: the put fails, but the progress record is set up.
    QVERIFY(!ftp.PutFile(local, "x.html"));
    // Drops whatever the failed put may have reported, so only the counts below are compared.
    seen.clear();
    for (quint32 count : counts)
        report(ftp, inet::StatusRequestSent, count);
    QCOMPARE(seen, done);

    // Received bytes count the same way.
    seen.clear();
    report(ftp, inet::StatusResponseReceived, 1);
    // Only the number of events is checked: the first report for received bytes must fire one,
    // like the reports for sent bytes.
    QCOMPARE(seen.size(), 1);
}

// Byte counts also arrive for traffic that belongs to no transfer. Until a put has set up a
// progress record they must fire no event.
void FtpComponentsTest::noProgressEventsBeforeTheFirstPut() {
    TSimpleFTP ftp;
    int events = 0;
    ftp.OnTransferProgress = [&](QObject*, TFTPProgressInfo) {
        ++events;
    };
    report(ftp, inet::StatusRequestSent, 12);
    report(ftp, inet::StatusResponseReceived, 40);
    QCOMPARE(events, 0);
}

void FtpComponentsTest::updateProgressRounding_data() {
    QTest::addColumn<int>("total");
    QTest::addColumn<quint32>("sent");
    QTest::addColumn<int>("position");
    // An empty file has no percentage to compute and must show 0 without dividing by its size.
    QTest::newRow("empty file") << 0 << 0u << 0;
    QTest::newRow("half of 200: 0.5 % to even") << 200 << 1u << 0;
    // Halves go to the even neighbour: 3 of 200 is 1.5 % and becomes 2, and 5 of 200 is 2.5 % and
    // also becomes 2.
    QTest::newRow("3 of 200: 1.5 % to even") << 200 << 3u << 2;
    QTest::newRow("5 of 200: 2.5 % to even") << 200 << 5u << 2;
    QTest::newRow("all") << 200 << 200u << 100;
}

void FtpComponentsTest::updateProgressRounding() {
    QFETCH(int, total);
    QFETCH(quint32, sent);
    QFETCH(int, position);
    QTemporaryDir dir;
    const QString local = dir.filePath("p.html");
    QFile file(local);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(total, 'x'));
    file.close();

    TSimpleFTP ftp;
    RecordedBar major;
    RecordedBar minor;
    RecordedText labelMajor{"unchanged"};
    RecordedText labelMinor;
    ftp.QuickProgress = true;
    ftp.QuickProgressMajor = &major;
    ftp.QuickProgressMinor = &minor;
    ftp.QuickLabelMajor = &labelMajor;
    ftp.QuickLabelMinor = &labelMinor;
    // The put fails for want of a connection, but it records the name and size that the progress
    // display needs.
    QVERIFY(!ftp.PutFile(local, "p.html"));
    // A count of 0 cannot be reported, since it would mean the whole file, so that row asks for
    // the update directly.
    if (sent)
        report(ftp, inet::StatusRequestSent, sent);
    else
        ftp.UpdateProgress();
    // The bar runs to 100 whatever the file size, so its value is a percentage.
    QCOMPARE(minor.maximum, 100);
    QCOMPARE(minor.value, position);
    QCOMPARE(major.maximum, 0);
    QCOMPARE(labelMajor.text, QStringLiteral("unchanged")); // MajorTotal is 0
    QCOMPARE(labelMinor.text, QStringLiteral("p.html"));
}

void FtpComponentsTest::changeDirWhileNotConnectedIsStored() {
    TSimpleFTP ftp;
    int changes = 0;
    ftp.OnDirectoryChange = [&](QObject*) {
        ++changes;
    };
    // Without a connection the folder is only remembered: the text is kept with its trailing
    // slash, and no change is reported.
    QVERIFY(ftp.ChangeDir("/pub/"));
    QCOMPARE(ftp.RemoteDir(), QStringLiteral("/pub/"));
    // A relative folder replaces the stored one and is not joined to "/pub/".
    ftp.SetRemoteDir("ip");
    QCOMPARE(ftp.RemoteDir(), QStringLiteral("ip"));
    QCOMPARE(changes, 0);
}

// The type can be changed freely while disconnected. Once connected, the change is refused:
// quietly with SilentExceptions on, with an exception otherwise, and the old value stays in both
// cases.
void FtpComponentsTest::fileSystemTypeWhileConnected() {
    TSimpleFTP ftp;
    ftp.SetFileSystemType(ftUnknown);
    QCOMPARE(ftp.FileSystemType(), ftUnknown);
    ftp.SetFileSystemType(ftUnix);
    report(ftp, inet::StatusConnectedToServer);
    ftp.SetFileSystemType(ftUnknown);
    QCOMPARE(ftp.FileSystemType(), ftUnix);
    ftp.SilentExceptions = false;
    QVERIFY_THROWS_EXCEPTION(ESimpleFTPError, ftp.SetFileSystemType(ftUnknown));
    QCOMPARE(ftp.FileSystemType(), ftUnix);
}

void FtpComponentsTest::putFileWithoutALocalFile_data() {
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("text");
    // Silent mode does not stop this exception: it comes from opening the file, not from the
    // component's own check.
    QTest::newRow("silent: the file layer's error")
        << true << "Datei /nirgends/seite.html kann nicht geöffnet werden";
    QTest::newRow("raising")
        << false << "Error putting /nirgends/seite.html to x.html: local file not found";
}

void FtpComponentsTest::putFileWithoutALocalFile() {
    QFETCH(bool, silent);
    QFETCH(QString, text);
    TSimpleFTP ftp;
    ftp.SilentExceptions = silent;
    report(ftp, inet::StatusConnectedToServer);
    try {
        ftp.PutFile("/nirgends/seite.html", "x.html");
        QFAIL("no exception");
    } catch (const std::runtime_error& e) {
        QCOMPARE(message(e), text);
        // EFOpenError must appear in the silent row and must not in the raising one.
        QCOMPARE(dynamic_cast<const EFOpenError*>(&e) != nullptr, silent);
    }
}

void FtpComponentsTest::putFileWhileNotConnected() {
    TSimpleFTP ftp;
    ftp.SilentExceptions = false;
    try {
        // The local file is missing as well, so the message shows that the connection is checked
        // first.
        ftp.PutFile("/nirgends/seite.html", "x.html");
        QFAIL("no exception");
    } catch (const ESimpleFTPError& e) {
        QCOMPARE(message(e), QStringLiteral("Not connected!"));
    }
}

void FtpComponentsTest::fileSizeOf() {
    QTemporaryDir dir;
    QFile file(dir.filePath("f"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1234, 'x'));
    // Closing writes the buffered bytes out, so the size on disk is complete before it is read.
    file.close();
    QCOMPARE(FileSizeOf(file.fileName()), 1234);
    try {
        // A folder cannot be opened like a file, so the call throws and gives no number.
        FileSizeOf(dir.path());
        QFAIL("a folder has no size");
    } catch (const EFOpenError& e) {
        QCOMPARE(message(e), QStringLiteral("Datei %1 kann nicht geöffnet werden").arg(dir.path()));
    }
}

QTEST_MAIN(FtpComponentsTest)
#include "ftp_components_test.moc"
