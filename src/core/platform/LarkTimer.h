#pragma once

#include <QObject>
#include <QTimer>

// The old toolkit's timer: a Tag beside it, an interval of 1000 ms until one is
// set, and assigning Enabled or Interval the value it already has does not
// restart the running period (a new interval does).
class LarkTimer : public QObject {
    Q_OBJECT
public:
    explicit LarkTimer(QObject* parent = nullptr);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    int interval() const { return m_interval; }
    void setInterval(int msec);
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

signals:
    void timeout();

private:
    QTimer m_timer;
    bool m_enabled = false;
    int m_interval = 1000;
    int m_tag = 0;
};
