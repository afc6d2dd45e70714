#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

// A 50 ms timer on the event loop that keeps how late it fired at most: for
// that long the loop stood still.
class LoopProbe {
public:
    // How late the timer may fire while the loop goes on.
    static constexpr qint64 MaxLateMs = 200;

    LoopProbe() {
        m_timer.setInterval(50);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            const qint64 now = m_clock.elapsed();
            m_late = std::max(m_late, now - m_last - m_timer.interval());
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }

    // The longest stand-still so far, the one up to now included.
    qint64 late() const {
        return std::max(m_late, m_clock.elapsed() - m_last - m_timer.interval());
    }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_late = 0;
};
