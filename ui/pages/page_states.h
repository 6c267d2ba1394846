#pragma once
// Every page's state record, kept by the main window across frames.
#include <memory>

#include "ui/pages/calibration/calibration_page.h"
#include "ui/pages/file_detection/file_detection_page.h"
#include "ui/pages/history/history_page.h"
#include "ui/pages/latest/latest_page.h"
#include "ui/pages/live/live_page.h"
#include "ui/pages/settings/settings_page.h"
#include "ui/pages/statistics/statistics_page.h"

struct PageStates {
    LivePageState live;
    LatestPageState latest;
    HistoryPageState history;
    StatisticsPageState statistics;
    FileDetectionPageState file_detection;
    SettingsPageState settings;
    // Made on the page's first frame; released by the interface's teardown
    // (its texture and AutoSolve run must go before the context and plug-ins).
    std::unique_ptr<CalibrationPage> calibration;
};
