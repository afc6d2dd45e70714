// Password scrambling and the interval field.
#include "core/platform/Win1252.h"
#include "core/settings/Interval.h"
#include "core/settings/Scramble.h"

#include <QTest>

// Checks two independent pairs of functions by their results alone. Scrambling must be reversible,
// keep the length and give storable text. The interval functions must turn typed minutes and
// seconds into a padded text and a number of ten-second ticks, so "5" becomes five minutes, or 30
// ticks.
class AppCoreTest : public QObject {
    Q_OBJECT
private slots:
    void scrambleRoundTripsEveryCode();
    void scrambledTextHasNoControlCharacters();
    void scrambleKeepsLengthAndHidesText();
    void normaliseInterval_data();
    void normaliseInterval();
    void formatInterval_data();
    void formatInterval();
};

void AppCoreTest::scrambleRoundTripsEveryCode() {
    // Every code at every position of the shift cycle, the small codes included.
    for (int offset = 0; offset < 8; ++offset) {
        // The leading letters move every code along by one place per round: code 32 stands at
        // index 0 in the first round and at index 7 in the last.
        QByteArray bytes(offset, 'a');
        for (int code = 32; code < 256; ++code)
            bytes.append(char(code));
        const QString plain = fromWin1252(bytes);
        QCOMPARE(UnscramblePassword(ScramblePassword(plain)), plain);
    }
    QCOMPARE(ScramblePassword(QString()), QString());
    QCOMPARE(UnscramblePassword(QString()), QString());
}

void AppCoreTest::scrambledTextHasNoControlCharacters() {
    QByteArray bytes;
    for (int round = 0; round < 3; ++round)
        for (int code = 32; code < 256; ++code)
            bytes.append(char(code));
    // The text goes back to Windows-1252 because the rule is about byte values. Without the cast,
    // a signed char would make code 200 negative and fail the comparison.
    for (const char c : toWin1252(ScramblePassword(fromWin1252(bytes))))
        QVERIFY(static_cast<unsigned char>(c) >= 32);
}

void AppCoreTest::scrambleKeepsLengthAndHidesText() {
    const QString plain = QStringLiteral("geheim");
    const QString stored = ScramblePassword(plain);
    QCOMPARE(stored.size(), plain.size());
    QVERIFY(stored != plain);
    // A running shift: equal characters are stored differently.
    const QString same = ScramblePassword(QStringLiteral("aaaa"));
    // One differing pair of neighbours is enough, so the test does not depend on the exact shifts.
    QVERIFY(same[0] != same[1] || same[1] != same[2]);
}

void AppCoreTest::normaliseInterval_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("ticks");
    // One tick is ten seconds, so 5 minutes are 300 seconds or 30 ticks. The text is padded with
    // blanks to six characters.
    QTest::newRow("minutes only") << "5"
                                  << "  5:00" << 30;
    // A single digit counts as plain seconds: 5 is rounded up to 10, and 70 seconds make 7 ticks.
    QTest::newRow("one digit seconds") << "1:5"
                                       << "  1:10" << 7;
    QTest::newRow("seconds round up to a minute") << "2:57"
                                                  << "  3:00" << 18;
    // Zero is raised to one tick, so an interval is never empty.
    QTest::newRow("shortest interval") << "0:0"
                                       << "  0:10" << 1;
    QTest::newRow("two hours") << "120:00"
                               << "120:00" << 720;
    // Below 55 the seconds stay in the minute; from 55 they make the next one.
    QTest::newRow("50 seconds stay") << "5:50"
                                     << "  5:50" << 35;
    QTest::newRow("52 seconds round down to 50") << "5:52"
                                                 << "  5:50" << 35;
    QTest::newRow("54 seconds round down to 50") << "5:54"
                                                 << "  5:50" << 35;
    QTest::newRow("55 seconds make the next minute") << "5:55"
                                                     << "  6:00" << 36;
    QTest::newRow("59 seconds make the next minute") << "5:59"
                                                     << "  6:00" << 36;
    QTest::newRow("54 seconds of minute 0") << "0:54"
                                            << "  0:50" << 5;
    QTest::newRow("55 seconds of minute 0") << "0:55"
                                            << "  1:00" << 6;
    QTest::newRow("seconds round down") << "1:04"
                                        << "  1:00" << 6;
    // Only the unreadable part is replaced: the minutes become 10, the 30 seconds stay, and 630
    // seconds make 63 ticks.
    QTest::newRow("minutes not a number") << "x:30"
                                          << " 10:30" << 63;
    // Unreadable seconds count as 0 and leave the minutes alone.
    QTest::newRow("seconds not a number") << "3:x"
                                          << "  3:00" << 18;
    // Padded text, as these functions produce it, must be accepted as input again.
    QTest::newRow("leading blanks") << "  7:45"
                                    << "  7:50" << 47;
    QTest::newRow("halves up") << "0:25"
                               << "  0:30" << 3;
    // The third digit is dropped before the value is read: 309 becomes 30, giving 90 seconds or 9
    // ticks.
    QTest::newRow("only two seconds digits") << "1:309"
                                             << "  1:30" << 9;
    // Refused minutes bring the default of ten minutes.
    QTest::newRow("negative minutes are refused") << "-3:00"
                                                  << " 10:00" << 60;
    // Six ticks a minute would give 5999999994, more than 32 bits hold, so the default of ten
    // minutes is used.
    QTest::newRow("minutes beyond the tick range") << "999999999"
                                                   << " 10:00" << 60;
    QTest::newRow("empty") << ""
                           << " 10:00" << 60;
}

void AppCoreTest::normaliseInterval() {
    QFETCH(QString, typed);
    const NormalisedInterval result = NormaliseInterval(typed);
    QTEST(result.text, "text");
    QTEST(int(result.ticks), "ticks");
}

void AppCoreTest::formatInterval_data() {
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QString>("text");
    QTest::newRow("default") << 30 << "  5:00";
    QTest::newRow("tens") << 63 << " 10:30";
    // 6001 ticks are 60010 seconds, or 1000 minutes and 10 seconds. The seven characters show that
    // six is a minimum width and nothing is cut.
    QTest::newRow("wide") << 6001 << "1000:10";
}

void AppCoreTest::formatInterval() {
    QFETCH(int, ticks);
    QTEST(FormatInterval(ticks), "text");
}

// No application object is made, as plain text functions need none.
QTEST_APPLESS_MAIN(AppCoreTest)
#include "app_core.moc"
