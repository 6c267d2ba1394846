/*
 * Turns stored calibration payloads into PromotionSolution values and into star and match lists,
 * and compares such solutions. The base reader starts from the record's columns, lets the JSON
 * replace some of them and tolerates absent keys; the candidate reader demands its keys with the
 * right JSON type. Both use NormalizeSolutionDistortion, but the base is brought into canonical
 * form while a candidate is refused unless it already has it, so SameFixedTerms can compare the
 * two by exact equality. IsSolutionFinite is a separate test that the solution readers do not run.
 */
#include "store/promotion_solution.h"

#include "astro/skyfit_solution.h"

#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>

namespace {

using nlohmann::json;

constexpr double kPi = 3.141592653589793;

// Strict reads: a missing key or a value of another JSON type throws.
const json& Required(const json& object, const char* key) {
    // A missing key throws the JSON library's out_of_range and a non-object its type_error, so
    // callers must expect these besides std::invalid_argument.
    return object.at(key);
}

double RequiredDouble(const json& object, const char* key) {
    const json& v = Required(object, key);
    // Integers pass as well, so 12 reads as 12.0; null, booleans and numeric text are refused.
    if (!v.is_number()) throw std::invalid_argument(std::string(key) + " must be a number");
    return v.get<double>();
}

int32_t RequiredInt(const json& object, const char* key) {
    const json& v = Required(object, key);
    // A number written as 5.0 is a float to the JSON library and is refused here.
    if (!v.is_number_integer()) throw std::invalid_argument(std::string(key) + " must be an integer");
    const auto value = v.get<int64_t>();
    // Converting to int64_t can wrap a large unsigned value: 18446744073709551615 becomes -1,
    // which the signed test would accept. Unsigned values are therefore compared in their own
    // type.
    if (v.is_number_unsigned() ? v.get<uint64_t>() > static_cast<uint64_t>(INT32_MAX)
                               : (value < INT32_MIN || value > INT32_MAX))
        throw std::invalid_argument(std::string(key) + " is out of range");
    return static_cast<int32_t>(value);
}

bool RequiredBool(const json& object, const char* key) {
    const json& v = Required(object, key);
    if (!v.is_boolean()) throw std::invalid_argument(std::string(key) + " must be a boolean");
    return v.get<bool>();
}

// One element that is not a number refuses the whole list, while an empty array gives an empty
// list. The key serves just for the message, and the lenient reader shares this check, so a
// present key of the wrong type throws there too.
std::vector<double> NumberList(const json& v, const char* key) {
    if (!v.is_array()) throw std::invalid_argument(std::string(key) + " must be an array of numbers");
    std::vector<double> values;
    values.reserve(v.size());
    for (const json& item : v) {
        if (!item.is_number()) throw std::invalid_argument(std::string(key) + " must be an array of numbers");
        values.push_back(item.get<double>());
    }
    return values;
}

std::vector<double> RequiredNumberList(const json& object, const char* key) {
    return NumberList(Required(object, key), key);
}

// Lenient reads of the stored base calibration: absent keys keep the fallback.
double OptionalDouble(const json& object, const char* key, double fallback) {
    // Present but null is not absent: the conversion then throws instead of using the fallback.
    return object.contains(key) ? object.at(key).get<double>() : fallback;
}

bool OptionalBool(const json& object, const char* key, bool fallback) {
    return object.contains(key) ? object.at(key).get<bool>() : fallback;
}

int32_t OptionalInt(const json& object, const char* key, int32_t fallback) {
    if (!object.contains(key)) return fallback;
    // Read as a double, so 3.0 is accepted and 3.7 becomes 3. The range test must come before the
    // cast, because casting an out-of-range or NaN double to an integer is undefined.
    const double v = object.at(key).get<double>();
    if (!std::isfinite(v) || v < INT32_MIN || v > INT32_MAX)
        throw std::invalid_argument(std::string(key) + " is out of range");
    return static_cast<int32_t>(v);
}

std::vector<double> OptionalNumberList(const json& object, const char* key) {
    return object.contains(key) ? NumberList(object.at(key), key) : std::vector<double>{};
}

// Together with SameDistortion and the copy back in NormalizeSolutionDistortion, this lists the
// distortion fields by hand; a new field has to be added in all three.
SkyFitDistortion DistortionOf(const PromotionSolution& s) {
    SkyFitDistortion d;
    d.type = s.type;
    d.params = s.params;
    d.params_fwd_x = s.params_fwd_x;
    d.params_fwd_y = s.params_fwd_y;
    d.params_rev_x = s.params_rev_x;
    d.params_rev_y = s.params_rev_y;
    d.equal_aspect = s.equal_aspect;
    d.force_distortion_centre = s.force_distortion_centre;
    d.asymmetry_corr = s.asymmetry_corr;
    return d;
}

// Lists match only with equal length and exactly equal elements. NaN equals nothing, itself
// included, so a NaN parameter makes a candidate fail the canonical test.
bool SameDistortion(const PromotionSolution& a, const PromotionSolution& b) {
    return a.type == b.type && a.params == b.params && a.params_fwd_x == b.params_fwd_x &&
           a.params_fwd_y == b.params_fwd_y && a.params_rev_x == b.params_rev_x && a.params_rev_y == b.params_rev_y &&
           a.equal_aspect == b.equal_aspect && a.force_distortion_centre == b.force_distortion_centre &&
           a.asymmetry_corr == b.asymmetry_corr;
}

bool Finite(double v) {
    return std::isfinite(v);
}

}  // namespace

// The result refers into the argument, so the document must outlive it; a temporary would leave it
// dangling. A document that is not an object comes back unchanged, which is why the readers test
// the result again.
const json& SolutionObject(const json& document) {
    if (document.is_object()) {
        auto it = document.find("solution");
        if (it != document.end() && it->is_object()) return *it;
    }
    return document;
}

// Works on a copy and moves the lists and flags back at the end, so an exception from the type
// test or from Normalize leaves the argument as it was. The type itself is not written back. The
// same zero arguments serve base and candidate, which keeps their canonical forms comparable.
void NormalizeSolutionDistortion(PromotionSolution& solution) {
    if (solution.type < 0 || solution.type > 5) throw std::invalid_argument("unsupported distortion type");
    SkyFitDistortion d = DistortionOf(solution);
    d.Normalize(0.0, 0.0);
    solution.params = std::move(d.params);
    solution.params_fwd_x = std::move(d.params_fwd_x);
    solution.params_fwd_y = std::move(d.params_fwd_y);
    solution.params_rev_x = std::move(d.params_rev_x);
    solution.params_rev_y = std::move(d.params_rev_y);
    solution.equal_aspect = d.equal_aspect;
    solution.force_distortion_centre = d.force_distortion_centre;
    solution.asymmetry_corr = d.asymmetry_corr;
}

// Column values come first, and the JSON may then replace the scales and the reference time;
// centre, roll, residuals and photometry stay as the columns have them. Fields not assigned here,
// such as az_center_rad, keep their initial zero.
PromotionSolution ReadBaseCalibrationSolution(const CameraCalibration& base) {
    PromotionSolution s;
    s.ra0_rad = base.center_ra;
    s.dec0_rad = base.center_dec;
    // Only the roll is converted: 90 degrees becomes about 1.5708 radians. The centre angles are
    // copied unchanged.
    s.roll_rad = base.roll_deg * kPi / 180.0;
    s.scale_x = base.scale_x;
    s.scale_y = base.scale_y;
    s.ref_time_unix = base.ref_time;
    s.rms_px = base.rms_px;
    s.rms_arcsec = base.rms_arcsec;
    s.inliers = base.inliers;
    s.total = base.total;
    s.mag_lev = base.mag_lev;
    s.vignetting_coeff = base.vignetting_coeff;
    s.mag_lev_stddev = base.mag_lev_stddev;
    s.gamma_est = base.gamma_est;
    s.color_term = base.color_term;
    s.photom_valid = base.photom_valid != 0;

    if (base.params_json.empty()) throw std::invalid_argument("base calibration solution is empty");
    const json document = json::parse(base.params_json);
    // Refers into document, which therefore has to stay a named local.
    const json& solution = SolutionObject(document);
    if (!solution.is_object()) throw std::invalid_argument("base calibration solution is not an object");

    auto pointing = solution.find("pointing");
    if (pointing != solution.end() && pointing->is_object()) {
        s.scale_x = OptionalDouble(*pointing, "scale_x", s.scale_x);
        s.scale_y = OptionalDouble(*pointing, "scale_y", s.scale_y);
        s.ref_time_unix = OptionalDouble(*pointing, "ref_time_unix", s.ref_time_unix);
    }
    auto distortion = solution.find("distortion");
    if (distortion != solution.end() && distortion->is_object()) {
        const json& d = *distortion;
        s.type = OptionalInt(d, "type", s.type);
        s.params = OptionalNumberList(d, "params");
        s.params_fwd_x = OptionalNumberList(d, "params_fwd_x");
        s.params_fwd_y = OptionalNumberList(d, "params_fwd_y");
        s.params_rev_x = OptionalNumberList(d, "params_rev_x");
        s.params_rev_y = OptionalNumberList(d, "params_rev_y");
        s.equal_aspect = OptionalBool(d, "equal_aspect", true);
        s.force_distortion_centre = OptionalBool(d, "force_distortion_centre", false);
        s.asymmetry_corr = OptionalBool(d, "asymmetry_corr", false);
    } else {
        // Older rows kept a flat form.
        s.type = OptionalInt(solution, "distortion_type", 0);
        // The flat form gives no forward or reverse lists, and the flags keep their initial
        // values.
        s.params = OptionalNumberList(solution, "distortion_params");
    }
    NormalizeSolutionDistortion(s);
    return s;
}

PromotionSolution ReadCandidateSolution(const json& document) {
    const json& solution = SolutionObject(document);
    // Each contains test guards the at call after it, so a missing member gives one clear refusal.
    // The fingerprint is looked for in the outer document even when the solution is nested; it
    // only has to be a non-empty string and is not returned.
    const bool shaped = document.is_object() && solution.is_object() && solution.contains("pointing") &&
                        solution.at("pointing").is_object() && solution.contains("distortion") &&
                        solution.at("distortion").is_object() && document.contains("root_fingerprint") &&
                        document.at("root_fingerprint").is_string() &&
                        !document.at("root_fingerprint").get_ref<const std::string&>().empty();
    if (!shaped) throw std::invalid_argument("candidate solution shape is invalid");

    PromotionSolution s;
    const json& p = solution.at("pointing");
    s.ra0_rad = RequiredDouble(p, "ra0_rad");
    s.dec0_rad = RequiredDouble(p, "dec0_rad");
    s.roll_rad = RequiredDouble(p, "roll_rad");
    s.scale_x = RequiredDouble(p, "scale_x");
    s.scale_y = RequiredDouble(p, "scale_y");
    s.ref_time_unix = RequiredDouble(p, "ref_time_unix");
    s.pos_angle_ref_rad = RequiredDouble(p, "pos_angle_ref_rad");
    s.rotation_from_horiz_rad = RequiredDouble(p, "rotation_from_horiz_rad");
    s.az_center_rad = RequiredDouble(p, "az_center_rad");
    s.alt_center_rad = RequiredDouble(p, "alt_center_rad");
    s.hour_angle_ref_rad = RequiredDouble(p, "hour_angle_ref_rad");
    s.f_scale_px_per_deg = RequiredDouble(p, "f_scale_px_per_deg");

    const json& d = solution.at("distortion");
    s.type = RequiredInt(d, "type");
    s.params = RequiredNumberList(d, "params");
    s.params_fwd_x = RequiredNumberList(d, "params_fwd_x");
    s.params_fwd_y = RequiredNumberList(d, "params_fwd_y");
    s.params_rev_x = RequiredNumberList(d, "params_rev_x");
    s.params_rev_y = RequiredNumberList(d, "params_rev_y");
    s.equal_aspect = RequiredBool(d, "equal_aspect");
    s.force_distortion_centre = RequiredBool(d, "force_distortion_centre");
    s.asymmetry_corr = RequiredBool(d, "asymmetry_corr");

    s.rms_px = RequiredDouble(solution, "rms_px");
    s.rms_arcsec = RequiredDouble(solution, "rms_arcsec");
    s.inliers = RequiredInt(solution, "inliers");
    s.total = RequiredInt(solution, "total");
    s.converged = RequiredBool(solution, "converged");
    s.mag_lev = RequiredDouble(solution, "mag_lev");
    s.vignetting_coeff = RequiredDouble(solution, "vignetting_coeff");
    s.mag_lev_stddev = RequiredDouble(solution, "mag_lev_stddev");
    s.gamma_est = RequiredDouble(solution, "gamma_est");
    s.color_term = RequiredDouble(solution, "color_term");
    s.photom_valid = RequiredBool(solution, "photom_valid");

    // Candidates are stored normalised; anything else was not made by the solver.
    PromotionSolution normalized = s;
    NormalizeSolutionDistortion(normalized);
    if (!SameDistortion(s, normalized)) throw std::invalid_argument("candidate distortion is not canonical");
    return s;
}

// One invalid observation refuses the whole list; an empty array gives an empty list. The
// calibration_id is not set here.
std::vector<CameraCalibrationStar> ReadCandidateObservations(const json& details) {
    if (!details.is_object() || !details.contains("observations") || !details.at("observations").is_array())
        throw std::invalid_argument("observations must be an array");
    std::vector<CameraCalibrationStar> stars;
    std::set<int64_t> seen;
    for (const json& o : details.at("observations")) {
        if (!o.is_object()) throw std::invalid_argument("invalid observation");
        // Read as a double and truncated later, so 7 and 7.9 both become 7 and the second is
        // refused as a duplicate.
        const double id = RequiredDouble(o, "id");
        CameraCalibrationStar star;
        star.x = RequiredDouble(o, "x");
        star.y = RequiredDouble(o, "y");
        star.raw_x = RequiredDouble(o, "raw_x");
        star.raw_y = RequiredDouble(o, "raw_y");
        star.flux = RequiredDouble(o, "flux");
        star.fwhm = RequiredDouble(o, "fwhm");
        star.snr = RequiredDouble(o, "snr");
        star.manual = o.contains("manual") ? RequiredBool(o, "manual") : false;
        star.locked = o.contains("locked") ? RequiredBool(o, "locked") : false;
        star.quality = static_cast<float>(o.contains("quality") ? RequiredDouble(o, "quality") : 0.0);
        // The id is range-checked before it is narrowed.
        const bool idOk = Finite(id) && id >= 0.0 && id <= static_cast<double>(INT32_MAX);
        const auto obsId = idOk ? static_cast<int32_t>(id) : -1;
        // The id test runs first, so -1 never enters the set. The quality is tested after
        // narrowing to float, since a double such as 1e300 does not fit one.
        const bool valid = idOk && seen.insert(obsId).second && Finite(star.x) && Finite(star.y) &&
                           Finite(star.raw_x) && Finite(star.raw_y) && Finite(star.flux) && Finite(star.fwhm) &&
                           Finite(star.snr) && std::isfinite(star.quality);
        if (!valid) throw std::invalid_argument("invalid observation");
        star.obs_id = obsId;
        stars.push_back(star);
    }
    return stars;
}

// Each match is checked by itself: its obs_id is not compared with the observations, and repeated
// pairs are kept.
std::vector<CameraCalibrationMatch> ReadCandidateMatches(const json& details) {
    if (!details.is_object() || !details.contains("matches") || !details.at("matches").is_array())
        throw std::invalid_argument("matches must be an array");
    std::vector<CameraCalibrationMatch> matches;
    for (const json& m : details.at("matches")) {
        if (!m.is_object()) throw std::invalid_argument("invalid match");
        CameraCalibrationMatch match;
        match.obs_id = RequiredInt(m, "obs_id");
        match.catalog_id = RequiredInt(m, "catalog_id");
        // Absent means 1.0, the same as the column default in the schema.
        match.weight = m.contains("weight") ? RequiredDouble(m, "weight") : 1.0;
        match.residual_dx = RequiredDouble(m, "residual_dx");
        match.residual_dy = RequiredDouble(m, "residual_dy");
        match.residual_px = RequiredDouble(m, "residual_px");
        match.residual_arcsec = RequiredDouble(m, "residual_arcsec");
        const bool valid = match.obs_id >= 0 && match.catalog_id >= 0 && Finite(match.weight) &&
                           Finite(match.residual_dx) && Finite(match.residual_dy) && Finite(match.residual_px) &&
                           Finite(match.residual_arcsec);
        if (!valid) throw std::invalid_argument("invalid match");
        matches.push_back(match);
    }
    return matches;
}

// The doubles are listed by hand, so a new one must be added here to be tested. Integer and
// boolean fields need no test.
bool IsSolutionFinite(const PromotionSolution& s) {
    const double values[] = {s.ra0_rad,
                             s.dec0_rad,
                             s.roll_rad,
                             s.scale_x,
                             s.scale_y,
                             s.ref_time_unix,
                             s.pos_angle_ref_rad,
                             s.rotation_from_horiz_rad,
                             s.az_center_rad,
                             s.alt_center_rad,
                             s.hour_angle_ref_rad,
                             s.f_scale_px_per_deg,
                             s.rms_px,
                             s.rms_arcsec,
                             s.mag_lev,
                             s.vignetting_coeff,
                             s.mag_lev_stddev,
                             s.gamma_est,
                             s.color_term};
    for (double v : values)
        if (!Finite(v)) return false;
    return AllFinite(s.params) && AllFinite(s.params_fwd_x) && AllFinite(s.params_fwd_y) && AllFinite(s.params_rev_x) &&
           AllFinite(s.params_rev_y);
}

// Pointing angles, f_scale_px_per_deg, reference time, residuals, star counts and convergence are
// left out, so solutions that differ in these alone still match. Equality is exact: a scale
// recomputed with a rounding error in its last digit makes the answer false, and so does a NaN in
// a compared field.
bool SameFixedTerms(const PromotionSolution& a, const PromotionSolution& b) {
    return a.scale_x == b.scale_x && a.scale_y == b.scale_y && SameDistortion(a, b) && a.mag_lev == b.mag_lev &&
           a.vignetting_coeff == b.vignetting_coeff && a.mag_lev_stddev == b.mag_lev_stddev &&
           a.gamma_est == b.gamma_est && a.color_term == b.color_term && a.photom_valid == b.photom_valid;
}
