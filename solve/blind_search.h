#pragma once
// The blind search: astrometry.net run once per (pass, field-of-view band,
// crop) on the brightest stars of the crop, each solved crop handed to the
// candidate evaluation until one is accepted.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "astro/projection.h"
#include "solve/auto_solve_anchors.h"
#include "solve/auto_solve_candidate.h"
#include "solve/index_folder.h"
#include "solve/star_observation.h"

// Horizontal field of view of the whole image, degrees.
struct FovBand {
    double lo_deg = 0.0;
    double hi_deg = 0.0;
};

// A crop as fractions of the image: centre and side.
struct CropSpec {
    double cx = 0.5;
    double cy = 0.5;
    double size = 0.5;
};

struct AutoSolvePass {
    std::int32_t max_quads = 0;
    std::int32_t max_matches = 0;  // 0: no limit
    std::int32_t field_stars = 0;  // most stars handed to the solver
    bool use_hint = false;
    bool first_band_only = false;
};

struct PointingHint {
    bool valid = false;
    double ra_deg = 0.0;  // J2000
    double dec_deg = 0.0;
};

// Arc seconds per pixel.
struct ScaleRange {
    double lo = 0.0;
    double hi = 0.0;
};

// With a hint h > 0: [0.55 h, min(1.6 h, 178)] first; then 30-75, 70-135, 10-32.
std::vector<FovBand> BuildFovBands(double fov_hint_deg);
const std::array<CropSpec, 8>& AutoSolveCropSpecs();
CropRect MakeCropRect(const CropSpec& spec, std::int32_t width, std::int32_t height);
// hint (when valid), normal, deep.
std::vector<AutoSolvePass> BuildSearchPasses(bool hint_valid);

// 0.5 to 180 degrees across the width.
ScaleRange SearchScaleBounds(std::int32_t width);
// The band's scale range within the bounds; lo >= hi means skip the band.
ScaleRange BandScaleRange(const FovBand& band, std::int32_t width, const ScaleRange& bounds);

// Valid for a finite azimuth and an elevation in (0.5, 90]; the J2000 place
// of that horizon position at the run's moment.
PointingHint MakePointingHint(double azimuth_deg, double elevation_deg, const ProjectionContext& run_context);

// Pool indices inside the rectangle (x0 <= x < x0 + w), brightest flux first.
std::vector<std::size_t> StarsInCrop(const std::vector<StarObservation>& pool, const CropRect& rect);

// "crop 0.650000 <text>": the crop's size as printf's %f writes it, in any locale.
std::string CropFailureText(double size, const char* text);

// What a search stopped by its cancel flag returns.
inline constexpr const char* kAutoSolveCancelled = "cancelled";

// Logs the scale bounds, makes the pointing hint, then runs the search over
// every pass, band and crop until run.accepted; returns
// the last failure text ("所有 crop 尝试失败" when no crop was tried).
// `blind_solved` tells whether any crop solved. A set `cancel` stops the
// search between crops and inside a running crop; it then returns
// kAutoSolveCancelled.
std::string RunBlindSearch(AutoSolveRunState& run, const IndexList& indexes, double fov_hint_deg,
                           double azimuth_hint_deg, double elevation_hint_deg, double unix_time, bool& blind_solved,
                           const std::atomic<bool>* cancel = nullptr);
