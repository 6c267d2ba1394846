#pragma once
// Counts of saved events: the last day, week and month at a glance, and per
// hour, on the sky and per shower over chosen days.
#include <cstdint>
#include <ctime>

#include "ui/pages/statistics/statistics_state.h"

void DrawStatisticsPage(StatisticsPageState& state);

// Local midnight starting the day of `date` (its time of day ignored); -1
// when it has no such time.
int64_t LocalDayStart(const std::tm& date);
