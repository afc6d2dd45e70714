// The workflow controller: one timer carries every run, its Tag the next step.
#include "UnitLark.h"

#include "DateTexts.h"
#include "LarkTimer.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

void TFrmLark::ScheduleStep(TWorkStep step, int interval) {
    Timer->setTag(step);
    Timer->setInterval(interval);
    Timer->setEnabled(true);
}

void TFrmLark::RestartCountdown() {
    if (!FAutoMode)
        return;
    Timer->setTag(stCountdown);
    Timer->setInterval(10000);
    FCountdown = FInterval;
    Timer->setEnabled(true);
}

void TFrmLark::TimerTimer() {
    const int step = Timer->tag();
    if (step != stCountdown)
        Timer->setEnabled(false);

    switch (step) {
    case stCountdown: {
        if (--FCountdown != 0)
            return;
        Timer->setEnabled(false);
        FCountdown = FInterval;
        QString diffAddr;
        if (!FAutoMode)
            return;
        if (CbRout->isChecked() || CheckLocalAddresses(diffAddr) || !FPublished) {
            StartAddressQuery();
            return;
        }
        SetActivityState(TActivityState::asActive);
        if (diffAddr.isEmpty()) {
            AddStatusMsg(3, QStringLiteral("+IP-Adresse(n) unverändert"));
        } else {
            EdIP->setText(QStringLiteral("ungültig"));
            EdUhr->setText(timeText(QDateTime::currentDateTime()));
            AddStatusMsg(2, QStringLiteral("+IP-Adresse aufgegeben: ") + diffAddr);
        }
        ScheduleStep(stFinish, 250);
        return;
    }
    case stGenerate:
        CloseQuerySocket();
        if (FChainRun)
            GeneratePages();
        return;
    case stUpload:
        if (FChainRun)
            UploadPage(true);
        return;
    case stFinish:
        SetActivityState(TActivityState::asPause);
        Timer->setTag(stCountdown);
        FCountdown = FInterval;
        Timer->setInterval(10000);
        Timer->setEnabled(FAutoMode);
        return;
    case stNoAddress:
        SetActivityState(TActivityState::asUncertain);
        AddStatusMsg(0, QStringLiteral("-keine IP-Adresse in Abfrageseite enthalten"));
        RestartCountdown();
        return;
    case stSendQuery:
        SendAddressRequest();
        return;
    default:
        return;
    }
}

void TFrmLark::BtnGetIPClick() {
    FChainRun = false;
    FAutoMode = false;
    FReportErrors = true;
    StartAddressQuery();
}

void TFrmLark::BtnGenerateClick() {
    FChainRun = false;
    FAutoMode = false;
    FReportErrors = true;
    GeneratePages();
}

void TFrmLark::BtnUploadClick() {
    FChainRun = false;
    FAutoMode = false;
    FReportErrors = true;
    UploadPage(true);
}

void TFrmLark::BtnActionClick(QObject* Sender) {
    FChainRun = true;
    FAutoMode = Sender != BtnAction;
    FInTray = Sender == BtnHide;
    FReportErrors = CbErr->isChecked() || Sender == BtnAction;
    if (Sender == BtnHide)
        EnterTray();
    StartAddressQuery();
}

void TFrmLark::PageSetChanging(int leavingIndex) {
    Timer->setEnabled(false);
    FChainRun = false;
    FAutoMode = false;
    if (PageSet->widget(leavingIndex) != Sheet2)
        return;
    if (FSettingsChanged)
        SaveSettings();
    if (RbAutomat->isChecked()) {
        BtnActionClick(RbHide->isChecked() ? BtnHide : BtnAutomat);
    } else if (RbHide->isChecked()) {
        FInTray = true;
        EnterTray();
    }
}

void TFrmLark::BtnExitClick() {
    AddStatusMsg(0, QStringLiteral("+Netlark beendet") +
                        QDate::currentDate().toString(QStringLiteral("dd.MM.")));
    close();
}
