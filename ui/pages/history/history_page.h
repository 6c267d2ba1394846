#pragma once
// Saved events of one chosen day.
#include <ctime>
#include <memory>
#include <optional>
#include <utility>

#include "ui/meteor_list/meteor_list_state.h"
#include "ui/meteor_list/meteor_rows.h"

struct HistoryPageState {
    std::unique_ptr<MeteorListState> list;  // made on the first draw
    MeteorList meteors;                     // the shown day's, by time
    std::tm date{};                         // tm_year 0: not set yet
    void Reset() {
        list.reset();
        meteors.clear();
        date = std::tm{};
    }
};

void DrawHistoryPage(HistoryPageState& state);

// [local midnight, next local midnight) of the day in `date`; none when
// either bound does not fit the store's 32-bit times.
std::optional<std::pair<int64_t, int64_t>> LocalDayBounds(const std::tm& date);

// The stored meteors of that day, at most 10,000, by time.
MeteorList QueryHistoryDay(const std::tm& date);
