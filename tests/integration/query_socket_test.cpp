// The query socket against real servers (nginx over HTTP and HTTPS, an FTP
// server) and scripted fault peers on loopback.
#include "core/address/ClientSocket.h"
#include "core/platform/TlsTrust.h"
#include "peers/FaultPeer.h"
#include "peers/FtpServer.h"
#include "peers/HttpServer.h"
#include "peers/HttpsServer.h"
#include "peers/PeerProcess.h"
#include "peers/TestCA.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

// Drives TClientSocket through real connections on loopback and checks which events it raises, in
// which order, and when its wait for an answer ends. Most tests attach a Recorder with record(),
// call Open() and let the event loop run inside the QTRY macros until the expected event has
// arrived. Failures that Open() notices itself come as an ESocketError, later ones as an error
// event whose code the handler may clear. The error procedure is shared by all sockets, so it is
// set before each test and removed after it. One certificate authority and one HTTPS server serve
// the whole run, which is why their request lists are checked for a match or for growth.
class QuerySocketTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void httpQuery();
    void ftpGreetingGivesLocalAddress();
    void immediateFailures_data();
    void immediateFailures();
    void withoutErrorProcStillRaises();
    void closedPortIsAConnectError();
    void sendWhileNotConnected();
    void stalledAnswerEndsTheWait();
    void endWaitStopsTheDeadline();
    void oversizedReplyEndsTheWait();
    void closeRaisesDisconnectOnlyWhenConnected();
    void unhandledErrorClosesTheSocket();
    void httpsQuery_data();
    void httpsQuery();
    void refusedCertificate_data();
    void refusedCertificate();
    void plainAfterTls();

private:
    // The events list keeps the order across all kinds of event, while errors holds just the error
    // kinds, so a test can check the sequence and the cause separately.
    struct Recorder {
        QStringList events;
        QList<TErrorEvent> errors;
        QByteArray data;
    };
    // Records every event; error handlers set the code to 0 unless told not to.
    void record(TClientSocket& socket, Recorder& rec, bool handleErrors = true);

    // Filled by the error procedure that init() installs, and emptied there for each test and each
    // data row.
    QList<int> m_procCodes;
    // Declared before the server that is started with it: members are destroyed in reverse order,
    // so the server goes first.
    peers::TestCA m_ca;
    peers::HttpsServer m_https;
};

void QuerySocketTest::initTestCase() {
    QVERIFY2(m_ca.create(), m_ca.output().constData());
    QVERIFY2(m_https.start(m_ca), m_https.output().constData());
}

// Runs before every test and data row. The procedure notes the code and then throws, which lets
// immediateFailures tell that Open() failed by way of it and did so just once.
void QuerySocketTest::init() {
    m_procCodes.clear();
    TClientSocket::SetErrorProc([this](int code) {
        m_procCodes.append(code);
        throw ESocketError("Verbindungsfehler");
    });
}

// The procedure captures this object but is stored statically, so it must not stay installed
// beyond the test.
void QuerySocketTest::cleanup() {
    TClientSocket::SetErrorProc({});
}

void QuerySocketTest::record(TClientSocket& socket, Recorder& rec, bool handleErrors) {
    connect(&socket, &TClientSocket::OnConnect, this,
            [&rec](TClientSocket*) { rec.events.append(u"connect"_s); });
    // Text is appended with each event because a reply may arrive in several pieces; tests look at
    // the data as a whole.
    connect(&socket, &TClientSocket::OnRead, this, [&rec](TClientSocket* s) {
        rec.events.append(u"read"_s);
        rec.data += s->ReceiveText();
    });
    connect(&socket, &TClientSocket::OnDisconnect, this,
            [&rec](TClientSocket*) { rec.events.append(u"disconnect"_s); });
    connect(&socket, &TClientSocket::OnError, this,
            [&rec, handleErrors](TClientSocket*, TErrorEvent event, int& code) {
                rec.events.append(u"error"_s);
                rec.errors.append(event);
                // A failure here leaves only this handler, not the test function, but Qt Test
                // still marks the test as failed.
                QVERIFY(code != 0);
                if (handleErrors)
                    code = 0;
            });
}

void QuerySocketTest::httpQuery() {
    peers::HttpServer http;
    QVERIFY2(http.start(), http.output().constData());

    TClientSocket socket;
    Recorder rec;
    record(socket, rec);
    socket.Host = u"localhost"_s; // resolves to 127.0.0.1 (and ::1, which is passed over)
    socket.Port = http.port();
    socket.Open();
    QVERIFY(socket.Active());
    QVERIFY(socket.Waiting());
    QVERIFY(rec.events.isEmpty()); // nothing is delivered from inside Open

    QTRY_COMPARE(rec.events.value(0), u"connect"_s);
    // The connection goes out over loopback, so its local end has the loopback address as well.
    QCOMPARE(socket.LocalAddress(), u"127.0.0.1"_s);
    socket.SendText("GET /as/84.1.2.3 HTTP/1.0\r\nHost: h\r\n\r\n");
    QTRY_VERIFY(rec.events.contains(u"disconnect"_s)); // HTTP/1.0: the server closes
    QVERIFY(!socket.Active());
    QVERIFY(socket.Waiting()); // a remote close does not end the wait
    QVERIFY(rec.errors.isEmpty());
    QVERIFY2(rec.data.startsWith("HTTP/1.1 200 OK\r\n"), rec.data.constData());
    QVERIFY2(rec.data.endsWith("Ihre Adresse: <b>84.1.2.3</b></body></html>\n"),
             rec.data.constData());
    QCOMPARE(http.requests(), QByteArrayList{"GET /as/84.1.2.3 HTTP/1.0|h"});
    // In contrast to the server's close above, the owner's own Close() does end the wait.
    socket.Close();
    QVERIFY(!socket.Waiting());
}

// An FTP server speaks first, so the socket must deliver data without anything having been sent.
// The login given to the peer is not used here.
void QuerySocketTest::ftpGreetingGivesLocalAddress() {
    peers::FaultFtpPeer ftp;
    QVERIFY2(ftp.start(u"ok"_s, u"lark"_s, u"geheim"_s), ftp.output().constData());
    const quint16 port = ftp.port();

    TClientSocket socket;
    Recorder rec;
    record(socket, rec);
    socket.Host = u"127.0.0.1"_s;
    socket.Port = port;
    socket.Open();
    QTRY_VERIFY(rec.events.contains(u"read"_s));
    QCOMPARE(rec.events.first(), u"connect"_s);
    QVERIFY2(rec.data.startsWith("220"), rec.data.constData());
    QCOMPARE(socket.LocalAddress(), u"127.0.0.1"_s);
    QVERIFY(rec.errors.isEmpty());
}

void QuerySocketTest::immediateFailures_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");

    QTest::newRow("no host") << QString() << 80;
    QTest::newRow("unknown host") << u"nonexistent.invalid"_s << 80;
    QTest::newRow("port 0") << u"127.0.0.1"_s << 0;
}

void QuerySocketTest::immediateFailures() {
    QFETCH(QString, host);
    QFETCH(int, port);

    TClientSocket socket;
    Recorder rec;
    record(socket, rec);
    socket.Host = host;
    socket.Port = quint16(port);
    // These failures are known before Open() returns, so they are thrown and not raised as events.
    // Afterwards the socket must be neither active nor waiting.
    QVERIFY_THROWS_EXCEPTION(ESocketError, socket.Open());
    QCOMPARE(m_procCodes.size(), 1);
    QVERIFY(m_procCodes.first() != 0);
    QVERIFY(!socket.Active());
    QVERIFY(!socket.Waiting());
    // Gives the event loop time to deliver a stray event, so the empty list below also rules out a
    // second report after the exception.
    QTest::qWait(50);
    QVERIFY(rec.events.isEmpty());
}

void QuerySocketTest::withoutErrorProcStillRaises() {
    // Takes out the procedure that init() has just installed; the exception must now come from the
    // socket itself.
    TClientSocket::SetErrorProc({});
    TClientSocket socket;
    socket.Host = u"nonexistent.invalid"_s;
    socket.Port = 80;
    QVERIFY_THROWS_EXCEPTION(ESocketError, socket.Open());
}

void QuerySocketTest::closedPortIsAConnectError() {
    TClientSocket socket;
    Recorder rec;
    record(socket, rec);
    socket.Host = u"127.0.0.1"_s;
    socket.Port = peers::freePort();
    socket.Open(); // the refusal comes as an event, after Open has returned
    QVERIFY(rec.events.isEmpty());
    QTRY_COMPARE(rec.errors, QList<TErrorEvent>{TErrorEvent::eeConnect});
    // No disconnect follows the error, because the connection never came about.
    QCOMPARE(rec.events, QStringList{u"error"_s});
    QVERIFY(!socket.Active());
}

void QuerySocketTest::sendWhileNotConnected() {
    TClientSocket socket;
    Recorder rec;
    record(socket, rec);
    socket.SendText("GET / HTTP/1.0\r\n\r\n");
    // Compared without polling: the error must be raised within SendText() itself.
    QCOMPARE(rec.errors, QList<TErrorEvent>{TErrorEvent::eeSend});
}

void QuerySocketTest::stalledAnswerEndsTheWait() {
    peers::FaultPeer silent;
    QVERIFY(silent.listen());

    TClientSocket socket;
    Recorder rec;
    record(socket, rec);
    // Short enough to expire well within the five seconds that QTRY_COMPARE allows by default.
    socket.WaitTimeout = 300;
    socket.Host = u"127.0.0.1"_s;
    socket.Port = silent.port();
    socket.Open();
    QTRY_COMPARE(rec.events.value(0), u"connect"_s);
    socket.SendText("GET / HTTP/1.0\r\n\r\n");
    QTRY_COMPARE(rec.errors, QList<TErrorEvent>{TErrorEvent::eeGeneral});
    QVERIFY(!socket.Waiting());
    // Shows that the request did reach the peer, so the error came from the missing answer and not
    // from a failed send.
    QCOMPARE(silent.received(), "GET / HTTP/1.0\r\n\r\n");
}

void QuerySocketTest::endWaitStopsTheDeadline() {
    peers::FaultPeer silent;
    QVERIFY(silent.listen());

    TClientSocket socket;
    Recorder rec;
    record(socket, rec);
    socket.WaitTimeout = 200;
    socket.Host = u"127.0.0.1"_s;
    socket.Port = silent.port();
    socket.Open();
    QTRY_COMPARE(rec.events.value(0), u"connect"_s);
    socket.EndWait();
    // Waits well past the 200 ms deadline. Had EndWait() left it running, an error would have been
    // recorded by now; the connection itself stays open.
    QTest::qWait(500);
    QVERIFY(rec.errors.isEmpty());
    QVERIFY(socket.Active());
}

void QuerySocketTest::oversizedReplyEndsTheWait() {
    // 4 MiB against a limit of 64 KiB, 64 times as much, so the limit is reached long before the
    // reply is complete.
    const QByteArray flood(4 * 1024 * 1024, '.');
    peers::FaultPeer peer({{"HTTP/1.0 200 OK\r\n\r\n" + flood, 0}}, true);
    QVERIFY(peer.listen());

    TClientSocket socket;
    Recorder rec;
    record(socket, rec, false);
    socket.MaxReceive = 64 * 1024;
    socket.Host = u"127.0.0.1"_s;
    socket.Port = peer.port();
    socket.Open();
    QTRY_COMPARE(rec.events.value(0), u"connect"_s);
    socket.SendText("GET / HTTP/1.0\r\n\r\n");
    QTRY_COMPARE(rec.errors, QList<TErrorEvent>{TErrorEvent::eeGeneral});
    // The limit covers the sum of the data handed out over all read events, not just a single one.
    QVERIFY(rec.data.size() <= socket.MaxReceive);
    QVERIFY(!socket.Active()); // the handler left the code alone: closed
}

void QuerySocketTest::closeRaisesDisconnectOnlyWhenConnected() {
    peers::FaultPeer silent;
    QVERIFY(silent.listen());

    TClientSocket socket;
    Recorder rec;
    record(socket, rec);
    // Closing a socket that was never opened must pass silently; a disconnect is due only after a
    // connect.
    socket.Close();
    QVERIFY(rec.events.isEmpty());

    socket.Host = u"127.0.0.1"_s;
    socket.Port = silent.port();
    socket.Open();
    QTRY_COMPARE(rec.events, QStringList{u"connect"_s});
    socket.Close();
    // No polling here, since Close() raises the disconnect before it returns. The peer notices the
    // close later, so its count below is polled.
    QCOMPARE(rec.events, (QStringList{u"connect"_s, u"disconnect"_s}));
    QVERIFY(!socket.Active());
    QVERIFY(!socket.Waiting());
    QTRY_VERIFY(silent.closedConnections() == 1);
}

void QuerySocketTest::unhandledErrorClosesTheSocket() {
    peers::FaultPeer silent;
    QVERIFY(silent.listen());

    TClientSocket socket;
    Recorder rec;
    // The handler leaves the code as it is, which means the error was not dealt with. The expired
    // wait then closes the socket, and the disconnect comes after the error.
    record(socket, rec, false);
    socket.WaitTimeout = 200;
    socket.Host = u"127.0.0.1"_s;
    socket.Port = silent.port();
    socket.Open();
    QTRY_COMPARE(rec.events.value(0), u"connect"_s);
    QTRY_COMPARE(rec.errors, QList<TErrorEvent>{TErrorEvent::eeGeneral});
    QVERIFY(!socket.Active());
    QCOMPARE(rec.events.last(), u"disconnect"_s);
}

void QuerySocketTest::httpsQuery_data() {
    // The same certificate has to pass for the address and for the name, so the check must compare
    // it with Host as it was given.
    QTest::addColumn<QString>("host");
    QTest::newRow("address") << u"127.0.0.1"_s;
    QTest::newRow("name") << u"localhost"_s;
}

void QuerySocketTest::httpsQuery() {
    QFETCH(QString, host);

    TClientSocket socket;
    Recorder rec;
    record(socket, rec);
    socket.Secure = true;
    socket.CAFile = m_ca.caFile();
    socket.Host = host;
    socket.Port = m_https.port();
    socket.Open();
    QTRY_COMPARE(rec.events.value(0), u"connect"_s);
    QCOMPARE(socket.LocalAddress(), u"127.0.0.1"_s);
    // Being connected is not enough: Sent() turns true only with SendText(), and it does so at
    // once.
    QVERIFY(!socket.Sent());
    socket.SendText("GET /ip HTTP/1.0\r\nHost: h\r\n\r\n");
    QVERIFY(socket.Sent());
    QTRY_VERIFY(rec.events.contains(u"disconnect"_s));
    QVERIFY(rec.errors.isEmpty());
    QVERIFY2(rec.data.startsWith("HTTP/1.1 200 OK\r\n"), rec.data.constData());
    QVERIFY2(rec.data.endsWith("\r\n\r\n203.0.113.7\n"), rec.data.constData());
    // The server is shared by the rows and by other tests, so its list may hold further requests;
    // only the presence of this one is checked.
    QVERIFY(m_https.requests(m_https.port()).contains("GET /ip HTTP/1.0|h"));
}

void QuerySocketTest::refusedCertificate_data() {
    QTest::addColumn<int>("server"); // 0 good, 1 wrong name, 2 unknown issuer
    QTest::addColumn<bool>("trustTestCA");
    QTest::addColumn<QString>("reason");

    QTest::newRow("wrong host name") << 1 << true << u"falscher Hostname"_s;
    QTest::newRow("unknown authority") << 2 << true << u"unbekannter Aussteller"_s;
    QTest::newRow("test authority not trusted") << 0 << false << u"unbekannter Aussteller"_s;
}

void QuerySocketTest::refusedCertificate() {
    QFETCH(int, server);
    QFETCH(bool, trustTestCA);
    QFETCH(QString, reason);
    // The order must match the numbers in the "server" column, which serve as the index.
    const quint16 ports[] = {m_https.port(), m_https.wrongNamePort(), m_https.unknownIssuerPort()};
    const quint16 port = ports[server];
    // The server outlives this test, so an empty list can't be expected. The number of requests
    // before the attempt must simply be unchanged after it.
    const qsizetype before = m_https.requests(port).size();

    TClientSocket socket;
    Recorder rec;
    record(socket, rec);
    socket.Secure = true;
    // The third row uses the good certificate but leaves out the authority's file, so the same
    // certificate that httpsQuery accepts must now count as coming from an unknown issuer.
    socket.CAFile = trustTestCA ? m_ca.caFile() : QString();
    socket.Host = u"127.0.0.1"_s;
    socket.Port = port;
    socket.Open();
    QTRY_COMPARE(rec.errors, QList<TErrorEvent>{TErrorEvent::eeTls});
    // No connect event, so the owner never got to send anything.
    QVERIFY(!rec.events.contains(u"connect"_s));
    QCOMPARE(certificateProblem(socket.CertificateErrors()), reason);
    QVERIFY(!socket.Active());
    QCOMPARE(m_https.requests(port).size(), before);
}

void QuerySocketTest::plainAfterTls() {
    // The same socket speaks plain HTTP again after a TLS connection.
    TClientSocket socket;
    Recorder rec;
    record(socket, rec);
    socket.Secure = true;
    socket.CAFile = m_ca.caFile();
    socket.Host = u"127.0.0.1"_s;
    socket.Port = m_https.port();
    socket.Open();
    QTRY_COMPARE(rec.events.value(0), u"connect"_s);
    socket.Close();

    // The handlers refer to this very object, so emptying it in place keeps them connected.
    // Without this the first event would still be the connect of the TLS connection and the next
    // wait would pass at once.
    rec = {};
    socket.Secure = false;
    socket.Port = m_https.plainPort();
    socket.Open();
    QTRY_COMPARE(rec.events.value(0), u"connect"_s);
    socket.SendText("GET /ip HTTP/1.0\r\nHost: h\r\n\r\n");
    QTRY_VERIFY(rec.events.contains(u"disconnect"_s));
    // The plain port answers with a different address from the one httpsQuery expects, so the text
    // shows that the second request really went there.
    QVERIFY2(rec.data.endsWith("\r\n\r\n198.51.100.4\n"), rec.data.constData());
}

// The sockets need an event loop but no GUI, so a core application is enough.
QTEST_GUILESS_MAIN(QuerySocketTest)
#include "query_socket_test.moc"
