#pragma once
// The Radiants tab: the stored tracks of the range on a whole-sky map with
// their shower radiants, and a caption of span, solar longitudes and counts.
#include <imgui.h>

#include <cstdint>
#include <string>

#include "ui/layer_cache.h"
#include "ui/pages/statistics/statistics_state.h"

// What the view keeps between frames: the curves as a layer until the set,
// the plot's rectangle or the filters change, and the counts of the shown
// tracks until the set or the filters change.
struct RadiantsViewCache {
    LayerCache layer;
    uint64_t counted = 0;  // key of the counts below; 0: none yet
    size_t associated = 0, sporadic = 0, unknown = 0;
};

void DrawRadiantsView(const RadiantTrackSet& set, const StatisticsPageState& state, RadiantsViewCache& cache);
void DrawPlotPolyline(const SkyPolyline& line, ImU32 colour, float thickness);
// One of six colours, the same for a shower's tracks and its marker.
ImU32 ShowerColor(int32_t iau_number, const std::string& code);
// "%Y-%m-%d %H:%M UTC", or "-" when the time has no calendar date.
std::string CaptionTime(double seconds);
