// The mail module's text transformations and the mail step's reason texts.
#include "core/mail/MailEncoding.h"
#include "core/mail/MailFailure.h"
#include "core/mail/MailLine.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

// Needed for the "encoding" column of bodyEncoding_data(), which carries the enum through
// QVariant.
Q_DECLARE_METATYPE(BodyEncoding)

class MailEncodingTest : public QObject {
    Q_OBJECT

private slots:
    void encodeBase64_data();
    void encodeBase64();
    void encodeHeaderText_data();
    void encodeHeaderText();
    void longHeaderTextSplitsBetweenCharacters();
    void encodePhrase_data();
    void encodePhrase();
    void parseAddressList_data();
    void parseAddressList();
    void formatAddressList();
    void foldHeader_data();
    void foldHeader();
    void bodyEncoding_data();
    void bodyEncoding();
    void quotedPrintable_data();
    void quotedPrintable();
    void heloName_data();
    void heloName();
    void messageIdsAreUnique();
    void formatMailDate_data();
    void formatMailDate();
    void formatMailDateIgnoresTheLocale();
    void attachmentBatches_data();
    void attachmentBatches();
    void failureReasons_data();
    void failureReasons();
};

// The rows cover the three padding cases: one byte left over gives "==", two give "=", a full
// group of three gives none.
void MailEncodingTest::encodeBase64_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("one byte") << QByteArray("M") << QByteArray("TQ==");
    QTest::newRow("two bytes") << QByteArray("Ma") << QByteArray("TWE=");
    QTest::newRow("three bytes") << QByteArray("Man") << QByteArray("TWFu");
    QTest::newRow("high bytes") << QByteArray("\xff\xfe\xe4") << QByteArray("//7k");
    // 100 bytes become 136 characters and must still be one line, so breaking the text is up to
    // the caller.
    QTest::newRow("long, one line") << QByteArray(100, 'x') << QByteArray(100, 'x').toBase64();
}

void MailEncodingTest::encodeBase64() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, encoded);
    QCOMPARE(EncodeBase64(text), encoded);
    QVERIFY(!EncodeBase64(text).contains('\n'));
}

void MailEncodingTest::encodeHeaderText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("plain") << "Netlark <a@b.de>" << QByteArray("Netlark <a@b.de>");
    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("one word") << "\u00c4rger" << QByteArray("=?UTF-8?Q?=C3=84rger?=");
    // From the first word that needs it to the last, spaces inside: decoding
    // drops the blanks between encoded words, never the ones inside.
    QTest::newRow("two words in a row")
        << "J\u00f6rg M\u00fcller" << QByteArray("=?UTF-8?Q?J=C3=B6rg_M=C3=BCller?=");
    // Only the span from the first to the last word in need is encoded. Here that is a single
    // word, and the blanks around it stay outside as plain text.
    QTest::newRow("plain words around")
        << "IP ist f\u00fcr heute" << QByteArray("IP ist =?UTF-8?Q?f=C3=BCr?= heute");
    // "und" needs no encoding itself, but it lies between two words that do. It goes into the same
    // encoded word, with its blanks written as "_".
    QTest::newRow("plain word between two encoded")
        << "\u00e4 und \u00f6" << QByteArray("=?UTF-8?Q?=C3=A4_und_=C3=B6?=");
    QTest::newRow("dash, quotes, euro")
        << "a \u2013 \u201ex\u201c 5\u20ac"
        << QByteArray("a =?UTF-8?Q?=E2=80=93_=E2=80=9Ex=E2=80=9C_5=E2=82=AC?=");
    QTest::newRow("? = _ escaped") << "a?=_\u00e9" << QByteArray("=?UTF-8?Q?a=3F=3D=5F=C3=A9?=");
    // The text is pure ASCII, yet left as it is a mail reader would decode it and show something
    // else.
    QTest::newRow("looks like an encoded word")
        << "=?x?Q?y?=" << QByteArray("=?UTF-8?Q?=3D=3Fx=3FQ=3Fy=3F=3D?=");
    // Blanks at the ends could get lost in a plain header, so they become "_" and pull the word
    // between them into the encoding.
    QTest::newRow("blanks at the ends") << " IP " << QByteArray("=?UTF-8?Q?_IP_?=");
    // The first blank stays outside as the separator and the second becomes "_". Decoding gives
    // "a", a blank and " b", so both blanks survive.
    QTest::newRow("double space") << "a  b" << QByteArray("a =?UTF-8?Q?_b?=");
    QTest::newRow("control character") << "a\tb" << QByteArray("=?UTF-8?Q?a=09b?=");
    // The character is a surrogate pair in the QString and must become one sequence of four UTF-8
    // bytes, not two separately encoded halves.
    QTest::newRow("beyond the BMP") << "\U0001F600" << QByteArray("=?UTF-8?Q?=F0=9F=98=80?=");
}

void MailEncodingTest::encodeHeaderText() {
    QFETCH(QString, text);
    QFETCH(QByteArray, encoded);
    QCOMPARE(EncodeHeaderText(text), encoded);
}

void MailEncodingTest::longHeaderTextSplitsBetweenCharacters() {
    // 40 umlauts need 240 characters of encoded text: five words.
    const QByteArray encoded = EncodeHeaderText(QString(40, QChar(0xfc)));
    // Splitting at blanks is enough to find the words, because a blank inside an encoded word is
    // written as "_".
    const QList<QByteArray> words = encoded.split(' ');
    QCOMPARE(words.size(), 5);
    QByteArray text;
    for (const QByteArray& word : words) {
        // Of 66 characters, 12 go to the "=?UTF-8?Q?" and "?=" frame. The other 54 hold nine
        // umlauts of six characters, so 40 umlauts make four full words and one with four.
        QVERIFY2(word.size() <= 66, word.constData());
        QVERIFY(word.startsWith("=?UTF-8?Q?") && word.endsWith("?="));
        // Whole characters only: every word starts with a lead byte.
        QVERIFY(word.mid(10).startsWith("=C3=BC"));
        // Drops the ten characters in front and the two behind, so that the joined payloads can be
        // compared with the whole text below.
        text += word.mid(10, word.size() - 12);
    }
    QCOMPARE(text, QByteArray("=C3=BC").repeated(40));
    // A plain word too long for one line is encoded, so it can be folded.
    QVERIFY(EncodeHeaderText(QString(80, u'x')).startsWith("=?UTF-8?Q?xxx"));
    // A plain word of exactly 66 characters is still left alone, the same length an encoded word
    // may reach.
    QCOMPARE(EncodeHeaderText(QString(66, u'x')), QByteArray(66, 'x'));
}

void MailEncodingTest::encodePhrase_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("atoms") << "Netlark Server" << QByteArray("Netlark Server");
    QTest::newRow("empty") << QString() << QByteArray();
    // Unquoted, the comma would end the entry and split the name into two recipients.
    QTest::newRow("comma") << "Server, Netlark" << QByteArray("\"Server, Netlark\"");
    QTest::newRow("quote and backslash")
        << "Der \"Lark\" a\\b" << QByteArray("\"Der \\\"Lark\\\" a\\\\b\"");
    // A dot is not allowed in a bare atom, so it forces quotes just as a comma does.
    QTest::newRow("dot") << "J. Doe" << QByteArray("\"J. Doe\"");
    // The quotes keep the outer blanks, which would otherwise be dropped as mere spacing.
    QTest::newRow("blanks at the ends") << " Hans " << QByteArray("\" Hans \"");
    // Encoded whole: the comma inside is no separator.
    QTest::newRow("umlaut and comma")
        << "M\u00fcller, Hans" << QByteArray("=?UTF-8?Q?M=C3=BCller=2C_Hans?=");
    // Without special characters the name is treated like other header text, so "Anna" stays
    // readable in front of the encoded word.
    QTest::newRow("umlaut") << "Anna B\u00e4cker" << QByteArray("Anna =?UTF-8?Q?B=C3=A4cker?=");
    // Encoded words must not stand inside a quoted string, so quotes and comma are escaped as =22
    // and =2C instead of the name being quoted.
    QTest::newRow("quote, umlaut, comma")
        << "Der \"L\u00e4rche\", K\u00f6ln"
        << QByteArray("=?UTF-8?Q?Der_=22L=C3=A4rche=22=2C_K=C3=B6ln?=");
    QTest::newRow("umlaut, blank at the end")
        << "M\u00fcller " << QByteArray("=?UTF-8?Q?M=C3=BCller_?=");
}

void MailEncodingTest::encodePhrase() {
    QFETCH(QString, name);
    QFETCH(QByteArray, encoded);
    QCOMPARE(EncodePhrase(name), encoded);
}

void MailEncodingTest::parseAddressList_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QList<MailAddress>>("list");
    using L = QList<MailAddress>;
    QTest::newRow("one") << "anna@example.org" << L{{{}, "anna@example.org"}};
    // Comma and semicolon both separate. The empty entries between ">;," and after the last
    // semicolon vanish instead of becoming empty addresses.
    QTest::newRow("both separators, blanks, empty entries")
        << " anna@example.org; Bert <bert@example.org>;, cora@example.org ;"
        << L{{{}, "anna@example.org"}, {"Bert", "bert@example.org"}, {{}, "cora@example.org"}};
    // The comma after "Müller" does not separate, because the piece before it is no address and
    // the next one ends in an address in angle brackets. The comma after ">" does.
    QTest::newRow("comma in a name before an address")
        << "M\u00fcller, Hans <hans@example.org>, anna@example.org"
        << L{{"M\u00fcller, Hans", "hans@example.org"}, {{}, "anna@example.org"}};
    // Inside quotes the semicolon is ordinary text. The outer quotes are removed and \" becomes a
    // plain quote.
    QTest::newRow("quoted name") << "\"Server; Netlark \\\"N\\\"\" <s@example.org>"
                                 << L{{"Server; Netlark \"N\"", "s@example.org"}};
    QTest::newRow("quoted blanks kept")
        << "\" Hans \" <h@example.org>" << L{{" Hans ", "h@example.org"}};
    // The counterpart to the comma in a name: no address in angle brackets follows, so the pieces
    // without "@" remain two recipients.
    QTest::newRow("local names stay apart") << "root, admin" << L{{{}, "root"}, {{}, "admin"}};
    // With a comma in place of the line break, "Hans" would be joined to "Wurst" as one name. A
    // line break rules that out.
    QTest::newRow("line breaks always separate")
        << "Hans\r\nWurst <w@example.org>\nx@example.org"
        << L{{{}, "Hans"}, {"Wurst", "w@example.org"}, {{}, "x@example.org"}};
    QTest::newRow("angle brackets only") << "<emil@example.org> ; " << L{{{}, "emil@example.org"}};
    // A name without an address gives no recipient, so the entry is dropped along with its name.
    QTest::newRow("empty address left out") << "Niemand <>" << L{};
}

void MailEncodingTest::parseAddressList() {
    QFETCH(QString, field);
    QFETCH(QList<MailAddress>, list);
    const QList<MailAddress> parsed = ParseAddressList(field);
    // A failed QCOMPARE returns from the test, so the loop below cannot index past the end of a
    // shorter parsed list.
    QCOMPARE(parsed.size(), list.size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        QCOMPARE(parsed[i].name, list[i].name);
        QCOMPARE(parsed[i].address, list[i].address);
    }
}

// Runs parser and formatter together: the name with the comma must arrive as one entry and be
// encoded whole, the semicolon becomes ", ", and an address without a name gets no angle brackets.
void MailEncodingTest::formatAddressList() {
    QCOMPARE(FormatAddressList(ParseAddressList(
                 QStringLiteral("M\u00fcller, Hans <h@example.org>; a@example.org, "
                                "Server Netlark <s@example.org>"))),
             QByteArray("=?UTF-8?Q?M=C3=BCller=2C_Hans?= <h@example.org>, a@example.org, "
                        "Server Netlark <s@example.org>"));
}

void MailEncodingTest::foldHeader_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("folded");
    const QByteArray word(30, 'w');
    QTest::newRow("short") << QByteArray("Subject: kurz") << QByteArray("Subject: kurz");
    // The first line takes 9 + 30 + 1 + 30 = 70 characters; a third word would bring it to 101.
    // The line break goes in front of the blank, which then opens the continuation line.
    QTest::newRow("at the last blank before column 77")
        << "Subject: " + word + ' ' + word + ' ' + word
        << "Subject: " + word + ' ' + word + "\r\n " + word;
    // The quoted string ends at column 98, well past the limit, but a break inside it is not
    // allowed. The first usable blank is the one before the address.
    QTest::newRow("not inside a quoted string")
        << "To: \"" + word + ' ' + word + ' ' + word + "\" <a@b.de>"
        << "To: \"" + word + ' ' + word + ' ' + word + "\"\r\n <a@b.de>";
    // The only blank is the one after the colon. Breaking there would leave a first line with no
    // content, so the line of 99 characters stays whole.
    QTest::newRow("not behind the colon")
        << "Subject: " + QByteArray(90, 'x') << "Subject: " + QByteArray(90, 'x');
}

void MailEncodingTest::foldHeader() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, folded);
    QCOMPARE(FoldHeader(line), folded);
    // Unfolding gives the line back.
    QCOMPARE(FoldHeader(line).replace("\r\n", ""), line);
}

void MailEncodingTest::bodyEncoding_data() {
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<bool>("eightBitMime");
    QTest::addColumn<BodyEncoding>("encoding");
    using L = QList<QByteArray>;
    QTest::newRow("ASCII") << L{"a", "b"} << false << BodyEncoding::SevenBit;
    QTest::newRow("no lines") << L{} << true << BodyEncoding::SevenBit;
    // The literal is split before the "e" because that letter is a hex digit: "\x9fe" would be
    // read as one escape that is too large for a char.
    QTest::newRow("8-bit, 8BITMIME") << L{"a", "Gr\xc3\xbc\xc3\x9f"
                                               "e"}
                                     << true << BodyEncoding::EightBit;
    QTest::newRow("8-bit, no 8BITMIME")
        << L{"\xe2\x82\xac"} << false << BodyEncoding::QuotedPrintable;
    QTest::newRow("78 characters") << L{QByteArray(78, 'x')} << false << BodyEncoding::SevenBit;
    // One character beyond the 78 of the row above. Length alone forces quoted-printable here,
    // although the text is ASCII and the server offers 8BITMIME.
    QTest::newRow("a line too long")
        << L{QByteArray(79, 'x')} << true << BodyEncoding::QuotedPrintable;
    // The length is given because the constructor would otherwise stop at the NUL and test just
    // "a". 8BITMIME does not help with a NUL either.
    QTest::newRow("NUL") << L{QByteArray("a\0b", 3)} << true << BodyEncoding::QuotedPrintable;
}

void MailEncodingTest::bodyEncoding() {
    QFETCH(QList<QByteArray>, lines);
    QFETCH(bool, eightBitMime);
    QFETCH(BodyEncoding, encoding);
    QCOMPARE(ChooseBodyEncoding(lines, eightBitMime), encoding);
}

void MailEncodingTest::quotedPrintable_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("ASCII") << QByteArray("a b.c") << QByteArray("a b.c");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("umlaut and =") << QByteArray("\xc3\xa4=1") << QByteArray("=C3=A4=3D1");
    // Only the last blank is escaped. The space before it no longer ends the line and can stay as
    // it is.
    QTest::newRow("trailing blanks") << QByteArray("a \t") << QByteArray("a =09");
    QTest::newRow("trailing space") << QByteArray("a ") << QByteArray("a=20");
    // 75 characters and the "=" of the soft break fill the 76 allowed; the remaining five go to
    // the next line.
    QTest::newRow("soft break at 76")
        << QByteArray(80, 'x') << QByteArray(75, 'x') + "=\r\n" + QByteArray(5, 'x');
    // An escape is never cut.
    QTest::newRow("escape at the break")
        << QByteArray(74, 'x') + "\xc3\xa4" << QByteArray(74, 'x') + "=\r\n=C3=A4";
}

void MailEncodingTest::quotedPrintable() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, encoded);
    QCOMPARE(EncodeQuotedPrintable(line), encoded);
    // Splitting at '\n' leaves the '\r' on the part, hence 77 for an encoded line of at most 76
    // characters.
    for (const QByteArray& part : EncodeQuotedPrintable(line).split('\n'))
        QVERIFY(part.size() <= 77);
}

void MailEncodingTest::heloName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QHostAddress>("local");
    QTest::addColumn<QByteArray>("helo");
    const QHostAddress v4(QStringLiteral("192.0.2.7"));
    QTest::newRow("fully qualified") << "lark.example.org" << v4 << QByteArray("lark.example.org");
    // A name without a domain would mean nothing to the server, so the local address in brackets
    // takes its place.
    QTest::newRow("bare host name") << "lark" << v4 << QByteArray("[192.0.2.7]");
    // This name has a dot and would pass as fully qualified, so it needs to be ruled out
    // separately.
    QTest::newRow("localhost") << "localhost.localdomain" << v4 << QByteArray("[192.0.2.7]");
    QTest::newRow("trailing dot") << "lark." << v4 << QByteArray("[192.0.2.7]");
    // The name is itself an address, but the literal must show the address of the connection, not
    // the one configured as a name.
    QTest::newRow("an address") << "10.0.0.1" << v4 << QByteArray("[192.0.2.7]");
    QTest::newRow("not a host name") << "lark_1.example.org" << v4 << QByteArray("[192.0.2.7]");
    // The scope "%2" has a meaning on this machine only and is cut off. IPv6 literals also need
    // the "IPv6:" tag.
    QTest::newRow("IPv6") << QString() << QHostAddress(QStringLiteral("2001:db8::7%2"))
                          << QByteArray("[IPv6:2001:db8::7]");
    // An IPv4 address mapped into IPv6 is written as plain IPv4, without the tag.
    QTest::newRow("IPv4 in IPv6") << QString() << QHostAddress(QStringLiteral("::ffff:192.0.2.7"))
                                  << QByteArray("[192.0.2.7]");
}

void MailEncodingTest::heloName() {
    QFETCH(QString, name);
    QFETCH(QHostAddress, local);
    QFETCH(QByteArray, helo);
    QCOMPARE(HeloName(name, local), helo);
}

void MailEncodingTest::messageIdsAreUnique() {
    const QByteArray first = MakeMessageId("lark.example.org");
    // Made directly after the first with the same domain, so a clock reading alone might not tell
    // the two apart.
    const QByteArray second = MakeMessageId("lark.example.org");
    QVERIFY(first != second);
    QVERIFY2(QRegularExpression(QStringLiteral("^<[0-9a-z]+\\.[0-9a-z]+@lark\\.example\\.org>$"))
                 .match(QString::fromLatin1(first))
                 .hasMatch(),
             first.constData());
}

void MailEncodingTest::formatMailDate_data() {
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QByteArray>("text");
    // Uses a fixed offset from UTC in seconds, so the expected texts do not depend on the time
    // zone of the machine.
    const auto at = [](int y, int m, int d, int h, int mi, int s, int offsetSeconds) {
        return QDateTime(QDate(y, m, d), QTime(h, mi, s), QTimeZone(offsetSeconds));
    };
    QTest::newRow("March, +0100") << at(2002, 3, 5, 14, 3, 7, 3600)
                                  << QByteArray("Tue, 05 Mar 2002 14:03:07 +0100");
    QTest::newRow("May, +0200") << at(2024, 5, 1, 9, 0, 0, 7200)
                                << QByteArray("Wed, 01 May 2024 09:00:00 +0200");
    QTest::newRow("January, UTC") << at(2025, 1, 4, 23, 59, 59, 0)
                                  << QByteArray("Sat, 04 Jan 2025 23:59:59 +0000");
    // The offset is -12600 seconds. Hours and minutes must both be taken from its absolute value,
    // as the sign appears once in front: "-0330".
    QTest::newRow("October, -0330") << at(2023, 10, 29, 0, 5, 0, -(3 * 3600 + 1800))
                                    << QByteArray("Sun, 29 Oct 2023 00:05:00 -0330");
    QTest::newRow("December, +0545") << at(2020, 12, 24, 18, 30, 0, 5 * 3600 + 45 * 60)
                                     << QByteArray("Thu, 24 Dec 2020 18:30:00 +0545");
}

void MailEncodingTest::formatMailDate() {
    QFETCH(QDateTime, time);
    QFETCH(QByteArray, text);
    QCOMPARE(FormatMailDate(time), text);
}

void MailEncodingTest::formatMailDateIgnoresTheLocale() {
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // A local time without a fixed offset, so its zone depends on the machine. The text is
    // therefore checked up to the zone first, and the zone is worked out below.
    const QDateTime local(QDate(2002, 3, 5), QTime(14, 3, 7));
    const QByteArray text = FormatMailDate(local);
    // The default locale is restored before the first check, because a failing check returns at
    // once and would leave the German locale set for the tests that follow.
    QLocale::setDefault(previous);
    QVERIFY2(text.startsWith("Tue, 05 Mar 2002 14:03:07 "), text.constData());
    const int offset = local.offsetFromUtc() / 60;
    const QByteArray zone = QByteArray(offset < 0 ? "-" : "+") +
                            QByteArray::number(qAbs(offset) / 60).rightJustified(2, '0') +
                            QByteArray::number(qAbs(offset) % 60).rightJustified(2, '0');
    // Date and time with the blank behind them take 26 characters, so the zone begins at index 26.
    QCOMPARE(text.mid(26), zone);
}

// A full line carries 54 bytes as 72 characters, and a batch holds up to 32 lines, that is 1728
// bytes. The sizes lie on and just past these limits, where an extra empty line or batch would
// show up.
void MailEncodingTest::attachmentBatches_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("linesPerBatch");
    QTest::addColumn<QByteArray>("lastLineEnd");
    QTest::newRow("empty") << 0 << QList<int>{} << QByteArray();
    QTest::newRow("54 bytes: one full line") << 54 << QList<int>{1} << QByteArray();
    QTest::newRow("55 bytes: a line of four") << 55 << QList<int>{2} << QByteArray("==");
    QTest::newRow("1728 bytes: one batch") << 1728 << QList<int>{32} << QByteArray();
    QTest::newRow("1729 bytes: a second batch") << 1729 << QList<int>{32, 1} << QByteArray("==");
    QTest::newRow("1730 bytes") << 1730 << QList<int>{32, 1} << QByteArray("=");
}

void MailEncodingTest::attachmentBatches() {
    QFETCH(int, size);
    QFETCH(QList<int>, linesPerBatch);
    QFETCH(QByteArray, lastLineEnd);
    QByteArray content(size, '\0');
    // The byte values run through all 256 before they repeat, so lost or swapped lines show up
    // when the decoded content is compared.
    for (int i = 0; i < size; ++i)
        content[i] = char(i * 7 + 3);

    const QList<QByteArray> batches = AttachmentBatches(content);
    QCOMPARE(batches.size(), linesPerBatch.size());
    QByteArray encoded;
    for (qsizetype b = 0; b < batches.size(); ++b) {
        // A batch ends without a line break, so whoever sends the batches has to put one between
        // them.
        QVERIFY(!batches[b].endsWith("\r\n"));
        const QList<QByteArray> lines = batches[b].split('\n');
        QCOMPARE(lines.size(), linesPerBatch[b]);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QByteArray line = lines[i];
            // Splitting at '\n' leaves the '\r' on all lines of a batch but its last, and it has
            // to go before the lengths are compared.
            if (i + 1 < lines.size()) {
                QVERIFY(line.endsWith('\r'));
                line.chop(1);
            }
            // Only the last line of the last batch may be short or padded. Padding anywhere
            // earlier would end the base64 text too soon.
            const bool last = b + 1 == batches.size() && i + 1 == lines.size();
            if (!last) {
                QCOMPARE(line.size(), 72);
            } else {
                QVERIFY(line.size() >= 4 && line.size() <= 72);
                // The second condition rules out one '=' too many: with "=" expected, a line
                // ending in "==" would otherwise pass.
                if (!lastLineEnd.isEmpty())
                    QVERIFY(line.endsWith(lastLineEnd) && !line.endsWith("=" + lastLineEnd));
            }
            encoded += line;
        }
    }
    QCOMPARE(QByteArray::fromBase64(encoded), content);
}

void MailEncodingTest::failureReasons_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("pop3");
    QTest::addColumn<QString>("smtp");
    // Expected for every code that has no meaning of its own in the protocol concerned.
    const QString undefined = QStringLiteral("undefinierter Fehler");
    // The same code has different meanings for the two protocols, so a code must go to the
    // function of the protocol it came from.
    QTest::newRow("1") << 1 << "Passwort falsch"
                       << "Übertragungsfehler";
    QTest::newRow("2") << 2 << "Konto unbekannt" << undefined;
    QTest::newRow("3") << 3 << "Server nicht erreicht"
                       << "Server nicht erreicht";
    QTest::newRow("4") << 4 << "keine Netzwerksverbindung"
                       << "keine Netzwerksverbindung";
    QTest::newRow("5") << 5 << "fehlende POP3-Parameter"
                       << "fehlende SMTP-Parameter";
    // The negative codes from -2 to -5 have a text for SMTP only. -1 and -6 lie just outside that
    // range and have none for either protocol.
    QTest::newRow("-1") << -1 << undefined << undefined;
    QTest::newRow("-2") << -2 << undefined << "Empfänger nicht akzeptiert";
    QTest::newRow("-3") << -3 << undefined << "Absender nicht akzeptiert";
    QTest::newRow("-4") << -4 << undefined << "Authentifizierung unzureichend";
    // The handshake's own reason.
    QTest::newRow("6") << 6 << "Zertifikat ungültig: abgelaufen"
                       << "Zertifikat ungültig: abgelaufen";
    // Both texts report missing TLS support, but each names its own protocol's command: STLS for
    // POP3, STARTTLS for SMTP.
    QTest::newRow("7") << 7 << "Server bietet kein STLS an"
                       << "Server bietet kein STARTTLS an";
    // The server whose reply was too long.
    QTest::newRow("8") << 8 << "Antwort von mail.example.org:25 zu lang"
                       << "Antwort von mail.example.org:25 zu lang";
    QTest::newRow("9") << 9 << undefined << undefined;
    QTest::newRow("-5") << -5 << undefined << "Server bietet weder AUTH PLAIN noch AUTH LOGIN an";
    QTest::newRow("-6") << -6 << undefined << undefined;
}

void MailEncodingTest::failureReasons() {
    QFETCH(int, code);
    QFETCH(QString, pop3);
    QFETCH(QString, smtp);
    // The TLS reason and the peer are passed with every code, although they appear in the texts
    // for 6 and 8 alone. The other rows thus also check that they do not leak into other reasons.
    const QString tls = QStringLiteral("Zertifikat ungültig: abgelaufen");
    const QString peer = QStringLiteral("mail.example.org:25");
    QCOMPARE(Pop3FailureReason(code, tls, peer), pop3);
    QCOMPARE(SmtpFailureReason(code, tls, peer), smtp);
}

QTEST_GUILESS_MAIN(MailEncodingTest)
#include "mail_encoding_test.moc"
