#pragma once
// Geometry of the radiant intersection view: trails on an equirectangular
// RA/Dec canvas extended backwards beyond their begin points, and where those
// rays cross. Positions here are canvas pixels at zoom 1 relative to the
// canvas corner; zoom z and pan p map them to p + z * position.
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

// Every crossing of the shown rows' rays at zoom 1 inside the canvas, in pair
// order.
std::vector<CanvasPoint> RadiantCrossings(const std::vector<RadiantRow>& rows, bool show_associated,
                                          bool show_sporadic);

// The crossings at `view` on a width x height canvas (relative pixels),
// inside it (edges included).
void MapCrossings(const std::vector<CanvasPoint>& at_zoom1, const RadiantView& view, std::vector<CanvasPoint>& out);

// Wheel zoom by `wheel` notches (1 to 100) keeping the sky point under the
// mouse (relative to the canvas corner) where it is.
void ZoomAbout(RadiantView& view, float wheel, float mouse_x, float mouse_y);
// Keeps the zoomed map over the whole canvas.
void ClampRadiantPan(RadiantView& view);
