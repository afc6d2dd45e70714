// The mail module's text transformations and the mail step's reason texts.
#include "MailEncoding.h"
#include "MailLine.h"
#include "MailStep.h"

#include <QLocale>
#include <QTest>
#include <QTimeZone>

// Checks the mail text functions against fixed tables of input and expected bytes: base64 both
// ways, header words, line wrapping, dates, attachment batches and the German reason texts. Each
// _data method fills the rows that the test of the same name then runs through one by one. Most
// tests compare exact bytes; long wrapped prose and attachments are checked by their properties
// instead, by undoing the transformation and comparing with the input. The test of the locale
// changes a setting of the whole process and puts it back itself.
class MailEncodingTest : public QObject {
    Q_OBJECT

private slots:
    void encodeBase64_data();
    void encodeBase64();
    void decodeBase64_data();
    void decodeBase64();
    void encodeHeaderText_data();
    void encodeHeaderText();
    void wrapMailLine_data();
    void wrapMailLine();
    void formatMailDate_data();
    void formatMailDate();
    void formatMailDateIgnoresTheLocale();
    void attachmentBatches_data();
    void attachmentBatches();
    void failureReasons_data();
    void failureReasons();
};

void MailEncodingTest::encodeBase64_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("one byte") << QByteArray("M") << QByteArray("TQ==");
    QTest::newRow("two bytes") << QByteArray("Ma") << QByteArray("TWE=");
    QTest::newRow("three bytes") << QByteArray("Man") << QByteArray("TWFu");
    // Bytes above 127 must be taken as unsigned. FF FE E4 splits into the six-bit values 63, 63,
    // 59 and 36, which are "/", "/", "7" and "k".
    QTest::newRow("high bytes") << QByteArray("\xff\xfe\xe4") << QByteArray("//7k");
    // 100 bytes become 136 characters, well past the usual length of a mail line, and still no
    // line break may appear.
    QTest::newRow("long, one line") << QByteArray(100, 'x') << QByteArray(100, 'x').toBase64();
}

void MailEncodingTest::encodeBase64() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, encoded);
    QCOMPARE(EncodeBase64(text), encoded);
    QVERIFY(!EncodeBase64(text).contains('\n'));
}

void MailEncodingTest::decodeBase64_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("decoded");
    QTest::newRow("prompt") << QByteArray("VXNlcm5hbWU6") << QByteArray("Username:");
    QTest::newRow("prompt with CR LF") << QByteArray("VXNlcm5hbWU6\r\n") << QByteArray("Username:");
    // Tab, 01 and 14 hex (20) all vanish from the input. The literal is split because the "c"
    // after \x14 would otherwise be read as another hex digit.
    QTest::newRow("tab and bytes up to 20 skipped") << QByteArray("\tVX\x01Nl\x14"
                                                                  "cm5hbWU6")
                                                    << QByteArray("Username:");
    // The three letters carry 18 bits, enough for two bytes; the two bits left over are dropped.
    QTest::newRow("= anywhere ignored") << QByteArray("T=W=E=") << QByteArray("Ma");
    QTest::newRow("padding") << QByteArray("TQ==") << QByteArray("M");
    // A space is no separator: it counts as the value 0.
    QTest::newRow("space is zero") << QByteArray("TW F") << QByteArray("M`\x05", 3);
    // 15 hex is 21, the first value that is no longer skipped. Four zero values of six bits make
    // three zero bytes, so this row and the one with the tab fix the limit from both sides.
    QTest::newRow("byte 21 is zero") << QByteArray("\x15\x15\x15\x15") << QByteArray(3, '\0');
    // The fifth letter adds only six bits, too few for another byte.
    QTest::newRow("left-over bits dropped") << QByteArray("TWFuT") << QByteArray("Man");
}

void MailEncodingTest::decodeBase64() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, decoded);
    QCOMPARE(DecodeBase64(text), decoded);
}

void MailEncodingTest::encodeHeaderText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("plain") << QByteArray("Netlark <a@b.de>") << QByteArray("Netlark <a@b.de>");
    QTest::newRow("at the start") << QByteArray("\xc4rger")
                                  << QByteArray("=?iso-8859-1?Q?=C4rger?=");
    // Each word with a high byte becomes an encoded word of its own, and the space between them
    // stays outside as plain text.
    QTest::newRow("in the middle, two words")
        << QByteArray("J\xf6rg M\xfcller")
        << QByteArray("=?iso-8859-1?Q?J=F6rg?= =?iso-8859-1?Q?M=FCller?=");
    QTest::newRow("at the end of the text")
        << QByteArray("Gr\xfc\xdf") << QByteArray("=?iso-8859-1?Q?Gr=FC=DF?=");
    QTest::newRow("only the words with high bytes")
        << QByteArray("IP ist f\xfcr heute") << QByteArray("IP ist =?iso-8859-1?Q?f=FCr?= heute");
    QTest::newRow("? = _ kept inside a word")
        << QByteArray("a?=_\xe9") << QByteArray("=?iso-8859-1?Q?a?=_=E9?=");
    // Both spaces survive; the empty stretch between them is not treated as a word.
    QTest::newRow("double space") << QByteArray("\xe4  b") << QByteArray("=?iso-8859-1?Q?=E4?=  b");
}

void MailEncodingTest::encodeHeaderText() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, encoded);
    QCOMPARE(EncodeHeaderText(text), encoded);
}

void MailEncodingTest::wrapMailLine_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("wrapped");
    const QByteArray a39(39, 'a');
    const QByteArray b40(40, 'b');
    // 39 + 1 + 39 characters: the longest line in the table that has a space and still stays
    // whole.
    QTest::newRow("79 characters")
        << a39 + ' ' + QByteArray(39, 'b') << a39 + ' ' + QByteArray(39, 'b');
    // One character more, and the line breaks. The space stays at the end of the first line and CR
    // LF goes behind it, so removing CR LF restores the text.
    QTest::newRow("80 characters, space at 40") << a39 + ' ' + b40 << a39 + " \r\n" + b40;
    QTest::newRow("80 characters, no space") << QByteArray(80, 'x') << QByteArray(80, 'x');
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // No space before column 80: the line breaks behind the first space after.
    QTest::newRow("long word, then a space")
        << QByteArray(90, 'x') + " tail" << QByteArray(90, 'x') + " \r\ntail";
    const QByteArray word = "word ";
    QByteArray prose;
    for (int i = 0; i < 40; ++i)
        prose += word;
    // An empty expectation for a line that is not empty tells wrapMailLine() to check the general
    // rules instead of exact bytes.
    QTest::newRow("prose of 200 characters") << prose << QByteArray();
}

void MailEncodingTest::wrapMailLine() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, wrapped);
    const QByteArray result = WrapMailLine(line);
    // The row with the empty line also expects an empty result, so it needs the second condition
    // to be compared exactly.
    if (!wrapped.isEmpty() || line.isEmpty()) {
        QCOMPARE(result, wrapped);
        return;
    }
    // Only CR LF pairs behind spaces are added; every line stays short.
    QByteArray rejoined = result;
    rejoined.replace("\r\n", "");
    QCOMPARE(rejoined, line);
    const QList<QByteArray> lines = result.split('\n');
    QVERIFY(lines.size() >= 3);
    // The last piece is left out because no CR LF follows it.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        QVERIFY(lines[i].endsWith(" \r"));
        // The split at LF leaves the CR on the piece, so 82 allows 81 characters of text,
        // including the space at the end.
        QVERIFY2(lines[i].size() <= 82, lines[i].constData());
    }
}

void MailEncodingTest::formatMailDate_data() {
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QByteArray>("text");
    // A fixed offset from UTC makes the expected text independent of the time zone of the machine
    // that runs the test.
    const auto at = [](int y, int m, int d, int h, int mi, int s, int offsetSeconds) {
        return QDateTime(QDate(y, m, d), QTime(h, mi, s), QTimeZone(offsetSeconds));
    };
    QTest::newRow("March, +0100") << at(2002, 3, 5, 14, 3, 7, 3600)
                                  << QByteArray("Tue, 05 Mar 2002 14:03:07 +0100");
    QTest::newRow("May, +0200") << at(2024, 5, 1, 9, 0, 0, 7200)
                                << QByteArray("Wed, 01 May 2024 09:00:00 +0200");
    QTest::newRow("January, UTC") << at(2025, 1, 4, 23, 59, 59, 0)
                                  << QByteArray("Sat, 04 Jan 2025 23:59:59 +0000");
    // The offset is -12600 seconds. The sign must be taken off before dividing into 3 hours and 30
    // minutes, so that it appears once in front.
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
    // A default-constructed QLocale takes on the current default, which makes this the copy to
    // restore later.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // No time zone is given, so this is local time and its offset depends on the machine; the
    // expected zone is worked out below.
    const QDateTime local(QDate(2002, 3, 5), QTime(14, 3, 7));
    const QByteArray text = FormatMailDate(local);
    // Restored before the first check, because a failing QVERIFY2 leaves the function at once and
    // the later tests would run with the German default.
    QLocale::setDefault(previous);
    QVERIFY2(text.startsWith("Tue, 05 Mar 2002 14:03:07 "), text.constData());
    // Whole minutes: an offset of -12600 seconds gives -210, from which the lines below build "-",
    // "03" and "30".
    const int offset = local.offsetFromUtc() / 60;
    const QByteArray zone = QByteArray(offset < 0 ? "-" : "+") +
                            QByteArray::number(qAbs(offset) / 60).rightJustified(2, '0') +
                            QByteArray::number(qAbs(offset) % 60).rightJustified(2, '0');
    // "Tue, 05 Mar 2002 14:03:07 " is 26 characters long, so the zone starts there.
    QCOMPARE(text.mid(26), zone);
}

// A full line encodes 54 bytes as 72 characters, and a batch takes up to 32 lines, or 1728 bytes.
// One byte beyond a full line yields four characters ending in "==", two bytes yield four ending
// in "=".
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
    // Seven is odd, so the pattern runs through all 256 byte values before it repeats. Lines lost
    // or swapped would show when the content is compared.
    for (int i = 0; i < size; ++i)
        content[i] = char(i * 7 + 3);

    const QList<QByteArray> batches = AttachmentBatches(content);
    // Must hold before the loop, which uses b as an index into linesPerBatch; a failing QCOMPARE
    // returns from the test.
    QCOMPARE(batches.size(), linesPerBatch.size());
    QByteArray encoded;
    for (qsizetype b = 0; b < batches.size(); ++b) {
        // CR LF stands between the lines of a batch and not behind the last one.
        QVERIFY(!batches[b].endsWith("\r\n"));
        const QList<QByteArray> lines = batches[b].split('\n');
        QCOMPARE(lines.size(), linesPerBatch[b]);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QByteArray line = lines[i];
            if (i + 1 < lines.size()) {
                QVERIFY(line.endsWith('\r'));
                line.chop(1);
            }
            // Only the last line of the last batch may be short. The last line of an earlier batch
            // has to be full like the others.
            const bool last = b + 1 == batches.size() && i + 1 == lines.size();
            if (!last) {
                QCOMPARE(line.size(), 72);
            } else {
                QVERIFY(line.size() >= 4 && line.size() <= 72);
                // The second condition keeps "==" from passing where a single "=" is expected,
                // since both end in "=".
                if (!lastLineEnd.isEmpty())
                    QVERIFY(line.endsWith(lastLineEnd) && !line.endsWith("=" + lastLineEnd));
            }
            encoded += line;
        }
    }
    // Decoding the joined lines works because padding can occur only at the very end.
    QCOMPARE(QByteArray::fromBase64(encoded), content);
}

// Codes 1 to 5 are shared numbers whose text may differ by protocol, while -2 to -4 have a text
// for SMTP only. The rows 9 and -5 lie just outside the known codes and get the general text.
void MailEncodingTest::failureReasons_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("pop3");
    QTest::addColumn<QString>("smtp");
    const QString undefined = QStringLiteral("undefinierter Fehler");
    QTest::newRow("1") << 1 << "Passwort falsch"
                       << "Übertragungsfehler";
    QTest::newRow("2") << 2 << "Konto unbekannt" << undefined;
    QTest::newRow("3") << 3 << "Server nicht erreicht"
                       << "Server nicht erreicht";
    QTest::newRow("4") << 4 << "keine Netzwerksverbindung"
                       << "keine Netzwerksverbindung";
    QTest::newRow("5") << 5 << "fehlende POP3-Parameter"
                       << "fehlende SMTP-Parameter";
    QTest::newRow("-1") << -1 << undefined << undefined;
    QTest::newRow("-2") << -2 << undefined << "Empfänger nicht akzeptiert";
    QTest::newRow("-3") << -3 << undefined << "Absender nicht akzeptiert";
    QTest::newRow("-4") << -4 << undefined << "Authentifizierung unzureichend";
    // The handshake's own reason.
    QTest::newRow("6") << 6 << "Zertifikat ungültig: abgelaufen"
                       << "Zertifikat ungültig: abgelaufen";
    QTest::newRow("7") << 7 << "Server bietet kein STLS an"
                       << "Server bietet kein STARTTLS an";
    // The server whose reply was too long.
    QTest::newRow("8") << 8 << "Antwort von mail.example.org:25 zu lang"
                       << "Antwort von mail.example.org:25 zu lang";
    QTest::newRow("9") << 9 << undefined << undefined;
    QTest::newRow("-5") << -5 << undefined << undefined;
}

void MailEncodingTest::failureReasons() {
    QFETCH(int, code);
    QFETCH(QString, pop3);
    QFETCH(QString, smtp);
    // Both texts are passed with every code, so the rows also show that only 6 uses the TLS reason
    // and only 8 the server's name.
    const QString tls = QStringLiteral("Zertifikat ungültig: abgelaufen");
    const QString peer = QStringLiteral("mail.example.org:25");
    QCOMPARE(Pop3FailureReason(code, tls, peer), pop3);
    QCOMPARE(SmtpFailureReason(code, tls, peer), smtp);
}

QTEST_GUILESS_MAIN(MailEncodingTest)
#include "mail_encoding_test.moc"
