#include "core/platform/LarkTimer.h"

#include <algorithm>
#include <limits>

LarkTimer::LarkTimer(QObject* parent)
    : QObject(parent) {
    m_timer.setTimerType(Qt::CoarseTimer);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &LarkTimer::fire);
}

void LarkTimer::start() {
    ++m_generation;
    m_batch = 1;
    m_nextTick.setRemainingTime(m_interval, Qt::PreciseTimer);
    m_timer.start(m_interval);
}

void LarkTimer::setEnabled(bool enabled) {
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (enabled)
        start();
    else
        m_timer.stop();
}

void LarkTimer::setInterval(int msec) {
    if (msec == m_interval)
        return;
    m_interval = msec;
    if (m_enabled)
        start();
}

void LarkTimer::setTag(int tag) {
    if (tag == m_tag)
        return;
    m_tag = tag;
    // The ticks of another step are its own: the rest of a batch being
    // delivered is dropped, and a pending one comes back to the next tick.
    ++m_generation;
    skipTo(1);
}

qint64 LarkTimer::untilNextTick() {
    // Ticks slept through belong to the batch that a new one replaces.
    while (m_interval > 0 && m_nextTick.hasExpired())
        m_nextTick += m_interval;
    return m_nextTick.remainingTime();
}

qint64 LarkTimer::untilTick(int ticks) const {
    qint64 first = m_nextTick.remainingTime();
    while (m_interval > 0 && first < 0)
        first += m_interval;
    return first + qint64(std::max(ticks, 1) - 1) * m_interval;
}

void LarkTimer::skipTo(int ticks) {
    if (!m_enabled || (ticks <= 1 && m_batch == 1))
        return;
    const qint64 first = untilNextTick();
    // A wait that the timer cannot hold is made in several batches.
    const qint64 fits = (std::numeric_limits<int>::max() - first) / std::max(m_interval, 1) + 1;
    m_batch = int(std::clamp<qint64>(ticks, 1, fits));
    m_timer.start(int(first + qint64(m_batch - 1) * m_interval));
}

void LarkTimer::fire() {
    const int ticks = m_batch;
    m_batch = 1;
    m_nextTick.setRemainingTime(m_interval, Qt::PreciseTimer);
    m_timer.start(m_interval);
    const quint64 generation = m_generation;
    for (int i = 0; i < ticks && m_enabled && generation == m_generation; ++i)
        emit timeout();
}
