#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

// The old toolkit's timer: a Tag beside it, an interval of 1000 ms until one is
// set, and assigning Enabled or Interval the value it already has does not
// restart the running period (a new interval does).
//
// A countdown need not wake the program on every tick: skipTo(n) sleeps
// through the next n - 1 ticks and delivers them, in order, together with the
// n-th; skipTo(1) brings the next tick back. Any restart, a stop or a new tag
// ends a batch, pending or being delivered.
class LarkTimer : public QObject {
    Q_OBJECT
public:
    explicit LarkTimer(QObject* parent = nullptr);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    int interval() const { return m_interval; }
    void setInterval(int msec);
    int tag() const { return m_tag; }
    void setTag(int tag);
    void skipTo(int ticks);
    // Milliseconds from now to the given tick, the next one being 1.
    qint64 untilTick(int ticks) const;

signals:
    void timeout();

private:
    void start();
    void fire();
    qint64 untilNextTick();

    QTimer m_timer;
    QDeadlineTimer m_nextTick; // when the next tick is due, batched or not
    bool m_enabled = false;
    int m_interval = 1000;
    int m_tag = 0;
    int m_batch = 1;          // ticks the next wake delivers
    quint64 m_generation = 0; // a change ends a batch being delivered
};
