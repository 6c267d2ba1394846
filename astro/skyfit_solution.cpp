/*
 * Checks and compares calibration solutions. IsFinite gathers the doubles of the record and is the
 * first gate of IsValid, which then adds the range rules. The two comparisons differ on purpose in
 * strictness: SameFixedTerms uses IEEE equality on the terms that do not describe direction, while
 * SamePointingBits compares the stored bytes of the pointing. The lists of fields are written out
 * by hand, so a new double has to be added to them to be covered.
 */
#include "astro/skyfit_solution.h"

#include <cmath>
#include <cstring>
#include <numbers>

// An empty list passes, as a model without coefficients has nothing that could be infinite or NaN.
bool AllFinite(const std::vector<double>& values) {
    for (double v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

bool SkyFitSolution::IsFinite() const {
    const SkyFitPointing& p = pointing;
    const double pointing_values[] = {
        p.ra0_rad,       p.dec0_rad,       p.roll_rad,           p.scale_x,
        p.scale_y,       p.ref_time_unix,  p.pos_angle_ref_rad,  p.rotation_from_horiz_rad,
        p.az_center_rad, p.alt_center_rad, p.hour_angle_ref_rad, p.f_scale_px_per_deg};
    for (double v : pointing_values) {
        if (!std::isfinite(v)) return false;
    }
    const SkyFitDistortion& d = distortion;
    if (!AllFinite(d.params) || !AllFinite(d.params_fwd_x) || !AllFinite(d.params_fwd_y) ||
        !AllFinite(d.params_rev_x) || !AllFinite(d.params_rev_y)) {
        return false;
    }
    const double rest[] = {rms_px, rms_arcsec, mag_lev, vignetting_coeff, mag_lev_stddev, gamma_est, color_term};
    for (double v : rest) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

namespace {

// Element-wise IEEE equality: a NaN anywhere makes the lists differ.
bool SameList(const std::vector<double>& a, const std::vector<double>& b) {
    // Lengths are compared first, which also keeps the index within b.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i])) return false;
    }
    return true;
}

}  // namespace

bool SkyFitSolution::IsValid() const {
    // Later comparisons can then assume ordinary numbers; an infinite scale, for instance, would
    // pass the test for being above zero.
    if (!IsFinite()) return false;
    const SkyFitPointing& p = pointing;
    const double two_pi = 2.0 * std::numbers::pi;
    const double half_pi = 0.5 * std::numbers::pi;
    // ra0 is half open, so 0 is accepted and 2 pi is not, while both poles are allowed for dec0.
    // The cast turns a negative type into a huge number (-1 becomes 4294967295), so one comparison
    // covers both ends. The roll has to be finite but is not held to a range here.
    return p.ra0_rad >= 0.0 && p.ra0_rad < two_pi && p.dec0_rad >= -half_pi && p.dec0_rad <= half_pi &&
           p.scale_x > 0.0 && p.scale_y > 0.0 && static_cast<std::uint32_t>(distortion.type) <= 5u;
}

// The direction angles, the values derived from them, the refraction flag and the fit statistics
// are left out, so they may differ. A NaN in a compared term makes even a solution differ from
// itself, and 0.0 equals -0.0.
bool SkyFitSolution::SameFixedTerms(const SkyFitSolution& other) const {
    const SkyFitPointing& a = pointing;
    const SkyFitPointing& b = other.pointing;
    const SkyFitDistortion& da = distortion;
    const SkyFitDistortion& db = other.distortion;
    return a.scale_x == b.scale_x && a.scale_y == b.scale_y && a.f_scale_px_per_deg == b.f_scale_px_per_deg &&
           a.ref_time_unix == b.ref_time_unix && da.type == db.type && SameList(da.params, db.params) &&
           SameList(da.params_fwd_x, db.params_fwd_x) && SameList(da.params_fwd_y, db.params_fwd_y) &&
           SameList(da.params_rev_x, db.params_rev_x) && SameList(da.params_rev_y, db.params_rev_y) &&
           da.equal_aspect == db.equal_aspect && da.force_distortion_centre == db.force_distortion_centre &&
           da.asymmetry_corr == db.asymmetry_corr && mag_lev == other.mag_lev &&
           vignetting_coeff == other.vignetting_coeff && mag_lev_stddev == other.mag_lev_stddev &&
           gamma_est == other.gamma_est && color_term == other.color_term && photom_valid == other.photom_valid;
}

bool SamePointingBits(const SkyFitPointing& a, const SkyFitPointing& b) {
    // Pointers to members let one loop visit the twelve doubles without touching padding bytes.
    const double SkyFitPointing::*values[] = {&SkyFitPointing::ra0_rad,
                                              &SkyFitPointing::dec0_rad,
                                              &SkyFitPointing::roll_rad,
                                              &SkyFitPointing::scale_x,
                                              &SkyFitPointing::scale_y,
                                              &SkyFitPointing::ref_time_unix,
                                              &SkyFitPointing::pos_angle_ref_rad,
                                              &SkyFitPointing::rotation_from_horiz_rad,
                                              &SkyFitPointing::az_center_rad,
                                              &SkyFitPointing::alt_center_rad,
                                              &SkyFitPointing::hour_angle_ref_rad,
                                              &SkyFitPointing::f_scale_px_per_deg};
    // By bytes, 0.0 and -0.0 are different although == calls them equal, and NaNs match only with
    // identical bits.
    for (auto v : values)
        if (std::memcmp(&(a.*v), &(b.*v), sizeof(double)) != 0) return false;
    return a.refraction == b.refraction;
}
