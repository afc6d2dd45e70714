#include "LarkTimer.h"

LarkTimer::LarkTimer(QObject* parent)
    : QObject(parent) {
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &LarkTimer::timeout);
}

void LarkTimer::setEnabled(bool enabled) {
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (enabled)
        m_timer.start(m_interval);
    else
        m_timer.stop();
}

void LarkTimer::setInterval(int msec) {
    if (msec == m_interval)
        return;
    m_interval = msec;
    if (m_enabled)
        m_timer.start(m_interval);
}
