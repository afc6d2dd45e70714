/*
 * Keeps at most one live tray icon per pair of window and number in a static registry, and passes
 * each activation to the window as a posted TrayIconEvent. Adding comes first: modifying and
 * deleting look the icon up and return false when there is none. The window is the icon's parent,
 * so an icon destroyed with it reads as null through its QPointer.
 */
#include "gui/TBProcs.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QWidget>

namespace {

using IconKey = std::pair<QWidget*, quint16>;

QHash<IconKey, QPointer<QSystemTrayIcon>>& icons() {
    static QHash<IconKey, QPointer<QSystemTrayIcon>> registry;
    return registry;
}

std::optional<bool>& availableOverride() {
    static std::optional<bool> value;
    return value;
}

bool trayAvailable() {
    return availableOverride().value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

} // namespace

void TraySetAvailableForTests(std::optional<bool> available) {
    availableOverride() = available;
}

QSystemTrayIcon* TrayIconFind(QWidget* window, quint16 id) {
    return icons().value({window, id}).data();
}

bool TrayIconAdd(QWidget* window, quint16 id, const QIcon& icon, const QString& tip) {
    if (!trayAvailable() || TrayIconFind(window, id))
        return false;
    auto* tray = new QSystemTrayIcon(icon, window);
    tray->setToolTip(tip);
    QObject::connect(tray, &QSystemTrayIcon::activated, window,
                     [window](QSystemTrayIcon::ActivationReason reason) {
                         QCoreApplication::postEvent(window, new TrayIconEvent(reason));
                     });
    // insert() replaces the value of an existing key, so an entry whose icon is already gone is
    // overwritten.
    icons().insert({window, id}, tray);
    tray->show();
    return true;
}

bool TrayIconModify(QWidget* window, quint16 id, const QIcon& icon, const QString& tip) {
    QSystemTrayIcon* tray = TrayIconFind(window, id);
    if (!tray)
        return false;
    tray->setIcon(icon);
    tray->setToolTip(tip);
    return true;
}

bool TrayIconDelete(QWidget* window, quint16 id) {
    QSystemTrayIcon* tray = TrayIconFind(window, id);
    icons().remove({window, id});
    if (!tray)
        return false;
    delete tray;
    return true;
}
