#pragma once

#include <QEvent>
#include <QIcon>
#include <QString>
#include <QSystemTrayIcon>

class QWidget;

// The notification-area icon of a window, identified by the window and a
// number. Mouse actions on it reach the window as a TrayIconEvent.
bool TrayIconAdd(QWidget* window, quint16 id, const QIcon& icon, const QString& tip);
bool TrayIconModify(QWidget* window, quint16 id, const QIcon& icon, const QString& tip);
bool TrayIconDelete(QWidget* window, quint16 id);

// The icon itself while it exists, else nullptr.
QSystemTrayIcon* TrayIconFind(QWidget* window, quint16 id);

// Test seam: pretend that a notification area exists (or not); by default the
// desktop decides.
void TraySetAvailableForTests(std::optional<bool> available);

class TrayIconEvent : public QEvent {
public:
    static constexpr QEvent::Type Type = static_cast<QEvent::Type>(QEvent::User + 1000);
    explicit TrayIconEvent(QSystemTrayIcon::ActivationReason reason)
        : QEvent(Type)
        , m_reason(reason) {}
    QSystemTrayIcon::ActivationReason reason() const { return m_reason; }

private:
    QSystemTrayIcon::ActivationReason m_reason;
};
