// The timer's batched ticks: how many timeouts one wake delivers, and what
// ends a batch.
#include "core/platform/LarkTimer.h"

#include <QSignalSpy>
#include <QTest>

class LarkTimerTest : public QObject {
    Q_OBJECT

private slots:
    void skipTo_data();
    void skipTo();
    void skipToIsNothingWhileStopped();
};

namespace {

enum class During { Nothing, StopInFirst, RestartInFirst, NewTagBefore, OneBefore };

} // namespace

Q_DECLARE_METATYPE(During)

void LarkTimerTest::skipTo_data() {
    QTest::addColumn<int>("ticks");
    QTest::addColumn<During>("during");
    // Timeouts seen when the first wake has been delivered, and after the next
    // wake; -1: no further wake comes.
    QTest::addColumn<int>("atFirstWake");
    QTest::addColumn<int>("atNextWake");

    QTest::newRow("one: every tick wakes") << 1 << During::Nothing << 1 << 2;
    QTest::newRow("three in one wake, then one a wake") << 3 << During::Nothing << 3 << 4;
    QTest::newRow("stop inside the first") << 3 << During::StopInFirst << 1 << -1;
    QTest::newRow("restart inside the first") << 3 << During::RestartInFirst << 1 << 2;
    QTest::newRow("new tag before the batch") << 3 << During::NewTagBefore << 1 << 2;
    QTest::newRow("one again before the batch") << 3 << During::OneBefore << 1 << 2;
}

void LarkTimerTest::skipTo() {
    QFETCH(int, ticks);
    QFETCH(During, during);
    QFETCH(int, atFirstWake);
    QFETCH(int, atNextWake);

    constexpr int Interval = 100;
    LarkTimer timer;
    QSignalSpy spy(&timer, &LarkTimer::timeout);
    int seen = 0;
    connect(&timer, &LarkTimer::timeout, this, [&] {
        if (++seen != 1)
            return;
        if (during == During::StopInFirst)
            timer.setEnabled(false);
        else if (during == During::RestartInFirst)
            timer.setInterval(Interval + 10);
    });
    timer.setInterval(Interval);
    timer.setEnabled(true);
    timer.skipTo(ticks);
    if (during == During::NewTagBefore)
        timer.setTag(7);
    else if (during == During::OneBefore)
        timer.skipTo(1);

    // A batch is emitted from one timer event, so the spy has all of it (and
    // nothing earlier) when its wait returns.
    QVERIFY(spy.wait(20 * Interval));
    QCOMPARE(spy.size(), atFirstWake);
    if (atNextWake < 0) {
        QTest::qWait(5 * Interval);
        QCOMPARE(spy.size(), atFirstWake);
        return;
    }
    QVERIFY(spy.wait(20 * Interval));
    QCOMPARE(spy.size(), atNextWake);
}

void LarkTimerTest::skipToIsNothingWhileStopped() {
    LarkTimer timer;
    QSignalSpy spy(&timer, &LarkTimer::timeout);
    timer.setInterval(50);
    timer.skipTo(3);
    timer.setEnabled(true);
    QVERIFY(spy.wait(2000));
    QCOMPARE(spy.size(), 1);
}

QTEST_GUILESS_MAIN(LarkTimerTest)
#include "lark_timer_test.moc"
