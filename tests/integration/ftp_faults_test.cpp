// TSimpleFTP against a scripted FTP peer for the faults: refusals, drops,
// stalls and an idle close.
#include "core/ftp/InetSession.h"
#include "core/ftp/SimpFTP.h"
#include "peers/FaultPeer.h"
#include "peers/FtpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Puts TSimpleFTP through one fault at a time and checks how it reports it: by return value or
// exception, by State(), by the server's last reply and by the error code and time-out kept in
// inet. The peer is started in a mode named by a string, and that mode decides where it
// misbehaves. Each test takes a client from client(), shortens the time-outs it needs before
// Connect(), and uploads a file made by writeLocal(). The codes in inet describe the latest
// failure, so they are read directly after the call that failed.
const QString User = QStringLiteral("lark");
// The password the peers accept; refusedLogin() passes another one on purpose.
const QString Password = QStringLiteral("richtig");

// A listener with a full queue: the kernel drops further connection
// attempts, so a connect gets no answer at all.
class FullListener {
public:
    // Binds to port 0, so the kernel picks a free port, and then fills the queue with connections
    // that nobody accepts. If the set-up fails, port() stays 0, which the tests check before they
    // connect.
    FullListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // getsockname() writes the chosen port back into address, which the fillers then use as
        // their target.
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_fd, 0) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // Linux still queues a connection with a backlog of 0, so one filler would not be enough
        // to be sure.
        for (int i = 0; i < 3; ++i) {
            // Non-blocking, because a connect to the full queue would otherwise hold up the
            // constructor itself.
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), length);
            m_fillers.push_back(filler);
        }
        // Gives the kernel time to complete the handshakes, so that the queue is full before a
        // test connects.
        QTest::qWait(200);
    }
    ~FullListener() {
        for (int filler : m_fillers)
            ::close(filler);
        ::close(m_fd);
    }
    // The object owns its descriptors, and a copy would close them a second time.
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    std::vector<int> m_fillers;
    quint16 m_port = 0;
};

} // namespace

class FtpFaultsTest : public QObject {
    Q_OBJECT

private slots:
    void refusedLogin_data();
    void refusedLogin();
    void failedConnect_data();
    void failedConnect();
    void connectTimeout();
    void connectWaitNamesTheBoundThatRanOut_data();
    void connectWaitNamesTheBoundThatRanOut();
    void refusedStore();
    void interruptedTransfer_data();
    void interruptedTransfer();
    void idleCloseIsRetriedOnAFreshConnection();
    void tlsWaitsBounded_data();
    void tlsWaitsBounded();
    void repliesQuoted_data();
    void repliesQuoted();
    void fileSize_data();
    void fileSize();
    void longGreeting_data();
    void longGreeting();

private:
    std::unique_ptr<TSimpleFTP> client(quint16 port, const QString& password = Password);
    QString writeLocal(qsizetype size);

    // One folder for all tests: writeLocal() replaces the same page.html each time, so a test
    // writes its file right before using it.
    peers::TestDir m_local;
};

// Returns a client that is set up but not connected, so that a test can still change host,
// security or time-outs. SilentExceptions keeps its default, under which failures come back as
// false.
std::unique_ptr<TSimpleFTP> FtpFaultsTest::client(quint16 port, const QString& password) {
    auto ftp = std::make_unique<TSimpleFTP>();
    ftp->HostName = "127.0.0.1";
    ftp->Port = port;
    ftp->UserName = User;
    ftp->Password = password;
    ftp->SetPassive(true);
    return ftp;
}

// Gives the path of a file of exactly size bytes, or an empty string if it cannot be opened. The
// file is closed on return, so its content is on disk before the upload reads it.
QString FtpFaultsTest::writeLocal(qsizetype size) {
    const QString path = m_local.filePath("page.html");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QByteArray(size, 'x'));
    return path;
}

void FtpFaultsTest::refusedLogin_data() {
    QTest::addColumn<bool>("silent");
    QTest::newRow("silent") << true;
    QTest::newRow("raising") << false;
}

// The same refusal in both styles of reporting: false when silent, EWinInetError otherwise. The
// state and the kept reply must be the same either way.
void FtpFaultsTest::refusedLogin() {
    QFETCH(bool, silent);
    peers::FaultFtpPeer peer;
    QVERIFY2(peer.start("ok", User, Password), peer.output().constData());
    auto ftp = client(peer.port(), "falsch");
    ftp->SilentExceptions = silent;
    int connected = 0;
    ftp->OnConnected = [&](QObject*) {
        ++connected;
    };
    if (silent) {
        QVERIFY(!ftp->Connect());
    } else {
        // This checks only the type of the exception, so a second attempt follows to compare its
        // text.
        QVERIFY_THROWS_EXCEPTION(EWinInetError, ftp->Connect());
        try {
            ftp->Connect();
        } catch (const EWinInetError& e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("Bad password connecting to 127.0.0.1"));
        }
    }
    // A refused login is not a connection: the handler must not have run, even though the server
    // was reached.
    QCOMPARE(connected, 0);
    QCOMPARE(ftp->State(), wsDisconnected);
    // 530 is the FTP reply for a failed login. The server's words stay available after the
    // failure, without the password that was sent.
    QVERIFY2(ftp->GetLastResponseText().startsWith("530"), qPrintable(ftp->GetLastResponseText()));
    QVERIFY(!ftp->GetLastResponseText().contains("falsch"));
}

void FtpFaultsTest::failedConnect_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("message");
    QTest::newRow("nobody listening") << "127.0.0.1"
                                      << "Unable to connect to 127.0.0.1";
    // A name with a blank and a slash cannot be resolved, so this case fails before any connection
    // is tried.
    QTest::newRow("impossible host name") << "bad host/x"
                                          << "Unable to resolve host name 'bad host/x'";
}

void FtpFaultsTest::failedConnect() {
    QFETCH(QString, host);
    QFETCH(QString, message);
    // A free port has no listener, so the connection is refused at once instead of running into a
    // time-out.
    auto ftp = client(peers::freePort());
    ftp->HostName = host;
    ftp->SilentExceptions = false;
    try {
        ftp->Connect();
        // Without this, a Connect() that returned normally would skip the comparison below and go
        // unnoticed.
        QFAIL("no exception");
    } catch (const EWinInetError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
    QCOMPARE(ftp->State(), wsDisconnected);
    // A second attempt works on a new session, the same way.
    ftp->SilentExceptions = true;
    QVERIFY(!ftp->Connect());
}

void FtpFaultsTest::connectTimeout() {
    FullListener listener;
    // Port 0 would mean that the listener could not be set up, and the test would then measure
    // something else.
    QVERIFY(listener.port());
    auto ftp = client(listener.port());
    ftp->SetConnectTimeout(500);
    ftp->SilentExceptions = false;
    try {
        ftp->Connect();
        QFAIL("no exception");
    } catch (const EWinInetError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Connection to 127.0.0.1 timed out"));
    }
    QCOMPARE(inet::lastError(), inet::ErrorTimeout);
    // The bound that ran out is kept along with the error, here the 500 ms set above.
    QCOMPARE(inet::lastTimeout(), 500u);
    QCOMPARE(ftp->State(), wsDisconnected);
}

// The kernel gives up on unanswered SYNs after about 130 s: a longer bound
// never ran out then, and is not what the message names.
void FtpFaultsTest::connectWaitNamesTheBoundThatRanOut_data() {
    // Bound, elapsed and wait are in milliseconds. An osErrno of 0 stands for our own bound
    // running out, ETIMEDOUT for the kernel giving up.
    QTest::addColumn<quint32>("bound");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<long>("osErrno");
    QTest::addColumn<quint32>("wait");
    QTest::newRow("our bound") << 300000u << qint64(300001) << 0L << 300000u;
    // Measured times are named in whole seconds: 130054 ms becomes 130000, and 2003 ms in the next
    // row becomes 2000.
    QTest::newRow("the kernel's, first") << 300000u << qint64(130054) << long(ETIMEDOUT) << 130000u;
    QTest::newRow("the kernel's, at our bound")
        << 2000u << qint64(2003) << long(ETIMEDOUT) << 2000u;
    // 300 ms would come to no seconds at all, so one second is the least that is named.
    QTest::newRow("the kernel's, under a second")
        << 300000u << qint64(300) << long(ETIMEDOUT) << 1000u;
}

void FtpFaultsTest::connectWaitNamesTheBoundThatRanOut() {
    QFETCH(quint32, bound);
    QFETCH(qint64, elapsed);
    QFETCH(long, osErrno);
    QFETCH(quint32, wait);
    // The function gets its times as arguments, so the row about 130 seconds takes no time to
    // test.
    QCOMPARE(inet::connectWait(bound, elapsed, osErrno), wait);
}

void FtpFaultsTest::refusedStore() {
    peers::FaultFtpPeer peer;
    QVERIFY2(peer.start("refuse-stor", User, Password), peer.output().constData());
    auto ftp = client(peer.port());
    QVERIFY(ftp->Connect());
    QVERIFY(!ftp->PutFile(writeLocal(1000), "index.html"));
    QVERIFY2(ftp->GetLastResponseText().startsWith("550"), qPrintable(ftp->GetLastResponseText()));
    // Refusing one file does not end the session, so the second upload below runs on the same
    // connection.
    QCOMPARE(ftp->State(), wsConnected);

    ftp->SilentExceptions = false;
    try {
        ftp->PutFile(writeLocal(10), "index.html");
        QFAIL("no exception");
    } catch (const ESimpleFTPError& e) {
        // The exception names the local path and the remote name; the server's own reply is in
        // GetLastResponseText().
        QCOMPARE(
            QString::fromUtf8(e.what()),
            QStringLiteral("Error putting %1 to index.html").arg(m_local.filePath("page.html")));
    }
    QVERIFY(!QFile::exists(peer.home() + "/index.html"));
}

void FtpFaultsTest::interruptedTransfer_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<quint32>("error");
    // Tried in both modes, since the data connection is opened from opposite sides: by the client
    // when passive, by the server when active.
    QTest::newRow("drop, passive") << "drop" << true << inet::ErrorConnectionAborted;
    QTest::newRow("drop, active") << "drop" << false << inet::ErrorConnectionAborted;
    QTest::newRow("server stops reading") << "stall-data" << true << inet::ErrorTimeout;
    // Here the data gets through and only the closing reply is missing, which must count as a
    // failure as well.
    QTest::newRow("no final reply") << "stall-reply" << true << inet::ErrorTimeout;
}

void FtpFaultsTest::interruptedTransfer() {
    QFETCH(QString, mode);
    QFETCH(bool, passive);
    QFETCH(quint32, error);
    peers::FaultFtpPeer peer;
    QVERIFY2(peer.start(mode, User, Password), peer.output().constData());
    auto ftp = client(peer.port());
    ftp->SetPassive(passive);
    ftp->setTransferTimeout(1000);
    QVERIFY(ftp->Connect());
    // Far more than the socket buffers hold, so a server that stops reading
    // stops the transfer.
    const QString local = writeLocal(mode == "stall-reply" ? 1000 : 32 * 1024 * 1024);
    // Without the short bound this would wait for minutes (the test's time-out).
    QVERIFY(!ftp->PutFile(local, "index.html"));
    QCOMPARE(inet::lastError(), error);
    // A dropped connection is noticed at once, without a call to Disconnect(). After a time-out
    // the state is left open here and checked only after the Disconnect() below.
    if (mode == "drop")
        QCOMPARE(ftp->State(), wsDisconnected);
    // Must also succeed when the connection is already gone, as after a drop.
    QVERIFY(ftp->Disconnect());
    QCOMPARE(ftp->State(), wsDisconnected);
}

// The client sits idle until the peer hangs up, and the next upload must recover by itself. That
// takes a new login and also a return to the folder chosen before.
void FtpFaultsTest::idleCloseIsRetriedOnAFreshConnection() {
    peers::FaultFtpPeer peer;
    QVERIFY2(peer.start("idle-close", User, Password), peer.output().constData());
    auto ftp = client(peer.port());
    QList<TWinInetState> states;
    ftp->OnStateChange = [&](QObject*, TWinInetState state) {
        states << state;
    };
    QVERIFY(ftp->Connect());
    QVERIFY(QDir(peer.home()).mkdir("sub"));
    QVERIFY(ftp->ChangeDir("sub"));
    // The peer closes the control connection after one idle second.
    QTest::qWait(2000);
    // Forgets the changes from the first Connect(), so that what follows comes from PutFile()
    // alone.
    states.clear();
    QVERIFY(ftp->PutFile(writeLocal(5000), "index.html"));
    // Found in sub, so the new session has changed into that folder again and not stored the file
    // at the top.
    QCOMPARE(QFileInfo(peer.home() + "/sub/index.html").size(), 5000);
    // Without a wsDisconnected the old connection would have survived and nothing would have been
    // retried. The last state shows that the client ends up usable.
    QVERIFY(states.contains(wsDisconnected));
    QCOMPARE(states.last(), wsConnected);
}

void FtpFaultsTest::tlsWaitsBounded_data() {
    QTest::addColumn<QString>("peer"); // a mode of the scripted peer, or "silent": accepts and
                                       // never answers, or "full queue": never accepts
    QTest::addColumn<int>("security");
    QTest::addColumn<quint32>("bound"); // the one that ran out
    // These two must match the time-outs set in tlsWaitsBounded(). They differ so that
    // lastTimeout() can tell which one ran out.
    const quint32 tls = 1000;
    const quint32 connect = 2000;
    QTest::newRow("implicit, silent after the connect") << "silent" << int(fsImplicitTls) << tls;
    // 234 is the server's consent to AUTH TLS; the handshake that should follow never comes.
    QTest::newRow("explicit, silent after 234") << "auth-stall" << int(fsExplicitTls) << tls;
    // The wait for the reply to AUTH TLS already falls under the TLS bound, before any handshake.
    QTest::newRow("explicit, AUTH TLS unanswered") << "auth-silent" << int(fsExplicitTls) << tls;
    // The TCP connect keeps its own, longer bound.
    QTest::newRow("implicit, connect unanswered") << "full queue" << int(fsImplicitTls) << connect;
}

// Without its own bound a stalled handshake waits for the connect time-out
// (five minutes by default, and the test's time-out here).
void FtpFaultsTest::tlsWaitsBounded() {
    QFETCH(QString, peer);
    QFETCH(int, security);
    QFETCH(quint32, bound);
    peers::FaultFtpPeer scripted;
    peers::FaultPeer silent;
    // Built only for the row that needs it, since its constructor opens sockets and waits. All
    // three peers are declared out here so that the chosen one lives until the test ends.
    std::optional<FullListener> full;
    quint16 port = 0;
    if (peer == u"silent") {
        QVERIFY(silent.listen());
        port = silent.port();
    } else if (peer == u"full queue") {
        port = full.emplace().port();
    } else {
        QVERIFY2(scripted.start(peer, User, Password), scripted.output().constData());
        port = scripted.port();
    }
    QVERIFY(port);
    auto ftp = client(port);
    // The security travels through the test table as an int and becomes the enum again here.
    ftp->SetSecurity(TFTPSecurity(security));
    ftp->SetConnectTimeout(2000);
    ftp->setTlsTimeout(1000);
    QCOMPARE(ftp->tlsTimeout(), 1000);
    QVERIFY(!ftp->Connect());
    QCOMPARE(inet::lastError(), inet::ErrorTimeout);
    // The error is the same in each row, so only this value shows whether the connect or the TLS
    // bound ended the wait.
    QCOMPARE(inet::lastTimeout(), bound);
    QCOMPARE(ftp->State(), wsDisconnected);
}

void FtpFaultsTest::repliesQuoted_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("reply");
    // libcurl reports a 421 as a time-out, although it comes at once.
    QTest::newRow("421 at the greeting")
        << "full"
        << "421 Too many connections. Service temporarily unavailable.";
    // Both rows expect the same text from different bytes: the u-umlaut is C3 BC in UTF-8 and FC
    // in Windows-1252. The client has to recognise which one it was sent.
    QTest::newRow("UTF-8") << "refuse-utf8"
                           << "550 Keine Schreibrechte für lark.";
    QTest::newRow("Windows-1252") << "refuse-cp1252"
                                  << "550 Keine Schreibrechte für lark.";
}

void FtpFaultsTest::repliesQuoted() {
    QFETCH(QString, mode);
    QFETCH(QString, reply);
    peers::FaultFtpPeer peer;
    QVERIFY2(peer.start(mode, User, Password), peer.output().constData());
    auto ftp = client(peer.port());
    // In this mode the refusal takes the place of the greeting, so Connect() fails; in the others
    // the login works and the upload is refused.
    if (mode == u"full") {
        QVERIFY(!ftp->Connect());
    } else {
        QVERIFY(ftp->Connect());
        QVERIFY(!ftp->PutFile(writeLocal(100), "index.html"));
    }
    // The code for an answer from the server, so that a refusal is not reported as a time-out.
    QCOMPARE(inet::lastError(), inet::ErrorExtendedError);
    QCOMPARE(ftp->GetLastResponseText(), reply);
}

void FtpFaultsTest::fileSize_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("name"); // the one asked about; the file went up as index.html
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("size"); // -1: the server cannot tell
    QTest::newRow("whole file") << "ok"
                                << "index.html" << true << qint64(3 << 20);
    // The peer keeps 1 MiB (1048576 bytes) of the 3 MiB sent, yet PutFile() reports success. Only
    // the size asked for afterwards shows the loss.
    QTest::newRow("kept short") << "short"
                                << "index.html" << true << qint64(1 << 20);
    // A server without SIZE is no failure: the call returns true and sets the size to -1.
    QTest::newRow("no SIZE in FEAT") << "no-size"
                                     << "index.html" << true << qint64(-1);
    QTest::newRow("no such file") << "ok"
                                  << "other.html" << false << qint64(-1);
}

void FtpFaultsTest::fileSize() {
    QFETCH(QString, mode);
    QFETCH(QString, name);
    QFETCH(bool, ok);
    QFETCH(qint64, size);
    peers::FaultFtpPeer peer;
    QVERIFY2(peer.start(mode, User, Password), peer.output().constData());
    auto ftp = client(peer.port());
    QVERIFY(ftp->Connect());
    QVERIFY(ftp->PutFile(writeLocal(3 << 20), "index.html"));
    // Starts at 0, which no row expects, so the value compared must have been written by the call.
    qint64 got = 0;
    QCOMPARE(ftp->GetFileSize(name, got), ok);
    if (ok)
        QCOMPARE(got, size);
    else
        QVERIFY2(ftp->GetLastResponseText().startsWith("550"),
                 qPrintable(ftp->GetLastResponseText()));
}

void FtpFaultsTest::longGreeting_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<quint32>("error");
    QTest::addColumn<QString>("reply"); // how the kept reply begins
    // No complete reply ever arrives, so a general text stands in for the server's words.
    QTest::newRow("endless") << "endless-greeting" << inet::ErrorConnectionAborted
                             << "No error description available";
    // The refusal is longer than what is kept, but it must still count as the server's answer,
    // with its beginning preserved.
    QTest::newRow("a refusal past the bound")
        << "long-refusal" << inet::ErrorExtendedError << "421-too busy to serve you now\r\n";
}

// However long a reply runs, only its first 64 KiB of text are kept.
void FtpFaultsTest::longGreeting() {
    QFETCH(QString, mode);
    QFETCH(quint32, error);
    QFETCH(QString, reply);
    peers::FaultFtpPeer peer;
    QVERIFY2(peer.start(mode, User, Password), peer.output().constData());
    auto ftp = client(peer.port());
    ftp->setTransferTimeout(2000);
    QVERIFY(!ftp->Connect());
    QCOMPARE(inet::lastError(), error);
    const QString kept = ftp->GetLastResponseText();
    QVERIFY2(kept.startsWith(reply), qPrintable(kept.left(200)));
    // Line breaks do not count towards the bound, so two characters are taken off for each: 70000
    // characters with 3000 breaks leave 64000, which is within 65536.
    const qsizetype text = kept.size() - 2 * kept.count(u"\r\n"_qs);
    QVERIFY2(text <= 64 * 1024, qPrintable(QString::number(text)));
}

QTEST_GUILESS_MAIN(FtpFaultsTest)
#include "ftp_faults_test.moc"
