// The blocking line connection under the mail dialogues, against the
// scripted peer: connect statuses and the reading rules.
#include "core/mail/MailLine.h"
#include "peers/MailPeers.h"

#include <QTest>

using peers::MailFaultPeer;
// Drives the blocking mail connection against a scripted peer on the loopback address. A test
// hands the peer a list of steps, connects through connectTo with short waits, and then compares
// the bytes that the readers return and the state that the socket reports. The readers share one
// connection, so what an earlier read took or left decides what the next one sees. Once a
// connection is closed or has run into a bound, reads give nothing and sends give -1. The
// declaration lets a step be a column of a data table.
Q_DECLARE_METATYPE(MailFaultPeer::Step)

class MailLineTest : public QObject {
    Q_OBJECT

private slots:
    void connectStatus_data();
    void connectStatus();
    void replyInParts();
    void twoRepliesInOneReceiveAreOneReply();
    void smtpRepliesOneByOne();
    void closedConnection();
    void expiredWaitBreaksTheConnection();
    void repliesBounded_data();
    void repliesBounded();
    void sendLineAddsCrLf();
};

namespace {

// The read wait lies between the scripts' pauses: 1500 ms outlasts the 0.3 s gaps of replyInParts,
// yet ends long before the 30 s silence of expiredWaitBreaksTheConnection.
MailWaits shortWaits() {
    MailWaits waits;
    waits.connectMs = 5000;
    waits.readMs = 1500;
    return waits;
}

// Gives null for a status other than mcConnected, so callers verify the pointer before they use
// it.
std::unique_ptr<MailSocket> connectTo(const MailFaultPeer& peer) {
    int status = -1;
    auto socket = ConnectMailServer(QStringLiteral("127.0.0.1"), peer.port(), status, shortWaits());
    return status == mcConnected ? std::move(socket) : nullptr;
}

} // namespace

void MailLineTest::connectStatus_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("status");
    // Status 3 is a refused port, 4 a target that cannot be tried at all. 65536 is one past the
    // largest port and would become 0 if cut to 16 bits.
    QTest::newRow("nothing on the port") << "127.0.0.1" << int(peers::freePort()) << 3;
    QTest::newRow("unresolvable") << "host.invalid" << 25 << 4;
    QTest::newRow("empty host") << "" << 25 << 4;
    QTest::newRow("port 0") << "127.0.0.1" << 0 << 4;
    QTest::newRow("port 65536") << "127.0.0.1" << 65536 << 4;
}

void MailLineTest::connectStatus() {
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(int, status);
    // Starts at a value no row expects, so a status that was not written shows.
    int result = -1;
    QVERIFY(!ConnectMailServer(host, port, result, shortWaits()));
    QCOMPARE(result, status);
}

void MailLineTest::replyInParts() {
    MailFaultPeer peer;
    // The pauses split a line's text and then the reply code itself: "25" comes first, "0 b"
    // later. The last sleep keeps the peer from closing before isBroken is checked.
    QVERIFY(peer.start({MailFaultPeer::send("+OK first "), MailFaultPeer::sleep(0.3),
                        MailFaultPeer::send("second\r\n"), MailFaultPeer::sleep(0.3),
                        MailFaultPeer::send("250-a\r\n25"), MailFaultPeer::sleep(0.3),
                        MailFaultPeer::send("0 b\r\n"), MailFaultPeer::sleep(5)}));
    const auto socket = connectTo(peer);
    QVERIFY(socket);
    // Both readers wait for the rest: to the mark, or to the SMTP reply's
    // last line.
    QCOMPARE(socket->readToMark("\n", MailReplySize), "+OK first second\r\n");
    QCOMPARE(socket->readSmtpReply(), "250-a\r\n250 b\r\n");
    QVERIFY(!socket->isBroken());
}

void MailLineTest::twoRepliesInOneReceiveAreOneReply() {
    MailFaultPeer peer;
    // The peer holds its third reply back until a line arrives, so it cannot be part of the first
    // receive.
    QVERIFY(peer.start({MailFaultPeer::send("+OK one\r\n-ERR two\r\n"), MailFaultPeer::line(),
                        MailFaultPeer::send("+OK three\r\n")}));
    const auto socket = connectTo(peer);
    QVERIFY(socket);
    QVERIFY(ReadPositiveReply(*socket));
    SendMailLine(*socket, "NOOP");
    // The second reply went with the first one's text.
    QCOMPARE(socket->readToMark("\n", MailReplySize), "+OK three\r\n");
}

void MailLineTest::smtpRepliesOneByOne() {
    MailFaultPeer peer;
    QVERIFY(peer.start({MailFaultPeer::send("250-x.example\r\n250-AUTH LOGIN\r\n250 OK\r\n"
                                            "354 go\r\n221\r\n"),
                        MailFaultPeer::sleep(5)}));
    const auto socket = connectTo(peer);
    QVERIFY(socket);
    // Replies that came in one receive are still told apart.
    QCOMPARE(socket->readSmtpReply(), "250-x.example\r\n250-AUTH LOGIN\r\n250 OK\r\n");
    QCOMPARE(socket->readSmtpReply(), "354 go\r\n");
    QCOMPARE(socket->readSmtpReply(), "221\r\n");
}

void MailLineTest::closedConnection() {
    MailFaultPeer peer;
    QVERIFY(peer.start({MailFaultPeer::send("+OK\r\n1 2\r\n"), MailFaultPeer::close()}));
    const auto socket = connectTo(peer);
    QVERIFY(socket);
    // The mark never comes; the close ends the read, which returns what had arrived.
    QCOMPARE(socket->readToMark("\n.\r\n", Pop3ListSize), "+OK\r\n1 2\r\n");
    QCOMPARE(socket->readSmtpReply(), QByteArray());
    QVERIFY(!ReadPositiveReply(*socket));
    QCOMPARE(SendMailLine(*socket, "QUIT"), -1);
}

void MailLineTest::expiredWaitBreaksTheConnection() {
    MailFaultPeer peer;
    QVERIFY(peer.start({MailFaultPeer::send("+OK"), MailFaultPeer::sleep(30)}));
    const auto socket = connectTo(peer);
    QVERIFY(socket);
    // The partial text is still returned, but the connection counts as broken afterwards, so a
    // late rest of this reply cannot be taken for the answer to the next command.
    QCOMPARE(socket->readToMark("\n", MailReplySize), "+OK");
    QVERIFY(socket->isBroken());
    QCOMPARE(socket->readSmtpReply(), QByteArray());
    QCOMPARE(SendMailLine(*socket, "QUIT"), -1);
}

void MailLineTest::repliesBounded_data() {
    QTest::addColumn<bool>("smtp"); // the SMTP reader, or a read to the mark
    QTest::addColumn<MailFaultPeer::Step>("step");
    QTest::addColumn<bool>("tooLong"); // else: the reply's time runs out
    // Each byte comes well within a receive's wait, the whole never within the reply's.
    const auto drip = MailFaultPeer::drip("250-" + QByteArray(200, 'x') + "\r\n", 0.05);
    const auto flood = MailFaultPeer::flood("250-endless line ");
    // "250-" marks a reply that goes on, so the SMTP reader does not finish with the dripped line
    // either.
    QTest::newRow("SMTP, dripping") << true << drip << false;
    QTest::newRow("SMTP, endless") << true << flood << true;
    QTest::newRow("to a mark, dripping") << false << drip << false;
    QTest::newRow("to a mark, endless") << false << flood << true;
}

void MailLineTest::repliesBounded() {
    QFETCH(bool, smtp);
    QFETCH(MailFaultPeer::Step, step);
    QFETCH(bool, tooLong);
    MailFaultPeer peer;
    QVERIFY(peer.start({step}));
    const auto socket = connectTo(peer);
    QVERIFY(socket);
    const QByteArray reply =
        smtp ? socket->readSmtpReply() : socket->readToMark("\n.\r\n", MailReplySize);
    QVERIFY(socket->isBroken());
    // Tells the two bounds apart: true for size, false for time.
    QCOMPARE(socket->tooLong(), tooLong);
    // An SMTP reply counts whole or not at all; a read to the mark stops
    // within one receive past the bound.
    QVERIFY(smtp ? reply.isEmpty() : reply.size() <= MailReplyMax + MailReplySize);
    QCOMPARE(SendMailLine(*socket, "QUIT"), -1);
}

void MailLineTest::sendLineAddsCrLf() {
    MailFaultPeer peer;
    QVERIFY(peer.start({MailFaultPeer::line(), MailFaultPeer::line()}));
    const auto socket = connectTo(peer);
    QVERIFY(socket);
    QCOMPARE(SendMailLine(*socket, "USER a b"), 10);
    QCOMPARE(SendMailLine(*socket, {}), 2);
    QTRY_COMPARE(peer.received(), "USER a b\r\n\r\n");
}

QTEST_GUILESS_MAIN(MailLineTest)
#include "mail_line_test.moc"
