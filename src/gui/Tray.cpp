// The window's two modes: visible with the activity dot, or hidden behind the
// notification-area icon.
#include "UnitLark.h"

#include "SizedIcon.h"
#include "TBProcs.h"

#include <QCursor>
#include <QIcon>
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
        return {"PIC_GN", "Netlark (aktiv)"};
    case TActivityState::asError:
        return {"PIC_RT", "Netlark (Fehler)"};
    case TActivityState::asUncertain:
        return {"PIC_RT", "Netlark (unsicher)"};
    case TActivityState::asPause:
        break;
    }
    return {"PIC_SW", "Netlark (Pause)"};
}

// The 16 px picture under its plain name, the larger ones as "NAME-SIZE.png",
// so that panels of any height get a sharp picture.
QIcon trayIcon(const StateLook& look) {
    const QString base = QStringLiteral(":/icons/") + QLatin1String(look.icon);
    QList<std::pair<int, QString>> files{{16, base + QStringLiteral(".png")}};
    for (int size : {22, 24, 32, 48, 64, 128, 256})
        files.append({size, base + u'-' + QString::number(size) + QStringLiteral(".png")});
    return sizedPngIcon(files);
}

} // namespace

QIcon TFrmLark::ProgramIcon() {
    QList<std::pair<int, QString>> files;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        files.append({size, QStringLiteral(":/icons/netlark-%1.png").arg(size)});
    return sizedPngIcon(files);
}

// Each look is made once: a new icon would read its picture again.
QIcon TFrmLark::TrayIconOf(TActivityState state) {
    const StateLook look = lookOf(state);
    QIcon& icon = FTrayIcons[QLatin1String(look.icon)];
    if (icon.isNull())
        icon = trayIcon(look);
    return icon;
}

void TFrmLark::ShowActivity(TActivityState state, bool TrayOnly) {
    if (FCore.FInTray) {
        const StateLook look = lookOf(state);
        const QString tip = QLatin1String(look.tip);
        // The same look again would only have the panel redraw the icon.
        const QSystemTrayIcon* tray = TrayIconFind(this, 0);
        if (!tray || tray->toolTip() != tip)
            TrayIconModify(this, 0, TrayIconOf(state), tip);
    } else if (!TrayOnly) {
        ImageDot->setVisible(state == TActivityState::asActive);
    }
}

void TFrmLark::EnterTray() {
    const StateLook look = lookOf(TActivityState::asPause);
    if (TrayIconAdd(this, 0, TrayIconOf(TActivityState::asPause), QLatin1String(look.tip)) ||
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

void TFrmLark::BringToFront() {
    if (FCore.FInTray) {
        mOpenClick();
        return;
    }
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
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
