/*
 * Copies calibration data field by field between the program's records and the plug-in interface's
 * fixed-layout records. MarshalSolverInputs is the way out for a whole call: it checks the three
 * list lengths, then converts each element into the arrays of an SfsolveInputs. Catalogue stars
 * and matches only travel outwards, while observations, projection contexts and solutions also
 * have a way back. Solutions carry lists of varying length, so both directions go through helpers
 * that fit a list to the record's fixed room. Nothing is shared between calls; each result depends
 * on the arguments alone.
 */
#include "solve/solver_records.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Counts cross the interface as 32-bit signed integers, so 2147483647 is the longest list that can
// be described.
constexpr std::size_t kMaxCount = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

// Tests before narrowing, because the cast alone would turn a larger size into a wrong count. On
// refusal `out` keeps its earlier value.
bool StoreCount(std::size_t n, std::int32_t& out) {
    if (n > kMaxCount) return false;
    out = static_cast<std::int32_t>(n);
    return true;
}

// Copies at most 16 values and stores how many: 20 values give count 16 and lose the last four.
// Slots past the count are not written, so the record must have been zeroed beforehand, as
// SkyFitSolutionToAbi does.
void CoefficientsToAbi(const std::vector<double>& values, SfsolveCoefficients& out) {
    const std::size_t n = std::min<std::size_t>(values.size(), 16);
    out.count = static_cast<std::int32_t>(n);
    std::copy_n(values.begin(), n, out.values);
}

// The count comes from the other side of the interface, so it is clamped before it is used as a
// pointer offset: with room 32, a count of -3 gives an empty list and 40 gives 32 values. `room`
// must not exceed the array's real length.
std::vector<double> ValuesFromAbi(const double* values, std::int32_t count, std::int32_t room) {
    const std::int32_t n = std::clamp<std::int32_t>(count, 0, room);
    return std::vector<double>(values, values + n);
}

}  // namespace

bool StoreSolverInputCounts(std::size_t observations, std::size_t stars, std::size_t matches, SfsolveInputs& out) {
    return StoreCount(observations, out.observation_count) && StoreCount(stars, out.star_count) &&
           StoreCount(matches, out.match_count);
}

bool MarshalSolverInputs(const std::vector<StarObservation>& observations, const std::vector<CatalogStar>& stars,
                         const std::vector<StarMatch>& matches, SfsolveInputs& out) {
    // Runs before any append, so a refusal leaves the three arrays as they were. The counts
    // describe this call's lists only and match the array sizes only if `out` started empty.
    if (!StoreSolverInputCounts(observations.size(), stars.size(), matches.size(), out)) return false;
    out.observations.reserve(out.observations.size() + observations.size());
    for (const StarObservation& o : observations) out.observations.push_back(ObservationToAbi(o));
    out.stars.reserve(out.stars.size() + stars.size());
    for (const CatalogStar& s : stars) out.stars.push_back(CatalogStarToAbi(s));
    out.matches.reserve(out.matches.size() + matches.size());
    for (const StarMatch& m : matches) out.matches.push_back(MatchToAbi(m));
    return true;
}

SfsolveObservation ObservationToAbi(const StarObservation& o) {
    SfsolveObservation r;
    // Zeroed first so that a member not assigned below reads as 0 instead of an indeterminate
    // value. The other outward conversions do the same.
    std::memset(&r, 0, sizeof(r));
    r.id = o.id;
    r.x = o.x;
    r.y = o.y;
    r.raw_x = o.raw_x;
    r.raw_y = o.raw_y;
    r.flux = o.flux;
    r.peak = o.peak;
    r.fwhm = o.fwhm;
    r.snr = o.snr;
    // Flags leave as exactly 1 or 0, but the way back accepts any nonzero value as true, so a
    // returned 2 reads as true and would go out again as 1.
    r.manual = o.manual ? 1 : 0;
    r.locked = o.locked ? 1 : 0;
    r.quality = o.quality;
    r.mag = o.mag;
    return r;
}

StarObservation ObservationFromAbi(const SfsolveObservation& r) {
    StarObservation o;
    o.id = r.id;
    o.x = r.x;
    o.y = r.y;
    o.raw_x = r.raw_x;
    o.raw_y = r.raw_y;
    o.flux = r.flux;
    o.peak = r.peak;
    o.fwhm = r.fwhm;
    o.snr = r.snr;
    o.manual = r.manual != 0;
    o.locked = r.locked != 0;
    o.quality = r.quality;
    o.mag = r.mag;
    return o;
}

SfsolveCatalogStar CatalogStarToAbi(const CatalogStar& s) {
    SfsolveCatalogStar r;
    std::memset(&r, 0, sizeof(r));
    // The catalogue's hr serves as the id, and a match's cat_id holds the same number. Matches are
    // therefore joined to stars by value, not by list position; both must keep using hr.
    r.id = s.hr;
    r.ra_rad = s.ra_rad;
    r.dec_rad = s.dec_rad;
    r.mag = s.vmag;
    r.bv = s.bv;
    r.color = s.rgb;
    return r;
}

SfsolveMatch MatchToAbi(const StarMatch& m) {
    SfsolveMatch r;
    std::memset(&r, 0, sizeof(r));
    r.obs_id = m.obs_id;
    r.cat_id = m.cat_id;
    r.weight = m.weight;
    r.residual_px = m.residual_px;
    r.residual_arcsec = m.residual_arcsec;
    return r;
}

SfsolveProjectionContext ProjectionContextToAbi(const ProjectionContext& c) {
    SfsolveProjectionContext r;
    std::memset(&r, 0, sizeof(r));
    r.lat_rad = c.lat_rad;
    r.lon_rad = c.lon_rad;
    r.jd = c.jd;
    r.refraction = c.refraction ? 1 : 0;
    return r;
}

ProjectionContext ProjectionContextFromAbi(const SfsolveProjectionContext& r) {
    ProjectionContext c;
    c.lat_rad = r.lat_rad;
    c.lon_rad = r.lon_rad;
    c.jd = r.jd;
    c.refraction = r.refraction != 0;
    return c;
}

SfsolveSolution SkyFitSolutionToAbi(const SkyFitSolution& s) {
    SfsolveSolution r;
    std::memset(&r, 0, sizeof(r));
    const SkyFitPointing& p = s.pointing;
    // The order here must agree with the SFSOLVE_ indices that SkyFitSolutionFromAbi reads by.
    // Swapping two entries would still compile, since all are doubles, and would exchange two
    // parameters.
    const double pointing[12] = {p.ra0_rad,       p.dec0_rad,       p.roll_rad,           p.scale_x,
                                 p.scale_y,       p.ref_time_unix,  p.pos_angle_ref_rad,  p.rotation_from_horiz_rad,
                                 p.az_center_rad, p.alt_center_rad, p.hour_angle_ref_rad, p.f_scale_px_per_deg};
    std::copy_n(pointing, 12, r.pointing);
    const SkyFitDistortion& d = s.distortion;
    r.distortion.type = d.type;
    // Here the room is 32, not 16: a list of 40 goes out as its first 32 with count 32. The unused
    // tail stays zero from the memset above.
    const std::size_t n = std::min<std::size_t>(d.params.size(), 32);
    r.distortion.params_count = static_cast<std::int32_t>(n);
    std::copy_n(d.params.begin(), n, r.distortion.params);
    CoefficientsToAbi(d.params_fwd_x, r.distortion.params_fwd_x);
    CoefficientsToAbi(d.params_fwd_y, r.distortion.params_fwd_y);
    CoefficientsToAbi(d.params_rev_x, r.distortion.params_rev_x);
    CoefficientsToAbi(d.params_rev_y, r.distortion.params_rev_y);
    r.distortion.equal_aspect = d.equal_aspect ? 1 : 0;
    r.distortion.force_distortion_centre = d.force_distortion_centre ? 1 : 0;
    r.distortion.asymmetry_corr = d.asymmetry_corr ? 1 : 0;
    r.rms_px = s.rms_px;
    r.rms_arcsec = s.rms_arcsec;
    r.inliers = s.inliers;
    r.total = s.total;
    r.converged = s.converged ? 1 : 0;
    r.mag_lev = s.mag_lev;
    r.vignetting_coeff = s.vignetting_coeff;
    r.mag_lev_stddev = s.mag_lev_stddev;
    r.gamma_est = s.gamma_est;
    r.color_term = s.color_term;
    r.photom_valid = s.photom_valid ? 1 : 0;
    return r;
}

// Each list comes back exactly as long as its clamped count, without padding, so one that was cut
// on the way out returns shorter than it left.
SkyFitDistortion SkyFitDistortionFromAbi(const SfsolveDistortion& r) {
    SkyFitDistortion d;
    d.type = r.type;
    d.params = ValuesFromAbi(r.params, r.params_count, 32);
    d.params_fwd_x = ValuesFromAbi(r.params_fwd_x.values, r.params_fwd_x.count, 16);
    d.params_fwd_y = ValuesFromAbi(r.params_fwd_y.values, r.params_fwd_y.count, 16);
    d.params_rev_x = ValuesFromAbi(r.params_rev_x.values, r.params_rev_x.count, 16);
    d.params_rev_y = ValuesFromAbi(r.params_rev_y.values, r.params_rev_y.count, 16);
    d.equal_aspect = r.equal_aspect != 0;
    d.force_distortion_centre = r.force_distortion_centre != 0;
    d.asymmetry_corr = r.asymmetry_corr != 0;
    return d;
}

// Numbers are copied unchecked, so NaN or infinity arrives as it is; testing that the result is
// finite is left to the caller. The lists are copied into vectors, so the solution stays valid
// after the record is gone.
SkyFitSolution SkyFitSolutionFromAbi(const SfsolveSolution& r) {
    SkyFitSolution s;
    SkyFitPointing& p = s.pointing;
    p.ra0_rad = r.pointing[SFSOLVE_RA0];
    p.dec0_rad = r.pointing[SFSOLVE_DEC0];
    p.roll_rad = r.pointing[SFSOLVE_ROLL];
    p.scale_x = r.pointing[SFSOLVE_SCALE_X];
    p.scale_y = r.pointing[SFSOLVE_SCALE_Y];
    p.ref_time_unix = r.pointing[SFSOLVE_REF_TIME_UNIX];
    p.pos_angle_ref_rad = r.pointing[SFSOLVE_POS_ANGLE_REF];
    p.rotation_from_horiz_rad = r.pointing[SFSOLVE_ROTATION_FROM_HORIZ];
    p.az_center_rad = r.pointing[SFSOLVE_AZ_CENTER];
    p.alt_center_rad = r.pointing[SFSOLVE_ALT_CENTER];
    p.hour_angle_ref_rad = r.pointing[SFSOLVE_HOUR_ANGLE_REF];
    p.f_scale_px_per_deg = r.pointing[SFSOLVE_F_SCALE_PX_PER_DEG];
    s.distortion = SkyFitDistortionFromAbi(r.distortion);
    s.rms_px = r.rms_px;
    s.rms_arcsec = r.rms_arcsec;
    s.inliers = r.inliers;
    s.total = r.total;
    s.converged = r.converged != 0;
    s.mag_lev = r.mag_lev;
    s.vignetting_coeff = r.vignetting_coeff;
    s.mag_lev_stddev = r.mag_lev_stddev;
    s.gamma_est = r.gamma_est;
    s.color_term = r.color_term;
    s.photom_valid = r.photom_valid != 0;
    return s;
}
