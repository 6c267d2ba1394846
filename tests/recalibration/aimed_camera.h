#pragma once
// A 1920x1080 camera at 110"/px with radial distortion, aimed at an altitude
// and azimuth at the consensus station, and its star-field frames with a
// meteor streak.
#include "astro/skyfit_solution.h"
#include "imaging/image.h"

namespace aimed_camera {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// The streak's bounding box and its first point; it runs 300 px right, 150 down.
constexpr int kStreakLeft = 1198, kStreakTop = 298, kStreakRight = 1503, kStreakBottom = 453;
constexpr int kStreakX = 1200, kStreakY = 300;

// The calibration of the camera aimed at (alt, az), stored at `unix_time`.
SkyFitSolution Aim(double alt_deg, double az_deg, double unix_time);
// The sky at `unix_time` through `solution`, with the streak.
Image Frame(const SkyFitSolution& solution, double unix_time, double sky_level = 25.0);

}  // namespace aimed_camera
