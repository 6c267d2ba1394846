#pragma once
// Saved events of earlier days.

struct HistoryPageState {
    void Reset() { *this = HistoryPageState{}; }
};

void DrawHistoryPage(HistoryPageState& state);
