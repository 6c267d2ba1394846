#pragma once
// Geometry of the radiant intersection view: trails on an equirectangular
// RA/Dec canvas extended backwards beyond their begin points, and where those
// rays cross. Positions here are canvas pixels at zoom 1 relative to the
// canvas corner; zoom z and pan p map them to p + z * position.
#include <atomic>
#include <cstdint>
#include <vector>

#include "ui/meteor_list/meteor_list_state.h"

constexpr float kRadiantCanvasW = 1000.0f;
constexpr float kRadiantCanvasH = 560.0f;

struct CanvasPoint {
    float x = 0;
    float y = 0;
};

// Begin point and unit direction from the end through the begin point, in
// doubles: crossings of nearly parallel rays far from their begin points
// would move by whole pixels with float directions.
struct RadiantSegment {
    double x = 0, y = 0;
    double dx = 0, dy = 0;
};

struct RadiantView {
    float zoom = 1;
    float pan_x = 0;
    float pan_y = 0;
};

// (ra, dec) in radians onto the canvas at `view`, relative to its corner.
CanvasPoint ProjectRadiantCanvas(double ra, double dec, const RadiantView& view);

bool RowTrailShown(const RadiantRow& row, bool show_associated, bool show_sporadic);

// The segment of one row at `view`; false when the row has no drawable trail.
// An end RA across RA 0 from the begin RA is taken on the begin's side.
bool RadiantRowSegment(const RadiantRow& row, const RadiantView& view, RadiantSegment& out);

// Where two backward rays cross behind both begin points; false for parallel
// rays or a crossing ahead of either.
bool RayCrossing(const RadiantSegment& a, const RadiantSegment& b, CanvasPoint& at);

// The rays of the rows shown with these filters, at zoom 1, in row order.
std::vector<RadiantSegment> RadiantSegments(const std::vector<RadiantRow>& rows, bool show_associated,
                                            bool show_sporadic);

// How many crossings fall on each canvas pixel at one view. The view draws
// this density instead of one dot per crossing, so what it keeps does not
// grow with the square of the list.
struct CrossingGrid {
    static constexpr int kWidth = 1000;
    static constexpr int kHeight = 560;
    RadiantView view;
    std::vector<uint32_t> counts;  // kWidth x kHeight, row by row; empty until counted
    uint64_t crossings = 0;        // counted inside the canvas
    // Crossings that one faint dot stands for: 1, unless the busiest pixels
    // hold more than eight dots' worth. Stacked one dot each, a long list
    // paints the whole canvas and hides where the rays converge; so the
    // busiest hundredth of the marked pixels is what saturates.
    double per_dot = 1.0;
};

// Counts every crossing of `segments` (zoom 1) that lies inside the canvas
// at `grid.view` into `grid`, which starts empty. Looks at `cancel` once per
// segment and returns false when it is set; `progress` goes from 0 to 1 with
// the share of pairs tested.
bool CountCrossings(const std::vector<RadiantSegment>& segments, CrossingGrid& grid,
                    const std::atomic<bool>* cancel = nullptr, std::atomic<float>* progress = nullptr);

// Wheel zoom by `wheel` notches (1 to 100) keeping the sky point under the
// mouse (relative to the canvas corner) where it is.
void ZoomAbout(RadiantView& view, float wheel, float mouse_x, float mouse_y);
// Keeps the zoomed map over the whole canvas.
void ClampRadiantPan(RadiantView& view);
