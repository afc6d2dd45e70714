// The SMTP sender against aiosmtpd (messages read back from its store) and,
// for faults, the scripted peer.
#include "core/mail/SMTPObject.h"
#include "core/platform/TlsTrust.h"
#include "core/platform/Win1252.h"
#include "peers/MailPeers.h"
#include "peers/Postfix.h"
#include "peers/TestCA.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using peers::MailFaultPeer;
using peers::PeerSecurity;
using peers::SmtpPeer;
using peers::TestCA;

// Runs TSMTPObject::Send end to end and checks both its numeric result and what arrived at the
// other end. Most tests follow one path: start a peer, fill a sender, change the fields under
// test, send, then read back the peer's stored envelope and message, or the bytes a scripted peer
// received. Functions ending in _data supply table rows; sendRow and verifyReadBack fetch from
// whichever row is current, so the aiosmtpd and postfix read-back tests share one table. The
// certificate authority and the postfix instance are shared by all tests and must exist first,
// which initTestCase sees to. The postfix tests skip themselves where postfix cannot run.
Q_DECLARE_METATYPE(PeerSecurity)
Q_DECLARE_METATYPE(TMailSecurity)
Q_DECLARE_METATYPE(TestCA::Kind)

namespace {

// A sender with the fields the mail step fills.
void fill(TSMTPObject& smtp, const QString& server) {
    smtp.Server = server;
    smtp.SenderName = QStringLiteral("Netlark");
    smtp.FromAddress = QStringLiteral("lark@example.org");
    smtp.MailTo = QStringLiteral("anna@example.org");
    smtp.Subject = QStringLiteral("dynamische IP-Adresse ist 10.1.2.3");
    smtp.SetBodyText(QStringLiteral("Die IP-Adresse lautet: 10.1.2.3"));
    // Five seconds each is ample for a loopback peer; faults() shortens the read wait again,
    // because its silent peers make Send sit the wait out.
    smtp.Waits.connectMs = 5000;
    smtp.Waits.readMs = 5000;
}

// A value that is missing or no array becomes an empty list, so a wrong envelope shows up as a
// failed comparison and needs no check of its own here.
QStringList strings(const QJsonValue& array) {
    QStringList list;
    for (const QJsonValue& v : array.toArray())
        list.append(v.toString());
    return list;
}

// The header block and the body of a stored message.
QByteArray headers(const QByteArray& data) {
    // The + 2 keeps the line end of the last header, so that after a split at '\n' every header
    // line still ends in '\r', which the expected strings in singlePartMail include.
    return data.left(data.indexOf("\r\n\r\n") + 2);
}
// Skips all four bytes of the separator. The message must contain an empty line: without one
// indexOf gives -1 and the cut would fall at byte 3.
QByteArray body(const QByteArray& data) {
    return data.mid(data.indexOf("\r\n\r\n") + 4);
}

// For AUTH LOGIN, whose prompts and answers travel in base64: b64("Login:") gives "TG9naW46". The
// faults table builds both the peer's prompts and the expected client lines with it.
QByteArray b64(const char* text) {
    return QByteArray(text).toBase64();
}

// The name this computer gives in EHLO, as the system's own tools see it: its
// full name, or else its address toward a loopback server.
QByteArray expectedHelo() {
    // Asking the system's own command keeps the expectation independent of the code under test. If
    // the command is missing, the output is empty and the address form is expected.
    QProcess hostname;
    hostname.start(QStringLiteral("hostname"), {QStringLiteral("-f")});
    hostname.waitForFinished();
    const QByteArray name = hostname.readAllStandardOutput().trimmed();
    return name.contains('.') && !name.startsWith("localhost") ? name : "[127.0.0.1]";
}

// Builds the shape in which readMailStrictly reports addresses, an array of [name, address]
// arrays, so that a whole address header can be compared at once. An address without a display
// name has "" as its name.
QJsonArray pairs(const QList<QStringList>& list) {
    QJsonArray array;
    for (const QStringList& pair : list)
        array.append(QJsonArray::fromStringList(pair));
    return array;
}

} // namespace

// Qt Test finds tests through the private slots, so a new test must be declared there, and its
// table function must carry the same name plus _data. The helpers stand under plain private so
// that they are not run as tests.
class SmtpTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void singlePartMail();
    void encodedNamesAndSubject();
    void strictReadBack_data();
    void strictReadBack();
    void postfixReadBack_data();
    void postfixReadBack();
    void postfixAuth_data();
    void postfixAuth();
    void recipientsOfAllThreeFields();
    void emptySubject_data();
    void emptySubject();
    void dotStuffing();
    void offlineSubjectAndBody();
    void authLogin_data();
    void authLogin();
    void authNotOfferedSendsWithout();
    void refusedRecipients_data();
    void refusedRecipients();
    void multipartWithAttachments();
    void protocolAndResultLog();
    void unwritableProtocolAndLogAreIgnored();
    void missingParameters_data();
    void missingParameters();
    void unreachable_data();
    void unreachable();
    void faults_data();
    void faults();
    void tlsDelivery_data();
    void tlsDelivery();
    void badCertificate_data();
    void badCertificate();
    void startTlsNotOffered();
    void authMechanism_data();
    void authMechanism();

private:
    // A server of the test authority's, with the given certificate.
    SmtpPeer::Options tlsOptions(PeerSecurity security, TestCA::Kind kind) const;
    // Decides, together with the line lengths, which transfer encoding a text is expected to get.
    static bool isEightBit(const QString& text);
    // Sends the current row of strictReadBack_data; Send's code.
    static int sendRow(const QString& server);
    // The delivered mail, read strictly, against the current row of
    // strictReadBack_data; whether its text went out as it is.
    static bool verifyReadBack(const QByteArray& data, bool eightBitMime);

    // Holds the certificates for the TLS peers and for postfix. Clients trust them only after its
    // caFile() is put into their Tls field.
    TestCA m_ca;
    // Started once and used by all postfix rows, so its maildir and log keep growing during the
    // run. Tests note the sizes beforehand and look only at what was added.
    peers::Postfix m_postfix;
};

// The authority comes first, since postfix is started with a certificate made by it. A failure
// here makes Qt Test leave out the test functions, so they need not check the authority again.
void SmtpTest::initTestCase() {
    QVERIFY2(m_ca.create(), m_ca.output().constData());
    // The account given here is the one postfixAuth logs in with; user name and password must be
    // changed in both places together.
    if (peers::Postfix::available())
        QVERIFY2(m_postfix.start(QStringLiteral("mailuser"), QStringLiteral("s3cr3t-Pw"),
                                 m_ca.certFile(TestCA::Good), m_ca.keyFile(TestCA::Good)),
                 m_postfix.output().constData());
}

// Certificate and key are taken for the same kind, as a server cannot use a certificate with
// another's key. Callers may still change other options, such as the mechanisms, before starting
// the peer.
SmtpPeer::Options SmtpTest::tlsOptions(PeerSecurity security, TestCA::Kind kind) const {
    SmtpPeer::Options options;
    options.security = security;
    options.certFile = m_ca.certFile(kind);
    options.keyFile = m_ca.keyFile(kind);
    return options;
}

void SmtpTest::singlePartMail() {
    SmtpPeer server;
    QVERIFY2(server.start(), server.output().constData());
    TSMTPObject smtp;
    fill(smtp, server.server());
    // One line end is CRLF, the other a bare LF. The body check at the end expects CRLF for both,
    // which is what SMTP requires on the wire.
    smtp.SetBodyText(QStringLiteral("Zeile 1\r\nZeile 2\nZeile 3"));
    QCOMPARE(smtp.Send(), 0);

    const QList<SmtpPeer::Message> messages = server.messages();
    // Checked before first() is called, which must not be used on an empty list.
    QCOMPARE(messages.size(), 1);
    const SmtpPeer::Message& m = messages.first();
    // EHLO names this computer, never the server.
    QCOMPARE(m.envelope[u"helo"].toString().toLatin1(), expectedHelo());
    QCOMPARE(m.envelope[u"mail_from"].toString(), QStringLiteral("lark@example.org"));
    QCOMPARE(strings(m.envelope[u"rcpt_tos"]), QStringList{"anna@example.org"});
    // No AuthUser was set, so no login may have taken place.
    QVERIFY(m.envelope[u"auth"].isNull());
    // Compared as a JSON value and not through toBool(), because a missing entry would turn into
    // false there and pass unnoticed.
    QCOMPARE(m.envelope[u"tls"], QJsonValue(false));

    // The checks below go by position and so pin the order of the headers too. value() yields an
    // empty array past the end, which makes a short header block fail a comparison instead of
    // reading out of range.
    const QList<QByteArray> lines = headers(m.data).split('\n');
    QCOMPARE(lines.value(0), "From: Netlark <lark@example.org>\r");
    QCOMPARE(lines.value(1), "To: anna@example.org\r");
    QCOMPARE(lines.value(2), "Subject: dynamische IP-Adresse ist 10.1.2.3\r");
    // Day and month names must be the English ones whatever the locale, the day has two digits,
    // and the zone is numeric, as in "Tue, 05 Mar 2024 09:07:03 +0100".
    QVERIFY2(QRegularExpression(
                 QStringLiteral("^Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d "
                                "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} "
                                "\\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\r$"))
                 .match(QString::fromLatin1(lines.value(3)))
                 .hasMatch(),
             lines.value(3).constData());
    QVERIFY(lines.value(4).startsWith("X-Mailer: Netlark "));
    // Only the form is checked here: lower-case letters, digits and dots before the @, and no
    // blanks after it. verifyReadBack checks which domain it is.
    QVERIFY2(QRegularExpression(QStringLiteral("^Message-ID: <[0-9a-z.]+@[^@> ]+>\r$"))
                 .match(QString::fromLatin1(lines.value(5)))
                 .hasMatch(),
             lines.value(5).constData());
    QCOMPARE(lines.value(6), "MIME-Version: 1.0\r");
    QCOMPARE(lines.value(7), "Content-Type: text/plain; charset=utf-8\r");
    // The whole body is ASCII and its lines are short, so it needs neither 8bit nor
    // quoted-printable.
    QCOMPARE(lines.value(8), "Content-Transfer-Encoding: 7bit\r");
    // Without copy recipients the header must be left out altogether, not sent empty.
    QVERIFY(!m.data.contains("Cc:"));
    // Plain ASCII asks for no 8-bit transport.
    QCOMPARE(m.envelope[u"mail_options"].toArray(), QJsonArray());
    // The end of data is always an empty line, then ".".
    QCOMPARE(body(m.data), "Zeile 1\r\nZeile 2\r\nZeile 3\r\n\r\n");
}

void SmtpTest::encodedNamesAndSubject() {
    SmtpPeer server;
    QVERIFY2(server.start(), server.output().constData());
    TSMTPObject smtp;
    fill(smtp, server.server());
    // Both words need encoding and are expected as one encoded word, with the blank between them
    // written as "_". Two separate encoded words would lose the blank, since readers drop white
    // space between neighbours.
    smtp.SenderName = QStringLiteral("Jörg Müller");
    // Here just the second word is beyond ASCII, so "Anna" stays readable and only "Bäcker" is
    // encoded. The envelope must get the bare address without the name.
    smtp.MailTo = QStringLiteral("Anna Bäcker <anna@example.org>");
    smtp.Subject = QStringLiteral("Adresse für heute");
    smtp.ReplyTo = QStringLiteral("Jörg <joerg@example.org>");
    // The expected body spells this in UTF-8 bytes. Its literal is broken before the last letter
    // because "e" is a hexadecimal digit and would otherwise be taken into the \x9f escape.
    smtp.SetBodyText(QStringLiteral("Grüße"));
    QCOMPARE(smtp.Send(), 0);

    const QList<SmtpPeer::Message> messages = server.messages();
    QCOMPARE(messages.size(), 1);
    const QByteArray& data = messages.first().data;
    // UTF-8 throughout, and the words of a name in one run.
    QVERIFY(data.startsWith("From: =?UTF-8?Q?J=C3=B6rg_M=C3=BCller?= <lark@example.org>\r\n"));
    QVERIFY(data.contains("\r\nTo: Anna =?UTF-8?Q?B=C3=A4cker?= <anna@example.org>\r\n"));
    QVERIFY(data.contains("\r\nSubject: Adresse =?UTF-8?Q?f=C3=BCr?= heute\r\n"));
    QVERIFY(data.contains("\r\nReply-To: =?UTF-8?Q?J=C3=B6rg?= <joerg@example.org>\r\n"));
    // The closing empty line is part of the match, so these two must also be the last headers
    // before the body.
    QVERIFY(data.contains("\r\nContent-Type: text/plain; charset=utf-8\r\n"
                          "Content-Transfer-Encoding: 8bit\r\n\r\n"));
    // aiosmtpd offers 8BITMIME: the body goes as it is, announced.
    QCOMPARE(body(data), "Gr\xc3\xbc\xc3\x9f"
                         "e\r\n\r\n");
    // The announcement belongs to the MAIL command and is required when 8-bit data follows;
    // singlePartMail checks that it is absent for ASCII.
    QCOMPARE(messages.first().envelope[u"mail_options"].toArray(),
             QJsonArray{QStringLiteral("BODY=8BITMIME")});
    QCOMPARE(strings(messages.first().envelope[u"rcpt_tos"]), QStringList{"anna@example.org"});
    // The raw comparison above fixes the spelling; this one shows that a strict reader decodes the
    // Reply-To name back to what was set.
    const QJsonObject read = peers::readMailStrictly(data);
    QCOMPARE(read[u"reply_to"].toArray(), pairs({{"Jörg", "joerg@example.org"}}));
}

// "recipients" is what a strict reader must make of "to"; its addresses, in order, are also the
// expected envelope recipients. Texts write their line ends as CRLF, because verifyReadBack
// measures the lines by splitting there.
void SmtpTest::strictReadBack_data() {
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QJsonArray>("recipients");
    QTest::addColumn<QString>("text");
    const QString anna = QStringLiteral("anna@example.org");
    const QJsonArray toAnna = pairs({{"", "anna@example.org"}});
    QTest::newRow("plain ASCII") << "dynamische IP-Adresse ist 10.1.2.3"
                                 << "Netlark" << anna << toAnna
                                 << "Die IP-Adresse lautet: 10.1.2.3";
    QTest::newRow("umlauts") << "Lärchen-Wächter Müller"
                             << "Jörg Müller"
                             << "Anna Bäcker <anna@example.org>"
                             << pairs({{"Anna Bäcker", "anna@example.org"}})
                             << "Grüße aus Köln\r\nÄÖÜ äöü ß";
    // Dashes, curly quotes and the euro sign lie outside Latin-1, so this row would catch a detour
    // through an 8-bit character set that the umlauts alone would survive.
    QTest::newRow("dash, quotes, euro")
        << "Neue Adresse – „gültig“ für 5 €"
        << "Netlark – “Server”" << anna << toAnna << "… – Grüße\r\n“Zitat” „Zitat“ 5 €\r\n– Ende –";
    // Commas and semicolons separate recipients, yet not within quotes, and not after "Müller",
    // which has no address of its own. The five pieces that a plain split would give must come out
    // as three recipients.
    QTest::newRow("commas and quotes")
        << "a, b; \"c\" (d)"
        << "Server, Netlark"
        << "Müller, Hans <hans@example.org>; \"Lark, Der \\\"Echte\\\"\" <lark2@example.org>, "
           "bert@example.org"
        << pairs({{"Müller, Hans", "hans@example.org"},
                  {"Lark, Der \"Echte\"", "lark2@example.org"},
                  {"", "bert@example.org"}})
        << "Komma, Semikolon; \"Anführung\"";
    // The name holds quotes, a comma and an umlaut at once, so neither simple quoting nor encoding
    // the umlaut alone is enough to bring it back unchanged.
    QTest::newRow("quote and umlaut in the name")
        << "IP"
        << "Der \"Lärchen\"-Wächter, Köln" << anna << toAnna << "x";
    // The text has lines above the limit of 78 bytes, the longest with 120 "ä" of two bytes each,
    // which forces quoted-printable with either server. The last line also begins with dots, so
    // folding and dot transparency meet in one line.
    QTest::newRow("long words")
        << "Donaudampfschifffahrtsgesellschaftskapitänsmützenabzeichenherstellerinnung und "
           "Rindfleischetikettierungsüberwachungsaufgabenübertragungsgesetz"
        << "Lärchen-Wächter " + QString(60, u'x') << anna << toAnna
        << "Kurz\r\n" + QString(100, u'y') + "\r\n" + QString(120, QChar(0xe4)) + " Ende\r\n" +
               QString(20, u'.') + QString(70, u'z');
    // Blanks at either end are easily lost in header folding, in address parsing or at line ends.
    // Here they must all survive, even the last text line, which is a single blank.
    QTest::newRow("blanks at the ends")
        << "  IP neu  "
        << " Hans Wurst " << anna << toAnna << "  eingerückt\r\nhinten  \r\n\tTab\r\n ";
    // Six times 26 characters plus the euro sign make 157, far more than the 75 characters one
    // encoded word may have. The subject must be split between characters, not within their UTF-8
    // bytes, and joined again with no blank gained or lost.
    QTest::newRow("long subject, many encoded words")
        << QString("Überprüfung der Adresse – ").repeated(6) + "€"
        << "Netlark" << anna << toAnna << "Grüße";
}

// QFETCH looks the columns up by name in the running test's current row, so only tests whose table
// has these four columns may call this.
int SmtpTest::sendRow(const QString& server) {
    QFETCH(QString, subject);
    QFETCH(QString, name);
    QFETCH(QString, to);
    QFETCH(QString, text);
    TSMTPObject smtp;
    // Has to come first, as it sets the same fields to defaults. FromAddress stays at its default,
    // which verifyReadBack expects in the From header.
    fill(smtp, server);
    smtp.Subject = subject;
    smtp.SenderName = name;
    smtp.MailTo = to;
    smtp.SetBodyText(text);
    return smtp.Send();
}

void SmtpTest::strictReadBack() {
    QFETCH(QJsonArray, recipients);
    QFETCH(QString, text);
    // With and without 8BITMIME on offer.
    for (const bool no8BitMime : {false, true}) {
        // A new peer for each pass keeps the count of stored messages at one.
        SmtpPeer server;
        SmtpPeer::Options options;
        options.no8BitMime = no8BitMime;
        QVERIFY2(server.start(options), server.output().constData());
        // The code is checked before the store is read: after a failed send there would be no
        // message for first().
        QCOMPARE(sendRow(server.server()), 0);
        QCOMPARE(server.messages().size(), 1);
        const SmtpPeer::Message m = server.messages().first();
        QStringList addresses;
        for (const QJsonValue& pair : recipients)
            addresses.append(pair.toArray().at(1).toString());
        // The envelope carries bare addresses in the order in which the To field names them.
        QCOMPARE(strings(m.envelope[u"rcpt_tos"]), addresses);
        // Returns whether the text was expected to go out unencoded, which decides the MAIL option
        // checked below.
        const bool asItIs = verifyReadBack(m.data, !no8BitMime);
        // A failed check inside the helper returns from the helper only. Without this test the
        // loop would go on and report follow-up errors.
        if (QTest::currentTestFailed())
            return;
        // The option is expected only for raw 8-bit text. The "umlauts" row gives BODY=8BITMIME in
        // the first pass; in the second it goes out quoted-printable, and the list must be empty.
        QCOMPARE(m.envelope[u"mail_options"].toArray(),
                 asItIs && isEightBit(text) ? QJsonArray{QStringLiteral("BODY=8BITMIME")}
                                            : QJsonArray());
    }
}

bool SmtpTest::isEightBit(const QString& text) {
    // Looking at UTF-16 units is enough: exactly the characters from 128 up take bytes above 127
    // in UTF-8, and the halves of surrogate pairs lie above 128 as well.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 128; });
}

bool SmtpTest::verifyReadBack(const QByteArray& data, bool eightBitMime) {
    QFETCH(QString, subject);
    QFETCH(QString, name);
    QFETCH(QJsonArray, recipients);
    QFETCH(QString, text);
    // The message ends with an empty line before its end mark.
    QString expectedText = text;
    // The strict reader reports bare LF line ends. The first added one ends the text's last line,
    // the second is the empty line, so "x" is expected as "x\n\n".
    expectedText.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).append(u"\n\n");
    bool longLine = false;
    // Lengths are counted in UTF-8 bytes, not characters: 40 "ä" already make 80 bytes and count
    // as a long line.
    for (const QString& line : text.split(QStringLiteral("\r\n")))
        longLine = longLine || line.toUtf8().size() > 78;
    const bool eightBit = isEightBit(text);
    // A long line rules out sending the text as it is, whatever the server offers. Otherwise ASCII
    // always may go as it is, and 8-bit text only if the server takes 8BITMIME.
    const bool asItIs = !longLine && (!eightBit || eightBitMime);

    const QJsonObject read = peers::readMailStrictly(data);
    // The check macros leave with a plain return, which a function returning bool does not allow.
    // Inside the lambda they end just the checks.
    [&] {
        // Comes first, because after a parse error the other entries would say nothing about the
        // cause.
        QVERIFY2(!read.contains(u"error"), qPrintable(read[u"error"].toString()));
        // The reader notes departures from the mail standards even where it can still make sense
        // of them; none are accepted.
        QCOMPARE(read[u"defects"].toArray(), QJsonArray());
        QCOMPARE(read[u"subject"].toString(), subject);
        QCOMPARE(read[u"from"].toArray(), pairs({{name, "lark@example.org"}}));
        QCOMPARE(read[u"to"].toArray(), recipients);
        // Compared after decoding, so the same expectation holds for 7bit, 8bit and
        // quoted-printable.
        QCOMPARE(read[u"text"].toString(), expectedText);
        QCOMPARE(read[u"charset"].toString(), QStringLiteral("utf-8"));
        QCOMPARE(read[u"mime_version"].toString(), QStringLiteral("1.0"));
        // This computer's name, else the sender's domain.
        const QByteArray helo = expectedHelo();
        QVERIFY2(
            read[u"message_id"].toString().endsWith(
                u'@' + QString::fromLatin1(helo.startsWith('[') ? "example.org" : helo) + u'>'),
            qPrintable(read[u"message_id"].toString()));
        // Long or unsupported text is quoted-printable; of the text sent as it is, only the part
        // beyond ASCII is labelled 8bit.
        QCOMPARE(read[u"cte"].toString(), QString::fromLatin1(!asItIs    ? "quoted-printable"
                                                              : eightBit ? "8bit"
                                                                         : "7bit"));
        // Goes over the whole message, headers included. Where the store keeps CRLF, the '\r'
        // stays on the line and counts towards the limit.
        for (const QByteArray& line : data.split('\n')) {
            // 998 is the hard limit of the mail format for a line, 78 the recommended one. Once
            // the text is encoded, there is no reason left for any line to exceed the smaller.
            QVERIFY2(line.size() <= (asItIs ? 998 : 78), line.constData());
            // Only raw 8-bit text may bring bytes above 127 into the message. In all other cases
            // even a subject or name with umlauts must have been encoded down to ASCII.
            if (!asItIs || !eightBit)
                QVERIFY2(std::all_of(line.begin(), line.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 128; }),
                         line.constData());
        }
    }();
    // Reached after a failed check too, since that leaves only the lambda. Callers that go on
    // afterwards ask currentTestFailed() first.
    return asItIs;
}

void SmtpTest::postfixReadBack_data() {
    // Calling the other table function adds the same rows and columns here, so a row added there
    // is tried against both servers.
    strictReadBack_data();
}

void SmtpTest::postfixReadBack() {
    if (!peers::Postfix::available())
        QSKIP("needs root and postfix");
    // Port 0 cannot be connected to. Stopping here shows postfix's own output, which tells more
    // than the result code of a failed connection.
    QVERIFY2(m_postfix.server(peers::Postfix::Open) != u"127.0.0.1:0",
             m_postfix.output().constData());
    QFETCH(QJsonArray, recipients);
    for (const peers::Postfix::Kind kind : {peers::Postfix::Open, peers::Postfix::No8BitMime}) {
        // Earlier rows and tests have left mail in the maildir, so only the growth is compared.
        const qsizetype before = m_postfix.delivered().size();
        // postfix refuses the HELO of a name that is not this computer's.
        QCOMPARE(sendRow(m_postfix.server(kind)), 0);
        // One copy for each recipient, all in the one maildir.
        QTRY_COMPARE_WITH_TIMEOUT(m_postfix.delivered().size(), before + recipients.size(), 15000);
        // One copy is read as a sample; of the others only the number is checked.
        const QByteArray data = m_postfix.delivered().last();
        // The Received header records the name given in EHLO, so this shows what the server really
        // heard. The leading line break ties the match to the start of a header.
        QVERIFY2(data.contains("\nReceived: from " + expectedHelo() + " (localhost [127.0.0.1])"),
                 data.left(400).constData());
        // The returned value is not needed: it serves the check of the MAIL options, which a
        // delivered file does not show.
        verifyReadBack(data, kind == peers::Postfix::Open);
        if (QTest::currentTestFailed())
            return;
    }
}

void SmtpTest::postfixAuth_data() {
    using peers::Postfix;
    // Passed as int because no metatype is declared for Postfix::Kind here; postfixAuth casts it
    // back.
    QTest::addColumn<int>("kind");
    QTest::addColumn<TMailSecurity>("security");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("code");
    // The mechanism that postfix must name in its log. It stays empty in rows that expect a
    // failure, where it is not looked at.
    QTest::addColumn<QString>("method");
    const QString good = QStringLiteral("s3cr3t-Pw");
    // With several mechanisms on offer, the unencrypted connection must use LOGIN, while the TLS
    // rows below expect PLAIN.
    QTest::newRow("all offered, plain text: LOGIN")
        << int(Postfix::Open) << TMailSecurity::None << good << 0 << "LOGIN";
    QTest::newRow("LOGIN only") << int(Postfix::LoginOnly) << TMailSecurity::None << good << 0
                                << "LOGIN";
    QTest::newRow("LOGIN only, wrong password")
        << int(Postfix::LoginOnly) << TMailSecurity::None << "wrong" << -4 << "";
    QTest::newRow("PLAIN only") << int(Postfix::PlainOnly) << TMailSecurity::None << good << 0
                                << "PLAIN";
    // -5 means that login was offered but with no mechanism the sender knows; -4 above means that
    // a login was tried and refused.
    QTest::newRow("CRAM-MD5 only")
        << int(Postfix::CramMd5Only) << TMailSecurity::None << good << -5 << "";
    QTest::newRow("STARTTLS: PLAIN")
        << int(Postfix::StartTls) << TMailSecurity::StartTls << good << 0 << "PLAIN";
    QTest::newRow("implicit TLS: PLAIN")
        << int(Postfix::ImplicitTls) << TMailSecurity::Tls << good << 0 << "PLAIN";
}

void SmtpTest::postfixAuth() {
    if (!peers::Postfix::available())
        QSKIP("needs root and postfix");
    QFETCH(int, kind);
    QFETCH(TMailSecurity, security);
    QFETCH(QString, password);
    QFETCH(int, code);
    QFETCH(QString, method);
    // Maildir size and log length are taken before sending, so that entries of earlier rows cannot
    // satisfy the checks below.
    const qsizetype before = m_postfix.delivered().size();
    const qsizetype logged = m_postfix.log().size();
    TSMTPObject smtp;
    fill(smtp, m_postfix.server(peers::Postfix::Kind(kind)));
    smtp.Security = security;
    // The test authority is not among the system's trusted ones, so the TLS rows would fail
    // without this. The plain rows have no use for it.
    smtp.Tls = tlsConfiguration(m_ca.caFile());
    smtp.AuthUser = QStringLiteral("mailuser");
    smtp.AuthPassword = password;
    QCOMPARE(smtp.Send(), code);
    if (code != 0) {
        // That nothing arrives cannot be waited for, so a mail wrongly accepted gets a moment to
        // reach the maildir before the count is compared.
        QTest::qWait(300);
        QCOMPARE(m_postfix.delivered().size(), before);
        // Without a usable mechanism no AUTH command may be sent at all, so the new part of the
        // log must not mention a login.
        if (code == -5)
            QVERIFY(!m_postfix.log().mid(logged).contains("sasl"));
        return;
    }
    // Postfix accepts a mail first and delivers it afterwards, so the maildir may still be
    // unchanged when Send returns.
    QTRY_COMPARE_WITH_TIMEOUT(m_postfix.delivered().size(), before + 1, 15000);
    // The log proves which mechanism was used and for whom; a delivery alone would also succeed
    // without any login.
    QTRY_VERIFY2(m_postfix.log().mid(logged).contains("sasl_method=" + method.toLatin1() +
                                                      ", sasl_username=mailuser"),
                 m_postfix.log().mid(logged).constData());
}

void SmtpTest::recipientsOfAllThreeFields() {
    SmtpPeer server;
    QVERIFY2(server.start(), server.output().constData());
    TSMTPObject smtp;
    fill(smtp, server.server());
    // The leading blank and the closing semicolon are there on purpose: blanks are trimmed, and
    // the empty entry must not become a recipient.
    smtp.MailTo = QStringLiteral(" anna@example.org; Bert <bert@example.org>;");
    smtp.MailCC = QStringLiteral("cora@example.org,dora@example.org");
    // An address in angle brackets without a name, then a separator followed by just a blank.
    // Exactly one recipient must result.
    smtp.MailBCC = QStringLiteral("<emil@example.org> ; ");
    QCOMPARE(smtp.Send(), 0);

    const QList<SmtpPeer::Message> messages = server.messages();
    QCOMPARE(messages.size(), 1);
    // The envelope takes the fields in the order To, Cc, Bcc, each in its own order.
    QCOMPARE(strings(messages.first().envelope[u"rcpt_tos"]),
             (QStringList{"anna@example.org", "bert@example.org", "cora@example.org",
                          "dora@example.org", "emil@example.org"}));
    const QByteArray& data = messages.first().data;
    // The header is written anew from the parsed list: semicolons become ", ", and the stray
    // separators are gone.
    QVERIFY(data.contains("\r\nTo: anna@example.org, Bert <bert@example.org>\r\n"));
    QVERIFY(data.contains("\r\nCc: cora@example.org, dora@example.org\r\n"));
    // Searches the entire message, not just for a Bcc header: no other recipient may learn of this
    // address.
    QVERIFY(!data.contains("emil"));
    // The fields stay as given.
    QCOMPARE(smtp.MailCC, QStringLiteral("cora@example.org,dora@example.org"));
}

// Differs from the "blanks at the ends" row, where blanks around real text are kept. A tab in
// front makes the sender discard the whole subject, so "\tIP" also goes out as "no subject".
void SmtpTest::emptySubject_data() {
    QTest::addColumn<QString>("subject");
    QTest::newRow("empty") << QString();
    QTest::newRow("one space") << QStringLiteral(" ");
    QTest::newRow("control character first") << QStringLiteral("\tIP");
}

void SmtpTest::emptySubject() {
    QFETCH(QString, subject);
    SmtpPeer server;
    QVERIFY2(server.start(), server.output().constData());
    TSMTPObject smtp;
    fill(smtp, server.server());
    smtp.Subject = subject;
    QCOMPARE(smtp.Send(), 0);
    QCOMPARE(server.messages().size(), 1);
    // The line ends are part of the match, so nothing of the given subject may be left over behind
    // the replacement.
    QVERIFY(server.messages().first().data.contains("\r\nSubject: no subject\r\n"));
}

void SmtpTest::dotStuffing() {
    SmtpPeer server;
    QVERIFY2(server.start(), server.output().constData());
    TSMTPObject smtp;
    fill(smtp, server.server());
    // The long line goes out quoted-printable, and its continuation starts
    // with a dot too.
    const QString wrapped = QString(75, u'x') + QStringLiteral(".continued");
    // A line of a single dot would end the data early if it were not doubled on the wire. "..zwei"
    // would come back one dot short if the sender left dotted lines alone, since the server strips
    // one.
    smtp.SetBodyText(QStringLiteral("vorher\r\n.\r\n..zwei\r\n") + wrapped +
                     QStringLiteral("\r\nnachher"));
    QCOMPARE(smtp.Send(), 0);
    QCOMPARE(server.messages().size(), 1);
    // The long line has 85 characters. Quoted-printable allows 76 including the "=", so it breaks
    // after 75 x, and the dot comes first on the next line. Transparency is undone by the server,
    // whereas the soft break belongs to the encoding and stays.
    QCOMPARE(body(server.messages().first().data), QByteArray("vorher\r\n.\r\n..zwei\r\n") +
                                                       QByteArray(75, 'x') +
                                                       "=\r\n.continued\r\nnachher\r\n\r\n");
}

void SmtpTest::offlineSubjectAndBody() {
    // The sender sends what it is given; the mail step fills "offline" in.
    SmtpPeer server;
    QVERIFY2(server.start(), server.output().constData());
    TSMTPObject smtp;
    fill(smtp, server.server());
    smtp.Subject = QStringLiteral("dynamische IP-Adresse ist offline");
    QCOMPARE(smtp.Send(), 0);
    // value(0) gives an empty message if none arrived, so the check fails without reading past the
    // list.
    QVERIFY(server.messages().value(0).data.contains(
        "\r\nSubject: dynamische IP-Adresse ist offline\r\n"));
}

// A wrong password and an unknown user are both expected as -4; the result does not tell them
// apart.
void SmtpTest::authLogin_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("code");
    QTest::newRow("accepted") << "mailuser"
                              << "s3cr3t-Pw" << 0;
    QTest::newRow("wrong password") << "mailuser"
                                    << "wrong" << -4;
    QTest::newRow("unknown user") << "nobody"
                                  << "s3cr3t-Pw" << -4;
}

void SmtpTest::authLogin() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, code);
    SmtpPeer server;
    QVERIFY2(server.start(), server.output().constData());
    TSMTPObject smtp;
    fill(smtp, server.server());
    smtp.AuthUser = user;
    smtp.AuthPassword = password;
    QCOMPARE(smtp.Send(), code);
    const QList<SmtpPeer::Message> messages = server.messages();
    if (code != 0) {
        // After a refused login the sender must give up and not deliver without one, although
        // authNotOfferedSendsWithout accepts just that where AUTH is not on offer.
        QVERIFY(messages.isEmpty());
        return;
    }
    QCOMPARE(messages.size(), 1);
    // Shows that the message was accepted in a session logged in as this user, not merely that a
    // login took place.
    QCOMPARE(messages.first().envelope[u"auth"].toString(), user);
}

void SmtpTest::authNotOfferedSendsWithout() {
    SmtpPeer server;
    SmtpPeer::Options options;
    // Login data are set but the server does not announce AUTH. The mail then goes out without
    // login and counts as sent; with AUTH announced but no known mechanism the result is -5
    // instead.
    options.offerAuth = false;
    QVERIFY2(server.start(options), server.output().constData());
    TSMTPObject smtp;
    fill(smtp, server.server());
    smtp.AuthUser = QStringLiteral("mailuser");
    smtp.AuthPassword = QStringLiteral("s3cr3t-Pw");
    QCOMPARE(smtp.Send(), 0);
    QCOMPARE(server.messages().size(), 1);
    QVERIFY(server.messages().first().envelope[u"auth"].isNull());
}

void SmtpTest::refusedRecipients_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("delivered");
    const QString from = QStringLiteral("lark@example.org");
    // -1 still means that the mail went out, only not to everybody; -2 and -3 mean that nothing
    // was delivered.
    QTest::newRow("one of two refused")
        << from << "anna@example.org; zora@example.org" << -1 << QStringList{"anna@example.org"};
    QTest::newRow("all refused") << from << "zora@example.org, yves@example.org" << -2
                                 << QStringList{};
    // The peer's list of refused addresses holds for the sender too, so putting zora into the From
    // address is enough to have MAIL refused.
    QTest::newRow("sender refused") << "zora@example.org"
                                    << "anna@example.org" << -3 << QStringList{};
}

void SmtpTest::refusedRecipients() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(int, code);
    QFETCH(QStringList, delivered);
    SmtpPeer server;
    SmtpPeer::Options options;
    options.refuse = QStringList{"zora@example.org", "yves@example.org"};
    QVERIFY2(server.start(options), server.output().constData());
    TSMTPObject smtp;
    fill(smtp, server.server());
    smtp.FromAddress = from;
    smtp.MailTo = to;
    QCOMPARE(smtp.Send(), code);
    const QList<SmtpPeer::Message> messages = server.messages();
    // However many recipients there are, the peer stores one message per transaction: one for a
    // partial success, none where all or the sender were refused.
    QCOMPARE(messages.size(), delivered.isEmpty() ? 0 : 1);
    if (!delivered.isEmpty())
        QCOMPARE(strings(messages.first().envelope[u"rcpt_tos"]), delivered);
}

void SmtpTest::multipartWithAttachments() {
    peers::TestDir dir;
    // 1729 is 3 * 576 + 1, so the last base64 group holds a single byte and needs padding. The
    // steps of 13 run through all 256 byte values, among them NUL, CR and LF, which a text-mode
    // read would spoil.
    QByteArray content(1729, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 13 + 1);
    const QString path = dir.filePath(QStringLiteral("daten.bin"));
    {
        // The inner block closes the file before Send reads it; until then part of the content
        // could still sit in the buffer.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    SmtpPeer server;
    QVERIFY2(server.start(), server.output().constData());
    TSMTPObject smtp;
    fill(smtp, server.server());
    // Only the first file exists. The other two test an unreadable attachment with a plain name
    // and one whose name lies beyond ASCII.
    smtp.Attachments = QStringList{path, dir.filePath(QStringLiteral("missing.bin")),
                                   dir.filePath(QStringLiteral("Grüße €.txt"))};
    QCOMPARE(smtp.Send(), 0);
    QCOMPARE(server.messages().size(), 1);
    const QByteArray data = server.messages().first().data;

    // The boundary contains changing digits, so it is captured from the message and used in all
    // later expectations. Latin-1 turns each byte into one character, which keeps the match
    // unaffected by the UTF-8 in the data.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
                                          "\r\n boundary=\"(-----_NEXT_\\d{6}_\\d{6}_WM)\"\r\n"))
            .match(QString::fromLatin1(data));
    QVERIFY2(match.hasMatch(), data.left(600).constData());
    const QByteArray boundary = match.captured(1).toLatin1();
    // Text for readers without MIME support, then the text part. The text part's headers must say
    // 7bit on their own, as the outer header only names the multipart type.
    const QByteArray text = "\r\n\r\nmehrteilige Nachricht im MIME-Format\r\n\r\n--" + boundary +
                            "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                            "Content-Transfer-Encoding: 7bit\r\n\r\n"
                            "Die IP-Adresse lautet: 10.1.2.3\r\n";
    QVERIFY(data.contains(text));
    // Begins with the line break that belongs to the boundary and ends with the empty line after
    // the headers, so the content of a part starts right behind the match.
    const auto partHead = [&](const char* name) {
        return "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream; name=\"" + name +
               "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
               "filename=\"" +
               name + "\"\r\n\r\n";
    };
    const qsizetype first = data.indexOf(partHead("daten.bin"));
    const qsizetype second = data.indexOf(partHead("missing.bin"));
    // Attachments must keep the order of the list; it also ensures that the length computed below
    // is not negative.
    QVERIFY(first > 0 && second > first);
    const qsizetype start = first + partHead("daten.bin").size();
    const QByteArray encoded = data.mid(start, second - start);
    // 72 characters hold 54 bytes, so the 2308 characters of this file fill 32 lines and leave 4
    // for the last.
    for (const QByteArray& line : encoded.trimmed().split('\n'))
        QVERIFY(line.trimmed().size() <= 72);
    // fromBase64 skips characters outside its alphabet, here the line breaks, so the lines need
    // not be joined first.
    QCOMPARE(QByteArray::fromBase64(encoded), content);
    // The unreadable file keeps its part headers without content.
    QVERIFY(data.contains(partHead("missing.bin") + "\r\n\r\n--" + boundary + "\r\n"));
    // A name beyond ASCII in UTF-8, labelled so.
    QVERIFY(data.endsWith(
        "\r\nContent-Type: application/octet-stream; name*=UTF-8''Gr%C3%BC%C3%9Fe%20%E2%82%AC.txt"
        "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
        "filename*=UTF-8''Gr%C3%BC%C3%9Fe%20%E2%82%AC.txt\r\n\r\n\r\n\r\n--" +
        boundary + "--\r\n\r\n"));
}

void SmtpTest::protocolAndResultLog() {
    peers::TestDir dir;
    const QString protocol = dir.filePath(QStringLiteral("protocol.txt"));
    const QString resultLog = dir.filePath(QStringLiteral("result.log"));
    {
        // Both files get content beforehand to show the difference: the protocol is replaced on
        // each send, the result log is added to. The block closes them before Send opens them.
        QFile old(protocol);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old content that must go\r\n");
        QFile log(resultLog);
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("earlier line\r\n");
    }
    SmtpPeer server;
    QVERIFY2(server.start(), server.output().constData());
    TSMTPObject smtp;
    fill(smtp, server.server());
    smtp.MailTo = QStringLiteral("anna@example.org, bert@example.org");
    smtp.AuthUser = QStringLiteral("mailuser");
    smtp.AuthPassword = QStringLiteral("s3cr3t-Pw");
    smtp.LogProtocol = true;
    smtp.ProtocolFile = protocol;
    smtp.ResultLogFile = resultLog;
    // A body of one dot is the shortest that needs transparency; the protocol shows it doubled.
    smtp.SetBodyText(QStringLiteral("."));
    QCOMPARE(smtp.Send(), 0);

    // The protocol holds the message as sent (transparency included).
    const QByteArray sent = peers::readFile(protocol);
    QVERIFY(sent.startsWith("From: Netlark <lark@example.org>\r\n"));
    // The protocol stops after the doubled dot: neither the closing empty line nor the end mark is
    // expected in it.
    QVERIFY(sent.endsWith("Content-Transfer-Encoding: 7bit\r\n\r\n..\r\n"));
    // The earlier line must still be there, and the new one joins the recipients with "|" whatever
    // separator the field used.
    QCOMPARE(peers::readFile(resultLog),
             "earlier line\r\n anna@example.org|bert@example.org|Send OK\r\n");
    // The file must have been closed by the time Send returns.
    QVERIFY(!smtp.ProtocolOpen);
    // Login data were used in this send, and AUTH LOGIN carries the password in base64. So both
    // spellings are looked for, in both files.
    for (const QByteArray& secret : {QByteArray("s3cr3t-Pw"), b64("s3cr3t-Pw")}) {
        QVERIFY(!sent.contains(secret));
        QVERIFY(!peers::readFile(resultLog).contains(secret));
    }
}

void SmtpTest::unwritableProtocolAndLogAreIgnored() {
    peers::TestDir dir;
    const QString file = dir.filePath(QStringLiteral("file"));
    {
        // Creates an empty regular file. Paths below it can never be opened, because it is no
        // directory; taking away permissions instead would not stop a run as root.
        QFile regular(file);
        QVERIFY(regular.open(QIODevice::WriteOnly));
    }
    SmtpPeer server;
    QVERIFY2(server.start(), server.output().constData());
    TSMTPObject smtp;
    fill(smtp, server.server());
    smtp.LogProtocol = true;
    smtp.ProtocolFile = file + QStringLiteral("/protocol.txt");
    smtp.ResultLogFile = file + QStringLiteral("/result.log");
    // Failing to write either file must not change the result or keep the mail from being
    // delivered.
    QCOMPARE(smtp.Send(), 0);
    QVERIFY(!smtp.ProtocolOpen);
    QCOMPARE(server.messages().size(), 1);
}

void SmtpTest::missingParameters_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    // A port with no server behind it: a connection attempt would give 3.
    const QString nowhere = QStringLiteral("127.0.0.1:%1").arg(peers::freePort());
    QTest::newRow("server of three characters") << "abc"
                                                << "a@b.de"
                                                << "c@d.de";
    QTest::newRow("sender of five characters") << nowhere << "a@b.d"
                                               << "c@d.de";
    QTest::newRow("recipient of five characters") << nowhere << "a@b.de"
                                                  << "c@d.d";
}

void SmtpTest::missingParameters() {
    QFETCH(QString, server);
    QFETCH(QString, from);
    QFETCH(QString, to);
    // fill() is not used, so that the subject stays empty for the last check.
    TSMTPObject smtp;
    smtp.Server = server;
    smtp.FromAddress = from;
    smtp.MailTo = to;
    QCOMPARE(smtp.Send(), 5);
    // Send must return before it does anything with the subject, which for an empty one would be
    // to use "no subject".
    QVERIFY(smtp.Subject.isEmpty());
}

void SmtpTest::unreachable_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("code");
    QTest::newRow("nothing on the port")
        << QStringLiteral("127.0.0.1:%1").arg(peers::freePort()) << 3;
    // The ending .invalid is reserved and never resolves, so this row does not depend on the
    // network.
    QTest::newRow("unresolvable host") << "host.invalid" << 4;
    // 70000 is above 65535, the highest port. It must count as a bad address (4) and not be cut
    // down to 16 bits, which would give port 4464 and a connection attempt.
    QTest::newRow("port out of range") << "127.0.0.1:70000" << 4;
}

void SmtpTest::unreachable() {
    QFETCH(QString, server);
    QFETCH(int, code);
    TSMTPObject smtp;
    fill(smtp, server);
    QCOMPARE(smtp.Send(), code);
}

void SmtpTest::faults_data() {
    using S = QList<MailFaultPeer::Step>;
    QTest::addColumn<S>("script");
    QTest::addColumn<bool>("withAuth");
    QTest::addColumn<int>("code");
    // What the peer must have received, line by line.
    QTest::addColumn<QByteArray>("received");

    // The scripts are built from these pieces: a reply to send, and a step that takes one line
    // from the client. They must alternate as the protocol does, or peer and sender would wait for
    // each other.
    const auto greeting = MailFaultPeer::send("220 fault peer\r\n");
    const auto ok = MailFaultPeer::send("250 OK\r\n");
    const auto line = MailFaultPeer::line();
    const QByteArray ehlo = "EHLO " + expectedHelo() + "\r\n";
    const QByteArray helo = "HELO " + expectedHelo() + "\r\n";
    // After a refused EHLO the older HELO is tried once; if that is refused too, the session ends
    // with 1 and no MAIL command.
    QTest::newRow("EHLO refused, HELO refused")
        << S{greeting, line, MailFaultPeer::send("502 no EHLO\r\n"), line,
             MailFaultPeer::send("501 no HELO\r\n")}
        << false << 1 << ehlo + helo;
    // HELO announces no extensions. So although login data are set, the next command is MAIL, and
    // its refusal gives -3.
    QTest::newRow("EHLO refused, HELO accepted, sender refused")
        << S{greeting, line, MailFaultPeer::send("502 no EHLO\r\n"),       line,
             ok,       line, MailFaultPeer::send("553 sender refused\r\n")}
        << true << -3 << ehlo + helo + "MAIL FROM:<lark@example.org>\r\n";
    // The client may not speak before the greeting, so nothing is expected to be received. The
    // pause of 30 seconds is far longer than the read wait of one second.
    QTest::newRow("silent server") << S{MailFaultPeer::sleep(30)} << false << 1 << QByteArray();
    QTest::newRow("closes after the greeting")
        << S{greeting, MailFaultPeer::close()} << false << 1 << QByteArray();
    QTest::newRow("silent after EHLO")
        << S{greeting, line, MailFaultPeer::sleep(30)} << false << 1 << ehlo;
    // "250-" announces further lines, and only "250 " ends the reply. The pause of 0.3 seconds in
    // between is shorter than the read wait and must not count as a timeout, whereas the silence
    // after RCPT does and gives -3.
    QTest::newRow("EHLO reply in parts, then a silent RCPT")
        << S{greeting,
             line,
             MailFaultPeer::send("250-fault peer\r\n"),
             MailFaultPeer::sleep(0.3),
             MailFaultPeer::send("250-8BITMIME\r\n250 HELP\r\n"),
             line,
             ok,
             line,
             MailFaultPeer::sleep(30)}
        << false << -3 << ehlo + "MAIL FROM:<lark@example.org>\r\nRCPT TO:<anna@example.org>\r\n";
    // The prompts' texts do not matter; the password's refusal ends it.
    QTest::newRow("AUTH LOGIN prompts of any text")
        << S{greeting,
             line,
             MailFaultPeer::send("250-fault peer\r\n250 AUTH LOGIN\r\n"),
             line,
             MailFaultPeer::send("334 " + b64("Login:") + "\r\n"),
             line,
             MailFaultPeer::send("334 \r\n"),
             line,
             MailFaultPeer::send("535 5.7.8 refused\r\n")}
        << true << -4
        << ehlo + "AUTH LOGIN\r\n" + b64("mailuser") + "\r\n" + b64("s3cr3t-Pw") + "\r\n";
    // The refusal comes in answer to the AUTH command itself, so not even the user name may be
    // sent after it.
    QTest::newRow("AUTH refused with 5xx")
        << S{greeting, line, MailFaultPeer::send("250-fault peer\r\n250 AUTH LOGIN\r\n"), line,
             MailFaultPeer::send("504 not here\r\n")}
        << true << -4 << ehlo + "AUTH LOGIN\r\n";
    // A 354 is also a positive interim reply, but during AUTH only 334 asks for data. The password
    // must not appear in the received lines.
    QTest::newRow("a 3xx that is no 334 gets no password")
        << S{greeting,
             line,
             MailFaultPeer::send("250-fault peer\r\n250 AUTH LOGIN\r\n"),
             line,
             MailFaultPeer::send("334 " + b64("Username:") + "\r\n"),
             line,
             MailFaultPeer::send("354 what\r\n")}
        << true << -4 << ehlo + "AUTH LOGIN\r\n" + b64("mailuser") + "\r\n";
    // The last step takes the client's QUIT: the sender leaves in an orderly way and sends neither
    // MAIL nor any login data.
    QTest::newRow("AUTH without PLAIN or LOGIN: no credentials")
        << S{greeting, line,
             MailFaultPeer::send("250-fault peer\r\n250-AUTH CRAM-MD5 DIGEST-MD5\r\n250 "
                                 "8BITMIME\r\n"),
             line}
        << true << -5 << ehlo + "QUIT\r\n";
    // MAIL and RCPT have been accepted by then, so the expected lines end with DATA and QUIT,
    // without a byte of the message.
    QTest::newRow("DATA refused") << S{greeting, line, ok,
                                       line,     ok,   line,
                                       ok,       line, MailFaultPeer::send("554 no data\r\n")}
                                  << false << -3
                                  << ehlo + "MAIL FROM:<lark@example.org>\r\n"
                                            "RCPT TO:<anna@example.org>\r\nDATA\r\nQUIT\r\n";
}

void SmtpTest::faults() {
    QFETCH(QList<MailFaultPeer::Step>, script);
    QFETCH(bool, withAuth);
    QFETCH(int, code);
    QFETCH(QByteArray, received);
    MailFaultPeer peer;
    QVERIFY(peer.start(script));
    TSMTPObject smtp;
    fill(smtp, peer.server());
    // Replaces the five seconds from fill(): short enough to get through the silent peers quickly,
    // long enough for the pause of 0.3 seconds inside a reply.
    smtp.Waits.readMs = 1000;
    if (withAuth) {
        smtp.AuthUser = QStringLiteral("mailuser");
        smtp.AuthPassword = QStringLiteral("s3cr3t-Pw");
    }
    QCOMPARE(smtp.Send(), code);
    // Repeated for a while, because the peer may take in the last line, such as QUIT, only after
    // Send has returned.
    QTRY_COMPARE(peer.received(), received);
}

void SmtpTest::tlsDelivery_data() {
    QTest::addColumn<PeerSecurity>("serverSecurity");
    QTest::addColumn<TMailSecurity>("clientSecurity");
    QTest::addColumn<int>("code");
    // Each entry names the mechanism and whether the connection was encrypted when the command
    // came, so "PLAIN tls" also proves that no password went out before the handshake.
    QTest::addColumn<QStringList>("authCommands");
    // An empty list leaves the peer's usual mechanisms on offer.
    QTest::addColumn<QStringList>("mechanisms");
    // Encrypted, PLAIN comes first.
    QTest::newRow("STARTTLS") << PeerSecurity::StartTls << TMailSecurity::StartTls << 0
                              << QStringList{"PLAIN tls"} << QStringList{};
    QTest::newRow("implicit TLS") << PeerSecurity::Tls << TMailSecurity::Tls << 0
                                  << QStringList{"PLAIN tls"} << QStringList{};
    // aiosmtpd's own LOGIN prompts.
    QTest::newRow("STARTTLS, LOGIN only") << PeerSecurity::StartTls << TMailSecurity::StartTls << 0
                                          << QStringList{"LOGIN tls"} << QStringList{"LOGIN"};
    QTest::newRow("implicit TLS, LOGIN only") << PeerSecurity::Tls << TMailSecurity::Tls << 0
                                              << QStringList{"LOGIN tls"} << QStringList{"LOGIN"};
    // The server offers AUTH only after STARTTLS and refuses MAIL before it.
    QTest::newRow("plain client, STARTTLS server")
        << PeerSecurity::StartTls << TMailSecurity::None << -3 << QStringList{} << QStringList{};
}

void SmtpTest::tlsDelivery() {
    QFETCH(PeerSecurity, serverSecurity);
    QFETCH(TMailSecurity, clientSecurity);
    QFETCH(int, code);
    QFETCH(QStringList, authCommands);
    QFETCH(QStringList, mechanisms);
    SmtpPeer server;
    // The certificate is good in all rows; what happens with others is the matter of
    // badCertificate.
    SmtpPeer::Options options = tlsOptions(serverSecurity, TestCA::Good);
    options.mechanisms = mechanisms;
    options.stockPrompts = true;
    QVERIFY2(server.start(options), server.output().constData());
    TSMTPObject smtp;
    fill(smtp, server.server());
    smtp.Security = clientSecurity;
    smtp.Tls = tlsConfiguration(m_ca.caFile());
    smtp.AuthUser = QStringLiteral("mailuser");
    smtp.AuthPassword = QStringLiteral("s3cr3t-Pw");
    QCOMPARE(smtp.Send(), code);
    // Holds in the failing row as well: a client without TLS that is turned away at MAIL has no
    // TLS failure to report.
    QVERIFY(smtp.TlsFailure.isEmpty());
    QCOMPARE(server.authCommands(), authCommands);
    const QList<SmtpPeer::Message> messages = server.messages();
    if (code != 0) {
        QVERIFY(messages.isEmpty());
        return;
    }
    QCOMPARE(messages.size(), 1);
    // Compared as a JSON value so that a missing entry fails; likewise the user below is taken
    // from the session that delivered the message.
    QCOMPARE(messages.first().envelope[u"tls"], QJsonValue(true));
    QCOMPARE(messages.first().envelope[u"auth"].toString(), QStringLiteral("mailuser"));
    QCOMPARE(body(messages.first().data), "Die IP-Adresse lautet: 10.1.2.3\r\n\r\n");
}

void SmtpTest::badCertificate_data() {
    QTest::addColumn<PeerSecurity>("serverSecurity");
    QTest::addColumn<TMailSecurity>("clientSecurity");
    QTest::addColumn<TestCA::Kind>("certificate");
    // The exact German text that TlsFailure must hold. It has to name the actual reason, because
    // all these rows give the same result code.
    QTest::addColumn<QString>("failure");
    const QString wrongName = QStringLiteral("Zertifikat ungültig: falscher Hostname");
    const QString unknownIssuer = QStringLiteral("Zertifikat ungültig: unbekannter Aussteller");
    QTest::newRow("STARTTLS, wrong host name")
        << PeerSecurity::StartTls << TMailSecurity::StartTls << TestCA::WrongName << wrongName;
    QTest::newRow("STARTTLS, unknown authority")
        << PeerSecurity::StartTls << TMailSecurity::StartTls << TestCA::UnknownIssuer
        << unknownIssuer;
    QTest::newRow("implicit TLS, wrong host name")
        << PeerSecurity::Tls << TMailSecurity::Tls << TestCA::WrongName << wrongName;
    QTest::newRow("implicit TLS, unknown authority")
        << PeerSecurity::Tls << TMailSecurity::Tls << TestCA::UnknownIssuer << unknownIssuer;
    // Issued by the trusted authority and valid apart from its dates, so the message must speak of
    // the expiry and not of the issuer.
    QTest::newRow("STARTTLS, expired")
        << PeerSecurity::StartTls << TMailSecurity::StartTls << TestCA::Expired
        << QStringLiteral("Zertifikat ungültig: abgelaufen");
}

void SmtpTest::badCertificate() {
    QFETCH(PeerSecurity, serverSecurity);
    QFETCH(TMailSecurity, clientSecurity);
    QFETCH(TestCA::Kind, certificate);
    QFETCH(QString, failure);
    SmtpPeer server;
    // The peer gets the bad certificate, while the client trusts the same authority as in
    // tlsDelivery. The certificate is thus the one thing that differs from a successful delivery.
    QVERIFY2(server.start(tlsOptions(serverSecurity, certificate)), server.output().constData());
    TSMTPObject smtp;
    fill(smtp, server.server());
    smtp.Security = clientSecurity;
    smtp.Tls = tlsConfiguration(m_ca.caFile());
    smtp.AuthUser = QStringLiteral("mailuser");
    smtp.AuthPassword = QStringLiteral("s3cr3t-Pw");
    QCOMPARE(smtp.Send(), int(mcTlsFailed));
    QCOMPARE(smtp.TlsFailure, failure);
    // Login data were set, so this shows that the connection was given up before they could be
    // sent to a server that failed the check.
    QVERIFY(server.authCommands().isEmpty());
    QVERIFY(server.messages().isEmpty());
}

void SmtpTest::startTlsNotOffered() {
    SmtpPeer server;
    SmtpPeer::Options options;
    // A server without TLS that does offer a login the sender could use. Going on in plain text
    // would therefore work, and the checks below would notice it.
    options.mechanisms = QStringList{"PLAIN"};
    QVERIFY2(server.start(options), server.output().constData());
    TSMTPObject smtp;
    fill(smtp, server.server());
    smtp.Security = TMailSecurity::StartTls;
    smtp.Tls = tlsConfiguration(m_ca.caFile());
    smtp.AuthUser = QStringLiteral("mailuser");
    smtp.AuthPassword = QStringLiteral("s3cr3t-Pw");
    // AUTH is on offer, but never in plain text when STARTTLS was asked for.
    QCOMPARE(smtp.Send(), int(mcNoStartTls));
    // The result code alone would not show whether the password had been sent before giving up;
    // the peer's record does.
    QVERIFY(server.authCommands().isEmpty());
    QVERIFY(server.messages().isEmpty());
}

void SmtpTest::authMechanism_data() {
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<bool>("stockPrompts");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("commands");
    // The empty list leaves both mechanisms on offer. Unencrypted, LOGIN is preferred, the reverse
    // of the TLS rows in tlsDelivery_data.
    QTest::newRow("LOGIN and PLAIN: LOGIN")
        << QStringList{} << false << "s3cr3t-Pw" << 0 << QStringList{"LOGIN plain"};
    QTest::newRow("only LOGIN, aiosmtpd's prompts")
        << QStringList{"LOGIN"} << true << "s3cr3t-Pw" << 0 << QStringList{"LOGIN plain"};
    // A refused command is recorded too, so the list holds one entry. It also shows that the
    // sender does not try again.
    QTest::newRow("only LOGIN, aiosmtpd's prompts, wrong password")
        << QStringList{"LOGIN"} << true << "wrong" << -4 << QStringList{"LOGIN plain"};
    QTest::newRow("only PLAIN") << QStringList{"PLAIN"} << false << "s3cr3t-Pw" << 0
                                << QStringList{"PLAIN plain"};
    QTest::newRow("only PLAIN, wrong password")
        << QStringList{"PLAIN"} << false << "wrong" << -4 << QStringList{"PLAIN plain"};
    // Neither of ours: no mechanism is tried, nothing is sent.
    QTest::newRow("only CRAM-MD5")
        << QStringList{"CRAM-MD5"} << false << "s3cr3t-Pw" << -5 << QStringList{};
}

void SmtpTest::authMechanism() {
    QFETCH(QStringList, offered);
    QFETCH(bool, stockPrompts);
    QFETCH(QString, password);
    QFETCH(int, code);
    QFETCH(QStringList, commands);
    SmtpPeer server;
    SmtpPeer::Options options;
    options.mechanisms = offered;
    options.stockPrompts = stockPrompts;
    QVERIFY2(server.start(options), server.output().constData());
    TSMTPObject smtp;
    fill(smtp, server.server());
    smtp.AuthUser = QStringLiteral("mailuser");
    smtp.AuthPassword = password;
    QCOMPARE(smtp.Send(), code);
    // Compares the whole list, so a second attempt or another mechanism would be noticed even
    // where the final code is right.
    QCOMPARE(server.authCommands(), commands);
    const QList<SmtpPeer::Message> messages = server.messages();
    QCOMPARE(messages.size(), code == 0 ? 1 : 0);
    if (code == 0)
        QCOMPARE(messages.first().envelope[u"auth"].toString(), QStringLiteral("mailuser"));
    // Reply keeps the line that names the server's mechanisms, although the "-" after 250 marks it
    // as not the last one, so that the reason for -5 can be read from it.
    if (code == -5)
        QCOMPARE(smtp.Reply, QStringLiteral("250-AUTH CRAM-MD5"));
}

// Runs the tests with a QCoreApplication, which gives the event loop without needing a display.
// The moc output is included below because the class with Q_OBJECT is defined in a source file,
// not in a header.
QTEST_GUILESS_MAIN(SmtpTest)
#include "smtp_test.moc"
