#pragma once
// Counts of saved events.

struct StatisticsPageState {
    void Reset() { *this = StatisticsPageState{}; }
};

void DrawStatisticsPage(StatisticsPageState& state);
