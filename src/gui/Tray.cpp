// The window's two modes: visible with the activity dot, or hidden behind the
// notification-area icon.
#include "gui/UnitLark.h"

#include "gui/SizedIcon.h"
#include "gui/TBProcs.h"

#include <QCursor>
#include <QDateTime>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QTimer>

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

// The status bar's words for automatic mode; left: ms to the next check.
QString automatLine(TAutomat state, qint64 left) {
    switch (state) {
    case TAutomat::Waiting: {
        // Whole seconds, rounded up: 0:00 only when the check is due.
        const qint64 seconds = std::max<qint64>(0, (left + 999) / 1000);
        return QStringLiteral("Zeitautomatik: nächste Prüfung in %1:%2")
            .arg(seconds / 60)
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    case TAutomat::Checking:
        return QStringLiteral("Zeitautomatik: Prüfung läuft");
    case TAutomat::Halted:
        return QStringLiteral("Zeitautomatik: angehalten, Einstellungen prüfen");
    case TAutomat::Off:
        break;
    }
    return QString();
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
    if (FCore.InTray()) {
        const StateLook look = lookOf(state);
        const QString tip = TrayTip(QLatin1String(look.tip));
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
    if (TrayIconAdd(this, 0, TrayIconOf(TActivityState::asPause),
                    TrayTip(QLatin1String(look.tip))) ||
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
    if (FCore.InTray()) {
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

void TFrmLark::mCheckNowClick() {
    FCore.CheckNow();
}

void TFrmLark::mAutomatClick() {
    if (FCore.AutoMode()) {
        FCore.StopAutomatic();
        FCore.AddStatusMsg(0, QStringLiteral("+Zeitautomatik angehalten"));
    } else {
        FCore.BtnActionClick(FCore.InTray() ? TChainKind::ckAutomaticHidden
                                            : TChainKind::ckAutomatic);
    }
}

QString TFrmLark::TrayTip(const QString& activityTip) const {
    QString line = automatLine(FAutomat, 0);
    if (FAutomat == TAutomat::Waiting)
        line = QStringLiteral("Zeitautomatik: nächste Prüfung um ") +
               QDateTime::fromMSecsSinceEpoch(FAutomatDue).toString(QStringLiteral("hh:mm"));
    return line.isEmpty() ? activityTip : activityTip + u'\n' + line;
}

void TFrmLark::ShowAutomat(TAutomat state, qint64 due) {
    FAutomat = state;
    FAutomatDue = due;
    const bool on = state != TAutomat::Off;
    mCheckNow->setEnabled(on);
    mAutomat->setText(on ? QStringLiteral("&Zeitautomatik anhalten")
                         : QStringLiteral("&Zeitautomatik starten"));
    AutomatText->setVisible(on);
    CountdownTick();
    // The tip is written now and kept until the next change: a hidden
    // window does not wake to count down.
    if (const QSystemTrayIcon* tray = TrayIconFind(this, 0))
        TrayIconModify(this, 0, tray->icon(), TrayTip(tray->toolTip().section(u'\n', 0, 0)));
    FollowCountdown();
}

void TFrmLark::CountdownTick() {
    AutomatText->setText(automatLine(FAutomat, FAutomatDue - FCore.Clock()));
}

void TFrmLark::FollowCountdown() {
    const bool seen = FAutomat == TAutomat::Waiting && isVisible() && !isMinimized();
    if (seen == FCountdownTick->isActive())
        return;
    if (seen) {
        CountdownTick();
        FCountdownTick->start();
    } else {
        FCountdownTick->stop();
    }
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
    if (event->type() == QEvent::WindowStateChange && FCore.InTray() && !TrayIconFind(this, 0) &&
        !(windowState() & Qt::WindowMinimized) && isVisible())
        mOpenClick();
    if (event->type() == QEvent::WindowStateChange)
        FollowCountdown();
    QMainWindow::changeEvent(event);
}
