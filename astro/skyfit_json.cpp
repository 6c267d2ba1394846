/*
 * Converts calibration solutions to and from their JSON form. The writers normalise copies and
 * build objects from them, so the caller's solution stays as it was. The readers go the other way:
 * they fill the target key by key and normalise it last, once the values that depend on each other
 * are all in place. Integer keys pass through one range-checked reader, and the other keys use the
 * library's own conversions. A read that throws skips the final normalisation.
 */
#include "astro/skyfit_json.h"

#include <cmath>
#include <limits>
#include <vector>

using nlohmann::json;

namespace {

using List = std::vector<double>;

// An absent key leaves the field alone, because its current value is passed as the default. A key
// that is present with null or another non-number throws instead of falling back.
void ReadDouble(const json& o, const char* key, double& field) {
    field = o.value(key, field);
}
void ReadFlag(const json& o, const char* key, bool& field) {
    field = o.value(key, field);
}
// Unlike the readers above, an absent key empties the list, so coefficients of an earlier model
// cannot linger in the target.
void ReadList(const json& o, const char* key, List& field) {
    field = o.value(key, List{});
}
// Keeps the current list when the key is absent; SkyFitDistortion::ReadJson uses it for "params"
// alone.
void ReadListKeep(const json& o, const char* key, List& field) {
    field = o.value(key, field);
}

json DistortionObject(const SkyFitDistortion& d) {
    json o = json::object();
    o["type"] = d.type;
    o["params"] = d.params;
    o["params_fwd_x"] = d.params_fwd_x;
    o["params_fwd_y"] = d.params_fwd_y;
    o["params_rev_x"] = d.params_rev_x;
    o["params_rev_y"] = d.params_rev_y;
    o["equal_aspect"] = d.equal_aspect;
    o["force_distortion_centre"] = d.force_distortion_centre;
    o["asymmetry_corr"] = d.asymmetry_corr;
    return o;
}

}  // namespace

std::string DistortionModelName(DistortionType type) {
    switch (type) {
        case 1:
            return "radial3";
        case 2:
            return "radial5";
        case 3:
            return "poly3+radial";
        case 4:
            return "poly3+radial3";
        case 5:
            return "poly3+radial5";
        // Type 0 and any number outside 1 to 5 end up here.
        default:
            return "pointing_only";
    }
}

namespace {

// The key's integer value after the range check; `fallback` when absent.
std::int64_t ReadRangedInteger(const json& object, const char* key, std::int64_t fallback, std::int64_t lowest,
                               std::int64_t highest) {
    // value() on a non-object raises the library's own "cannot use value() with" error.
    const json v = object.value(key, json());
    // The default passed above is null too, so contains() tells an absent key from a stored null.
    // The stored null goes on to get<double>() and throws a type error.
    if (v.is_null() && !object.contains(key)) return fallback;
    // Booleans need their own branch, since get<double>() refuses them.
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    // Truncation precedes the range check, so for an unsigned field -0.5 becomes zero and is
    // accepted, while -1 is refused.
    const double d = std::trunc(v.get<double>());  // "type must be number, but is ..."
    // Written as a negated "inside" test so that a NaN, which fails both comparisons, is rejected
    // as well.
    if (!(d >= static_cast<double>(lowest) && d <= static_cast<double>(highest))) {
        throw json::out_of_range::create(406, std::string("value of key \"") + key + "\" is out of range", &object);
    }
    // Within these bounds the check above is exact, and reading the integer
    // itself keeps values beyond 2^53 from passing through a double.
    if (v.is_number_unsigned()) return static_cast<std::int64_t>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return v.get<std::int64_t>();
    // Only floating-point values get here; the bounds both callers pass make the cast well
    // defined, and 7.9 gives 7.
    return static_cast<std::int64_t>(d);
}

}  // namespace

// The bounds are those of the result type, so the narrowing cast loses nothing: 2147483647 is
// returned as it is and 2147483648 throws.
std::int32_t ReadInt32Json(const json& object, const char* key, std::int32_t fallback) {
    return static_cast<std::int32_t>(ReadRangedInteger(object, key, fallback, std::numeric_limits<std::int32_t>::min(),
                                                       std::numeric_limits<std::int32_t>::max()));
}

// The shared reader works in 64-bit signed integers, which hold every uint32 value, including a
// fallback above 2147483647.
std::uint32_t ReadUint32Json(const json& object, const char* key, std::uint32_t fallback) {
    return static_cast<std::uint32_t>(
        ReadRangedInteger(object, key, fallback, 0, std::numeric_limits<std::uint32_t>::max()));
}

// A NaN or infinity can sit in this object, but the library dumps it as null, which ReadDouble
// later refuses with an exception.
json PointingJsonObject(const SkyFitPointing& p) {
    json o = json::object();
    o["ra0_rad"] = p.ra0_rad;
    o["dec0_rad"] = p.dec0_rad;
    o["roll_rad"] = p.roll_rad;
    o["scale_x"] = p.scale_x;
    o["scale_y"] = p.scale_y;
    o["ref_time_unix"] = p.ref_time_unix;
    o["pos_angle_ref_rad"] = p.pos_angle_ref_rad;
    o["rotation_from_horiz_rad"] = p.rotation_from_horiz_rad;
    o["az_center_rad"] = p.az_center_rad;
    o["alt_center_rad"] = p.alt_center_rad;
    o["hour_angle_ref_rad"] = p.hour_angle_ref_rad;
    o["f_scale_px_per_deg"] = p.f_scale_px_per_deg;
    o["refraction"] = p.refraction;
    return o;
}

// The copy is normalised without a context, so no site or moment is at hand to work out horizon
// values here.
json WritePointingJson(const SkyFitPointing& pointing) {
    SkyFitPointing copy = pointing;
    copy.Normalize(nullptr, 0.0, 0.0, nullptr);
    return PointingJsonObject(copy);
}

json WriteDistortionJson(const SkyFitDistortion& distortion) {
    SkyFitDistortion copy = distortion;
    copy.Normalize(0.0, 0.0);
    return DistortionObject(copy);
}

// Pointing and distortion are normalised independently of each other; the statistics are written
// unchanged.
json WriteSolutionJson(const SkyFitSolution& s) {
    json o = json::object();
    o["pointing"] = WritePointingJson(s.pointing);
    o["distortion"] = WriteDistortionJson(s.distortion);
    o["rms_px"] = s.rms_px;
    o["rms_arcsec"] = s.rms_arcsec;
    o["inliers"] = s.inliers;
    o["total"] = s.total;
    o["converged"] = s.converged;
    o["mag_lev"] = s.mag_lev;
    o["vignetting_coeff"] = s.vignetting_coeff;
    o["mag_lev_stddev"] = s.mag_lev_stddev;
    o["gamma_est"] = s.gamma_est;
    o["color_term"] = s.color_term;
    o["photom_valid"] = s.photom_valid;
    return o;
}

void ReadPointingValues(SkyFitPointing& t, const json& o) {
    ReadDouble(o, "ra0_rad", t.ra0_rad);
    ReadDouble(o, "dec0_rad", t.dec0_rad);
    ReadDouble(o, "roll_rad", t.roll_rad);
    ReadDouble(o, "scale_x", t.scale_x);
    ReadDouble(o, "scale_y", t.scale_y);
    ReadDouble(o, "ref_time_unix", t.ref_time_unix);
    ReadDouble(o, "pos_angle_ref_rad", t.pos_angle_ref_rad);
    ReadDouble(o, "rotation_from_horiz_rad", t.rotation_from_horiz_rad);
    ReadDouble(o, "az_center_rad", t.az_center_rad);
    ReadDouble(o, "alt_center_rad", t.alt_center_rad);
    ReadDouble(o, "hour_angle_ref_rad", t.hour_angle_ref_rad);
    ReadDouble(o, "f_scale_px_per_deg", t.f_scale_px_per_deg);
    ReadFlag(o, "refraction", t.refraction);
}

// The values have to be read before the context is adapted, because ContextForPointing takes the
// refraction choice from the pointing. Calling it earlier would use the flag the target held
// before the read.
void ReadPointingJson(SkyFitPointing& t, const json& o, const ProjectionContext* context, double cx, double cy,
                      const SkyFitDistortion* distortion) {
    ReadPointingValues(t, o);
    if (!context) {
        t.Normalize(nullptr, cx, cy, distortion);
        return;
    }
    // A local copy carries the adapted refraction setting, so the caller's context can serve for
    // further pointings.
    const ProjectionContext own = ContextForPointing(*context, t);
    t.Normalize(&own, cx, cy, distortion);
}

// Builds the model from the object rather than on top of the target: reading {} into a type 3
// distortion gives type 0 and clears the lists before normalising. The three flags are the
// exception and keep the target's values when absent.
void ReadDistortionJson(SkyFitDistortion& t, const json& o) {
    t.type = ReadInt32Json(o, "type", 0);
    ReadFlag(o, "equal_aspect", t.equal_aspect);
    ReadFlag(o, "force_distortion_centre", t.force_distortion_centre);
    ReadFlag(o, "asymmetry_corr", t.asymmetry_corr);
    ReadList(o, "params", t.params);
    ReadList(o, "params_fwd_x", t.params_fwd_x);
    ReadList(o, "params_fwd_y", t.params_fwd_y);
    ReadList(o, "params_rev_x", t.params_rev_x);
    ReadList(o, "params_rev_y", t.params_rev_y);
    t.Normalize(0.0, 0.0);
}

// Here an absent "type" or "params" keeps the current value, so {} read over a type 3 model stays
// type 3 with its flat list until Normalize runs. The four directional lists are still emptied
// when absent, leaving Normalize no stale ones to work from.
void SkyFitDistortion::ReadJson(const json& o) {
    type = ReadInt32Json(o, "type", type);
    ReadListKeep(o, "params", params);
    ReadList(o, "params_fwd_x", params_fwd_x);
    ReadList(o, "params_fwd_y", params_fwd_y);
    ReadList(o, "params_rev_x", params_rev_x);
    ReadList(o, "params_rev_y", params_rev_y);
    ReadFlag(o, "equal_aspect", equal_aspect);
    ReadFlag(o, "force_distortion_centre", force_distortion_centre);
    ReadFlag(o, "asymmetry_corr", asymmetry_corr);
    Normalize(0.0, 0.0);
}
