#pragma once
// The radiant intersection popup of a meteor list, and the layer that keeps
// its crossing dots between frames.
#include <cstdint>
#include <vector>

#include "ui/meteor_list/radiant_crossings.h"

// Crossings are found once per snapshot and trail filters; their dots are
// drawn into a texture once per view. Each frame only draws that texture.
struct RadiantDotLayer {
    uint64_t capture = UINT64_MAX;
    bool show_associated = false;
    bool show_sporadic = false;
    std::vector<CanvasPoint> crossings;  // zoom 1
    bool drawn = false;                  // `texture` holds the dots at `view`
    RadiantView view;
    std::vector<CanvasPoint> shown;  // the dots at `view`
    std::vector<uint8_t> pixels;
    uint32_t texture = 0;

    // Brings the crossings and the texture up to date; true when the
    // texture changed.
    bool Update(const MeteorListState& state, const RadiantView& now);
};
