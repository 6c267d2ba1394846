#pragma once
// The Statistics page's store reads. Each is one call through CallDatabase;
// a failure is logged and leaves an empty or all-zero result.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ui/pages/statistics/statistics_state.h"

// Bins of whole UTC hours (or days) covering [from, to) and the meteors
// counted in each; bins exist even when nothing could be counted.
void CountMeteors(int64_t from, int64_t to, std::vector<double>& bins, std::vector<double>& counts, bool per_hour);

// Fill `shower_counts` / `radiants` over [from, to) and clear their dirty
// flag; true when the store answered.
bool CountMeteorShowers(StatisticsPageState& state, int64_t from, int64_t to);
bool GetRadiantTracks(StatisticsPageState& state, int64_t from, int64_t to);

// The range in the store's 32-bit seconds; none when a bound does not fit.
std::optional<std::pair<int32_t, int32_t>> StoreRange(int64_t from, int64_t to);
