/*
 * Reads a stored solution text into a SkyFitSolution, throwing at the first thing that does not
 * fit. Constant tables pair JSON keys with struct members, and ParseCandidateSolution walks them
 * in short loops, taking pointing and distortion from their own nested objects and the remaining
 * figures from the solution object itself. The result is returned only after all of it has been
 * read, so a caller never gets a partly filled one.
 */
#include "report/candidate_solution.h"

#include <nlohmann/json.hpp>

#include "report/strict_json.h"

using nlohmann::json;

namespace {

// One table row: a key and the member it fills. A further member of the same type needs only
// another row, and its key is then required too.
template <typename Record, typename Value>
struct Field {
    const char* key;
    Value Record::*member;
};

constexpr Field<SkyFitPointing, double> kPointingFields[] = {
    {"ra0_rad", &SkyFitPointing::ra0_rad},
    {"dec0_rad", &SkyFitPointing::dec0_rad},
    {"roll_rad", &SkyFitPointing::roll_rad},
    {"scale_x", &SkyFitPointing::scale_x},
    {"scale_y", &SkyFitPointing::scale_y},
    {"ref_time_unix", &SkyFitPointing::ref_time_unix},
    {"pos_angle_ref_rad", &SkyFitPointing::pos_angle_ref_rad},
    {"rotation_from_horiz_rad", &SkyFitPointing::rotation_from_horiz_rad},
    {"az_center_rad", &SkyFitPointing::az_center_rad},
    {"alt_center_rad", &SkyFitPointing::alt_center_rad},
    {"hour_angle_ref_rad", &SkyFitPointing::hour_angle_ref_rad},
    {"f_scale_px_per_deg", &SkyFitPointing::f_scale_px_per_deg},
};

// The vectors are read with whatever length the text gives; their sizes are not compared with the
// type here.
constexpr Field<SkyFitDistortion, std::vector<double>> kCoefficientFields[] = {
    {"params", &SkyFitDistortion::params},
    {"params_fwd_x", &SkyFitDistortion::params_fwd_x},
    {"params_fwd_y", &SkyFitDistortion::params_fwd_y},
    {"params_rev_x", &SkyFitDistortion::params_rev_x},
    {"params_rev_y", &SkyFitDistortion::params_rev_y},
};

constexpr Field<SkyFitDistortion, bool> kDistortionFlags[] = {
    {"equal_aspect", &SkyFitDistortion::equal_aspect},
    {"force_distortion_centre", &SkyFitDistortion::force_distortion_centre},
    {"asymmetry_corr", &SkyFitDistortion::asymmetry_corr},
};

constexpr Field<SkyFitSolution, double> kFigureFields[] = {
    {"rms_px", &SkyFitSolution::rms_px},
    {"rms_arcsec", &SkyFitSolution::rms_arcsec},
    {"mag_lev", &SkyFitSolution::mag_lev},
    {"vignetting_coeff", &SkyFitSolution::vignetting_coeff},
    {"mag_lev_stddev", &SkyFitSolution::mag_lev_stddev},
    {"gamma_est", &SkyFitSolution::gamma_est},
    {"color_term", &SkyFitSolution::color_term},
};

constexpr Field<SkyFitSolution, bool> kSolutionFlags[] = {
    {"photom_valid", &SkyFitSolution::photom_valid},
    {"converged", &SkyFitSolution::converged},
};

// An array of numbers only; the library's type error otherwise.
std::vector<double> NumberArray(const json& value) {
    if (!value.is_array()) return value.get<std::vector<double>>();
    std::vector<double> out;
    out.reserve(value.size());
    // Converted one by one, so [1, 2.5] is accepted, while [1, true] or [1, null] throws at its
    // second element.
    for (const json& v : value) out.push_back(v.get<double>());
    return out;
}

}  // namespace

SkyFitSolution ParseCandidateSolution(const std::string& solution_json) {
    // The last two arguments keep exceptions on and comments forbidden, so malformed text throws
    // here.
    const json doc = json::parse(solution_json, nullptr, true, false);
    // at() throws for a missing key or a parent that is not an object. These references point into
    // doc, which must stay alive while they are used.
    const json& s = doc.at("solution");
    const json& p = s.at("pointing");
    const json& d = s.at("distortion");
    SkyFitSolution out;
    for (const auto& f : kPointingFields) out.pointing.*f.member = p.at(f.key).get<double>();
    // Records written before the flag existed were fitted with refraction.
    if (const auto it = p.find("refraction"); it != p.end()) out.pointing.refraction = it->get<bool>();
    out.distortion.type = StrictInt32(d, "type");
    for (const auto& f : kCoefficientFields) out.distortion.*f.member = NumberArray(d.at(f.key));
    for (const auto& f : kDistortionFlags) out.distortion.*f.member = d.at(f.key).get<bool>();
    for (const auto& f : kFigureFields) out.*f.member = s.at(f.key).get<double>();
    out.inliers = StrictInt32(s, "inliers");
    out.total = StrictInt32(s, "total");
    for (const auto& f : kSolutionFlags) out.*f.member = s.at(f.key).get<bool>();
    return out;
}
