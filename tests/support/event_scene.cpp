/*
 * Builds event pictures whose true calibration is known, for checking the event solve. StoredAim
 * turns an aim in altitude and azimuth into a stored calibration, MakeScene makes one for an hour
 * before the event, and DrawScene renders the catalogue stars through it, paints the streak, fills
 * in the request and analyses the frame. StoredEarlier carries a calibration back in time.
 * ContextAt gives them a common site, with the same rounding to float that Station uses.
 */
#include "tests/support/event_scene.h"

#include <numbers>

#include "astro/time_coords.h"
#include "catalog/bright_star_catalog.h"
#include "recalibration/guarded_solve.h"
#include "tests/support/star_field.h"

namespace event_scene {

namespace {
constexpr double kDeg = std::numbers::pi / 180.0;
}  // namespace

ProjectionContext ContextAt(double unix_time, bool refraction) {
    // As the program reads the station: single precision degrees.
    return SiteContext(static_cast<float>(kLatDeg), static_cast<float>(kLonDeg), unix_time, refraction);
}

StationCfg Station() {
    StationCfg s;
    s.latitude = static_cast<float>(kLatDeg);
    s.longitude = static_cast<float>(kLonDeg);
    return s;
}

SkyFitSolution StoredAim(double alt_deg, double az_deg, double roll_rad, double unix_time, const Frame& frame) {
    const ProjectionContext c = ContextAt(unix_time, frame.refraction);
    SkyFitSolution s;
    s.pointing.refraction = frame.refraction;
    s.pointing.scale_x = s.pointing.scale_y = frame.scale_arcsec;
    // The same scale in the other unit: 110 arcsec per pixel is about 32.7 pixels per degree.
    s.pointing.f_scale_px_per_deg = 3600.0 / frame.scale_arcsec;
    s.pointing.roll_rad = roll_rad;
    s.pointing.pos_angle_ref_rad = roll_rad;
    s.pointing.ref_time_unix = unix_time;
    HorizontalToJ2000(c.jd, c.lat_rad, c.lon_rad, false, alt_deg * kDeg, az_deg * kDeg, s.pointing.ra0_rad,
                      s.pointing.dec0_rad);
    s.distortion.type = 1;
    s.distortion.force_distortion_centre = true;
    s.distortion.equal_aspect = true;
    s.distortion.asymmetry_corr = false;
    s.distortion.params_rev_x = {0.02};
    s.distortion.params = {0.02};
    s.converged = true;
    s.mag_lev = 7.25;
    s.photom_valid = true;
    // Comes last because it works on the pointing, the distortion and the frame centre set up
    // above.
    s.pointing.Normalize(&c, frame.width * 0.5, frame.height * 0.5, &s.distortion);
    return s;
}

bool StoredEarlier(const SkyFitSolution& stored, double hours, const Frame& frame, SkyFitSolution& out) {
    const ProjectionContext earlier = ContextAt(stored.pointing.ref_time_unix - hours * 3600.0, frame.refraction);
    const double cx = frame.width * 0.5;
    const double cy = frame.height * 0.5;
    // Starting from a copy keeps the distortion and photometry; the rotation then writes the
    // pointing for the earlier moment.
    SkyFitSolution fit = stored;
    RotatePointingToTime(stored.pointing, earlier, cx, cy, fit.pointing, &fit.distortion);
    return MakeStoredEventSolution(fit, earlier, cx, cy, out);
}

Scene MakeScene(double az_turn_deg, double roll_turn_deg, const Frame& frame) {
    // Stored at another moment, so that rendering carries it to the event
    // exactly as the program carries a calibration.
    const SkyFitSolution truth =
        StoredAim(50.0, 120.0 + az_turn_deg, 0.3 + roll_turn_deg * kDeg, kEventTime - 3600.0, frame);
    return DrawScene(truth, ContextAt(kEventTime, frame.refraction), kEventTime, frame);
}

Scene DrawScene(const SkyFitSolution& truth, const ProjectionContext& sky, double event_time, const Frame& frame) {
    Scene scene;
    scene.truth = truth;
    star_field::StarFieldConfig config;
    config.width = frame.width;
    config.height = frame.height;
    config.solution = scene.truth;
    config.projection = sky;
    config.mag_limit = frame.mag_limit;
    config.noise_sigma = 2.0;
    config.sky_level = 25.0;
    star_field::StarField field = star_field::RenderStarField(config, GetBrightStarCatalog());
    scene.drawn_stars = field.truth.size();
    scene.task = std::make_unique<EventRecalibrationTask>();
    EventRecalibrationRequest& r = scene.task->request;
    // Whole-number division, so the width must be at least 1920; below that f is 0 and the streak
    // and box lose their size.
    const long f = frame.width / 1920;     // 1 at 1080p, 2 at 2160p
    for (long t = 0; t <= 300 * f; ++t) {  // a saturated meteor streak
        const long x = 1200 * f + t;
        const long y = 300 * f + t / 2;
        // Five rows thick, falling one pixel for every two across: at 1080p from (1200, 300) to
        // (1500, 450).
        for (int d = -2; d <= 2; ++d) field.image.Row(static_cast<std::uint64_t>(y + d))[x] = 255;
        // Every 30th column gives a trajectory point, 11 at 1080p and 21 at 2160p.
        if (t % 30 == 0) r.trajectory.push_back({x, y});
    }
    r.left = 1198 * f;
    r.top = 298 * f;
    r.right = 1200 * f + 300 * f + 3;
    // One past the last painted row at 1080p: the streak ends at row 450 + 2, and this is 453.
    r.bottom = 300 * f + 150 * f + 3;
    r.event_time = event_time;
    // Moved only after the streak is painted, since the field no longer holds the picture
    // afterwards.
    r.gray = std::move(field.image);
    const auto w = static_cast<std::uint64_t>(frame.width);
    const auto h = static_cast<std::uint64_t>(frame.height);
    r.mask = Image(w, h, ImageFormatGray8);
    for (std::uint64_t i = 0; i < h; ++i) {
        for (std::uint64_t j = 0; j < w; ++j) {
            // At 1080p this blocks columns 0 to 249 from row 800 down.
            r.mask.Row(i)[j] =
                j < static_cast<std::uint64_t>(250 * f) && i >= static_cast<std::uint64_t>(800 * f) ? 0 : 255;
        }
    }
    // Repeats the request's box and trajectory, so the analysis sees the same event as the task.
    EventTrail trail{r.left, r.top, r.right, r.bottom, r.trajectory};
    scene.analysis = AnalyzeEventFrame(r.gray, &r.mask, trail, {});
    return scene;
}

}  // namespace event_scene
