/*
 * Checks that a report's stored values are finite, in range and consistent with each other, and
 * recomputes the residual figures from positions. The validators look at one record each and do
 * not compare records. Projection combines the event's pointing with the calibration's distortion,
 * and the consistency check then ties matches, residuals, observations and projected positions
 * together. Run the validators first, since the consistency check relies on them for things such
 * as a finite weight.
 */
#include "report/report_rules.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "astro/time_coords.h"
#include "report/astrometry_report_input.h"

namespace {

bool Finite(double v) {
    return std::isfinite(v);
}

// Exact comparison, because the lists should be copies and not recomputed values. A NaN equals
// nothing, so a list holding one does not match even itself.
bool SameValues(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

}  // namespace

// The tolerance is absolute up to 1 and relative above it: near 2000 it is about 0.0002, so 2000
// and 2000.0001 agree, while 0 and 0.000001 do not. A NaN in a or b gives false.
bool NearlyEqual(double a, double b, double scale) {
    const double limit = 1e-7 * std::max({1.0, scale, std::fabs(a), std::fabs(b)});
    return std::fabs(a - b) <= limit;
}

bool IsValidObservation(const StarObservation& o, std::int32_t width, std::int32_t height) {
    if (o.id < 0) return false;
    for (double v : {o.x, o.y, o.raw_x, o.raw_y, o.flux, o.peak, o.fwhm, o.snr, double(o.quality), o.mag})
        if (!Finite(v)) return false;
    // The upper bounds are exclusive: at width 100, 99.9 passes and 100.0 fails. The raw position
    // need only be finite and may lie outside the image.
    return o.x >= 0.0 && o.x < double(width) && o.y >= 0.0 && o.y < double(height);
}

bool IsValidCatalogStar(const CatalogStar& star) {
    if (star.hr < 0) return false;
    // Right ascension must already be wrapped: 0 passes, a full turn does not. Declination
    // includes both poles.
    if (!Finite(star.ra_rad) || star.ra_rad < 0.0 || star.ra_rad >= astro::kTwoPi) return false;
    if (!Finite(star.dec_rad) || star.dec_rad < -astro::kPi / 2 || star.dec_rad > astro::kPi / 2) return false;
    return std::isfinite(star.vmag) && std::isfinite(star.bv);
}

// Signs are not tested here; CheckResidualConsistency refuses a negative weight or residual.
bool IsValidReportMatch(const AstrometryReportMatch& m) {
    return m.obs_id >= 0 && m.catalog_id >= 0 && Finite(m.weight) && Finite(m.residual_px) && Finite(m.residual_arcsec);
}

bool IsValidResidual(const StarResidual& r) {
    return Finite(r.dx) && Finite(r.dy) && Finite(r.radial_err_px) && Finite(r.angular_err_arcsec);
}

// A solution that did not converge is refused before its numbers are looked at.
bool IsValidReportSolution(const SkyFitSolution& s) {
    if (!s.converged) return false;
    const SkyFitPointing& p = s.pointing;
    if (!Finite(p.ra0_rad) || p.ra0_rad < 0.0 || p.ra0_rad >= astro::kTwoPi) return false;
    if (!Finite(p.dec0_rad) || p.dec0_rad < -astro::kPi / 2 || p.dec0_rad > astro::kPi / 2) return false;
    if (!Finite(p.roll_rad)) return false;
    // Negated comparisons refuse zero as well; a zero scale would turn every pixel error into zero
    // arcseconds.
    for (double v : {p.scale_x, p.scale_y, p.ref_time_unix})
        if (!Finite(v) || !(v > 0.0)) return false;
    for (double v : {p.pos_angle_ref_rad, p.rotation_from_horiz_rad, p.az_center_rad, p.alt_center_rad,
                     p.hour_angle_ref_rad, p.f_scale_px_per_deg})
        if (!Finite(v)) return false;
    const SkyFitDistortion& d = s.distortion;
    // The cast turns a negative type into a huge number, so one comparison enforces 0 to 5: -1
    // becomes 4294967295.
    if (static_cast<std::uint32_t>(d.type) > 5u) return false;
    if (!AllFinite(d.params) || !AllFinite(d.params_fwd_x) || !AllFinite(d.params_fwd_y) ||
        !AllFinite(d.params_rev_x) || !AllFinite(d.params_rev_y))
        return false;
    // Placed after the range test, so parameters are counted for a type within 0 to 5.
    if (!IsConsistentDistortionLayout(d)) return false;
    if (!Finite(s.rms_px) || s.rms_px < 0.0 || !Finite(s.rms_arcsec) || s.rms_arcsec < 0.0) return false;
    if (s.inliers < 0 || s.total < 0 || s.inliers > s.total) return false;
    for (double v : {s.mag_lev, s.vignetting_coeff, s.mag_lev_stddev, s.gamma_est, s.color_term})
        if (!Finite(v)) return false;
    return true;
}

// Coefficients may sit in the flat list, in the per-axis lists, or in both. When both are filled
// the flat list must repeat the reverse coefficients exactly.
bool IsConsistentDistortionLayout(const SkyFitDistortion& d) {
    // A negative count converted to size_t would become huge, so it is held at 0.
    const std::size_t n = static_cast<std::size_t>(std::max(0, d.FreeParamCount()));
    if (d.type == 0) return true;
    if (d.type == 1 || d.type == 2) {
        // Types 1 and 2 use one list for both axes, stored under x, so anything under y is an
        // error.
        if (!d.params_fwd_y.empty() || !d.params_rev_y.empty()) return false;
        if (d.params_fwd_x.empty() && d.params_rev_x.empty()) {
            const std::size_t flat = d.type == 1 ? 1 : 2;
            // A flat list may have the short length, 1 or 2 by type, or the full n.
            return d.params.size() == flat || d.params.size() == n;
        }
        // Reverse coefficients are required once a per-axis list is used; forward ones are
        // optional but must be complete.
        return d.params_rev_x.size() == n && (d.params_fwd_x.empty() || d.params_fwd_x.size() == n) &&
               (d.params.empty() || SameValues(d.params, d.params_rev_x));
    }
    if (d.type >= 3 && d.type <= 5) {
        const bool axes_empty =
            d.params_fwd_x.empty() && d.params_fwd_y.empty() && d.params_rev_x.empty() && d.params_rev_y.empty();
        // The flat form holds both axes in one list: for n = 10 it has 20 values.
        if (d.params.size() == 2 * n && axes_empty) return true;
        if (d.params_rev_x.size() != n || d.params_rev_y.size() != n) return false;
        // Forward lists come as a pair: one filled and one empty is refused.
        const bool fwd_empty = d.params_fwd_x.empty() && d.params_fwd_y.empty();
        const bool fwd_full = d.params_fwd_x.size() == n && d.params_fwd_y.size() == n;
        if (!fwd_empty && !fwd_full) return false;
        if (d.params.empty()) return true;
        // The flat order is all of x, then all of y.
        std::vector<double> rev = d.params_rev_x;
        rev.insert(rev.end(), d.params_rev_y.begin(), d.params_rev_y.end());
        return SameValues(d.params, rev);
    }
    return false;
}

// x and y are written on success alone, so a caller's old values survive a failure.
bool ProjectCatalogStarToPixel(const CatalogStar& star, const SkyFitSolution& calibration,
                               const SkyFitPointing& event_pointing, const ProjectionContext& context, double cx,
                               double cy, double& x, double& y) {
    double px = 0.0;
    double py = 0.0;
    if (!ProjectJ2000ToPixel(event_pointing, context, star.ra_rad, star.dec_rad, cx, cy, px, py)) return false;
    // Distort works on offsets from the centre, so the centre is taken off before and put back
    // after.
    px -= cx;
    py -= cy;
    calibration.distortion.Distort(cx, cy, px, py);
    px += cx;
    py += cy;
    // Distortion can yield a non-finite position even from a finite one.
    if (!Finite(px) || !Finite(py)) return false;
    x = px;
    y = py;
    return true;
}

// Recomputes each residual and accepts the stored one within tolerance, then forms the RMS.
// Example: observation (100,200) and star (103,204) give dx 3, dy 4 and radial error 5; at 2
// arcsec per pixel the angular error is 10. Needs residuals as long as matches.
bool CheckResidualConsistency(const AstrometryReportInput& input, const ReportTables& tables, ReportRms& rms) {
    // The mean of both axes, in arcseconds per pixel.
    const double scale = (input.solution.pointing.scale_x + input.solution.pointing.scale_y) * 0.5;
    std::unordered_set<std::int32_t> seen_obs;
    std::unordered_set<std::int32_t> seen_cat;
    seen_obs.reserve(input.matches.size());
    seen_cat.reserve(input.matches.size());
    double sum_px = 0.0;
    double sum_arcsec = 0.0;
    for (std::size_t i = 0; i < input.matches.size(); ++i) {
        const AstrometryReportMatch& m = input.matches[i];
        const StarResidual& r = input.residuals[i];
        if (m.weight < 0.0 || m.residual_px < 0.0 || m.residual_arcsec < 0.0 || r.radial_err_px < 0.0 ||
            r.angular_err_arcsec < 0.0)
            return false;
        // An observation or a star may appear in one match at most; a repeat would count twice in
        // the RMS.
        if (!seen_obs.insert(m.obs_id).second || !seen_cat.insert(m.catalog_id).second) return false;
        const auto obs = tables.observations.find(m.obs_id);
        const auto proj = tables.projections.find(m.catalog_id);
        if (obs == tables.observations.end() || proj == tables.projections.end()) return false;
        const StarObservation& o = *obs->second;
        const ReportPoint& q = proj->second;
        // The vector runs from the observation to the catalogue position; the opposite sign fails.
        if (!NearlyEqual(r.dx, q.x - o.x, 1.0) || !NearlyEqual(r.dy, q.y - o.y, 1.0)) return false;
        const double h = std::hypot(r.dx, r.dy);
        if (!NearlyEqual(r.radial_err_px, h, h)) return false;
        const double t = scale * r.radial_err_px;
        if (!NearlyEqual(r.angular_err_arcsec, t, t)) return false;
        // The match carries its own copy of both errors, which must agree with the residual's.
        if (!NearlyEqual(m.residual_px, r.radial_err_px, r.radial_err_px) ||
            !NearlyEqual(m.residual_arcsec, r.angular_err_arcsec, r.angular_err_arcsec))
            return false;
        // Squares are summed without the match weight, so the result is an unweighted RMS.
        sum_px += r.radial_err_px * r.radial_err_px;
        sum_arcsec += r.angular_err_arcsec * r.angular_err_arcsec;
    }
    // With no matches rms keeps the caller's values, which avoids dividing by zero.
    if (!input.matches.empty()) {
        const double n = double(input.matches.size());
        rms.px = std::sqrt(sum_px / n);
        rms.arcsec = std::sqrt(sum_arcsec / n);
    }
    // Finite errors can still overflow when squared, which shows here.
    return Finite(rms.px) && Finite(rms.arcsec);
}
