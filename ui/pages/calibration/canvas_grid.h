#pragma once
// The RA/Dec grid over the canvas: lines sampled on the sky, mapped into
// image pixels once per pointing, joined on screen each frame.
#include <imgui.h>

#include <vector>

#include "app/calibration_session/calibration_page_state.h"

// One sample of a grid line in image pixels; `valid` when it mapped and lies
// within the image (edges included). `starts_line` opens a new line.
struct GridPoint {
    double x = 0.0;
    double y = 0.0;
    bool valid = false;
    bool starts_line = false;
};

// Step in degrees for a field 2R degrees across: 0.1, 0.5, 1, 5, 10 or 15.
double GridStepDeg(double two_r_deg);

// Angular radius of the image corner in degrees, at most 180; not finite or
// not positive when the frame pointing's scale is not.
double GridRadiusDeg(const CalibrationPageState& s, const SkyFitPointing& frame);

// Every parallel and meridian of the grid, in drawing order; nothing when the
// frame pointing's mean scale is not finite and positive.
void BuildGridPoints(const CalibrationPageState& s, const SkyFitPointing& frame, std::vector<GridPoint>& points);

// Joins neighbouring valid points of each line on screen, skipping jumps
// longer than 8% of the image width.
void DrawGridPolyline(const GridPoint* points, std::size_t count, const CalibrationPageState& s, ImVec2 origin,
                      ImDrawList* draw_list);
