// The query socket over QTcpSocket against real servers (nginx, an FTP
// server) and scripted fault peers on loopback.
#include "ClientSocket.h"
#include "FaultPeer.h"
#include "HttpServer.h"
#include "PeerProcess.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

class QuerySocketTest : public QObject {
    Q_OBJECT

private slots:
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

private:
    struct Recorder {
        QStringList events;
        QList<TErrorEvent> errors;
        QByteArray data;
    };
    // Records every event; error handlers set the code to 0 unless told not to.
    void record(TClientSocket& socket, Recorder& rec, bool handleErrors = true);

    QList<int> m_procCodes;
};

void QuerySocketTest::init() {
    m_procCodes.clear();
    TClientSocket::SetErrorProc([this](int code) {
        m_procCodes.append(code);
        throw ESocketError("Verbindungsfehler");
    });
}

void QuerySocketTest::cleanup() {
    TClientSocket::SetErrorProc({});
}

void QuerySocketTest::record(TClientSocket& socket, Recorder& rec, bool handleErrors) {
    connect(&socket, &TClientSocket::OnConnect, this,
            [&rec](TClientSocket*) { rec.events.append(u"connect"_s); });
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
    socket.Close();
    QVERIFY(!socket.Waiting());
}

void QuerySocketTest::ftpGreetingGivesLocalAddress() {
    peers::TestDir dir;
    peers::PeerProcess ftp;
    const quint16 port = peers::freePort();
    QVERIFY(ftp.start(
        QString::fromLatin1(peers::Python),
        {u"-m"_s, u"pyftpdlib"_s, u"-p"_s, QString::number(port), u"-i"_s, u"127.0.0.1"_s},
        dir.path()));
    QVERIFY2(ftp.waitForGreeting(port, "220"), ftp.output().constData());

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
    QVERIFY_THROWS_EXCEPTION(ESocketError, socket.Open());
    QCOMPARE(m_procCodes.size(), 1);
    QVERIFY(m_procCodes.first() != 0);
    QVERIFY(!socket.Active());
    QVERIFY(!socket.Waiting());
    QTest::qWait(50);
    QVERIFY(rec.events.isEmpty());
}

void QuerySocketTest::withoutErrorProcStillRaises() {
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
    QCOMPARE(rec.events, QStringList{u"error"_s});
    QVERIFY(!socket.Active());
}

void QuerySocketTest::sendWhileNotConnected() {
    TClientSocket socket;
    Recorder rec;
    record(socket, rec);
    socket.SendText("GET / HTTP/1.0\r\n\r\n");
    QCOMPARE(rec.errors, QList<TErrorEvent>{TErrorEvent::eeSend});
}

void QuerySocketTest::stalledAnswerEndsTheWait() {
    peers::FaultPeer silent;
    QVERIFY(silent.listen());

    TClientSocket socket;
    Recorder rec;
    record(socket, rec);
    socket.WaitTimeout = 300;
    socket.Host = u"127.0.0.1"_s;
    socket.Port = silent.port();
    socket.Open();
    QTRY_COMPARE(rec.events.value(0), u"connect"_s);
    socket.SendText("GET / HTTP/1.0\r\n\r\n");
    QTRY_COMPARE(rec.errors, QList<TErrorEvent>{TErrorEvent::eeGeneral});
    QVERIFY(!socket.Waiting());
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
    QTest::qWait(500);
    QVERIFY(rec.errors.isEmpty());
    QVERIFY(socket.Active());
}

void QuerySocketTest::oversizedReplyEndsTheWait() {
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
    QVERIFY(rec.data.size() <= socket.MaxReceive);
    QVERIFY(!socket.Active()); // the handler left the code alone: closed
}

void QuerySocketTest::closeRaisesDisconnectOnlyWhenConnected() {
    peers::FaultPeer silent;
    QVERIFY(silent.listen());

    TClientSocket socket;
    Recorder rec;
    record(socket, rec);
    socket.Close();
    QVERIFY(rec.events.isEmpty());

    socket.Host = u"127.0.0.1"_s;
    socket.Port = silent.port();
    socket.Open();
    QTRY_COMPARE(rec.events, QStringList{u"connect"_s});
    socket.Close();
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

QTEST_GUILESS_MAIN(QuerySocketTest)
#include "query_socket_test.moc"
