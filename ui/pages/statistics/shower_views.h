#pragma once
// The shower distribution of the Statistics page: the two filters shared by
// the Radiants and Meteor Showers tabs, the totals line, the bar chart and
// the table.
#include <vector>

#include "store/meteor_rows.h"
#include "ui/pages/statistics/statistics_state.h"

void DrawShowerFilters(StatisticsPageState& state);
void DrawShowerTotals(const std::vector<ShowerCount>& counts);
void DrawShowerBarChart(const std::vector<ShowerCount>& counts, const StatisticsPageState& state);
void DrawShowerTable(const std::vector<ShowerCount>& counts, const StatisticsPageState& state);

// An entry passes the filters: sporadic (state 0) and unknown (-1) can be hidden.
bool ShowerEntryShown(const ShowerCount& entry, const StatisticsPageState& state);
// Bar i of n shown entries sits at n - 1 - i: the largest on top.
double ShowerBarPosition(int index, int shown);
