// The window's two modes: visible with the activity dot, or hidden behind the
// notification-area icon.
#include "UnitLark.h"

#include "TBProcs.h"

#include <QCursor>
#include <QLabel>
#include <QMenu>

namespace {

struct StateLook {
    const char* icon;
    const char* tip;
};

StateLook lookOf(TActivityState state) {
    switch (state) {
    case TActivityState::asActive:
        return {":/icons/PIC_GN.png", "Netlark (aktiv)"};
    case TActivityState::asError:
        return {":/icons/PIC_RT.png", "Netlark (Fehler)"};
    case TActivityState::asUncertain:
        return {":/icons/PIC_RT.png", "Netlark (unsicher)"};
    case TActivityState::asPause:
        break;
    }
    return {":/icons/PIC_SW.png", "Netlark (Pause)"};
}

} // namespace

void TFrmLark::ShowActivity(TActivityState state, bool TrayOnly) {
    if (FCore.FInTray) {
        const StateLook look = lookOf(state);
        TrayIconModify(this, 0, QIcon(QLatin1String(look.icon)), QLatin1String(look.tip));
    } else if (!TrayOnly) {
        ImageDot->setVisible(state == TActivityState::asActive);
    }
}

void TFrmLark::EnterTray() {
    const StateLook look = lookOf(TActivityState::asPause);
    if (TrayIconAdd(this, 0, QIcon(QLatin1String(look.icon)), QLatin1String(look.tip)) ||
        TrayIconFind(this, 0))
        hide();
    else
        showMinimized(); // no notification area: hiding would leave no way back
}

void TFrmLark::mOpenClick() {
    FCore.LeaveTray();
    showNormal();
    raise();
    activateWindow();
    TrayIconDelete(this, 0);
    FormActivate();
}

void TFrmLark::mEndClick() {
    TrayIconDelete(this, 0);
    close();
}

void TFrmLark::WMTrayIcon(int reason) {
    switch (static_cast<QSystemTrayIcon::ActivationReason>(reason)) {
    case QSystemTrayIcon::DoubleClick:
        mOpenClick();
        break;
    case QSystemTrayIcon::Context:
        activateWindow();
        PopupTray->popup(QCursor::pos());
        break;
    default:
        break;
    }
}

void TFrmLark::changeEvent(QEvent* event) {
    // Without a notification area the hidden mode is a minimised window; the
    // user restoring it leaves that mode as the icon's "Öffnen" would.
    if (event->type() == QEvent::WindowStateChange && FCore.FInTray && !TrayIconFind(this, 0) &&
        !(windowState() & Qt::WindowMinimized) && isVisible())
        mOpenClick();
    QMainWindow::changeEvent(event);
}
