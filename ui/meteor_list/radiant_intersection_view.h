#pragma once
// The radiant intersection popup of a meteor list, and what it keeps of its
// crossing dots between frames.
#include <cstdint>
#include <vector>

#include "ui/layer_cache.h"
#include "ui/meteor_list/radiant_crossings.h"

// Crossings are found once per snapshot and trail filters, and mapped to the
// canvas once per view; the background, trails and dots are drawn into the
// layer only when one of those changes.
struct RadiantDotLayer {
    uint64_t capture = UINT64_MAX;
    bool show_associated = false;
    bool show_sporadic = false;
    std::vector<CanvasPoint> crossings;  // zoom 1
    bool mapped = false;                 // `shown` holds the dots at `view`
    RadiantView view;
    std::vector<CanvasPoint> shown;
    LayerCache layer;
    // The count line's figures, taken once per snapshot.
    uint64_t counted = UINT64_MAX;
    int rows = 0, associated = 0, sporadic = 0;

    // Brings the crossings and the dots at `now` up to date.
    void Update(const MeteorListState& state, const RadiantView& now);
    // What decides the layer's content besides the shower-points filter.
    uint64_t Key() const;
};
