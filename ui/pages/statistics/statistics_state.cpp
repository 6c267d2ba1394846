#include "ui/pages/statistics/statistics_state.h"

#include "ui/pages/statistics/radiants_view.h"

// Out of line: the view's cache is complete only here.
StatisticsPageState::StatisticsPageState() = default;
StatisticsPageState::~StatisticsPageState() = default;
StatisticsPageState::StatisticsPageState(StatisticsPageState&&) noexcept = default;
StatisticsPageState& StatisticsPageState::operator=(StatisticsPageState&&) noexcept = default;

void StatisticsPageState::Reset() {
    *this = StatisticsPageState{};
}
