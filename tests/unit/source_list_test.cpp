// The fall-back order of several address sources, with the clock set by the test.
#include "core/address/SourceList.h"

#include <QTest>

using namespace Qt::StringLiterals;

// split() checks how the field becomes a list; rounds() plays whole update rounds and compares
// which sources were tried, and in what order.
class SourceListTest : public QObject {
    Q_OBJECT

private slots:
    void split_data();
    void split();
    void rounds_data();
    void rounds();
};

void SourceListTest::split_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("sources");

    QTest::newRow("one") << u"www.example.com/cgi-bin/test-cgi"_s
                         << QStringList{u"www.example.com/cgi-bin/test-cgi"_s};
    QTest::newRow("two with schemes")
        << u"https://a.example/ip http://b.example:8080/ip"_s
        << QStringList{u"https://a.example/ip"_s, u"http://b.example:8080/ip"_s};
    QTest::newRow("runs of blanks and tabs")
        << u"  a/ip \t b/ip  "_s << QStringList{u"a/ip"_s, u"b/ip"_s};
    // Duplicates are kept as separate entries, each with its own place in the order.
    QTest::newRow("the same twice") << u"a/ip a/ip"_s << QStringList{u"a/ip"_s, u"a/ip"_s};
    // An empty field still gives one entry, an empty one, so the list is never empty and current()
    // has something to return.
    QTest::newRow("empty") << QString() << QStringList{QString()};
    QTest::newRow("blanks only") << u"   "_s << QStringList{QString()};
}

void SourceListTest::split() {
    QFETCH(QString, field);
    QFETCH(QStringList, sources);
    const SourceList list(field);
    QCOMPARE(list.sources(), sources);
    QCOMPARE(list.current(), sources.first());
}

void SourceListTest::rounds_data() {
    QTest::addColumn<QString>("field");
    // Each round: the minute it starts at, then the sources that fail in it.
    QTest::addColumn<QStringList>("rounds");
    // Each round: the sources tried in order; "^" first when the round began
    // with a switch, "!" after a source that rests from its failure on.
    QTest::addColumn<QStringList>("tried");

    // With nothing to fall back to, four failures in a row bring neither a rest nor a switch.
    QTest::newRow("one source: always that one")
        << u"a"_s << QStringList{u"0 a"_s, u"5 a"_s, u"10 a"_s, u"15 a"_s, u"20"_s}
        << QStringList{u"a"_s, u"a"_s, u"a"_s, u"a"_s, u"a"_s};
    // In the second round b is marked as failing but never reached, because a succeeds first.
    QTest::newRow("fall back in order")
        << u"a b c"_s << QStringList{u"0 a b"_s, u"5 b"_s} << QStringList{u"a b c"_s, u"^a"_s};
    // When the last source fails there is no switch within the round; the return to a happens in
    // the next startRound, hence the "^".
    QTest::newRow("all fail: the next round begins at the first")
        << u"a b"_s << QStringList{u"0 a b"_s, u"5 a b"_s, u"10"_s}
        << QStringList{u"a b"_s, u"^a b"_s, u"^a"_s};
    // The third failure in a row, at minute 10, rests a until minute 70, so 69 still begins at b.
    // The success at 70 clears the row, and the failure at 75 counts as a first one again.
    QTest::newRow("rests after three rounds, back after the hour")
        << u"a b"_s
        << QStringList{u"0 a"_s, u"5 a"_s, u"10 a"_s, u"15 a"_s, u"69 a"_s, u"70"_s, u"75 a"_s}
        << QStringList{u"a b"_s, u"^a b"_s, u"^a! b"_s, u"b"_s, u"b"_s, u"^a"_s, u"a b"_s};
    // After the rest a single failure is enough: a fails at 70 and rests until 130.
    QTest::newRow("still failing after the hour: rests again at once")
        << u"a b"_s << QStringList{u"0 a"_s, u"5 a"_s, u"10 a"_s, u"70 a"_s, u"129 a"_s, u"130"_s}
        << QStringList{u"a b"_s, u"^a b"_s, u"^a! b"_s, u"^a! b"_s, u"b"_s, u"^a"_s};
    // Two failures, then a success at 10: the count begins again, and a rests only at 25, its
    // third failure since.
    QTest::newRow("a success ends the row")
        << u"a b"_s
        << QStringList{u"0 a"_s, u"5 a"_s, u"10"_s, u"15 a"_s, u"20 a"_s, u"25 a"_s, u"30 a"_s}
        << QStringList{u"a b"_s, u"^a b"_s, u"^a"_s, u"a b"_s, u"^a b"_s, u"^a! b"_s, u"b"_s};
    // b is tried only when a fails; a's success in between ends a's row, not b's.
    QTest::newRow("rounds without a try do not end the row")
        << u"a b c"_s << QStringList{u"0 a b"_s, u"5 b"_s, u"10 a b"_s, u"15 a b"_s, u"20 a b"_s}
        << QStringList{u"a b c"_s, u"^a"_s, u"a b c"_s, u"^a b! c"_s, u"^a! c"_s};
    // At minute 20 c fails while a and b rest, so the round ends there instead of falling back to
    // a resting source.
    QTest::newRow("resting sources in front are skipped")
        << u"a b c"_s << QStringList{u"0 a b"_s, u"5 a b"_s, u"10 a b"_s, u"15"_s, u"20 c"_s}
        << QStringList{u"a b c"_s, u"^a b c"_s, u"^a! b! c"_s, u"c"_s, u"c"_s};
    // From minute 15 on no source is left awake, and the full order is tried as if none rested.
    QTest::newRow("every source rests: none is skipped")
        << u"a b"_s
        << QStringList{u"0 a b"_s, u"5 a b"_s, u"10 a b"_s, u"15 a b"_s, u"20"_s, u"25 b"_s}
        << QStringList{u"a b"_s, u"^a b"_s, u"^a! b!"_s, u"^a! b!"_s, u"^a"_s, u"a"_s};
}

void SourceListTest::rounds() {
    QFETCH(QString, field);
    QFETCH(QStringList, rounds);
    QFETCH(QStringList, tried);

    SourceList list(field);
    // Time is passed in as an argument, so an arbitrary start will do and an hour of rest costs
    // the test no waiting.
    const SourceList::Clock::time_point start{};
    QStringList trace;
    for (const QString& round : rounds) {
        QStringList failing = round.split(u' ');
        // Taking the minute off the front leaves only the failing sources: "10 a b" becomes minute
        // 10 with a and b, and "20" leaves an empty list.
        const auto now = start + std::chrono::minutes(failing.takeFirst().toInt());
        QString line = list.startRound(now) ? u"^"_s : QString();
        for (qsizetype attempt = 0;; ++attempt) {
            // Stops a list that keeps switching, which would otherwise loop forever: a round may
            // try at most as many sources as there are.
            QVERIFY2(attempt < list.sources().size(), "a source tried twice in a round");
            // The name must be noted before reportFailure, which may move current() on to the next
            // source.
            line += list.current();
            if (!failing.contains(list.current())) {
                list.reportSuccess();
                break;
            }
            const SourceList::Failure failure = list.reportFailure(now);
            if (failure.rests)
                line += u'!';
            // No switch means no source is left for this round, so it ends without a success.
            if (!failure.switched)
                break;
            line += u' ';
        }
        trace << line;
    }
    // Comparing whole traces shows the complete sequence of rounds on failure, not just the first
    // wrong step.
    QCOMPARE(trace, tried);
}

QTEST_GUILESS_MAIN(SourceListTest)
#include "source_list_test.moc"
