/*
 * Builds a synthetic sky fit aimed at a given altitude and azimuth, and renders a star frame from
 * such a fit with a bright streak across it. Both functions take their projection context from
 * ContextAt, so equal times give matching geometry.
 */
#include "aimed_camera.h"

#include <numbers>

#include "astro/time_coords.h"
#include "catalog/bright_star_catalog.h"
#include "consensus_night.h"
#include "tests/support/star_field.h"

namespace aimed_camera {

SkyFitSolution Aim(double alt_deg, double az_deg, double unix_time) {
    constexpr double kDeg = std::numbers::pi / 180.0;
    const ProjectionContext c = consensus_night::ContextAt(unix_time);
    SkyFitSolution s;
    // 110 arcseconds per pixel makes 3600 / 110, about 32.7 pixels per degree, and turns rms_px
    // 0.5 into rms_arcsec 55.
    s.pointing.scale_x = s.pointing.scale_y = 110.0;
    s.pointing.f_scale_px_per_deg = 3600.0 / 110.0;
    s.pointing.roll_rad = s.pointing.pos_angle_ref_rad = 0.3;
    s.pointing.ref_time_unix = unix_time;
    HorizontalToJ2000(c.jd, c.lat_rad, c.lon_rad, false, alt_deg * kDeg, az_deg * kDeg, s.pointing.ra0_rad,
                      s.pointing.dec0_rad);
    s.distortion.type = 1;
    s.distortion.force_distortion_centre = true;
    s.distortion.equal_aspect = true;
    s.distortion.asymmetry_corr = false;
    s.distortion.params_rev_x = {0.02};
    s.distortion.params = {0.02};
    s.rms_px = 0.5;
    s.rms_arcsec = 55.0;
    s.converged = true;
    s.mag_lev = 7.25;
    s.photom_valid = true;
    s.pointing.Normalize(&c, kWidth * 0.5, kHeight * 0.5, &s.distortion);
    return s;
}

Image Frame(const SkyFitSolution& solution, double unix_time, double sky_level) {
    star_field::StarFieldConfig config;
    config.solution = solution;
    config.projection = consensus_night::ContextAt(unix_time);
    config.sky_level = sky_level;
    config.noise_sigma = 2.0;
    star_field::StarField field = star_field::RenderStarField(config, GetBrightStarCatalog());
    // Five rows thick, one row down per two columns: t = 300 covers kStreakY + 148 to 152. Drawn
    // after rendering, so noise leaves it at 255.
    for (int t = 0; t <= 300; ++t) {
        for (int d = -2; d <= 2; ++d) field.image.Row(static_cast<uint64_t>(kStreakY + t / 2 + d))[kStreakX + t] = 255;
    }
    // A member is not moved implicitly on return, hence the std::move.
    return std::move(field.image);
}

}  // namespace aimed_camera
