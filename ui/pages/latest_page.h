#pragma once
// The most recently saved events.

struct LatestPageState {
    void Reset() { *this = LatestPageState{}; }
};

void DrawLatestPage(LatestPageState& state);
