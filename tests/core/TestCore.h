#pragma once

#include "core/workflow/LarkCore.h"
#include "core/workflow/LogFile.h"

// The core with its run state and steps in reach: tests set a state up and
// check it, where a face has only commands and accessors.
class TTestCore : public TLarkCore {
public:
    using TLarkCore::TLarkCore;

    using TLarkCore::AddFailure;
    using TLarkCore::GeneratePages;
    using TLarkCore::RestartCountdown;
    using TLarkCore::SaveSettings;
    using TLarkCore::ScheduleStep;
    using TLarkCore::SendNotification;
    using TLarkCore::SetActivityState;
    using TLarkCore::StartAddressQuery;
    using TLarkCore::TimerTimer;
    using TLarkCore::UploadPage;

    using TLarkCore::FAutoMode;
    using TLarkCore::FChainRun;
    using TLarkCore::FCountdown;
    using TLarkCore::FCurrentAddr6;
    using TLarkCore::FCurrentAddrs;
    using TLarkCore::FInterval;
    using TLarkCore::FInTray;
    using TLarkCore::FLastAddr6;
    using TLarkCore::FLastAddrs;
    using TLarkCore::FLog;
    using TLarkCore::FPublished;
    using TLarkCore::FPublishedAddrs;
    using TLarkCore::FQuery;
    using TLarkCore::FReportErrors;
    using TLarkCore::FSettingsChanged;
    using TLarkCore::Timer;
};
