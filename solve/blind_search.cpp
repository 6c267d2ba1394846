/*
 * Looks for the camera pointing without a starting solution by running astrometry.net on crops of
 * the image. RunBlindSearch nests passes, field-of-view bands and crops, and gives each crop a
 * fresh solver loaded with its brightest stars and the indexes that suit its scale. A solved crop
 * becomes a pointing at the image centre and goes to EvaluateSolvedCrop along with the shared run
 * state. The loops end once run.accepted is set, so the order of passes, bands and crops decides
 * what is tried first. The remaining functions build those lists and convert between degrees,
 * pixels and arcseconds per pixel.
 */
#include "solve/blind_search.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "solve/match_wcs.h"
#include "astro/time_coords.h"

extern "C" {
#include <astrometry/index.h>
#include <astrometry/solver.h>
#include <astrometry/starxy.h>
}

namespace {

constexpr std::size_t kMinCropStars = 10;

// A nonzero return tells astrometry.net that the match solves the field, so the run ends at the
// first match above the keep threshold.
anbool RecordEveryMatch(MatchObj*, void*) {
    return 1;
}

// A null flag means the caller cannot cancel.
bool Cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load();
}

// astrometry.net calls this on the solving thread about once a second; a
// cancel sets the solver's own stop flag there, so a long crop ends early.
struct SolverQuit {
    solver_t* solver = nullptr;
    const std::atomic<bool>* cancel = nullptr;
};

time_t QuitWhenCancelled(void* userdata) {
    const auto* quit = static_cast<const SolverQuit*>(userdata);
    // Only raises the flag; the solver winds down by itself. The return value is the delay in
    // seconds before the next call, and zero would end the timer.
    if (Cancelled(quit->cancel)) quit->solver->quit_now = 1;
    return 1;
}

// Frees the solver (with its field and best match) on every path.
struct SolverHolder {
    solver_t* solver = solver_new();
    ~SolverHolder() {
        if (solver) solver_free(solver);
    }
    // Declaring the deleted copy constructor suppresses the implicit default one, so it is asked
    // for here. Copies are barred because two holders would free the same solver.
    SolverHolder() = default;
    SolverHolder(const SolverHolder&) = delete;
    SolverHolder& operator=(const SolverHolder&) = delete;
};

void ConfigureSolver(solver_t& solver, const AutoSolvePass& pass, const CropRect& rect, const ScaleRange& scale) {
    solver.pixel_xscale = 0.0;
    solver.field_maxx = rect.width;
    solver.field_maxy = rect.height;
    // Scale limits are in arcseconds per pixel, and field_maxx and field_maxy are the crop's size,
    // not the image's.
    solver.funits_lower = scale.lo;
    solver.funits_upper = scale.hi;
    solver.verify_pix = 5.0;
    solver.logratio_toprint = std::log(1e5);
    // Thresholds are natural logs of the odds: about 13.8 to keep and 11.5 to tune. A match
    // between the two is tuned first and can still rise to the keep level.
    solver.logratio_tokeep = std::log(1e6);
    solver.logratio_totune = std::log(1e5);
    solver.record_match_callback = RecordEveryMatch;
    solver.userdata = nullptr;
    solver.distance_from_quad_bonus = 1;
    solver.verify_dedup = 0;
    solver.do_tweak = 1;
    // Second-order SIP terms in both directions let the crop's WCS absorb some lens distortion.
    solver.tweak_aborder = 2;
    solver.tweak_abporder = 2;
    // For either limit, zero means no limit.
    solver.maxquads = pass.max_quads;
    solver.maxmatches = pass.max_matches;
}

// The blind pointing at the image centre from a crop's WCS. astrometry.net's
// orientation, taken at the centre, is the roll minus half a turn in these
// y-down pixels.
SkyFitSolution BlindSolution(const sip_t& wcs, double centre_x, double centre_y, double unix_time,
                             const ProjectionContext& fitting, double& ra, double& dec, double& scale,
                             double& orientation) {
    // The centre is given in crop pixels, as the WCS is. Right ascension and declination come back
    // in degrees and scale in arcseconds per pixel, so the caller can log them.
    sip_pixelxy2radec(&wcs, centre_x, centre_y, &ra, &dec);
    scale = tan_pixel_scale(&wcs.wcstan);
    orientation = OrientationAtPixel(wcs, centre_x, centre_y);
    SkyFitSolution s;
    s.pointing = SkyFitPointing{};
    s.pointing.refraction = false;  // astrometry.net's WCS is plain J2000
    s.pointing.ra0_rad = ra * astro::kDegToRad;
    s.pointing.dec0_rad = dec * astro::kDegToRad;
    // An orientation of -170 degrees becomes a roll of 10 degrees.
    s.pointing.roll_rad = WrapPi(orientation * astro::kDegToRad + astro::kPi);
    s.pointing.scale_x = s.pointing.scale_y = scale;
    s.pointing.ref_time_unix = unix_time;
    s.pointing.Normalize(&fitting, centre_x, centre_y, nullptr);
    return s;
}

}  // namespace

std::vector<FovBand> BuildFovBands(double fov_hint_deg) {
    std::vector<FovBand> bands;
    // A hint of 60 degrees gives a band from 33 to 96; one of 120 would reach 192 and is capped at
    // 178. This band must stay first, because passes limited to the first band count on it. Zero,
    // negative or NaN hints add nothing.
    if (fov_hint_deg > 0.0) bands.push_back({0.55 * fov_hint_deg, std::min(1.6 * fov_hint_deg, 178.0)});
    // The fixed bands overlap, at 70 to 75 and 30 to 32 degrees, so a field near a border is
    // covered by two of them.
    bands.push_back({30.0, 75.0});
    bands.push_back({70.0, 135.0});
    bands.push_back({10.0, 32.0});
    return bands;
}

const std::array<CropSpec, 8>& AutoSolveCropSpecs() {
    // Each entry holds the centre as fractions of width and height, then the size fraction.
    // Centred crops come first, then ones shifted left, right, up and down. The shifted crops
    // still contain the image centre, since half their size, 0.275, exceeds the shift of 0.2.
    static const std::array<CropSpec, 8> specs{{{0.5, 0.5, 0.5},
                                                {0.5, 0.5, 0.65},
                                                {0.5, 0.5, 0.4},
                                                {0.5, 0.5, 0.85},
                                                {0.3, 0.5, 0.55},
                                                {0.7, 0.5, 0.55},
                                                {0.5, 0.3, 0.55},
                                                {0.5, 0.7, 0.55}}};
    return specs;
}

// For a 4000 by 3000 image, the spec 0.3, 0.5, 0.55 gives a 2200 by 1650 crop with its corner at
// 100, 675. A crop that would cross an edge is moved inward and keeps its size.
CropRect MakeCropRect(const CropSpec& spec, std::int32_t width, std::int32_t height) {
    const double s = std::clamp(spec.size, 0.05, 1.0);
    CropRect r;
    r.width = std::max<std::int32_t>(static_cast<std::int32_t>(std::lround(width * s)), 32);
    r.height = std::max<std::int32_t>(static_cast<std::int32_t>(std::lround(height * s)), 32);
    const auto x0 = static_cast<std::int32_t>(std::lround(width * spec.cx - 0.5 * r.width));
    const auto y0 = static_cast<std::int32_t>(std::lround(height * spec.cy - 0.5 * r.height));
    // max before min: an image narrower than 32 px puts the crop at 0.
    r.x0 = std::max(0, std::min(x0, width - r.width));
    r.y0 = std::max(0, std::min(y0, height - r.height));
    return r;
}

// Small budgets run first, with the pointing hint if there is one and then without it, so easy
// images finish before the much larger last pass.
std::vector<AutoSolvePass> BuildSearchPasses(bool hint_valid) {
    std::vector<AutoSolvePass> passes;
    if (hint_valid) passes.push_back({4000, 30000, 30, true, false});
    passes.push_back({4000, 30000, 30, false, false});
    passes.push_back({400000, 0, 60, false, true});
    return passes;
}

ScaleRange SearchScaleBounds(std::int32_t width) {
    const double w = width < 1 ? 1.0 : width;
    // The limits are fields of 0.5 and 180 degrees in arcseconds, spread over the width: 3600 px
    // gives 0.5 to 180 arcseconds per pixel. A width below 1 counts as 1 to avoid dividing by
    // zero.
    return {1800.0 / w, 648000.0 / w};
}

ScaleRange BandScaleRange(const FovBand& band, std::int32_t width, const ScaleRange& bounds) {
    const double w = width < 1 ? 1.0 : width;
    return {std::max(band.lo_deg * 3600.0 / w, bounds.lo), std::min(band.hi_deg * 3600.0 / w, bounds.hi)};
}

PointingHint MakePointingHint(double azimuth_deg, double elevation_deg, const ProjectionContext& run_context) {
    PointingHint hint;
    // Directions at or below 0.5 degrees elevation, above 90, or not finite give no hint, and the
    // search then runs without the hinted pass.
    if (!std::isfinite(azimuth_deg) || !std::isfinite(elevation_deg) || !(elevation_deg > 0.5) ||
        !(elevation_deg <= 90.0))
        return hint;
    double ra = 0.0;
    double dec = 0.0;
    HorizontalToJ2000(run_context.jd, run_context.lat_rad, run_context.lon_rad, true, elevation_deg * astro::kDegToRad,
                      azimuth_deg * astro::kDegToRad, ra, dec);
    hint.valid = true;
    hint.ra_deg = ra / astro::kDegToRad;
    hint.dec_deg = dec / astro::kDegToRad;
    spdlog::info("[AutoSolve] pointing hint az={:.1f} el={:.1f} -> RA={:.2f} Dec={:.2f}", azimuth_deg, elevation_deg,
                 hint.ra_deg, hint.dec_deg);
    return hint;
}

// Returns indices into the pool, brightest first, with equal fluxes in pool order. The right and
// bottom edges are exclusive, so a star at x0 + width is outside.
std::vector<std::size_t> StarsInCrop(const std::vector<StarObservation>& pool, const CropRect& rect) {
    std::vector<std::size_t> inside;
    for (std::size_t i = 0; i < pool.size(); ++i) {
        const StarObservation& o = pool[i];
        if (o.x >= rect.x0 && o.x < rect.x0 + rect.width && o.y >= rect.y0 && o.y < rect.y0 + rect.height)
            inside.push_back(i);
    }
    std::stable_sort(inside.begin(), inside.end(),
                     [&pool](std::size_t a, std::size_t b) { return pool[a].flux > pool[b].flux; });
    return inside;
}

std::string CropFailureText(double size, const char* text) {
    // The size prints with six decimals, so 0.5 reads as 0.500000.
    return fmt::format("crop {:f} {}", size, text);
}

// The returned text is the latest failure reason even when a crop was accepted, so success must be
// read from run.accepted. blind_solved only says that some crop solved, whether or not it was
// accepted. run.pool must not be null.
std::string RunBlindSearch(AutoSolveRunState& run, const IndexList& indexes, double fov_hint_deg,
                           double azimuth_hint_deg, double elevation_hint_deg, double unix_time, bool& blind_solved,
                           const std::atomic<bool>* cancel) {
    blind_solved = false;
    std::string last_failure = "所有 crop 尝试失败";
    const ScaleRange bounds = SearchScaleBounds(run.width);
    spdlog::info("[AutoSolve] FOV search range: {:.1f}-{:.1f} deg, scale {:.3f}-{:.3f}\"/px", 0.5, 180.0, bounds.lo,
                 bounds.hi);
    const PointingHint hint = MakePointingHint(azimuth_hint_deg, elevation_hint_deg, run.run_context);
    const std::vector<FovBand> bands = BuildFovBands(fov_hint_deg);
    const std::vector<AutoSolvePass> passes = BuildSearchPasses(hint.valid);
    std::vector<CropRect> rects;
    // Built in the order of the specs, because the crop loop uses one index for both lists.
    for (const CropSpec& spec : AutoSolveCropSpecs()) rects.push_back(MakeCropRect(spec, run.width, run.height));
    const std::vector<StarObservation>& pool = *run.pool;

    for (std::size_t p = 0; p < passes.size() && !run.accepted; ++p) {
        const AutoSolvePass& pass = passes[p];
        for (std::size_t b = 0; b < bands.size() && !run.accepted; ++b) {
            // With a field-of-view hint, such a pass tries only the band made from it; without
            // one, it goes through all the bands.
            if (pass.first_band_only && fov_hint_deg > 0.0 && b != 0) continue;
            const ScaleRange scale = BandScaleRange(bands[b], run.width, bounds);
            // A hint of 0.2 degrees gives a band of 0.11 to 0.32, wholly below the 0.5 degree
            // limit, so the range is empty.
            if (scale.lo >= scale.hi) continue;
            for (std::size_t c = 0; c < rects.size() && !run.accepted; ++c) {
                if (Cancelled(cancel)) return kAutoSolveCancelled;
                const CropRect& rect = rects[c];
                const double s = AutoSolveCropSpecs()[c].size;
                const std::vector<std::size_t> inside = StarsInCrop(pool, rect);
                if (inside.size() < kMinCropStars) {
                    last_failure = CropFailureText(s, "星池内星数不足");
                    spdlog::warn("[AutoSolve] band {} crop {:.2f}: {} ({} stars in crop)", b, s, last_failure,
                                 inside.size());
                    continue;
                }

                // Declared inside the loop so that each crop starts with a clean solver, and every
                // continue below releases it.
                SolverHolder holder;
                solver_t* solver = holder.solver;
                ConfigureSolver(*solver, pass, rect, scale);
                SolverQuit quit{solver, cancel};
                // Must follow ConfigureSolver, which resets userdata to null. The quit record
                // lives in this loop body and so outlasts solver_run.
                if (cancel) {
                    solver->userdata = &quit;
                    solver->timer_callback = QuitWhenCancelled;
                }
                // The search radius around the hint is the band's upper field of view, in degrees.
                if (pass.use_hint) solver_set_radec(solver, hint.ra_deg, hint.dec_deg, bands[b].hi_deg);
                // Star patterns may span from 12% of the shorter side to 72% of the diagonal: 198
                // to 1980 px for a 2200 by 1650 crop.
                const double qmin = 0.12 * std::min(rect.width, rect.height);
                const double qmax = 0.72 * std::hypot(static_cast<double>(rect.width), rect.height);
                solver_set_quad_size_range(solver, qmin, qmax);

                int added = 0;
                for (std::size_t i = 0; i < indexes.size(); ++i) {
                    index_t* index = static_cast<index_t*>(indexes.handle(i));
                    // Pixels times arcseconds per pixel give the angular size of the patterns.
                    // With 198 to 1980 px and 27 to 67.5 arcseconds per pixel, indexes overlapping
                    // 5346 to 133650 arcseconds qualify.
                    if (!index_overlaps_scale_range(index, qmin * scale.lo, qmax * scale.hi)) continue;
                    // Index data is loaded on first need. An index that fails to load is passed
                    // over, and the crop goes on with the others.
                    if (!index->codekd && index_reload(index) != 0) continue;
                    solver_add_index(solver, index);
                    ++added;
                }
                if (added == 0) {
                    last_failure = "No indexes match crop scale range";
                    continue;
                }

                const std::size_t n = std::min(static_cast<std::size_t>(pass.field_stars), inside.size());
                // The field has no flux or background columns; the solver takes the order of the
                // stars as their brightness order, which StarsInCrop provides.
                starxy_t* field = starxy_new(static_cast<int>(n), 0, 0);
                SolvedCrop crop;
                crop.pass = static_cast<std::int32_t>(p);
                crop.band = static_cast<std::int32_t>(b);
                crop.size = s;
                crop.rect = rect;
                for (std::size_t i = 0; i < n; ++i) {
                    const StarObservation& o = pool[inside[i]];
                    // Positions are relative to the crop corner, so the resulting WCS is too: x =
                    // 1500 with x0 = 100 becomes 1400. crop.stars keeps the same order as the
                    // field.
                    const CropStar star{o.x - rect.x0, o.y - rect.y0};
                    starxy_set(field, static_cast<int>(i), star.x, star.y);
                    crop.stars.push_back(star);
                }
                // The solver owns the field from here on, so it is not freed separately.
                solver_set_field(solver, field);
                spdlog::info(
                    "[AutoSolve] pass {} band {} crop {:.2f}: blind solve with {} stars, {} indexes, "
                    "scale=[{:.1f},{:.1f}]\"/px",
                    p, b, s, n, added, scale.lo, scale.hi);
                solver_run(solver);

                if (!solver_did_solve(solver)) {
                    last_failure = CropFailureText(s, "blind solve failed");
                    spdlog::warn(
                        "[AutoSolve] pass {} band {} crop {:.2f}: blind solve failed (tries={}, matches={}, "
                        "verified={})",
                        p, b, s, solver->numtries, solver->nummatches, solver->num_verified);
                    continue;
                }
                blind_solved = true;
                // The match is stored inside the solver, so crop.match is valid only until the
                // holder goes out of scope at the end of this iteration.
                MatchObj* match = solver_get_best_match(solver);
                const sip_t wcs = MatchWcs(*match, rect);
                double ra = 0.0, dec = 0.0, scale_arcsec = 0.0, orientation = 0.0;
                // The image centre is shifted into crop pixels to fit the WCS.
                crop.blind = BlindSolution(wcs, run.cx - rect.x0, run.cy - rect.y0, unix_time, run.fitting, ra, dec,
                                           scale_arcsec, orientation);
                spdlog::info(
                    "[AutoSolve] crop {:.2f}: solved RA={:.4f} Dec={:.4f} scale={:.3f}\"/px orient={:.2f} "
                    "logodds={:.1f}",
                    s, ra, dec, scale_arcsec, orientation, solver->best_logodds);
                crop.match = match;
                EvaluateSolvedCrop(run, crop);
                // solver_free leaves the tweaked SIP of the best match to its caller.
                if (match->sip) {
                    // Done after EvaluateSolvedCrop, which receives this match through crop.match.
                    // Clearing the pointer leaves no dangling one in the solver.
                    sip_free(match->sip);
                    match->sip = nullptr;
                }
            }
        }
    }
    return last_failure;
}
