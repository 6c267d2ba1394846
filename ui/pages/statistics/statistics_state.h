#pragma once
// What the Statistics page keeps between frames: its mode, the Manual range
// and dates, the fetched figures and the tabs' dirty flags.
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "store/meteor_rows.h"
#include "ui/pages/statistics/radiant_tracks.h"

struct RadiantsViewCache;

struct StatisticsPageState {
    StatisticsPageState();
    ~StatisticsPageState();
    StatisticsPageState(StatisticsPageState&&) noexcept;
    StatisticsPageState& operator=(StatisticsPageState&&) noexcept;

    // Manual tabs: set when the range changes, cleared by the fetch.
    bool counts_dirty = true;
    bool radiants_dirty = true;
    bool showers_dirty = true;
    std::vector<double> count_bins;
    std::vector<double> count_values;
    RadiantTrackSet radiants;
    uint64_t radiants_generation = 0;  // counts fetches, so the plot's layer sees a new set
    std::string radiant_error;
    std::vector<ShowerCount> shower_counts;
    bool show_sporadic = true;
    bool show_unknown = true;

    bool auto_mode = true;
    int64_t manual_from = 0;  // [manual_from, manual_to), seconds
    int64_t manual_to = 0;
    std::tm begin_date{};
    std::tm end_date{};  // tm_year 0: not set up yet
    std::vector<double> last24h_bins, last24h_counts;
    std::vector<double> last7d_bins, last7d_counts;
    std::vector<double> last30d_bins, last30d_counts;
    double last_auto_refresh = 0;  // UI clock
    bool refresh_started = false;  // last_auto_refresh holds the first frame's clock
    bool shower_table_view = false;
    std::unique_ptr<RadiantsViewCache> radiants_view;  // made on the Radiants tab's first draw

    void Reset();
};
