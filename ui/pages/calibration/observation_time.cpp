/*
 * Keeps the session's times and its projection context in step, and converts solutions back into
 * guesses. Each change of time goes through SetObservationTime, which updates the image time and
 * the context together; its callers here also write the time shown in the edit fields. One path
 * turns a solution into azimuth, elevation and field of view, the other adopts a camera's stored
 * solution and carries it to the image time.
 */
#include "ui/pages/calibration/observation_time.h"

#include <cmath>
#include <limits>
#include <string>

#include "app/published_app_config.h"
#include "app/camera_threads.h"
#include "solve/star_matching.h"
#include "astro/time_coords.h"
#include "platform/wall_clock.h"
#include "ui/translation.h"
#include "ui/pages/calibration/camera_config_lookup.h"

namespace {

double WholeSecondsNow() {
    return std::floor(UnixNow());
}

}  // namespace

// NaN would fail the comparison anyway; the finite test is there for infinity, which would pass
// it.
bool IsPositiveFinite(double value) {
    return std::isfinite(value) && value > 0.0;
}

bool ToLocalTime(double t, std::tm& out) {
    // The double bounds of time_t; the upper one is rounded up, hence "<".
    constexpr double kLowest = static_cast<double>(std::numeric_limits<std::time_t>::min());
    constexpr double kAbove = static_cast<double>(std::numeric_limits<std::time_t>::max());
    if (!std::isfinite(t) || t < kLowest || t >= kAbove) return false;
    // Drops the fraction. The range was tested first because converting a double that does not fit
    // is undefined behaviour.
    const std::time_t whole = static_cast<std::time_t>(t);
    // Can still fail, for a year too large for the calendar structure.
    return localtime_r(&whole, &out) != nullptr;
}

// The arguments stand in order of preference: 0, NaN and 1000 give 1000. A result of 0 means that
// none was usable.
double FirstPositiveTime(double a, double b, double c) {
    for (double t : {a, b, c})
        if (IsPositiveFinite(t)) return t;
    return 0.0;
}

bool SetObservationTime(double t, double lat_deg, double lon_deg, CalibrationPageState& s, ProjectionContext& ctx) {
    if (!IsPositiveFinite(t)) return false;
    s.timestamp_unix = t;
    // The old refraction setting is passed into the new context, so only place and time change.
    ctx = SiteContext(lat_deg, lon_deg, t, ctx.refraction);
    return true;
}

double RefreshObservationTime(CalibrationPageState& s) {
    // The edited time wins over the image time, and the clock steps in when neither is usable. The
    // result goes into both fields, so later calls return the same time until one is changed.
    const double t = FirstPositiveTime(s.obs_time_unix, s.timestamp_unix, WholeSecondsNow());
    const std::shared_ptr<const AppConfig> config = ReadAppConfig();
    const StationCfg& station = config->station;
    SetObservationTime(t, station.latitude, station.longitude, s, s.proj_ctx);
    s.obs_time_unix = t;
    return t;
}

// Goes the opposite way to ApplyInitialGuess. `out` is written only on success.
bool ToInitialGuess(const SkyFitSolution& solution, const ProjectionContext& ctx, int width, InitialGuess& out) {
    const SkyFitPointing& p = solution.pointing;
    if (width <= 0 || !std::isfinite(p.ra0_rad) || !std::isfinite(p.dec0_rad) || !IsPositiveFinite(p.scale_x) ||
        !std::isfinite(ctx.lat_rad) || !std::isfinite(ctx.lon_rad))
        return false;
    // Azimuth and elevation depend on the moment, so the pointing's own reference time comes
    // first; the context's Julian date, turned into Unix seconds, is the fallback.
    double t = 0.0;
    if (IsPositiveFinite(p.ref_time_unix))
        t = p.ref_time_unix;
    else if (IsPositiveFinite(ctx.jd))
        t = (ctx.jd - astro::kUnixEpochJd) * 86400.0;
    else
        return false;
    double alt = 0.0, az = 0.0;
    J2000ToHorizontal(UnixToJulianDate(t), ctx.lat_rad, ctx.lon_rad, ctx.refraction, p.ra0_rad, p.dec0_rad, alt, az);
    if (!std::isfinite(alt) || !std::isfinite(az)) return false;
    // fmod keeps the sign, so -10 stays -10 here and becomes 350 in the next step.
    double az_deg = std::fmod(az * astro::kRadToDeg, 360.0);
    if (az_deg < 0.0) az_deg += 360.0;
    // -0.0 and a rounding just below 360 both mean due north.
    if (az_deg >= 360.0 || az_deg == 0.0) az_deg = 0.0;
    // 1800 pixels at 180 arcseconds each give a field of 1800 * 180 / 3600 = 90 degrees.
    out = InitialGuess{t, width * p.scale_x / 3600.0, az_deg, alt * astro::kRadToDeg};
    return true;
}

bool InitialGuessFromSolution(CalibrationPageState& s) {
    InitialGuess g;
    if (!ToInitialGuess(s.solution, s.proj_ctx, s.width, g)) return false;
    s.obs_time_unix = g.obs_time_unix;
    s.fov_horiz_deg = g.fov_horiz_deg;
    s.az_deg = g.az_deg;
    s.el_deg = g.el_deg;
    const std::shared_ptr<const AppConfig> config = ReadAppConfig();
    const StationCfg& station = config->station;
    // Brings the context to the guess's time, the moment for which its azimuth and elevation hold.
    SetObservationTime(g.obs_time_unix, station.latitude, station.longitude, s, s.proj_ctx);
    return true;
}

void InheritActiveCalibration(CalibrationPageState& s) {
    // A guess or matches mean work in progress, which must not be overwritten.
    if (s.has_initial_guess || !s.matches.empty()) return;
    if (s.camera_index < 0 || static_cast<size_t>(s.camera_index) >= RuntimeCameras.size()) return;
    const auto& camera = RuntimeCameras[static_cast<size_t>(s.camera_index)];
    if (!camera) return;
    const CameraConfig* config = FindCameraConfig(camera->Config().id);
    if (config == nullptr) return;
    const EmbeddedCalibration& embedded = config->embeddedCalibration;
    // Written as a negated comparison so that a NaN scale is refused too.
    if (!embedded.has_solution || !(embedded.solution.pointing.scale_x > 0.0)) return;

    s.solution = embedded.solution;
    // In this session the stored solution counts as a guess, not as a finished fit.
    s.solution.converged = false;
    SkyFitPointing& p = s.solution.pointing;
    bool rotated = false;
    if (s.timestamp_unix > 0.0 && p.ref_time_unix > 0.0) {
        // Same hour angle at the image time: only the right ascension moves.
        const double g1 = GreenwichSiderealAngle(UnixToJulianDate(s.timestamp_unix));
        const double g0 = GreenwichSiderealAngle(UnixToJulianDate(p.ref_time_unix));
        // With a right ascension of 6.0 and a sidereal advance of 1.0 radian, 7.0 wraps to about
        // 0.717.
        double ra = std::fmod(p.ra0_rad + g1 - g0, astro::kTwoPi);
        if (ra < 0.0) ra += astro::kTwoPi;
        // Adding a full turn to a tiny negative value can round to the full turn itself, which
        // belongs at 0.
        if (ra >= astro::kTwoPi) ra = 0.0;
        p.ra0_rad = ra;
        p.ref_time_unix = s.timestamp_unix;
        rotated = true;
    }
    // Stops a later call from inheriting again on top of this pointing.
    s.has_initial_guess = true;
    if (s.catalog_loaded)
        s.catalog_stars = SelectCatalogStars(s.catalog, p.ra0_rad, p.dec0_rad, s.fov_radius_deg * astro::kDegToRad,
                                             s.max_catalog_mag);
    s.status = rotated ? Tr("Inherited active calibration (distortion + pointing, time-rotated)")
                       : Tr("Inherited active calibration (image time unknown \u2014 pan overlay with A/D/W/S keys)");
}
